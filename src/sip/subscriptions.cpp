// The PBX event dialog's answers and upkeep: answers to the phone's queued NOTIFYs, the NOTIFY sent
// again with credentials, the refresh timer, requests held until the subscription is active, and
// the check that a received request belongs to the dialog and comes from the PBX.
#include <strings.h>

#include <chrono>
#include <cstring>

#include "config/section_guards.h"
#include "runtime/timer_event.h"
#include "runtime/upper_ports.h"
#include "sip/pbx_events.h"
#include "sip/session_manager.h"
#include "sip/sip_transaction_callbacks.h"
#include "sip/subscriptions.h"

namespace {

const char* const kCustomCorrelation = "korvan_cust_corr";

}  // namespace

SubscriptionTimerEvent& SubscriptionTimerEvent::instance()
{
    static SubscriptionTimerEvent owner;
    return owner;
}

bool SubscriptionTimerEvent::Refresh()
{
    KXSessionManager* manager = KXSessionManager::current();
    if (!manager)
        return false;
    const bool sent = manager->SendSubscribe();
    manager->ClearRefreshArmed();
    return sent;
}

void SubscriptionTimerEvent::Retry()
{
    if (KXSessionManager* manager = KXSessionManager::current())
        manager->SendSubscribe();
}

// ---- failures and their wait ----

namespace {
int64_t monotonic_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void KXSessionManager::SetSubscribeBackoff(uint32_t floor_ms, uint32_t cap_ms)
{
    std::lock_guard<std::mutex> lock(subscription_mutex_);
    subscribe_backoff_ = RetryBackoff(floor_ms, cap_ms);
}

void KXSessionManager::SubscriptionFailed(int64_t retry_after_s)
{
    long previous = 0;
    uint32_t wait = 0;
    {
        std::lock_guard<std::mutex> lock(subscription_mutex_);
        wait = subscribe_backoff_.Failed(retry_after_s);
        subscribe_not_before_ms_ = monotonic_ms() + wait;
        previous = subscribe_retry_timer_;
        subscribe_retry_timer_ = 0;
    }
    if (previous)
        timers_.cancel(previous);
    Warn("Subscription failed: the next SUBSCRIBE in %u ms.", wait);
    const long id = timers_.add(new KX::TimerEventT<SubscriptionTimerEvent>(
        wait, &SubscriptionTimerEvent::instance(), &SubscriptionTimerEvent::Retry));
    std::lock_guard<std::mutex> lock(subscription_mutex_);
    subscribe_retry_timer_ = id;
}

void KXSessionManager::SubscriptionActivated()
{
    long timer = 0;
    {
        std::lock_guard<std::mutex> lock(subscription_mutex_);
        subscribe_backoff_.Succeeded();
        subscribe_not_before_ms_ = 0;
        std::swap(timer, subscribe_retry_timer_);
    }
    if (timer)
        timers_.cancel(timer);
}

bool KXSessionManager::SubscribeWaits()
{
    std::lock_guard<std::mutex> lock(subscription_mutex_);
    // The timer may fire a few milliseconds early.
    return subscribe_not_before_ms_ != 0 && monotonic_ms() + 20 < subscribe_not_before_ms_;
}

// ---- requests waiting for an active subscription ----

bool KXSessionManager::OnDispatchThread() const { return dispatch_thread_id_.load() == std::this_thread::get_id(); }

KXSessionManager::SubscriptionWait KXSessionManager::AwaitSubscription(const char* label)
{
    bool attempted = false, subscribed = false;
    if (!subscription_call_ || GetSubscriptionState() == SUB_STATE_INACTIVE) {
        Warn("%s: Subscription dialog does not exist.", label);
        if (subscription_call_) {
            DeleteCallFromHash(subscription_call_);
            ClearSubscription();
        }
        attempted = true;
        subscribed = SendSubscribe();
    }
    if (GetSubscriptionState() == SUB_STATE_ACTIVE)
        return kSubscriptionActive;
    if (attempted && !subscribed) {
        Err("%s error: subscription failure.", label);
        return kSubscriptionFailed;
    }
    // The answers that make it active are processed on the dispatch thread: there the request
    // waits in the held list instead of blocking them.
    if (OnDispatchThread())
        return kSubscriptionLater;
    std::unique_lock<std::mutex> lock(subscription_mutex_);
    if (subscription_changed_.wait_for(
            lock, std::chrono::milliseconds(2000), [&] { return subscription_state_ == SUB_STATE_ACTIVE; }))
        return kSubscriptionActive;
    lock.unlock();
    Warn("%s: subscription wait timeout.", label);
    return kSubscriptionFailed;
}

void KXSessionManager::SendHeldNotifies()
{
    std::vector<HeldNotify> held;
    {
        std::lock_guard<std::mutex> lock(subscription_mutex_);
        held.swap(held_notifies_);
    }
    for (const HeldNotify& n : held)
        SendNotify(n.headers, n.body.c_str(), n.kind);
}

// ---- answers to the phone's NOTIFYs ----

PendingNotifyQueue::Record KXSessionManager::FindPendingNotify(Sdf_st_callObject* call, bool remove)
{
    if (!call) {
        Err("FindPendingNotify: call object is NULL");
        return nullptr;
    }
    Sdf_st_callObjectKey* key = nullptr;
    Sdf_st_error err;
    if (sdf_ivk_uaGetCallObjectKeyFromCallObject(call, &key, &err) != Sdf_co_success || !key) {
        Err("FindPendingNotify: can't get call obj key.");
        return nullptr;
    }
    PendingNotifyQueue::Record record = pending_notifies_.Find(key, remove);
    sdf_ivk_uaFreeCallObjectKey(key);
    if (!record)
        Warn("FindPendingNotify: pending NOTIFY not found.");
    return record;
}

bool KXSessionManager::ProcessPendingNotify(Sdf_st_callObject* call, int result, bool keep)
{
    const PendingNotifyQueue::Record record = FindPendingNotify(call, false);
    if (!record)
        return false;
    KX_DEBG("Processing pending NOTIFY (%s)", PendingNotifyKindName(record->kind()));
    if (result == 2)
        SetSubscriptionState(SUB_STATE_INACTIVE);
    bool activated = false;
    switch (record->kind()) {
    case P_NOTIFY_PHONE_STATUS:
        if (GetSubscriptionState() == SUB_STATE_PENDING) {
            SetSubscriptionState(SUB_STATE_ACTIVE);
            activated = true;
        }
        break;
    case P_NOTIFY_PHONE_ACTION:
        break;
    case P_NOTIFY_PAGING_GROUPS_REQ: {
        Sdf_ty_s8bit* body = nullptr;
        Sdf_ty_u32bit length = 0;
        Sdf_st_error err;
        SipMessage* answer = call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr;
        if (result == 0 && answer &&
            sdf_ivk_uaGetUnknownBodyFromSipMessage(answer, &body, &length, &err) == Sdf_co_success && body &&
            length > 0) {
            ProcessPagingGroups(std::string(body, length).c_str());
            KX::PostToUI(new PagingGroupsEvent(!GetPagingGroups().empty()), false);
        } else {
            SetPagingGroups({});
            KX_DEBG("Cleared paging group list.");
            KX::PostToUI(new PagingGroupsEvent(false), false);
        }
        break;
    }
    default:
        Warn("Unknown transaction type.");
        break;
    }
    // A challenged NOTIFY goes out again once with the account's credentials; challenged again,
    // it is given up like any other answer so that the queue moves on.
    if (keep && !record->authenticated()) {
        record->set_authenticated();
        std::string user, password;
        {
            sip_config_RA guard;
            const sip_config& c = KXConfigManager::instance()->sip_config();
            user = c.device_id.c_str();
            password = c.auth_password.c_str();
        }
        if (AuthenticateNotify(user.c_str(), password.c_str(), record->body().c_str(), call))
            return true;
    }
    {
        // Taking the answered record and sending the next are one step for a NOTIFY queued meanwhile:
        // it is either behind the answered one and goes out here, or finds the queue empty and goes
        // out at once.
        HXL_Guard<HXL_Mutex> hold(pending_notifies_.Mutex());
        FindPendingNotify(call, true);
        pending_notifies_.HandOver();
        SendNextNotify();
    }
    if (activated) {
        SubscriptionActivated();
        SendHeldNotifies();
    }
    return true;
}

bool KXSessionManager::AuthenticateNotify(
    const char* name, const char* password, const char* body, Sdf_st_callObject* call)
{
    // The password is never logged.
    (void)password;
    KX_DEBG("AuthenticateNotify: name: %s; body: %s", KX::log_escape(name).c_str(),
        body ? KX::log_escape(body).c_str() : "(empty)");
    Sdf_st_error err;
    struct Lists {
        Sdf_ty_slist params, creds;
        Lists()
        {
            Sdf_st_error e;
            sdf_listInit(&params, sdf_ivk_uaFreeAuthenticationParamsElem, &e);
            sdf_listInit(&creds, sdf_ivk_uaFreeUacAuthInfoElem, &e);
        }
        ~Lists()
        {
            Sdf_st_error e;
            sdf_listDeleteAll(&params, &e);
            sdf_listDeleteAll(&creds, &e);
        }
    } lists;
    if (!call || sdf_ivk_uaGetAuthParams(call, &lists.params, &err) != Sdf_co_success) {
        Err("Failed to get AuthenticationParams from call object");
        return false;
    }
    Sdf_ty_u32bit count = 0;
    sdf_listSizeOf(&lists.params, &count, &err);
    if (count == 0) {
        Err("No authentication parameters present in call object.");
        return false;
    }
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        void* element = nullptr;
        if (sdf_listGetAt(&lists.params, i, &element, &err) != Sdf_co_success || !element) {
            Err("Failed to get authentication parameters at index from list.");
            return false;
        }
        // Digest only: Basic would hand the password to the network in the clear.
        const auto* challenge = static_cast<Sdf_st_authenticationParams*>(element);
        if (!challenge->pScheme || strcasecmp(challenge->pScheme, "Digest") != 0) {
            Err("Authentication scheme not supported.");
            return false;
        }
        Sdf_st_uacAuthInfo* info = nullptr;
        if (sdf_ivk_uaInitUacAuthInfo(&info, &err) != Sdf_co_success || !info) {
            Err("Failed to append UACAuthInfo structure to list.");
            return false;
        }
        info->pUserName = strdup(name ? name : "");
        info->pPassword = strdup(password ? password : "");
        if (sdf_listAppend(&lists.creds, info, &err) != Sdf_co_success) {
            sdf_ivk_uaFreeUacAuthInfo(info);
            Err("Failed to append UACAuthInfo structure to list.");
            return false;
        }
    }
    if (sdf_ivk_uaStartTransaction(call, "NOTIFY", &err) != Sdf_co_success) {
        Err("Failed to start authentication transaction for NOTIFY.");
        return false;
    }
    auto fail = [&](const char* text) {
        Err("%s", text);
        Sdf_st_error e;
        sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &e);
        return false;
    };
    if (sdf_ivk_uaAddExtraHeaders(call, "NOTIFY", &err) != Sdf_co_success)
        return fail("Adding extra headers operation failed for NOTIFY auth. trans.");
    sdf_ivk_uaMoveHeaderListByCorrelation(call, kCustomCorrelation, &err);
    sdf_ivk_uaDeleteMsgBodyByCorrelation(call, kCustomCorrelation, &err);
    if (sdf_ivk_uaFormRequestWithAuthorization(call, "NOTIFY", &lists.params, &lists.creds, &err) != Sdf_co_success)
        return fail("sdf_ivk_uaFormRequestWithAuthorization faled for NOTIFY.");
    Sdf_st_transaction* t = call->pUacTransaction;
    if (body) {
        SipMsgBody* text = nullptr;
        if (sdf_ivk_uaCreateMessageBodyFromBuffer(
                &text, "text/plain", body, static_cast<Sdf_ty_u32bit>(std::strlen(body) + 1), &err) != Sdf_co_success ||
            !text)
            return fail("sdf_ivk_uaCreateMessageBodyFromBuffer faled for auth NOTIFY.");
        // The rebuilt request carries the challenged one's body: the given one replaces it.
        sdf_listDeleteAll(&t->slMsgBodyList, &err);
        if (sdf_listAppend(&t->slMsgBodyList, text, &err) != Sdf_co_success) {
            sip_freeSipMsgBody(text);
            return fail("sdf_listAppend failed for auth NOTIFY.");
        }
        if (sdf_ivk_uaSetAllMsgBody(t, &err) != Sdf_co_success)
            return fail("sdf_ivk_uaSetAllMsgBody failed for auth NOTIFY.");
    }
    if (!SendToPeer(call, t->pSipMsg, err))
        return fail("sdf_ivk_uaSendCallToPeer failed for NOTIFY auth. trans.");
    if (sdf_ivk_uaEndTransaction(call, "NOTIFY", &err) != Sdf_co_success)
        return fail("sdf_ivk_uaEndTransaction failed for NOTIFY auth. trans.");
    return true;
}

// ---- refresh ----

void KXSessionManager::ArmSubscriptionRefresh()
{
    // The expiry in use: the PBX may have granted another one than configured.
    const unsigned expires = CurrentExpires(kExpiresSubscription);
    if (expires == 0 || refresh_armed_.exchange(true))
        return;
    timers_.add(new KX::TimerEventT<SubscriptionTimerEvent>(
        RefreshPeriod(expires) * 1000u, &SubscriptionTimerEvent::instance(), &SubscriptionTimerEvent::Fire));
}

// ---- who may send the PBX's events ----

// The tag of the message's From or To header; "" when there is none.
std::string MessageTag(SipMessage* message, en_HeaderType type)
{
    SipError err;
    SipHeader* header = nullptr;
    if (sip_getHeader(message, type, &header, &err) != Sdf_co_success || !header)
        return {};
    std::string tag = SipHeaderTag(header);
    sip_freeSipHeader(header);
    return tag;
}

bool KXSessionManager::IsFromProxy(SipMessage* message)
{
    SipTranspAddr source;
    Sdf_st_error err;
    return message && sdf_ivk_uaGetMessageSource(message, &source, &err) == Sdf_co_success &&
        proxy_sources_.Contains(source);
}

namespace {
// The hosts and ports of the primary, the active (DNS SRV) and the backup proxy as configured now.
ProxySources::Hosts configured_proxies()
{
    sip_config_RA guard;
    const sip_config& c = KXConfigManager::instance()->sip_config();
    return {{c.proxy_addr.c_str(), c.proxy_port}, {c.srv_proxy_addr.c_str(), c.srv_proxy_port},
        {c.backup_proxy_addr.c_str(), c.backup_proxy_port}};
}
}  // namespace

void KXSessionManager::RefreshProxySources() { proxy_sources_.SetConfigured(configured_proxies()); }

void KXSessionManager::RefreshProxySourcesLater() { proxy_sources_.SetConfiguredLater(configured_proxies()); }

void KXSessionManager::NoteProxyDestination(Sdf_st_callObject* call)
{
    SipTranspAddr where;
    Sdf_st_error err;
    if (call && sdf_ivk_uaGetRequestDestination(call, &where, &err) == Sdf_co_success)
        proxy_sources_.Note(where);
}

int KXSessionManager::CheckPbxRequest(Sdf_st_callObject* call)
{
    Sdf_st_callObject* dialog = subscription_call_;
    SipMessage* request = ReceivedRequestOf(call);
    if (!dialog || !request || !call->pCommonInfo || !call->pCommonInfo->pKey || !dialog->pCommonInfo ||
        !dialog->pCommonInfo->pKey)
        return 481;
    const Sdf_st_callObjectKey* mine = dialog->pCommonInfo->pKey;
    const char* call_id = call->pCommonInfo->pKey->pCallId;
    // The request's own tags, not the lookup's: that one lets a missing tag pass.
    const std::string local = CallKeyLocalTag(mine), remote = CallKeyRemoteTag(mine);
    if (!call_id || !mine->pCallId || std::strcmp(call_id, mine->pCallId) != 0 || local.empty() || remote.empty() ||
        MessageTag(request, SipHdrTypeTo) != local || MessageTag(request, SipHdrTypeFrom) != remote)
        return 481;
    if (!IsFromProxy(request))
        return 403;
    return 0;
}
