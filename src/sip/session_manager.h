// The hub of the SIP layer: the event queue and its "SIP_dispatch" thread, the SIP stack's start and
// stop, the manager's own timer queue, the call-object table and the call lists.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <deque>
#include <memory>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/party_record.h"
#include "hxl/kx_string.h"
#include "hxl/hxl_retry_backoff.h"
#include "hxl/hxl_sync_objects.h"
#include "runtime/kx_monitor.h"
#include "runtime/kx_thread.h"
#include "runtime/lock_monitor.h"
#include "runtime/log.h"
#include "runtime/sip_event.h"
#include "runtime/timer.h"
#include "sip/pending_notify.h"
#include "sip/presence.h"
#include "sip/proxy_sources.h"
#include "sip/refer_dialogs.h"
#include "sip/registration.h"
#include "sip/sip_ports.h"
#include "sip/trim_schedule.h"
#include "sipkit/sipkit.h"

class ConfigChangeListener;

class KXEvent;
class ButtonEvent;
class HookEvent;
class KXSipMsgDecoder;
class KXSipNetworkManager;
class SipTimeoutEvent;
struct SipHeaderText;

// Key record of the call-object table: the call's key and an optional message (both counted).
struct CallObjectHashKey {
    Sdf_st_callObjectKey* pKey = nullptr;
    SipMessage* pMsg = nullptr;
};

// The dispatch thread's event queue. Its one reader sleeps on a word of its own with the monitor given
// up, not on the monitor's condition: after a condition wait the C library takes the mutex back marked
// as wanted by others, so that its next release makes a system call that wakes nobody, once for every
// event handed to a sleeping reader.
class DispatchQueue : public KX::Monitor {
public:
    // Called with the monitor locked once by the reader: gives the lock up until woken or ms have passed
    // (-1: no limit), then takes it again. The reader re-checks its state after any return.
    void Sleep(int ms);
    // Called with the monitor locked: true when the reader sleeps and has not been woken yet; the caller
    // then owes it one Wake(), given after the lock is released. At most one wake is owed per sleep.
    bool TakeSleeper();
    // Wakes the reader (see TakeSleeper).
    void Wake();
    // Takes the monitor: the queue's blocks, as many as its longest burst needed, go back to the heap
    // when it is empty; events posted since the reader found it empty stay, in their order.
    void GiveBackBlocks();

    std::deque<KXEvent*> events;

private:
    std::atomic<uint32_t> wakes_ {0};  // the word slept on; each wake changes it
    bool sleeping_ = false;  // under the monitor
};

// The timer queue whose events fire on the dispatch thread; adding an event wakes that thread.
class DispatchTimerQueue : public KX::QELTimer {
public:
    explicit DispatchTimerQueue(DispatchQueue& waker)
        : waker_(waker)
    {
    }
    long add(KX::TimerEvent* event) override;
    // Milliseconds until the first queued event is due (negative when overdue); -1 when empty.
    long next_due_ms(bool& any);

private:
    DispatchQueue& waker_;
};

// Time during which at least one line is active, added to the phone's total when the last line
// stops being active. The clock and the total are injectable for tests.
class TalkTimeCalculator {
public:
    using Clock = time_t (*)();
    using Sink = void (*)(int seconds);
    explicit TalkTimeCalculator(Clock clock = nullptr, Sink sink = nullptr);
    void start_calc();
    void stop_calc();
    int ActiveLines();

private:
    std::mutex mutex_;  // leaf; guards start_ and active_
    Clock clock_;
    Sink sink_;
    time_t start_ = 0;
    int32_t active_ = 0;
};

class DelayedRequestProcessor;

// Reads a Contact value of a REGISTER's answer: its URI's host and port (5060 when none) and its
// expires parameter (-1 when none); false when the value is not read.
bool ContactBinding(const std::string& value, std::string& host, uint16_t& port, int64_t& expires);

// The session manager: one per process (instance()), or made directly by tests.
//
// Lock order, outermost first; a thread holding one of these takes only those below it:
//   1. registration_mutex_ (recursive)
//   2. hash_lock_, the call-object table (recursive)
//   3. the profile manager's Lock() (recursive; the kit's profile data only)
//   4. a call object's own mutex (reference counts)
//   5. queue_, the event queue's monitor (PostEvent from any thread, under any of the above)
// subscription_mutex_, utils_mutex_ and the talk-time calculator's mutex are leaves: nothing is
// taken while one of them is held. Call control's locks (src/call) come before all of these: it
// calls into the session manager with its own locks held, never the other way round.
class KXSessionManager : public KX::KLog, public KX::LockMonitor {
public:
    // Run states.
    enum { kStopped = 0, kDispatching = 1, kStarted = 2 };
    // Proxy kinds.
    enum { kProxyPrimary = 0, kProxyBackup = 1, kProxyUnknown = 2 };
    // Events the dispatch thread handles before it wakes the readers their hand-offs owe.
    static constexpr int kWakeEvents = 8;

    // The schedule of handing the calls' freed memory back to the system (the phone's by default).
    explicit KXSessionManager(KX::TrimSchedule trim = KX::TrimSchedule());
    ~KXSessionManager() override;
    KXSessionManager(const KXSessionManager&) = delete;
    KXSessionManager& operator=(const KXSessionManager&) = delete;

    // The running manager: the one made last and not yet destroyed, else the process singleton.
    static KXSessionManager* instance();
    // The running manager or null (never creates one); for hooks called by the stack.
    static KXSessionManager* current();

    void Start();
    void Shutdown();

    // Queues an event (taken over) at the back, or at the front; callable from any thread.
    void PostEvent(KXEvent* event, bool front);
    bool IsRunning() const { return run_state_.load() > kStopped; }
    // True on the thread that decodes and dispatches the SIP messages.
    bool OnDispatchThread() const;
    bool IsIdle();
    // How often the dispatch thread has handed the freed memory back since the start.
    unsigned TrimsMade() const { return trims_made_.load(); }
    bool IsCallsBlocked() const { return calls_blocked_.load(); }
    void BlockCalls() { calls_blocked_ = true; }
    void UnblockCalls() { calls_blocked_ = false; }

    KX::SessionControllerPort* controller() { return controller_; }
    KX::SipProfilePort* GetProfileManager() { return profiles_; }
    KXSipNetworkManager* GetNetworkManager() { return network_; }
    KXSipMsgDecoder* GetDecoder() { return decoder_; }
    KX::QELTimer& timers() { return timers_; }
    const char* GetLocalSipAddress() const { return local_address_; }
    const char* GetPublicSipAddress() const { return public_address_; }
    uint16_t GetPublicSipPort() const { return public_port_; }
    int GetPrimaryRegistrationStatus() const { return primary_proxy_kind_; }
    int GetBackupRegistrationStatus() const { return backup_proxy_kind_; }
    void SetBackupRegistrationStatus(int kind) { backup_proxy_kind_ = kind; }
    // The kind of the proxy in use (the backup's while the backup proxy is active).
    int GetRegistrationStatus() const;
    // The server of the proxy in use's last registration; null when none.
    const char* GetRegistrationServer() const;
    static bool IsUsingBackupProxy();
    const TQELPresence& GetPresence() const { return presence_; }
    void SetPresence(const TQELPresence& presence) { presence_ = presence; }

    void DispatchHardwareEvent(ButtonEvent* event);
    void DispatchHardwareEvent(HookEvent* event);
    // Body of the "SIP_dispatch" thread; returns once the run state is 0.
    void DispatchEvent();

    // ---- call-object table ----
    bool AddCallToHash(Sdf_st_callObject* call);
    bool DeleteCallFromHash(Sdf_st_callObject* call);
    void InvalidateCall(Sdf_st_callObjectKey* key);
    bool GetCallObjectKey(Sdf_st_callObject* call, CallObjectHashKey** key, SipMessage* message);
    void DumpHashTable();
    // The table's element count (under its lock).
    unsigned HashTableLength();
    // The most call objects the table holds.
    static constexpr unsigned kMaxCalls = 100;
    static unsigned HashTableCapacity() { return kMaxCalls; }
    HXL_Mutex& HashLock() { return hash_lock_; }
    Sdf_st_hash* HashTable() { return &hash_; }

    // ---- call lists ----
    void AddDialedCall(PartyRecord& party, struct timeval* time_out);
    void AddReceivedCall(PartyRecord& party, struct timeval* time_out);
    void AddCancelledCall(PartyRecord& party);
    void AddParkedCall(PartyRecord& party);
    void AddMissedCall(Sdf_st_callObject* call);
    void AddForwardedMissedCall(Sdf_st_callObject* call);
    void AddPartyFromNameInfo(PartyRecord& party, Sdf_st_nameInfo* info);
    void WriteCallList(PartyRecord& party);
    void AddTalkTimeRecord(int direction, long call_start, long second_call_time);
    bool FindNameInAddressBook(PartyRecord& party);

    // ---- requests and responses (each logs its failure and returns false; none throws) ----
    enum RequestKind {
        RK_BYE = 0,
        RK_CANCEL = 1,
        RK_HOLD = 2,
        RK_RESUME = 3,
        RK_ENCRYPT_ON = 4,
        RK_ENCRYPT_OFF = 5,
        RK_NOTIFY = 6,
        RK_REOFFER = 7
    };
    using HeaderList = std::vector<SipHeaderText>;
    // The method text of a request kind ("UNKNOWN" for the offers and anything else).
    static const char* GetRequestName(int kind);
    // A new call's INVITE with the profile's SDP and the session's media. Takes the creator's
    // reference over: the call-object table keeps it for the call, and it goes on any failure.
    bool MakeCall(CallObjectRef call, uint16_t port, const char* address, const char* proto, const char* mikey,
        const HeaderList* headers);
    // Answers the request of the call's server transaction with the code (profile 0's data).
    bool RejectRequest(Sdf_st_callObject* call, uint16_t code);
    bool RejectRequest(Sdf_st_callObject* call, uint16_t code, Sdf_st_error& err);
    // Acknowledges the final response the call object holds.
    bool SendAck(Sdf_st_callObject* call);
    bool SendAck(Sdf_st_callObject* call, Sdf_st_error& err);
    // A 2xx to the request of that method: the transaction's SDP for INVITE and OPTIONS (held: the
    // address 0.0.0.0), no Contact for MESSAGE, a text/plain body when given.
    bool Send2XXResponse(
        Sdf_st_callObject* call, const char* method, uint16_t code, Sdf_st_error& err, bool hold, const char* body);
    bool Send200ToInvite(Sdf_st_callObject* call, bool hold);
    bool SendResponse(Sdf_st_callObject* call, const char* method, uint16_t code, Sdf_st_error& err);
    bool SendErrorResponse(Sdf_st_callObject* call, const char* method, uint16_t code, Sdf_st_error& err);
    // SendResponse, traced on the unit-test link first when it is up.
    bool SendTracedResponse(Sdf_st_callObject* call, const char* method, uint16_t code, Sdf_st_error& err);
    // 302 with "Contact: <" MakeSipUri(target) ">".
    bool Send302Response(Sdf_st_callObject* call, const char* method, const char* target, Sdf_st_error& err);
    // A request of that kind in the call's dialog; session: the line's media (re-INVITE kinds).
    bool SendRequest(
        Sdf_st_callObject* call, int kind, KX::SipSessionMedia* session, const HeaderList* headers, const char* body);
    bool SendRequest(Sdf_st_callObject* call);
    bool SendCancel(Sdf_st_callObject* call);
    // SUBSCRIBE or NOTIFY of the PBX event dialog; an empty slot receives the new call object.
    bool SendSubscriptionRequest(const char* method, const HeaderList* headers, Sdf_st_callObject*& slot,
        const char* body, bool strip_authorization);
    // REFER with the complete Refer-To line and the phone's Referred-By.
    bool SendRefer(Sdf_st_callObject* call, const char* refer_to);
    // "sip:" target "@" proxy of profile 0 (":" port when not 5060 and above 1024), as the 302 needs.
    std::string MakeSipUri(const char* target);

    // ---- the PBX event dialog ("korvan.event") ----
    void SetSubscriptionState(int state);
    int GetSubscriptionState();
    // A failure of the PBX subscription (its SUBSCRIBE answered 4xx-6xx or timed out, its NOTIFY
    // answered 481): the next SUBSCRIBE, from any door, waits a floor that doubles with each
    // failure up to a cap (retry_after_s, the answer's Retry-After or negative, lengthens it within
    // the cap); one is sent when the wait ends. An active subscription resets the wait.
    void SubscriptionFailed(int64_t retry_after_s);
    void SubscriptionActivated();
    // True while a failure's wait runs: no SUBSCRIBE goes out.
    bool SubscribeWaits();
    // The wait's floor and cap (ms); tests shorten them.
    void SetSubscribeBackoff(uint32_t floor_ms, uint32_t cap_ms);
    // The Retry-After of the answer in the call's client transaction in seconds, -1 when none.
    static int64_t AnswerRetryAfter(Sdf_st_callObject* call);
    Sdf_st_callObject* GetSubscriptionCall() const { return subscription_call_; }
    PendingNotifyQueue& PendingNotifies() { return pending_notifies_; }
    // The primary proxy's kind (0: the Talon PBX), as registration learns it.
    void SetPrimaryRegistrationStatus(int kind) { primary_proxy_kind_ = kind; }
    bool SendSubscribe();
    bool SendUnsubscribe();
    void ClearSubscription();
    // Subscribes when needed and waits (at most 2000 ms) until the subscription is active; on the
    // dispatch thread, which processes the answers, it never waits (false unless already active).
    bool EnsureSubscription(const char* label);
    bool SendLoginNotify(bool acd, const char* body);
    bool SendLogoutNotify(bool acd, const char* body);
    bool SendAcdListRequest(const char* body);
    bool SendPagingGroupsRequest();
    // The PBX call ids of the lines in a conference, ", " between them; their count, -1 when a
    // conference line has no id yet.
    int GetConferenceCallIds(std::string& ids);
    bool SendConferenceStatusNotify(bool hold);
    bool UpdatePhoneStatus(bool wait);
    // Queues a NOTIFY on the subscription call; sends it at once when none is waiting for its answer.
    bool SendNotify(const HeaderList& headers, const char* body, int kind);
    // Sends the NOTIFY at the head of the queue (after the previous one was answered).
    bool SendNextNotify();
    // The queued record of the call's dialog (remove: unlinked too), or null after logging.
    PendingNotifyQueue::Record FindPendingNotify(Sdf_st_callObject* call, bool remove);
    // The answer (0 200/401/407, 1 other, 2 time-out, 3 403, 4 481) to the NOTIFY at the head of
    // the queue; keep (a challenge) leaves it queued. False when no record matched.
    bool ProcessPendingNotify(Sdf_st_callObject* call, int result, bool keep);
    // The NOTIFY again on the call with Digest credentials for its last challenges, with the body.
    bool AuthenticateNotify(const char* name, const char* password, const char* body, Sdf_st_callObject* call);
    // Arms the subscription's refresh once (a NOTIFY without body asks for it); the period in
    // seconds for an expiry: half of it below 600, else 300 less.
    void ArmSubscriptionRefresh();
    static unsigned RefreshPeriod(unsigned expires) { return expires < 600 ? expires / 2 : expires - 300; }
    bool IsRefreshArmed() const { return refresh_armed_.load(); }
    void ClearRefreshArmed() { refresh_armed_ = false; }
    // 0 when the received request came inside the subscription dialog (its Call-ID and both tags)
    // from the address the SUBSCRIBE went to; else the refusal: 481 outside the dialog, 403 from
    // another address.
    int CheckPbxRequest(Sdf_st_callObject* call);
    bool IsPbxSubscriptionRequest(Sdf_st_callObject* call) { return CheckPbxRequest(call) == 0; }
    // Whether the received message's datagram came from one of the proxies (their configured
    // addresses, or where the phone's REGISTER and SUBSCRIBE went), by its transport source only.
    bool IsFromProxy(SipMessage* message);
    // The configured proxies' addresses resolved again (on the caller's thread).
    void RefreshProxySources();
    // The same on the proxy sources' own thread, when the proxies' settings changed; the dispatch
    // thread (which writes the active proxy) never waits for a name server.
    void RefreshProxySourcesLater();
    ProxySources& GetProxySources() { return proxy_sources_; }
    // Notes where the call object's request went as one of the proxies' addresses.
    void NoteProxyDestination(Sdf_st_callObject* call);
    // The dialogs where the phone's REFERs went (SendRefer notes them).
    ReferDialogs& GetReferDialogs() { return refer_dialogs_; }
    // The Refer-To of each accepted REFER, until call control takes it.
    ReceivedRefers& GetReceivedRefers() { return received_refers_; }
    bool IsFirstSubscriptionDone() const { return first_subscription_done_; }
    bool NeedToAskLocation() const { return need_to_ask_location_; }

    // ---- the PBX's event NOTIFYs (bodies: ini text) ----
    // Answers the NOTIFY (200, with an answer or error body; 481/403 when refused); false when it
    // cannot be read (the caller answers 606).
    bool ProcessNotifyReq(Sdf_st_callObject* call);
    bool ProcessLoginNotifyReq(bool login, bool acd, const char* body);
    bool ProcessPagingGroups(const char* body);
    bool ProcessSMNotifyReq(const char* body, KX::String& code, KX::String& text, bool silent);
    bool ProcessStatusNotifyReq(const char* body, KX::String& answer);
    bool ProcessActionNotifyReq(const char* body, KX::String& code, KX::String& text, KX::String& answer);
    // The status code of the first SIP response carried as a body of the received request, or -1.
    int GetReferNotifyResp(Sdf_st_callObject* call);
    // The paging groups, in the PBX's order.
    std::vector<std::pair<KX::String, KX::String>> GetPagingGroups();

    // ---- registration of the primary and backup proxies ----
    // REGISTER (expires 0: unregistration) to that proxy; 1 when sent or switched off, 0 on failure.
    int SendRegister(uint32_t expires, bool primary);
    // Applies the outcome of a REGISTER: status record, timers, proxy switch, SIP up or down.
    void ProcessRegistrationResult(int status, const char* text, bool primary, const char* server);
    void AddPrimaryRegistrationTimer(uint32_t ms) { primary_timer_.Add(ms); }
    void AddBackupRegistrationTimer(uint32_t ms) { backup_timer_.Add(ms); }
    // Unregisters each proxy that has a registration call object; true when all were sent.
    bool UnregisterAll();
    // Unregisters from the dispatch thread, which handles the registrar's answers (a send there never
    // races its own answer), and waits until the registrar has answered every unregistration (a
    // challenge answered on the way), or the milliseconds have passed; true when all were answered.
    bool UnregisterAndWait(unsigned ms);
    // The dispatch thread's part of UnregisterAndWait.
    void UnregisterQueued();
    // How long the shutdown waits for the registrar to answer its unregistration.
    static constexpr unsigned kUnregisterDeadlineMs = 3000;
    void BringSipUp();
    bool IsPrimaryRegistrationCall(Sdf_st_callObject* call);
    void ClearPrimaryRegistrationCall() { primary_reg_call_ = nullptr; }
    void ClearBackupRegistrationCall() { backup_reg_call_ = nullptr; }
    Sdf_st_callObject* RegistrationCall(bool primary) const { return primary ? primary_reg_call_ : backup_reg_call_; }
    ProxyList& GetProxyList(bool primary) { return primary ? primary_list_ : backup_list_; }
    SipRegistrationStatus& GetRegistrationRecord(bool primary) { return primary ? primary_status_ : backup_status_; }
    PrimaryRegistrationTimer& GetRegistrationTimer(bool primary) { return primary ? primary_timer_ : backup_timer_; }
    // Stops both registration timers, then removes both registration call objects from the table
    // and forgets them, under the registration lock (a REGISTER being sent finishes first).
    void ForgetRegistrations();
    // After a failed refresh: next address, retry in 2 s, SIP down when neither proxy is registered.
    void RegistrationRetry(bool primary);

    // ---- INVITE builders and the registration target ----
    bool SetRegistrationTarget(bool primary, const char* host, uint16_t port);
    // The default SDP of the call's profile into the transaction and its message; on failure the
    // call object is freed only when release_on_failure (a call just made for a new INVITE).
    bool FillDefaultSdp(
        Sdf_st_callObject* call, Sdf_st_transaction* transaction, Sdf_st_error& err, bool release_on_failure = true);
    // The hold re-INVITE (connection address 0.0.0.0) in the client transaction.
    bool MakeHoldRequest(Sdf_st_callObject* call);
    // A re-INVITE with the call's own offer (bodies null: origin version one higher) or with these
    // media lines (SdpMedia*; the connection address becomes the phone's own).
    bool SendReInvite(Sdf_st_callObject* call, Sdf_ty_slist* media);
    // The time-out of a request or response, on the dispatch thread (the stack's hook only posts).
    void ProcessTimeout(Sdf_st_eventContext* context);
    // Ends the dialog of a call whose in-dialog request of that method timed out: BYE.
    void EndDialogAfterTimeout(Sdf_st_callObject* call, const std::string& method);

    // ---- small services (paging groups, expiries, STUN, extension headers, message waiting) ----
    KX::String GetPagingGroupExtension(const KX::String& name);
    // Replaces the paging-group table (name, extension), in the PBX's order.
    void SetPagingGroups(std::vector<std::pair<KX::String, KX::String>> groups);
    // Adopts the expiry a registrar (REGISTER) or the PBX (SUBSCRIBE) grants in a 200 or asks in
    // a 423; true when method and code were handled. The granted value is kept for this run only.
    bool AdjustExpiration(Sdf_st_callObject* call, const char* method, uint16_t code);
    // The expires parameter of the phone's own Contact in a REGISTER's 200 (its address and port;
    // the only Contact when none is), -1 when there is none.
    int64_t GrantedContactExpiry(SipMessage* response);
    // The expiry in use: REGISTER primary (0), backup (1), SUBSCRIBE (2); the configured value
    // unless a server granted another one for the value configured now.
    uint16_t CurrentExpires(int which);
    enum { kExpiresPrimary = 0, kExpiresBackup = 1, kExpiresSubscription = 2 };
    bool IsStunUsedForSip();
    bool IsStunUsedForRtp();
    // The value of the message's first extension header of that name (case-insensitive); err is
    // 2016 (no error) after a search, 2015 for a missing message or name.
    static bool GetUnknownHeader(SipMessage* message, const char* name, KX::String& value, Sdf_st_error* err);
    // The value of a key of the "Korvan-Data" header (a whole key of its ';'-separated pairs).
    static KX::String getKorvanDataKeyValue(SipMessage* message, const char* key);
    // "default" when an Alert-Info value (URI or parameters) asks for auto-answer, else empty.
    static KX::String getAlertInfoHeader(SipMessage* message);
    void SetMessageWaiting(bool on);
    bool IsMessageWaiting() const { return message_waiting_.load(); }
    TalkTimeCalculator& GetTalkTimeCalculator() { return talk_time_; }
    // The held-back requests of call control (null before Start and after Shutdown).
    DelayedRequestProcessor* GetDelayedRequestProcessor() { return delayed_; }

    // Retransmission limits from the settings (INVITE 1..6, others 1..10; else the defaults).
    static void RetransLimits(int invite_setting, int non_invite_setting, uint32_t& invite, uint32_t& non_invite);

private:
    // The event queue (first in, first out; insertion at either end) and its monitor.
    void InitSipStack();
    void Dispatch(KXEvent* event);
    void AfterEvent();
    // Marks the event handling on or off (under the queue's monitor); true when the event posted one.
    bool SetHandling(bool on);
    // The event the handled one posted, taken from the queue when it is next there; else nullptr.
    KXEvent* TakeFollower();
    // The event first in the queue, taken; nullptr when it is empty or the manager stops.
    KXEvent* TakeWaiting();
    void SetSipAddresses();
    bool ObtainStunBinding();
    void StopThreads();
    void AddMissedKind(Sdf_st_callObject* call, int kind);
    // The response the call's server side formed for that method (UAS or overlap transaction).
    Sdf_st_transaction* ResponseTransaction(Sdf_st_callObject* call, const char* method);
    // Via adjustment and sdf_ivk_uaSendCallToPeer with the usual options.
    bool SendToPeer(Sdf_st_callObject* call, SipMessage* message, Sdf_st_error& err);
    // Places each header (extensions on top, other kinds replacing theirs) and files it under the
    // custom correlation; on failure the failing line is in failed and insert tells which call.
    bool PlaceHeaders(
        Sdf_st_callObject* call, SipMessage* message, const HeaderList& headers, const SipHeaderText** failed);
    // A text/plain body (with its terminating zero) replacing the transaction's bodies; filed
    // under the custom correlation when persist. Failure texts name the method.
    bool SetTextBody(
        Sdf_st_callObject* call, Sdf_st_transaction* transaction, const char* body, const char* method, bool persist);
    // The subscription call's key (counted; marks the call established), or null after logging.
    Sdf_st_callObjectKey* SubscriptionKey();
    // A NOTIFY with the event header and body on the subscription, after waiting for it (label).
    bool NotifyOnSubscription(const char* label, const char* body, int kind);
    // Sends it once the subscription is active (held on the dispatch thread until then).
    bool NotifyWhenSubscribed(const char* label, const HeaderList& headers, const char* body, int kind);
    // The subscription's SUBSCRIBE (expires: the header value) with update_status yes or no.
    bool SubscribeRequest(const char* expires, bool update);
    // Requests that waited for an active subscription on the dispatch thread (which can't wait):
    // sent once it is active, dropped with the subscription.
    struct HeldNotify {
        HeaderList headers;
        std::string body;
        int kind;
    };
    enum SubscriptionWait { kSubscriptionActive, kSubscriptionFailed, kSubscriptionLater };
    SubscriptionWait AwaitSubscription(const char* label);
    void SendHeldNotifies();
    // The error answer of an event NOTIFY.
    static std::string ErrorBody(const std::string& name, const KX::String& code, const KX::String& text);
    // The re-INVITE of an offer kind with new media lines (mode 1 encrypted, 0 plain).
    bool FormOffer(Sdf_st_callObject* call, KX::SipSessionMedia* session, bool encrypted);

    KX::SessionControllerPort* controller_ = nullptr;
    KXSipMsgDecoder* decoder_ = nullptr;
    KX::SipProfilePort* profiles_ = nullptr;
    std::atomic<int> run_state_ {kStopped};
    std::atomic<bool> calls_blocked_ {false};
    int primary_proxy_kind_ = kProxyUnknown;
    int backup_proxy_kind_ = kProxyUnknown;
    // Second in the lock order (after registration_mutex_); guards hash_ and hash_ready_.
    HXL_Mutex hash_lock_;
    Sdf_st_hash hash_;
    bool hash_ready_ = false;
    KX::Thread_Adaptor<KXSessionManager>* dispatch_thread_ = nullptr;
    KX::Thread_Adaptor<KXSipNetworkManager>* network_thread_ = nullptr;
    bool timer_thread_started_ = false;
    char* local_address_ = nullptr;
    char* public_address_ = nullptr;
    uint16_t local_port_ = 0;
    uint16_t public_port_ = 0;
    // Last in the lock order: taken under any other lock; guards the queued events.
    DispatchQueue queue_;
    TQELPresence presence_;
    bool phone_status_flags_[2] = {true, false};
    bool presence_reporting_ = false;
    KXSipNetworkManager* network_ = nullptr;
    DispatchTimerQueue timers_ {queue_};
    // The dispatch thread's own: when the memory freed by the calls goes back to the system.
    KX::TrimSchedule trim_;
    std::atomic<unsigned> trims_made_ {0};
    // The first event the event being handled posted to this queue (under the queue's monitor): taken
    // next within the same hand-over of wakes and datagrams when it is then first in the queue.
    bool handling_ = false;
    KXEvent* follower_ = nullptr;
    // The PBX event dialog: its call object (a reference of its own), its state and the NOTIFY queue.
    Sdf_st_callObject* subscription_call_ = nullptr;
    int subscription_state_ = SUB_STATE_INACTIVE;
    // Leaf; guards subscription_state_ and held_notifies_ (a waiter releases it while it waits).
    std::mutex subscription_mutex_;
    std::condition_variable subscription_changed_;
    PendingNotifyQueue pending_notifies_;
    std::vector<HeldNotify> held_notifies_;  // under subscription_mutex_
    std::atomic<bool> refresh_armed_ {false};
    // The wait before the next SUBSCRIBE after failures; under subscription_mutex_.
    RetryBackoff subscribe_backoff_ {2000, 60000};
    int64_t subscribe_not_before_ms_ = 0;  // monotonic
    long subscribe_retry_timer_ = 0;
    // Written on the SIP thread, read by others.
    std::atomic<bool> first_subscription_done_ {false};
    std::atomic<bool> need_to_ask_location_ {true};
    ProxySources proxy_sources_;
    // Resolves the proxies again when the "sip_config" section changed (while the manager runs).
    std::unique_ptr<ConfigChangeListener> proxy_settings_watch_;
    ReferDialogs refer_dialogs_;
    ReceivedRefers received_refers_;
    Sdf_st_callObject* current_notify_ = nullptr;  // the PBX NOTIFY being processed (dispatch thread)
    std::atomic<std::thread::id> dispatch_thread_id_ {};
    // Registration (both proxies); results come from the dispatch thread and the timer events.
    void ReportSipDown(bool failed);
    // First in the lock order: a REGISTER is formed and sent under it (profile and table locks and
    // the queue follow); guards the proxy lists, statuses, registration call objects and the
    // unregistration count.
    std::recursive_mutex registration_mutex_;
    ProxyList primary_list_ {true};
    ProxyList backup_list_ {false};
    SipRegistrationStatus primary_status_;
    SipRegistrationStatus backup_status_;
    PrimaryRegistrationTimer primary_timer_ {*this};
    BackupRegistrationTimer backup_timer_ {*this};
    Sdf_st_callObject* primary_reg_call_ = nullptr;
    Sdf_st_callObject* backup_reg_call_ = nullptr;
    // A 423 was just retried at once for that proxy (primary, backup): the next one waits as a failure.
    bool interval_retried_[2] = {false, false};
    // Unregistrations sent and not yet answered (under registration_mutex_), and their waiter.
    int unregistering_ = 0;
    bool unregister_queued_ = false;
    std::condition_variable_any unregistered_;
    // Small services.
    struct GrantedExpiry {
        uint16_t configured = 0;  // the configured value the grant was made for
        uint16_t granted = 0;  // 0: none
    };
    // Leaf; guards granted_ and paging_groups_.
    std::mutex utils_mutex_;
    GrantedExpiry granted_[3];
    std::vector<std::pair<KX::String, KX::String>> paging_groups_;
    std::atomic<bool> message_waiting_ {false};
    TalkTimeCalculator talk_time_;
    DelayedRequestProcessor* delayed_ = nullptr;
};

// Holds the call-object table's lock for its lifetime; get() is the table.
class CallObjectHashGuard {
public:
    CallObjectHashGuard();
    explicit CallObjectHashGuard(KXSessionManager* manager);
    ~CallObjectHashGuard();
    CallObjectHashGuard(const CallObjectHashGuard&) = delete;
    CallObjectHashGuard& operator=(const CallObjectHashGuard&) = delete;
    Sdf_st_hash* get() { return manager_->HashTable(); }

private:
    KXSessionManager* manager_;
};

// Routines of the call-object table: ELF hash of the Call-ID, key comparison (0 when equal), and
// the release of keys and elements.
Sdf_ty_u32bit HashCallObjectKey(void* key);
Sdf_ty_u8bit CompareCallObjectHashKeys(void* key1, void* key2);
void FreeCallObjectHashKey(void* key);
void FreeCallObjectHashElement(void* element);
// Frees the call-object table with the calls still in it, each giving up the creator's reference too.
void FreeCallObjectTable(Sdf_st_hash* table);
// True when the two keys name the same call leg (same Call-ID and tags).
bool IsSameCall(Sdf_st_callObjectKey* a, Sdf_st_callObjectKey* b);
// The first tag of a From or To header, and the phone's (local) and the peer's (remote) tag of a
// call key; "" when there is none.
std::string SipHeaderTag(SipHeader* header);
std::string CallKeyLocalTag(const Sdf_st_callObjectKey* key);
std::string CallKeyRemoteTag(const Sdf_st_callObjectKey* key);
// The first tag of the message's From or To header, or "".
std::string MessageTag(SipMessage* message, en_HeaderType type);
// Adds or takes one reference on a call object under its own mutex.
void AddCallObjectRef(Sdf_st_callObject* call);
void DropCallObjectRefByHand(Sdf_st_callObject* call);
