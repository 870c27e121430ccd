// Tests of SIP events, the media description and the failure codes.
#include "runtime/sip_event.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "hxl/hxl_test_library.h"
#include "sipkit/null_hooks.h"

using SipEventTest = HXL_Library_Test;

namespace {

SdpMediaInfo* media(const char* mikey)
{
    // Encryption and direction keep their defaults, and MediaText relies on that when it expects
    // encrypted=no and sendrecv.
    auto* m = new SdpMediaInfo;
    m->address.sin_family = AF_INET;
    m->address.sin_port = htons(40000);
    m->address.sin_addr.s_addr = htonl(0x0A000005);
    m->payload_type = 0;
    m->dtmf_payload_type = 101;
    m->mikey = mikey;
    return m;
}

}  // namespace

TEST_F(SipEventTest, FailureCodes)
{
    // The last two rows set a bit above the low 16: 65536 + 486 must still give the 1 of 486, so
    // the high part of the status may not count. 200 and 0 are no failures, yet they get the same
    // 2 as 404.
    const struct {
        unsigned status;
        int code;
    } cases[] = {{404, 2}, {410, 1}, {480, 1}, {486, 1}, {487, 1}, {600, 1}, {415, 3}, {606, 3}, {481, 13}, {603, 8},
        {200, 2}, {0, 2}, {65536 + 486, 1}, {65536 + 603, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(c.code, sip_status_to_failure_code(c.status)) << c.status;
}

TEST_F(SipEventTest, NamesAndTextForm)
{
    // 18 is the highest number with a name, so 19 and -1 test the values just outside the range at
    // both ends.
    EXPECT_STREQ("KX_Sip_Invite", sip_event_name(0).c_str());
    EXPECT_STREQ("KX_Sip_Cancel_Completed", sip_event_name(10).c_str());
    EXPECT_STREQ("KX_Sip_Timeout", sip_event_name(18).c_str());
    EXPECT_STREQ("Unknown", sip_event_name(19).c_str());
    EXPECT_STREQ("Unknown", sip_event_name(-1).c_str());
    // Built without a call object, so the text form must not depend on one.
    SipEvent e(KX_Sip_Bye, nullptr);
    EXPECT_STREQ("KX_Sip_Event(KX_Sip_Bye)", e.print().c_str());
    EXPECT_STREQ("SipEvent", e.name());
    EXPECT_EQ(KX_Sip_Event, e.GetType());
}

TEST_F(SipEventTest, CopiesOwnTheirMediaAndAreNotInvalidated)
{
    Sdf_st_error err;
    Sdf_st_callObject* call = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitCall(&call, &err));
    auto* original = new SipEvent(KX_Sip_Invite, call, media("abc"));
    // Done before the copy is made: only then does the check on the copy show that the mark is not
    // carried over.
    original->Invalidate();
    auto* copy = new SipEvent(*original);
    EXPECT_FALSE(copy->IsInvalidated());
    EXPECT_TRUE(original->IsInvalidated());
    EXPECT_EQ(call, copy->GetCallObject());
    ASSERT_NE(nullptr, copy->GetMediaInfo());
    EXPECT_NE(original->GetMediaInfo(), copy->GetMediaInfo());
    // The original goes first. If the copy shared its media, the next line would read freed
    // memory.
    original->release();
    EXPECT_STREQ("abc", copy->GetMediaInfo()->mikey.c_str());
    copy->release();

    // An integer as third argument makes a failure event: 486 maps to 1, and no media is attached.
    SipEvent failed(KX_Sip_Call_Failed, call, sip_status_to_failure_code(486));
    EXPECT_EQ(1, failed.GetFailureCode());
    EXPECT_EQ(nullptr, failed.GetMediaInfo());
    // Gives up only the creator's reference; the event on the stack still holds its own until the
    // scope ends.
    sdf_ivk_uaFreeCallObject(&call);
}

// Every event, and every copy of one, holds a reference on its call object until it is deleted:
// the creator may let the object go while the event waits.
TEST_F(SipEventTest, EventsHoldTheirCallObjectUntilDeleted)
{
    Sdf_st_error err;
    Sdf_st_callObject* call = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitCall(&call, &err));
    auto* event = new SipEvent(KX_Sip_Refer, call);
    // One reference belongs to the creator and one to the event. The copy makes it 3, the
    // creator's free 2, and the event's release 1.
    EXPECT_EQ(2u, call->dRefCount);
    auto* copy = new SipEvent(*event);
    EXPECT_EQ(3u, call->dRefCount);
    // The free call gets the address of a second pointer, so call itself stays usable for the
    // checks below.
    Sdf_st_callObject* creator = call;
    sdf_ivk_uaFreeCallObject(&creator);
    event->release();
    EXPECT_EQ(1u, call->dRefCount);
    EXPECT_EQ(call, copy->GetCallObject());
    copy->release();  // the last reference: the object goes with the copy

    CallObjectRef none;
    EXPECT_EQ(nullptr, none.get());
    ASSERT_TRUE(sdf_ivk_uaInitCall(&call, &err));
    CallObjectRef held(call);
    // A move hands the reference on without counting: the 2 below is the creator plus moved.
    CallObjectRef moved(std::move(held));
    EXPECT_EQ(nullptr, held.get());
    EXPECT_EQ(2u, call->dRefCount);
    // Assigning an empty handle drops the reference held until then, leaving the creator's.
    moved = CallObjectRef();
    EXPECT_EQ(1u, call->dRefCount);
    {
        // Adopt takes the creator's reference over (no further count) and frees it when it goes;
        // release hands it back without a free.
        CallObjectRef adopted = CallObjectRef::Adopt(call);
        EXPECT_EQ(1u, call->dRefCount);
        EXPECT_TRUE(adopted);
        // From here the raw pointer carries the reference, and it would leak if the next handle
        // did not adopt it.
        Sdf_st_callObject* back = adopted.release();
        EXPECT_FALSE(adopted);
        EXPECT_EQ(call, back);
        EXPECT_EQ(1u, call->dRefCount);
        CallObjectRef again = CallObjectRef::Adopt(back);
        // Share does add a reference, unlike Adopt. Both handles end with the block, which takes
        // the count from 2 to 0, so call must not be used again before it is set anew.
        CallObjectRef shared = again.Share();
        EXPECT_EQ(2u, call->dRefCount);
    }
    // Both handles went: the object with them (the sanitizer reports a leak otherwise).
    ASSERT_TRUE(sdf_ivk_uaInitCall(&call, &err));
    sdf_ivk_uaFreeCallObject(&call);
}

TEST_F(SipEventTest, MediaText)
{
    // The key has 40 characters, of which the text form shows the first 12 and then three dots. An
    // empty key, tested next, prints neither.
    std::unique_ptr<SdpMediaInfo> m(media("0123456789abcdefghijklmnopqrstuvwxyzABCD"));
    EXPECT_STREQ("10.0.0.5 40000 encrypted=no payload=0 mikey=0123456789ab... sdp_state_attr=sendrecv "
                 "dtmf_payload=101",
        m->to_string().c_str());
    m->mikey = "";
    m->encrypted = true;
    m->direction = 2;
    EXPECT_STREQ("10.0.0.5 40000 encrypted=yes payload=0 mikey= sdp_state_attr=inactive dtmf_payload=101",
        m->to_string().c_str());

    const SdpMediaInfo fresh;
    EXPECT_EQ(20, fresh.packet_time);
    EXPECT_EQ(3, fresh.direction);
    EXPECT_TRUE(fresh.mikey.empty());
    // The index is the direction value; 4 is the first one past the known range.
    const char* directions[] = {"sendonly", "recvonly", "inactive", "sendrecv", "Unknown"};
    for (int d = 0; d <= 4; ++d) {
        m->direction = d;
        EXPECT_STREQ(directions[d], m->direction_text().c_str());
    }
}
