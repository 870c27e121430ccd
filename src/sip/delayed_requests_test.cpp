// Held-back requests: acting on their call's events with real requests on the wire, the expiry
// checks with a test clock, and the list operations.
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include "sip/delayed_requests.h"
#include "sip/sender_test_env.h"

namespace {

time_t g_now = 100000;
time_t test_clock() { return g_now; }

class Delayed : public SenderTest {
protected:
    void SetUp() override
    {
        SenderTest::SetUp();
        processor = std::make_unique<DelayedRequestProcessor>(*manager, &test_clock, false);
    }
    void TearDown() override
    {
        processor.reset();
        SenderTest::TearDown();
    }
    // An outgoing call that the peer has answered with that code (the event taken).
    Sdf_st_callObject* Answered(int code, std::string* invite_out = nullptr)
    {
        Sdf_st_callObject* call = NewCall();
        EXPECT_TRUE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, "127.0.0.7", "RTP/AVP", "", nullptr));
        const std::string invite = Next("INVITE ");
        Reply(invite, code, code == 200 ? "OK" : "Busy Here", code == 200 ? kPeerSdp : "");
        EXPECT_NE(NextEvent(), "");
        if (invite_out)
            *invite_out = invite;
        return call;
    }
    // Takes calls the test leaves in the table out of it (the manager doesn't free them).
    void Drop(std::initializer_list<Sdf_st_callObject*> calls)
    {
        for (Sdf_st_callObject* call : calls)
            manager->DeleteCallFromHash(call);
    }
    bool Offer(int event_id, Sdf_st_callObject* call)
    {
        SipEvent event(event_id, call);
        return processor->ProcessSipEvent(&event);
    }
    std::unique_ptr<DelayedRequestProcessor> processor;
};

TEST_F(Delayed, CancelledCallAnsweredGetsAckThenBye)
{
    std::string invite;
    Sdf_st_callObject* call = Answered(200, &invite);
    processor->AddRequest(new SipDelayedReq(SipDelayedReq::Cancel_Trans_Complete_Req, call));
    EXPECT_TRUE(Offer(KX_Sip_Ok, call));
    const std::string ack = peer.receive(5000);
    EXPECT_EQ(ack.rfind("ACK ", 0), 0u) << ack;
    const std::string bye = Next("BYE ");
    EXPECT_EQ(HeaderOf(bye, "Call-ID"), HeaderOf(invite, "Call-ID"));
    EXPECT_EQ(processor->Size(), 0u);
    EXPECT_FALSE(Offer(KX_Sip_Ok, call)) << "acted on once";
    Drop({call});
}

TEST_F(Delayed, CancelledCallThatFailsIsAcknowledgedAndDropped)
{
    Sdf_st_callObject* call = Answered(486);
    AddCallObjectRef(call);  // the test's own reference outlives the table's
    const unsigned before = manager->HashTableLength();
    processor->AddRequest(new SipDelayedReq(SipDelayedReq::Cancel_Trans_Complete_Req, call));
    EXPECT_TRUE(Offer(KX_Sip_Call_Failed, call));
    EXPECT_EQ(manager->HashTableLength(), before - 1);
    EXPECT_EQ(processor->Size(), 0u);
    sdf_ivk_uaFreeCallObject(&call);
}

TEST_F(Delayed, OtherKindsWaitThroughEventsNotTheirs)
{
    Sdf_st_callObject* call = Answered(200);
    Sdf_st_callObject* transfer = NewCall();
    processor->AddRequest(new DelayedBlindTransfer("Refer-To: <sip:2002@127.0.0.1>", call, transfer));
    output();
    EXPECT_TRUE(Offer(KX_Sip_Ringing, call));
    EXPECT_NE(output().find("KX_Sip_Ringing is ignored in delayed reqs processor."), std::string::npos);
    EXPECT_TRUE(Offer(KX_Sip_Call_Failed, call));
    EXPECT_NE(output().find("KX_Sip_Call_Failed is ignored in delayed reqs processor."), std::string::npos);
    EXPECT_EQ(processor->Size(), 1u);
    // A 200 ends any request; for a transfer nothing is sent.
    EXPECT_TRUE(Offer(KX_Sip_Ok, call));
    EXPECT_EQ(processor->Size(), 0u);
    EXPECT_EQ(peer.receive(200), "");

    processor->AddRequest(new SipDelayedReq(SipDelayedReq::Cancel_Trans_Complete_Req, call));
    EXPECT_TRUE(Offer(KX_Sip_Cancel_Completed, call));
    EXPECT_NE(output().find("KX_Sip_Cancel_Completed is ignored in delayed reqs processor."), std::string::npos);
    EXPECT_EQ(processor->Size(), 1u);
    sdf_ivk_uaFreeCallObject(&transfer);
    Drop({call});
}

TEST_F(Delayed, BlindTransferSendsReferWhenCancelCompletesThenReleasesTheTransferredCall)
{
    Sdf_st_callObject* consultation = Answered(200);
    Sdf_st_callObject* transferred = Answered(200);
    ASSERT_TRUE(manager->SendAck(transferred));
    ASSERT_FALSE(Next("ACK ").empty());
    processor->AddRequest(new DelayedBlindTransfer("Refer-To: <sip:2002@127.0.0.1>", consultation, transferred));
    EXPECT_TRUE(Offer(KX_Sip_Cancel_Completed, consultation));
    const std::string refer = Next("REFER ");
    EXPECT_EQ(HeaderOf(refer, "Refer-To"), "<sip:2002@127.0.0.1>") << refer;
    ASSERT_EQ(processor->Size(), 1u);
    Reply(refer, 202, "Accepted");
    ASSERT_EQ(NextEvent(), "completed");
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Refer_Accepted));
    EXPECT_EQ(controller->failure_codes.back(), 0);  // 202: accepted, no failure
    // The transferred call's next event ends it with a BYE.
    EXPECT_FALSE(Offer(KX_Sip_Ok, consultation));
    EXPECT_TRUE(Offer(KX_Sip_Refer_Accepted, transferred));
    EXPECT_FALSE(Next("BYE ").empty());
    EXPECT_EQ(processor->Size(), 0u);
    Drop({consultation, transferred});
}

TEST_F(Delayed, ReInviteForAHeldBackCallIsRefused)
{
    Sdf_st_callObject* call = Incoming("delay-reinvite-1");
    ASSERT_NE(call, nullptr);
    processor->AddRequest(new SipDelayedReq(SipDelayedReq::Call_Release_Del_Req, call));
    EXPECT_TRUE(Offer(KX_Sip_ReInvt, call));
    const std::string answer = Next("SIP/2.0 ");
    EXPECT_EQ(answer.rfind("SIP/2.0 481 ", 0), 0u) << answer;
    EXPECT_EQ(processor->Size(), 0u);
    Drop({call});
}

TEST_F(Delayed, ExpiryChecksDropRequestsOlderThan300Seconds)
{
    Sdf_st_callObject* a = Answered(200);
    Sdf_st_callObject* b = Answered(200);
    Sdf_st_callObject* c = Answered(200);
    const unsigned calls = manager->HashTableLength();
    auto* young = new SipDelayedReq(SipDelayedReq::Call_Release_Del_Req, a);
    young->SetCreationTime(g_now - 299);
    auto* old1 = new SipDelayedReq(SipDelayedReq::Call_Release_Del_Req, b);
    old1->SetCreationTime(g_now - 301);
    auto* old2 = new DelayedBlindTransfer("Refer-To: <sip:1@127.0.0.1>", c, nullptr);
    old2->SetCreationTime(g_now - 301);
    auto* edge = new SipDelayedReq(SipDelayedReq::Cancel_Trans_Complete_Req, nullptr);
    edge->SetCreationTime(g_now - 300);
    for (SipDelayedReq* r : std::initializer_list<SipDelayedReq*> {young, old1, old2, edge})
        processor->AddRequest(r);
    processor->CheckExpired();
    EXPECT_EQ(processor->Size(), 2u) << "both older than 300 s go in one check; 299 and 300 stay";
    EXPECT_EQ(manager->HashTableLength(), calls - 2);
    g_now += DelayedRequestProcessor::kCheckPeriodSeconds;
    processor->CheckExpired();
    EXPECT_EQ(processor->Size(), 0u) << "the next check, 120 s later, takes the rest";
    output();
    processor->CheckExpired();
    EXPECT_NE(output().find("Delayed requests list is empty."), std::string::npos);
}

// A request holds its call objects: the call taken out of the table (and its creator's reference
// gone) meanwhile, the request still reads and releases a live object when it expires.
TEST_F(Delayed, RequestHoldsItsCallObjectsPastTheirTableEntries)
{
    Sdf_st_callObject* call = Answered(200);
    Sdf_st_callObject* transfer = NewCall();
    auto* request = new DelayedBlindTransfer("Refer-To: <sip:1@127.0.0.1>", call, transfer);
    request->SetCreationTime(g_now - 301);
    processor->AddRequest(request);
    // The decoder lets go of its own reference once it is done with the answer's datagram.
    for (int i = 0; i < 500 && call->dRefCount != 3u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(call->dRefCount, 3u) << "the table's, the creator's and the request's";
    EXPECT_EQ(transfer->dRefCount, 2u) << "the test's and the request's";
    sdf_ivk_uaFreeCallObject(&transfer);
    Sdf_st_callObject* watched = call;
    Drop({call});
    EXPECT_EQ(watched->dRefCount, 1u) << "only the request's";
    processor->CheckExpired();  // reads both objects, which are still there
    EXPECT_EQ(processor->Size(), 0u);
}

TEST_F(Delayed, ListOperations)
{
    Sdf_st_callObject* a = Answered(200);
    Sdf_st_callObject* b = Answered(200);
    output();
    EXPECT_FALSE(Offer(KX_Sip_Ok, a));
    EXPECT_NE(output().find("Ignore action: delayed list is empty."), std::string::npos);
    processor->AddRequest(nullptr);
    processor->AddRequest(new SipDelayedReq(SipDelayedReq::Call_Release_Del_Req, a));
    EXPECT_NE(output().find("Delayed request added: Call_Release_Del_Req"), std::string::npos);
    EXPECT_FALSE(Offer(KX_Sip_Ok, b));
    EXPECT_NE(output().find("Ignore action: call not found in delayed list."), std::string::npos);
    processor->DeleteDelayedRequest(b);
    EXPECT_NE(output().find("DeleteDelayedRequest: request not found."), std::string::npos);
    processor->DeleteDelayedRequest(a);
    EXPECT_NE(output().find("Deleted delayed request."), std::string::npos);
    EXPECT_EQ(processor->Size(), 0u);
    EXPECT_EQ(processor->IsCallInDelayedList(nullptr), nullptr);

    const struct {
        int kind;
        const char* name;
    } names[] = {{0, "Blind_Transfer_Del_Req"}, {1, "Cancel_Trans_Complete_Req"}, {2, "Call_Release_Del_Req"},
        {3, "Unknown"}, {-1, "Unknown"}};
    for (const auto& n : names)
        EXPECT_STREQ(SipDelayedReq(n.kind, nullptr).GetKindName(), n.name);
    Drop({a, b});
}

TEST_F(Delayed, ThreadRunsNamedAndStopsAtOnce)
{
    auto running = std::make_unique<DelayedRequestProcessor>(*manager);
    Sdf_st_callObject* a = Answered(200);
    running->AddRequest(new SipDelayedReq(SipDelayedReq::Call_Release_Del_Req, a));
    char name[16] = {};
    pthread_getname_np(running->id(), name, sizeof name);
    EXPECT_STREQ(name, "SIP_Delay_Req");
    const auto start = std::chrono::steady_clock::now();
    running.reset();  // stops a thread waiting for its next check, and frees the request
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(manager->GetDelayedRequestProcessor(), nullptr) << "the manager runs its own from Start";
    Drop({a});
}

}  // namespace
