// SIP events, media description texts and the status-to-failure mapping.
#include "runtime/sip_event.h"

#include <arpa/inet.h>

#include "sipkit/sipkit.h"

namespace {

// Gives SIP events their names, call references and media texts, and maps SIP statuses to failure
// codes. A SipEvent keeps its call object alive through a CallObjectRef, which raises dRefCount
// under the call's mutex and gives the reference back through the kit's free function. The table
// is indexed by event number, so its order must follow KXSipEventId: entry 8 is KX_Sip_Bye.
const char* const kSipEventNames[] = {"KX_Sip_Invite", "KX_Sip_ReInvt", "KX_Sip_Ringing", "KX_Sip_Session_Progress",
    "KX_Sip_Ok", "KX_Sip_ReInvt_Ok", "KX_Sip_Ack", "KX_Sip_ReInvt_Ack", "KX_Sip_Bye", "KX_Sip_Cancel",
    "KX_Sip_Cancel_Completed", "KX_Sip_Call_Failed", "KX_Sip_ReInvt_Failed", "KX_Sip_Refer", "KX_Sip_Refer_Accepted",
    "KX_Sip_Notify_On_Refer", "KX_Sip_Notify_On_Refer_Ok", "KX_Sip_Redirected", "KX_Sip_Timeout"};

constexpr int kSipEventCount = sizeof kSipEventNames / sizeof kSipEventNames[0];

}  // namespace

CallObjectRef::CallObjectRef(Sdf_st_callObject* call)
    : call_(call)
{
    if (call_ == nullptr)
        return;
    // Holders on other threads may change the count too. The object must still be alive here, so
    // the caller needs a valid reference during the call.
    sdf_fn_uaLockMutex(&call_->dCallObjectMutex);
    ++call_->dRefCount;
    sdf_fn_uaUnlockMutex(&call_->dCallObjectMutex);
}

CallObjectRef& CallObjectRef::operator=(CallObjectRef&& other) noexcept
{
    // Without this test, a move onto itself would give up the reference and end up null.
    if (this != &other) {
        reset();
        call_ = other.call_;
        other.call_ = nullptr;
    }
    return *this;
}

void CallObjectRef::reset()
{
    if (call_ != nullptr)
        sdf_ivk_uaFreeCallObject(&call_);
    // Cleared in any case, so a second reset, or the destructor after it, frees nothing twice.
    call_ = nullptr;
}

SdpMediaInfo::SdpMediaInfo()
    : address {}
{
}

KX::String SdpMediaInfo::direction_text() const
{
    switch (direction) {
    case 0:
        return KX::String("sendonly");
    case 1:
        return KX::String("recvonly");
    case 2:
        return KX::String("inactive");
    case 3:
        return KX::String("sendrecv");
    default:
        return KX::String("Unknown");
    }
}

KX::String SdpMediaInfo::to_string() const
{
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, addr, sizeof addr);
    KX::String key;
    if (!mikey.empty()) {
        // MIKEY messages carry key material, so only the first 12 characters go into the text.
        key = KX::String::substr(mikey.c_str(), 0, 12);
        key += "...";
    }
    return KX::String::format("%s %d encrypted=%s payload=%d mikey=%s sdp_state_attr=%s dtmf_payload=%d", addr,
        static_cast<int>(ntohs(address.sin_port)), encrypted ? "yes" : "no", static_cast<int>(payload_type),
        key.c_str(), direction_text().c_str(), static_cast<int>(dtmf_payload_type));
}

SipEvent::SipEvent(int event_id, void* call_object)
    : KXEvent(KX_Sip_Event)
    , event_id_(event_id)
    , call_object_(static_cast<Sdf_st_callObject*>(call_object))
{
}

SipEvent::SipEvent(int event_id, void* call_object, SdpMediaInfo* media)
    : KXEvent(KX_Sip_Event)
    , event_id_(event_id)
    , call_object_(static_cast<Sdf_st_callObject*>(call_object))
    , media_(media)
{
}

SipEvent::SipEvent(int event_id, void* call_object, int failure_code)
    : KXEvent(KX_Sip_Event)
    , event_id_(event_id)
    , call_object_(static_cast<Sdf_st_callObject*>(call_object))
    , failure_code_(failure_code)
{
}

// The media is copied in full, so each event deletes its own.
SipEvent::SipEvent(const SipEvent& other)
    : KXEvent(other)
    , event_id_(other.event_id_)
    , call_object_(other.call_object_.Share())
    , media_(other.media_ ? new SdpMediaInfo(*other.media_) : nullptr)
    , failure_code_(other.failure_code_)
{
}

SipEvent::~SipEvent() = default;

KX::String SipEvent::print() const
{
    return KX::String::format("%s(%s)", event_type_name(this).c_str(), sip_event_name(event_id_).c_str());
}

KX::String sip_event_name(int event_id)
{
    if (event_id < 0 || event_id >= kSipEventCount)
        return KX::String("Unknown");
    return KX::String(kSipEventNames[event_id]);
}

int sip_status_to_failure_code(unsigned status)
{
    // Only the low 16 bits count: 66022 (65536 + 486) is treated as 486 and gives 1. Statuses not
    // listed, such as 404, give 2.
    switch (static_cast<uint16_t>(status)) {
    case 410:
    case 480:
    case 486:
    case 487:
    case 600:
        return 1;
    case 415:
    case 606:
        return 3;
    case 481:
        return 13;
    case 603:
        return 8;
    default:
        return 2;
    }
}
