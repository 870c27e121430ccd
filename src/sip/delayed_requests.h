// Requests that call control holds back until a SIP event of their call arrives, and the thread
// that drops the ones left waiting too long.
#pragma once

#include <condition_variable>
#include <ctime>
#include <list>
#include <mutex>

#include "hxl/hxl_thread.h"
#include "hxl/kx_string.h"
#include "runtime/log.h"
#include "runtime/sip_event.h"
#include "sipkit/sipkit.h"

class KXSessionManager;
class SipEvent;

// A held-back request: its kind, the call whose events it waits for (a reference held while the
// request waits), and when it was made.
class SipDelayedReq {
public:
    enum Kind { Blind_Transfer_Del_Req = 0, Cancel_Trans_Complete_Req = 1, Call_Release_Del_Req = 2 };
    SipDelayedReq(int kind, Sdf_st_callObject* call);
    virtual ~SipDelayedReq() = default;
    SipDelayedReq(const SipDelayedReq&) = delete;
    SipDelayedReq& operator=(const SipDelayedReq&) = delete;
    virtual const char* GetKindName() const;
    int GetKind() const { return kind_; }
    Sdf_st_callObject* GetCallObject() const { return call_.get(); }
    time_t GetCreationTime() const { return created_; }
    // Tests set the creation time to place a request in the past.
    void SetCreationTime(time_t t) { created_ = t; }

private:
    int kind_;
    CallObjectRef call_;
    time_t created_;
};

// A blind transfer waiting for the consultation call (call object) to be cancelled; then the REFER
// with the Refer-To line goes out on the transfer call.
class DelayedBlindTransfer : public SipDelayedReq {
public:
    DelayedBlindTransfer(const char* refer_to, Sdf_st_callObject* call, Sdf_st_callObject* transfer_call);
    const char* GetReferTo() const { return refer_to_.c_str(); }
    Sdf_st_callObject* GetTransferCallObject() const { return transfer_call_.get(); }

private:
    KX::String refer_to_;
    CallObjectRef transfer_call_;
};

// Holds the requests in the order they came, acts on them when their call's event is offered, and
// runs the "SIP_Delay_Req" thread that drops requests older than 300 s at checks 120 s apart.
class DelayedRequestProcessor : public KX::KLog, public HXL_Thread {
public:
    static constexpr int kCheckPeriodSeconds = 120;
    static constexpr int kMaxAgeSeconds = 300;
    using Clock = time_t (*)();

    // Starts the thread at once; clock (tests) replaces time().
    explicit DelayedRequestProcessor(KXSessionManager& manager, Clock clock = nullptr, bool start_thread = true);
    ~DelayedRequestProcessor() override;

    void AddRequest(SipDelayedReq* request);
    // The call's first request taken out of the list (the caller owns it), or null.
    SipDelayedReq* IsCallInDelayedList(Sdf_st_callObject* call);
    void DeleteDelayedRequest(Sdf_st_callObject* call);
    bool ProcessSipEvent(SipEvent* event);
    // One expiry check (the thread's, every 120 s while requests wait).
    void CheckExpired();
    size_t Size();

protected:
    void execute() override;

private:
    KXSessionManager& manager_;
    Clock clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<SipDelayedReq*> requests_;
    bool stopping_ = false;
    bool thread_started_ = false;
};
