// Registration with the primary and backup proxies: address lists, REGISTER sending, outcome
// processing and the re-registration timers.
#include "sip/registration.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/timer_event.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/profile_manager.h"
#include "sip/sip_utils.h"

namespace {
const char* proxy_word(bool primary) { return primary ? "primary" : "backup"; }

// The expiry in use for that proxy (a registrar may have granted another one for this run).
uint32_t configured_expires(KXSessionManager& manager, bool primary)
{
    return manager.CurrentExpires(primary ? KXSessionManager::kExpiresPrimary : KXSessionManager::kExpiresBackup);
}

// A refresh is never due sooner than this after a success, whatever expiry was granted.
constexpr uint32_t kMinRefreshSeconds = 1;
}  // namespace

// ---- ProxyList ----

int ProxyList::Lookup()
{
    // Settings are copied out under the read guard, whose scope ends before the lookup, so the
    // configuration isn't held while DNS is queried.
    bool srv = false;
    std::string host;
    uint16_t port = 0;
    {
        sip_config_RA guard;
        const sip_config& c = KXConfigManager::instance()->sip_config();
        srv = c.use_dns_srv;
        host = primary_ ? c.proxy_addr.c_str() : c.backup_proxy_addr.c_str();
        port = primary_ ? c.proxy_port : c.backup_proxy_port;
    }
    const bool literal = !host.empty() && inet_addr(host.c_str()) != INADDR_NONE;
    Clear();
    SipLog* log = SipLog::instance();
    if (!literal && srv && !host.empty()) {
        KX_LOG_AT(log, Diag, "ProxyList: starting DNS SRV lookup...");
        // Each record found comes back through add_server(), which appends to entries_. The count
        // logged next relies on that having happened by the time this call returns.
        insrv_lookup(this, "sip", "udp", host.c_str());
        KX_LOG_AT(log, Diag, "DNS SRV complete: got %d records", static_cast<int>(entries_.size()));
    } else if (!host.empty()) {
        Add(host.c_str(), port);
    }
    KX_LOG_AT(log, Diag, "Proxy List: Resolved %d entries for %s proxy", static_cast<int>(entries_.size()),
        proxy_word(primary_));
    return static_cast<int>(entries_.size());
}

void ProxyList::Add(const char* host, uint16_t port)
{
    entries_.push_back(Entry {KX::String(host ? host : ""), port});
    SipLog::instance()->Diag("ProxyList: added for %s proxy %s:%d", proxy_word(primary_), host ? host : "", port);
}

void ProxyList::Next()
{
    // The index may equal the size but never pass it through this method. With one entry, the
    // first call moves from 0 to 1, which is the end; a second call just warns. The end position
    // is what later makes SendRegister() resolve the list afresh.
    if (AtEnd()) {
        SipLog::instance()->Warn("ProxyList::Next() - ignoring operation, end of list reached");
        return;
    }
    ++index_;
}

// The pointer belongs to the entry, so it must not be kept across Add() or Clear(), which can move
// or destroy the strings.
const char* ProxyList::CurrentHost() const { return AtEnd() ? nullptr : entries_[index_].host.c_str(); }

uint16_t ProxyList::CurrentPort() const { return AtEnd() ? 0 : entries_[index_].port; }

void ProxyList::Clear()
{
    entries_.clear();
    index_ = 0;
}

void ProxyList::SaveActiveProxy()
{
    sip_config_WA guard;
    sip_config& c = KXConfigManager::instance()->sip_config();
    // At the end of the list an empty host and port 0 are stored, which replaces the proxy saved
    // before.
    c.srv_proxy_addr = AtEnd() ? "" : CurrentHost();
    c.srv_proxy_port = CurrentPort();
}

// ---- SipRegistrationStatus ----

void SipRegistrationStatus::SetText(const char* text) { std::snprintf(text_, sizeof text_, "%s", text ? text : ""); }

const char* SipRegistrationStatus::GetStatusName() const
{
    switch (status_) {
    case SIP_REGISTRATION_OK:
        return "SIP_REGISTRATION_OK";
    case SIP_REGISTRATION_TIMEOUT:
        return "SIP_REGISTRATION_TIMEOUT";
    case SIP_REGISTRATION_ERROR:
        return "SIP_REGISTRATION_ERROR";
    case SIP_INCORRECT_INTERVAL:
        return "SIP_INCORRECT_INTERVAL";
    case SIP_REGISTRATION_REJECTED:
        return "SIP_REGISTRATION_REJECTED";
    default:
        return "UNKNOWN";
    }
}

uint32_t RefreshInterval(uint32_t expires)
{
    // The two branches meet at 600: 599 gives 299 and 600 gives 300. An expiry of 120 is refreshed
    // after 60 s, 3600 after 3300 s. Expiries of 0 and 1 both halve to 0, and the minimum below
    // turns that into 1 s, so a refresh is never armed with no delay.
    const uint32_t interval = expires < 600 ? expires / 2 : expires - 300;
    return interval < kMinRefreshSeconds ? kMinRefreshSeconds : interval;
}

// ---- timers ----

void PrimaryRegistrationTimer::Cancel()
{
    KX::MonitorLock hold(*this);
    if (id_ > 0)
        manager_.timers().cancel(id_);
    id_ = 0;
}

void PrimaryRegistrationTimer::Add(uint32_t ms)
{
    // Cancelling first keeps at most one event pending per proxy; otherwise the older event would
    // still fire and send a second REGISTER.
    Cancel();
    SipLog::instance()->Diag("Adding primary registration timer for %d", static_cast<int>(ms));
    KX::MonitorLock hold(*this);
    ms_ = ms;
    id_ = manager_.timers().add(
        new KX::TimerEventT<PrimaryRegistrationTimer>(ms, this, &PrimaryRegistrationTimer::Fired));
}

// Add() and Fired() are not virtual. This version exists so that the queued event is bound to the
// backup's Fired(), which passes false to Refire(); the inherited Add() would refresh the primary
// instead.
void BackupRegistrationTimer::Add(uint32_t ms)
{
    Cancel();
    KX::MonitorLock hold(*this);
    ms_ = ms;
    id_ =
        manager_.timers().add(new KX::TimerEventT<BackupRegistrationTimer>(ms, this, &BackupRegistrationTimer::Fired));
}

void PrimaryRegistrationTimer::Fired() { Refire(true); }

void BackupRegistrationTimer::Fired() { Refire(false); }

// Runs when a timer event is due. A REGISTER that went out arms nothing here: its result arms the
// next timer in ProcessRegistrationResult(). When nothing could be sent no result will come, so
// RegistrationRetry() has to arm the timer.
void PrimaryRegistrationTimer::Refire(bool primary)
{
    {
        // The event has fired, so its id must not be cancelled later. The monitor is released
        // before anything is sent: elsewhere timers are armed while the registration mutex is
        // held, and keeping the monitor here while SendRegister() waits for that mutex would
        // reverse the lock order.
        KX::MonitorLock hold(*this);
        id_ = 0;
    }
    // With the network down the address list is left where it is, so an outage of the phone's own
    // link doesn't count against the current proxy address.
    if (!KX::GetSignallingPort()->IsNetworkUp()) {
        SipLog::instance()->Info("Re-registration %s: network is down, rescheduling for 60 secs", proxy_word(primary));
        primary ? manager_.AddPrimaryRegistrationTimer(60000) : manager_.AddBackupRegistrationTimer(60000);
        return;
    }
    if (manager_.SendRegister(configured_expires(manager_, primary), primary) == 0)
        manager_.RegistrationRetry(primary);
}

// ---- KXSessionManager: registration ----

bool KXSessionManager::IsUsingBackupProxy()
{
    sip_config_RA guard;
    return KXConfigManager::instance()->sip_config().backup_proxy_active;
}

int KXSessionManager::GetRegistrationStatus() const
{
    return IsUsingBackupProxy() ? backup_proxy_kind_ : primary_proxy_kind_;
}

const char* KXSessionManager::GetRegistrationServer() const
{
    return (IsUsingBackupProxy() ? backup_status_ : primary_status_).GetServer();
}

// Matches by Call-ID text, not by pointer, so a different call object carrying the same Call-ID
// also counts. If either Call-ID is absent the answer is false.
bool KXSessionManager::IsPrimaryRegistrationCall(Sdf_st_callObject* call)
{
    Sdf_st_callObject* mine = primary_reg_call_;
    if (!call || !mine || !call->pCommonInfo || !mine->pCommonInfo || !call->pCommonInfo->pCallid ||
        !mine->pCommonInfo->pCallid)
        return false;
    return std::strcmp(call->pCommonInfo->pCallid, mine->pCommonInfo->pCallid) == 0;
}

void KXSessionManager::BringSipUp() { controller_->SetSipState(1); }

// The failed flag adds a second event. It is set when the registrar rejected the registration, and
// left false for time-outs and for requests that could not be sent.
void KXSessionManager::ReportSipDown(bool failed)
{
    KX::SignallingPort* port = KX::GetSignallingPort();
    port->PostSystemEvent(8);  // "SIP_registration"
    if (failed)
        port->PostSystemEvent(4);  // "SIP_registration_failed"
    controller_->ReleaseAllCalls(false);
    controller_->SetSipState(2);
}

// Handles a REGISTER that could not be sent. The next address is tried after 2 s; if the list is
// now at its end, that attempt looks the addresses up again. SIP is reported down when neither
// proxy's last status is OK, so one working proxy keeps calls alive.
void KXSessionManager::RegistrationRetry(bool primary)
{
    std::lock_guard<std::recursive_mutex> hold(registration_mutex_);
    GetProxyList(primary).Next();
    primary ? AddPrimaryRegistrationTimer(2000) : AddBackupRegistrationTimer(2000);
    if (primary_status_.GetStatus() != SipRegistrationStatus::SIP_REGISTRATION_OK &&
        backup_status_.GetStatus() != SipRegistrationStatus::SIP_REGISTRATION_OK)
        ReportSipDown(false);
}

// Builds and sends a REGISTER, or an unregistration when expires is 0. Returns 1 when it was sent
// or registration is switched off, and 0 when nothing usable went out. A return of 1 says nothing
// about the registrar's answer, which arrives later in ProcessRegistrationResult().
int KXSessionManager::SendRegister(uint32_t expires, bool primary)
{
    std::lock_guard<std::recursive_mutex> hold(registration_mutex_);
    // A reference to the member itself, so that creating or dropping the call object below updates
    // the manager's own pointer and leaves no stale one behind.
    Sdf_st_callObject*& slot = primary ? primary_reg_call_ : backup_reg_call_;
    SipRegistrationStatus& record = GetRegistrationRecord(primary);
    const int profile = primary ? 3 : 4;
    KX_INFO("Calling for %s of %s proxy (%s call object)", expires ? "registration" : "unregistration",
        proxy_word(primary), slot ? "existing" : "new");
    if (primary && expires == 0 && primary_proxy_kind_ == kProxyPrimary)
        SendUnsubscribe();
    // Without a call object there is no registration to take back, so nothing is sent.
    if (expires == 0 && !slot) {
        Err("Skipping unregistration: proxy address is invalid.");
        record.SetStatus(SipRegistrationStatus::SIP_REGISTRATION_ERROR);
        return 0;
    }
    if (expires != 0) {
        ProxyList& list = GetProxyList(primary);
        // A list that is empty or used up is filled again here, which starts another round from
        // the first address. Unregistration skips this whole block and goes out with the target
        // already set.
        if (list.AtEnd())
            list.Lookup();
        if (!SetRegistrationTarget(primary, list.CurrentHost(), list.CurrentPort()))
            return 0;
        bool enabled = false;
        {
            sip_config_RA guard;
            const sip_config& c = KXConfigManager::instance()->sip_config();
            enabled = primary ? c.register_w_proxy : c.register_w_backup_proxy;
        }
        if (!enabled) {
            KX_INFO("Skipping registration due to configuration settings.");
            record.SetStatus(SipRegistrationStatus::SIP_REGISTRATION_SKIPPED);
            // Returning 1 keeps Refire() from treating a switched-off proxy as a failure and
            // retrying it every 2 s. No timer is armed either.
            return 1;
        }
        // If the cast fails both addresses stay empty, and the check below ends the attempt with
        // an error status.
        auto* manager = dynamic_cast<KXProfileManager*>(profiles_);
        const std::string proxy = manager ? manager->GetProxyAddr(profile) : std::string();
        const std::string registrar = manager ? manager->GetRegistrarAddr(profile) : std::string();
        if (proxy.empty() || registrar.empty()) {
            Err("Skipping registration: %s proxy address is invalid.", proxy_word(primary));
            Err("Proxy: %s; Registrar: %s", proxy.c_str(), registrar.c_str());
            record.SetStatus(SipRegistrationStatus::SIP_REGISTRATION_ERROR);
            return 0;
        }
    }
    Sdf_st_error err;
    Sdf_ty_slist extra;
    sdf_listInit(&extra, nullptr, &err);
    bool fresh = false;
    if (!slot) {
        if (sdf_ivk_uaInitCall(&slot, &err) != Sdf_co_success) {
            slot = nullptr;
            Err("Failed to start REGISTER transaction.");
            return 0;
        }
        // Tells a call object created here from one kept since an earlier REGISTER. A kept one is
        // already in the call-object table and retains its profile and Call-ID, so refreshes and
        // the unregistration belong to the same registration.
        fresh = true;
    } else {
        sdf_ivk_uaDeleteHeaderListByCorrelation(slot, "korvan_cust_corr", &err);
    }
    // Lets the call object go: a new one is freed; one in use leaves the call-object table, where
    // nothing would find it again, with the slot's reference.
    auto forget = [&] {
        if (fresh)
            sdf_ivk_uaFreeCallObject(&slot);
        else
            DeleteCallFromHash(slot);
        slot = nullptr;
    };
    if (sdf_ivk_uaStartTransaction(slot, "REGISTER", &err) != Sdf_co_success) {
        Err("Failed to start REGISTER transaction.");
        KX_INFO("Call obj.state=%d, UAC state=%d, UAS state=%d",
            slot->pCallInfo ? static_cast<int>(slot->pCallInfo->dState) : -1,
            slot->pUacTransaction ? static_cast<int>(slot->pUacTransaction->dTransactionState) : -1,
            slot->pUasTransaction ? static_cast<int>(slot->pUasTransaction->dTransactionState) : -1);
        // A call object in use (its REGISTER still unanswered) is let go as after a failed send:
        // its transaction ends, so no late time-out is taken for the other proxy's.
        if (!fresh)
            sdf_ivk_uaClearTransaction(slot, Sdf_en_uacTransaction, &err);
        forget();
        return 0;
    }
    bool ready = true;
    if (fresh) {
        if (slot->pUacTransaction) {
            // The transport string is heap memory owned by the transaction, so the old one is
            // freed before the copy replaces it.
            std::free(slot->pUacTransaction->pTransport);
            slot->pUacTransaction->pTransport = strdup("UDP");
        }
        ready = SetProfileInCallObject(slot, profiles_, profile, &err);
    }
    if (ready) {
        // The profile lock is held for as long as the init data is in use. The From identity is
        // also set as To, because a REGISTER names the address being registered in To.
        HXL_Guard<HXL_Mutex> guard(profiles_->Lock());
        Sdf_st_nameInfo* from = nullptr;
        Sdf_st_initData* init = profiles_->GetProfile(profile);
        ready = init && sdf_ivk_uaGetFromInfoFromInitData(init, &from, &err) == Sdf_co_success && from &&
            sdf_ivk_uaSetTo(slot, from->pName, from->pAddress, from->dPort, from->pScheme, &err) == Sdf_co_success;
        if (from)
            sdf_ivk_uaFreeNameInfo(from);
    }
    const std::string expiry = std::to_string(expires);
    if (!ready || sdf_ivk_uaMakeRegister(slot, expiry.c_str(), &extra, &err) != Sdf_co_success) {
        // The transaction has to be cleared before forget(), which sets the slot to null.
        sdf_ivk_uaClearTransaction(slot, Sdf_en_uacTransaction, &err);
        forget();
        Err("sdf_ivk_uaMakeRegister failed.");
        return 0;
    }
    sdf_listDeleteAll(&extra, &err);
    CopyHeaderToPersistentList(slot, slot->pUacTransaction->pSipMsg, SipHdrTypeExpires);
    // A new call object enters the table before the request is sent, so that even a very quick
    // answer can be matched to it. A kept one is already there and must not be added twice.
    if (fresh && !AddCallToHash(slot)) {
        sdf_ivk_uaClearTransaction(slot, Sdf_en_uacTransaction, &err);
        forget();
        Err("Registration failed. Adding CallObject to the hash table failed.");
        return 0;
    }
    if (!SendToPeer(slot, slot->pUacTransaction->pSipMsg, err)) {
        Err("Registration failed. Unable to send call to peer.");
        sdf_ivk_uaClearTransaction(slot, Sdf_en_uacTransaction, &err);
        // By now the call object is in the table whether new or kept, so it is released through
        // the table. Using forget() would free a new one directly while the table still referred
        // to it.
        DeleteCallFromHash(slot);
        slot = nullptr;
        return 0;
    }
    if (sdf_ivk_uaEndTransaction(slot, "REGISTER", &err) != Sdf_co_success) {
        Err("End Transaction failed for Registration.");
        sdf_ivk_uaClearTransaction(slot, Sdf_en_uacTransaction, &err);
        DeleteCallFromHash(slot);
        slot = nullptr;
        return 0;
    }
    return 1;
}

// Applies a registrar's answer or a time-out: records it, picks which proxy carries the calls, and
// arms the next timer. The status is stored before the decisions below, because they compare the
// records of both proxies.
void KXSessionManager::ProcessRegistrationResult(int status, const char* text, bool primary, const char* server)
{
    std::lock_guard<std::recursive_mutex> hold(registration_mutex_);
    SipRegistrationStatus& record = GetRegistrationRecord(primary);
    KX::SignallingPort* port = KX::GetSignallingPort();
    if (unregistering_ > 0) {
        // The answer to an unregistration of the shutdown: nothing is refreshed or subscribed again.
        KX_INFO("Unregistration of %s proxy answered: %s", proxy_word(primary), text ? text : "");
        --unregistering_;
        unregistered_.notify_all();
        return;
    }
    // A result without a server keeps the name recorded earlier.
    if (server)
        record.SetServer(server);
    record.SetStatus(status);
    record.SetText(text);
    auto arm = [&](uint32_t ms) { primary ? AddPrimaryRegistrationTimer(ms) : AddBackupRegistrationTimer(ms); };
    // A 423 is retried at once with the raised expiry, once: a registrar that answers the retry
    // with 423 again is treated as failing, so it can't drive a REGISTER storm.
    bool& interval_retried = interval_retried_[primary ? 0 : 1];
    const bool retry_interval = status == SipRegistrationStatus::SIP_INCORRECT_INTERVAL && !interval_retried;
    // The flag lasts for one result. A first 423 sets it and is retried; a second in a row clears
    // it and takes the failure branch; any other result clears it too, so a later 423 gets its own
    // immediate retry.
    interval_retried = retry_interval;
    if (status == SipRegistrationStatus::SIP_REGISTRATION_OK) {
        port->SetRegistrationTime();
        if (primary) {
            // The list index moves on failure, not on success, so the current entry is still the
            // address that answered.
            primary_list_.SaveActiveProxy();
            KXConfigManager::instance()->CheckReboot();
            // The primary takes the calls back whenever it registers. The backup takes them only
            // while the primary's last status is not OK, so refreshing the backup doesn't pull
            // calls off a working primary.
            port->SwitchToProxy(true);
        } else if (primary_status_.GetStatus() != SipRegistrationStatus::SIP_REGISTRATION_OK) {
            port->SwitchToProxy(false);
        }
        port->PostSystemEvent(9);  // "SIP_registration_completed"
        controller_->SetSipState(1);
        // The interval is in seconds and the timer takes milliseconds: an expiry of 120 gives 60
        // s, armed as 60000.
        arm(RefreshInterval(configured_expires(*this, primary)) * 1000);
        KX_INFO("Registration passed for %s proxy", primary ? "Primary" : "Backup");
    } else if (retry_interval) {
        arm(1);
    } else {
        ProxyList& list = GetProxyList(primary);
        list.Next();
        // While addresses remain the next one is tried after 2 s. With three addresses, the first
        // two failures wait 2 s each and the third reaches the end and waits 60 s, after which the
        // list is resolved again.
        arm(list.AtEnd() ? 60000 : 2000);
        if (primary_status_.GetStatus() != SipRegistrationStatus::SIP_REGISTRATION_OK &&
            backup_status_.GetStatus() != SipRegistrationStatus::SIP_REGISTRATION_OK)
            ReportSipDown(status == SipRegistrationStatus::SIP_REGISTRATION_REJECTED);
        // If the backup is registered, a failing primary hands the calls over at once, without
        // waiting for the backup's next refresh.
        if (primary && backup_status_.GetStatus() == SipRegistrationStatus::SIP_REGISTRATION_OK)
            port->SwitchToProxy(false);
    }
    // The subscription follows the primary registration alone. It is started once, not on every
    // refresh, and dropped on failure; a 423 leaves it as it is, since that answer concerns the
    // interval.
    if (primary) {
        if (status == SipRegistrationStatus::SIP_REGISTRATION_OK) {
            if (primary_proxy_kind_ == kProxyPrimary && !subscription_call_)
                SendSubscribe();
        } else if (status != SipRegistrationStatus::SIP_INCORRECT_INTERVAL) {
            ClearSubscription();
        }
    }
    if (port->utm_link_active()) {
        char line[120];
        if (status == SipRegistrationStatus::SIP_REGISTRATION_OK)
            std::snprintf(line, sizeof line, "%s:%u", record.GetStatusName(), configured_expires(*this, true));
        else
            std::snprintf(line, sizeof line, "%s", record.GetStatusName());
        port->UTLog(57, line);
    }
}

// Drops both registrations locally; nothing is sent to the registrars. The timers are cancelled
// first so that a pending event doesn't register again afterwards.
void KXSessionManager::ForgetRegistrations()
{
    primary_timer_.Cancel();
    backup_timer_.Cancel();
    std::lock_guard<std::recursive_mutex> hold(registration_mutex_);
    for (Sdf_st_callObject** slot : {&primary_reg_call_, &backup_reg_call_}) {
        if (Sdf_st_callObject* call = *slot) {
            *slot = nullptr;
            DeleteCallFromHash(call);
        }
    }
}

// Unregisters each proxy that has a call object and returns true when all of those requests were
// sent, which includes the case of none. The mutex must be recursive because SendRegister() locks
// it again.
bool KXSessionManager::UnregisterAll()
{
    std::lock_guard<std::recursive_mutex> hold(registration_mutex_);
    bool ok = true;
    for (bool primary : {true, false}) {
        if (!(primary ? primary_reg_call_ : backup_reg_call_))
            continue;
        const bool sent = SendRegister(0, primary) == 1;
        // Counted while the mutex is still held, so an answer handled on another thread can't be
        // processed before it is expected.
        unregistering_ += sent ? 1 : 0;
        ok = sent && ok;
    }
    return ok;
}

void KXSessionManager::UnregisterQueued()
{
    std::lock_guard<std::recursive_mutex> hold(registration_mutex_);
    KX::GetSignallingPort()->UnregisterAll();
    // Cleared after the requests went out. Were it cleared first, the waiting thread's condition
    // could hold before any unregistration was counted. The notification also ends the wait when
    // there was nothing to send.
    unregister_queued_ = false;
    unregistered_.notify_all();
}

// Must not be called on the dispatch thread, which has to stay free to run the queued event and
// handle the answers. The caller must not hold the registration mutex either: the wait releases
// one level of a recursive lock, so an outer hold would keep the dispatch thread out until the
// time-out.
bool KXSessionManager::UnregisterAndWait(unsigned ms)
{
    {
        std::lock_guard<std::recursive_mutex> hold(registration_mutex_);
        unregister_queued_ = true;
    }
    // Queued without the registration lock: the dispatch thread takes it when the event fires.
    timers_.add(new KX::TimerEventT<KXSessionManager>(0, this, &KXSessionManager::UnregisterQueued));
    std::unique_lock<std::recursive_mutex> hold(registration_mutex_);
    const bool answered = unregistered_.wait_for(
        hold, std::chrono::milliseconds(ms), [this] { return !unregister_queued_ && unregistering_ <= 0; });
    if (!answered)
        Warn("Unregistration not answered within %u ms", ms);
    // Resets both after a time-out as well; a leftover count would make the result of a later
    // registration be swallowed as the answer to an unregistration.
    unregistering_ = 0;
    unregister_queued_ = false;
    return answered;
}
