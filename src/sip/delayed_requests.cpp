// Held-back requests of call control: finding a call's request, acting on its SIP event, and the
// "SIP_Delay_Req" thread's expiry checks.
#include "sip/delayed_requests.h"

#include <chrono>

#include "hxl/hxl_object_manager.h"
#include "runtime/sip_debug_group.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"

namespace {
time_t system_clock() { return std::time(nullptr); }
}  // namespace

SipDelayedReq::SipDelayedReq(int kind, Sdf_st_callObject* call)
    : kind_(kind)
    , call_(call)
    , created_(std::time(nullptr))
{
}

const char* SipDelayedReq::GetKindName() const
{
    switch (kind_) {
    case Blind_Transfer_Del_Req:
        return "Blind_Transfer_Del_Req";
    case Cancel_Trans_Complete_Req:
        return "Cancel_Trans_Complete_Req";
    case Call_Release_Del_Req:
        return "Call_Release_Del_Req";
    default:
        return "Unknown";
    }
}

DelayedBlindTransfer::DelayedBlindTransfer(
    const char* refer_to, Sdf_st_callObject* call, Sdf_st_callObject* transfer_call)
    : SipDelayedReq(Blind_Transfer_Del_Req, call)
    , refer_to_(refer_to ? refer_to : "")
    , transfer_call_(transfer_call)
{
}

DelayedRequestProcessor::DelayedRequestProcessor(KXSessionManager& manager, Clock clock, bool start_thread)
    : KX::KLog(HXL_Singleton<SIPDebugGroup>::instance())
    , HXL_Thread("SIP_Delay_Req")
    , manager_(manager)
    , clock_(clock ? clock : system_clock)
{
    if (start_thread) {
        start();
        thread_started_ = true;
    }
}

DelayedRequestProcessor::~DelayedRequestProcessor()
{
    KX_DEBG("Enter destructor DelayedRequestProcessor.");
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_started_)
        stop_and_join();
    std::lock_guard<std::mutex> hold(mutex_);
    for (SipDelayedReq* r : requests_)
        delete r;
    requests_.clear();
    KX_DEBG("Exit destructor DelayedRequestProcessor.");
}

void DelayedRequestProcessor::AddRequest(SipDelayedReq* request)
{
    if (request == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!stopping_) {
            requests_.push_back(request);
            KX_DIAG("Delayed request added: %s", request->GetKindName());
            request = nullptr;
        }
    }
    delete request;
    changed_.notify_all();
}

SipDelayedReq* DelayedRequestProcessor::IsCallInDelayedList(Sdf_st_callObject* call)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_ || call == nullptr)
        return nullptr;
    Sdf_st_error err;
    CallObjectHashKey wanted;
    if (sdf_ivk_uaGetCallObjectKeyFromCallObject(call, &wanted.pKey, &err) != Sdf_co_success) {
        Err("Failed to get call object key from call object in IsCallInDelayedList.");
        return nullptr;
    }
    SipDelayedReq* found = nullptr;
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
        Sdf_st_callObject* own = (*it)->GetCallObject();
        if (own == nullptr)
            continue;
        CallObjectHashKey key;
        if (sdf_ivk_uaGetCallObjectKeyFromCallObject(own, &key.pKey, &err) != Sdf_co_success) {
            Err("Failed to get call object key from call object in IsCallInDelayedList.");
            break;
        }
        const bool same = CompareCallObjectHashKeys(&wanted, &key) == 0;
        sdf_ivk_uaFreeCallObjectKey(key.pKey);
        if (same) {
            found = *it;
            requests_.erase(it);
            KX_DIAG("Retrieved delayed request: %s", found->GetKindName());
            break;
        }
    }
    sdf_ivk_uaFreeCallObjectKey(wanted.pKey);
    return found;
}

void DelayedRequestProcessor::DeleteDelayedRequest(Sdf_st_callObject* call)
{
    SipDelayedReq* request = IsCallInDelayedList(call);
    if (request == nullptr) {
        Warn("DeleteDelayedRequest: request not found.");
        return;
    }
    delete request;
    KX_INFO("Deleted delayed request.");
}

bool DelayedRequestProcessor::ProcessSipEvent(SipEvent* event)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (stopping_ || event == nullptr)
            return false;
        if (requests_.empty()) {
            KX_INFO("Ignore action: delayed list is empty.");
            return false;
        }
    }
    auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
    SipDelayedReq* request = IsCallInDelayedList(call);
    if (request == nullptr) {
        KX_INFO("Ignore action: call not found in delayed list.");
        return false;
    }
    const int kind = request->GetKind();
    bool keep = false;
    switch (event->GetEventId()) {
    case KX_Sip_Ok:
        if (kind == SipDelayedReq::Cancel_Trans_Complete_Req) {
            manager_.SendAck(call);
            manager_.SendRequest(call);
        }
        break;
    case KX_Sip_ReInvt:
        manager_.RejectRequest(call, 481);
        break;
    case KX_Sip_Cancel_Completed:
        if (kind == SipDelayedReq::Blind_Transfer_Del_Req) {
            auto* transfer = static_cast<DelayedBlindTransfer*>(request);
            manager_.SendRefer(transfer->GetTransferCallObject(), transfer->GetReferTo());
            AddRequest(new SipDelayedReq(SipDelayedReq::Call_Release_Del_Req, transfer->GetTransferCallObject()));
        } else {
            KX_INFO("KX_Sip_Cancel_Completed is ignored in delayed reqs processor.");
            keep = true;
        }
        break;
    case KX_Sip_Call_Failed:
        if (kind == SipDelayedReq::Cancel_Trans_Complete_Req) {
            manager_.SendAck(call);
            manager_.DeleteCallFromHash(call);
        } else {
            KX_INFO("KX_Sip_Call_Failed is ignored in delayed reqs processor.");
            keep = true;
        }
        break;
    default:
        if (kind == SipDelayedReq::Call_Release_Del_Req) {
            if (event->GetEventId() == KX_Sip_ReInvt_Ok)
                manager_.SendAck(call);
            manager_.SendRequest(call);
        } else {
            KX_INFO("%s is ignored in delayed reqs processor.", sip_event_name(event->GetEventId()).c_str());
            keep = true;
        }
        break;
    }
    if (keep)
        AddRequest(request);
    else
        delete request;
    return true;
}

void DelayedRequestProcessor::CheckExpired()
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (requests_.empty()) {
        KX_DEBG("Delayed requests list is empty.");
        return;
    }
    KX_DEBG("Checking delayed list for expired entries.");
    const time_t now = clock_();
    for (auto it = requests_.begin(); it != requests_.end();) {
        SipDelayedReq* r = *it;
        const long age = static_cast<long>(now - r->GetCreationTime());
        if (age <= kMaxAgeSeconds) {
            KX_DEBG("delta: %d", static_cast<int>(age));
            ++it;
            continue;
        }
        KX_DIAG("Deleting delayed request.");
        if (r->GetKind() == SipDelayedReq::Blind_Transfer_Del_Req)
            manager_.DeleteCallFromHash(static_cast<DelayedBlindTransfer*>(r)->GetTransferCallObject());
        manager_.DeleteCallFromHash(r->GetCallObject());
        delete r;
        it = requests_.erase(it);
    }
}

size_t DelayedRequestProcessor::Size()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_.size();
}

void DelayedRequestProcessor::execute()
{
    KX_DEBG("DelayedRequestProcessor thread started.");
    // Checks fall on a 120 s grid from the thread's start; while nothing waits the thread sleeps
    // without a deadline, so an idle phone is not woken.
    using steady = std::chrono::steady_clock;
    const auto period = std::chrono::seconds(kCheckPeriodSeconds);
    auto next = steady::now() + period;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (requests_.empty()) {
            changed_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
            const auto now = steady::now();
            while (next <= now)
                next += period;
            continue;
        }
        if (changed_.wait_until(lock, next, [this] { return stopping_; }))
            break;
        if (steady::now() < next)
            continue;
        next += period;
        lock.unlock();
        CheckExpired();
        lock.lock();
    }
}
