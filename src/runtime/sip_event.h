// SIP transaction events for call control, the far end's media description, failure codes.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>

#include "runtime/event.h"

struct Sdf_st_callObject;

// A counted reference on a SIP kit call object: made from a pointer it takes a reference of its
// own, which it gives up when it goes; it moves, and Share takes a further reference. Adopt takes
// over a reference the caller already holds (a call object just made), release hands it on.
class CallObjectRef {
public:
    CallObjectRef() = default;
    explicit CallObjectRef(Sdf_st_callObject* call);
    static CallObjectRef Adopt(Sdf_st_callObject* call)
    {
        CallObjectRef ref;
        ref.call_ = call;
        return ref;
    }
    CallObjectRef(CallObjectRef&& other) noexcept
        : call_(other.call_)
    {
        other.call_ = nullptr;
    }
    CallObjectRef& operator=(CallObjectRef&& other) noexcept;
    CallObjectRef(const CallObjectRef&) = delete;
    CallObjectRef& operator=(const CallObjectRef&) = delete;
    ~CallObjectRef() { reset(); }

    Sdf_st_callObject* get() const { return call_; }
    explicit operator bool() const { return call_ != nullptr; }
    CallObjectRef Share() const { return CallObjectRef(call_); }
    // Gives the reference up to the caller, who then owns it.
    [[nodiscard]] Sdf_st_callObject* release()
    {
        Sdf_st_callObject* call = call_;
        call_ = nullptr;
        return call;
    }
    void reset();

private:
    Sdf_st_callObject* call_ = nullptr;
};

// SIP event numbers.
enum KXSipEventId : int {
    KX_Sip_Invite = 0,
    KX_Sip_ReInvt,
    KX_Sip_Ringing,
    KX_Sip_Session_Progress,
    KX_Sip_Ok,
    KX_Sip_ReInvt_Ok,
    KX_Sip_Ack,
    KX_Sip_ReInvt_Ack,
    KX_Sip_Bye,
    KX_Sip_Cancel,
    KX_Sip_Cancel_Completed,
    KX_Sip_Call_Failed,
    KX_Sip_ReInvt_Failed,
    KX_Sip_Refer,
    KX_Sip_Refer_Accepted,
    KX_Sip_Notify_On_Refer,
    KX_Sip_Notify_On_Refer_Ok,
    KX_Sip_Redirected,
    KX_Sip_Timeout
};

// The failure code of a KX_Sip_Timeout whose call's ACK could not be sent (0: a request or response
// went unanswered).
constexpr int kSipTimeoutAckNotSent = 1;

// The SDP media transport of encrypted (SRTP) and of plain media, as the SIP layer reads and both
// sides write it.
constexpr const char* SdpMediaProto(bool encrypted) { return encrypted ? "RTP/SAVP" : "RTP/AVP"; }

// The far end's media as read from an SDP body.
struct SdpMediaInfo {
    SdpMediaInfo();
    SdpMediaInfo(const SdpMediaInfo& other) = default;
    SdpMediaInfo& operator=(const SdpMediaInfo& other) = default;
    ~SdpMediaInfo() = default;

    // "<addr> <port> encrypted=.. payload=.. mikey=.. sdp_state_attr=.. dtmf_payload=.."
    KX::String to_string() const;
    // "sendonly", "recvonly", "inactive", "sendrecv", or "Unknown".
    KX::String direction_text() const;

    sockaddr_in address;  // media port (network order) and connection address
    bool encrypted = false;  // transport "RTP/SAVP"
    KX::String mikey;  // Base64 MIKEY message, empty when none
    int32_t payload_type = -1;
    int32_t dtmf_payload_type = -1;
    KX::String origin;
    int32_t packet_time = 20;  // ms
    int32_t direction = 3;  // 0 sendonly, 1 recvonly, 2 inactive, 3 sendrecv
};

// One SIP event about a call object of the SIP stack, posted to the session manager. The event
// holds a reference on its call object until it is deleted, so that the object outlives every
// holder that let it go while the event waited in the queue.
class SipEvent : public KXEvent {
public:
    SipEvent(int event_id, void* call_object);
    // Takes ownership of media.
    SipEvent(int event_id, void* call_object, SdpMediaInfo* media);
    SipEvent(int event_id, void* call_object, int failure_code);
    // Copies id, call object (a reference of its own), failure code and media; the copy is not
    // invalidated.
    SipEvent(const SipEvent& other);
    SipEvent& operator=(const SipEvent&) = delete;
    ~SipEvent() override;
    KX::String print() const override;

    int GetEventId() const { return event_id_; }
    void* GetCallObject() const { return call_object_.get(); }
    SdpMediaInfo* GetMediaInfo() const { return media_.get(); }
    int GetFailureCode() const { return failure_code_; }
    bool IsInvalidated() const { return invalidated_; }
    void Invalidate() { invalidated_ = true; }

private:
    int32_t event_id_;
    CallObjectRef call_object_;
    std::unique_ptr<SdpMediaInfo> media_;
    int32_t failure_code_ = 0;
    bool invalidated_ = false;
};

// The text of a SIP event number ("Unknown" outside the table).
KX::String sip_event_name(int event_id);

// The telephony failure code of a SIP final response status (taken as 16 bits).
int sip_status_to_failure_code(unsigned status);
