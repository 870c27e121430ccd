// The session manager: construction, start and shutdown, the event queue and the dispatch loop.
#include "sip/session_manager.h"
#include "sip/delayed_requests.h"

#include <arpa/inet.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "config/config_ports.h"
#include "config/number_list.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_string.h"
#include "net/stun_service.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/sip_event.h"
#include "sip/dn_resolver.h"
#include "sip/sip_error.h"
#include "sip/sip_log.h"
#include "sip/sip_msg_decoder.h"
#include "sip/sip_network_manager.h"
#include "sip/sip_port_layer.h"
#include "sip/sip_timeout_event.h"
#include "sip/sip_timer.h"
#include "sipkit/osip_memory.h"

// The stack's callbacks sit in their own file; referencing it keeps them in every program.
void sip_callbacks_link();

namespace {
std::atomic<KXSessionManager*> g_current {nullptr};

constexpr int kStunAttempts = 3;
constexpr unsigned kStunBackoffMs[kStunAttempts] = {0, 500, 2000};

char* dotted(uint32_t host_order)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr in {htonl(host_order)};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return ::strdup(text);
}

// Stack trace lines go to the SIP log (the stack has already blanked credentials).
int stack_trace_log_level(Sdf_ty_u32bit level) { return level <= 1 ? KX::log_level_Err : KX::log_level_Debg; }

void stack_trace(Sdf_ty_u32bit level, const Sdf_ty_s8bit* line)
{
    if (level <= 1)
        SipLog::instance()->Err("sipkit: %s", line);
    else
        SipLog::instance()->Debg("sipkit: %s", line);
}

// A stack trace line is made only when the SIP log takes its level.
bool stack_trace_wanted(Sdf_ty_u32bit level) { return SipLog::instance()->LogOn(stack_trace_log_level(level)); }

bool diag_enabled() { return HXL_Singleton<SIPDebugGroup>::instance()->enabled(HXL_DL_VERBOSE); }

// Events handled in one turn of the dispatch loop: the event taken and those it posted, one after another.
constexpr int kTurnEvents = 4;

// The string blocks this thread keeps for its next strings, and those the threads handed to the common
// store, go back to the heap.
void ReleaseStringBlocks()
{
    if (HXL_String::string_manager_active())
        HXL_String::flush_block_cache();
}

long long monotonic_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

namespace {
// Resolves the proxies again on the proxy sources' thread when the SIP settings changed.
class ProxySettingsWatch : public ConfigChangeListener {
public:
    explicit ProxySettingsWatch(KXSessionManager& manager)
        : manager_(manager)
    {
    }
    void SectionChanged(const char* section) override
    {
        if (section != nullptr && std::strcmp(section, "sip_config") == 0)
            manager_.RefreshProxySourcesLater();
    }

private:
    KXSessionManager& manager_;
};
}  // namespace

// ---- the dispatch thread's event queue and timer queue ----

void DispatchQueue::Sleep(int ms)
{
    static_assert(sizeof wakes_ == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    sleeping_ = true;
    const uint32_t seen = wakes_.load(std::memory_order_acquire);
    unlock();
    // A wake given since the lock was released has changed the word: the wait then returns at once.
    const timespec limit {ms / 1000, (ms % 1000) * 1000000L};
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakes_), FUTEX_WAIT_PRIVATE, seen, ms < 0 ? nullptr : &limit,
        nullptr, 0);
    lock();
    sleeping_ = false;
}

bool DispatchQueue::TakeSleeper()
{
    const bool owed = sleeping_;
    sleeping_ = false;
    return owed;
}

void DispatchQueue::Wake()
{
    wakes_.fetch_add(1, std::memory_order_release);
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakes_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void DispatchQueue::GiveBackBlocks()
{
    KX::MonitorLock lock(*this);
    if (events.empty())
        std::deque<KXEvent*>().swap(events);
}

long DispatchTimerQueue::add(KX::TimerEvent* event)
{
    const long id = KX::QELTimer::add(event);
    bool wake = false;
    {
        KX::MonitorLock lock(waker_);
        wake = waker_.TakeSleeper();
    }
    if (wake)
        waker_.Wake();
    return id;
}

long DispatchTimerQueue::next_due_ms(bool& any)
{
    KX::MonitorLock lock(*this);
    any = !queue_empty();
    return any ? next_remaining_ms() : -1;
}

// ---- construction and the singleton ----

KXSessionManager::KXSessionManager(KX::TrimSchedule trim)
    : KX::KLog(HXL_Singleton<SIPDebugGroup>::instance())
    , trim_(trim)
{
    run_state_ = kStopped;
    sip_callbacks_link();
    controller_ = KX::MakeSessionController();
    run_state_ = kDispatching;
    g_current = this;
    dispatch_thread_ = new KX::Thread_Adaptor<KXSessionManager>(this, &KXSessionManager::DispatchEvent, "SIP_dispatch");
    calls_blocked_ = false;
    dispatch_thread_->start();

    bool dnd = false;
    bool disable_dnd = false;
    int fwd = 0;
    {
        sip_config_RA guard;
        const sip_config& c = KXConfigManager::instance()->sip_config();
        dnd = c.dnd_status;
        disable_dnd = c.disable_dnd;
        fwd = c.fwd_condition;
    }
    if (!controller_->IsDndActive() && dnd && !disable_dnd) {
        PostEvent(new ButtonEvent(BN_DND, -1), false);
        KX_DIAG("DND state restored to %d", dnd ? 1 : 0);
    }
    if (fwd != 0)
        PostEvent(new ButtonEvent(BN_FWD, -1), false);
    KX_DIAG("Forward state restored to %d", fwd);
    presence_ = TQELPresence(0);
    phone_status_flags_[0] = true;
    phone_status_flags_[1] = false;
}

KXSessionManager::~KXSessionManager()
{
    Shutdown();
    KXSessionManager* self = this;
    g_current.compare_exchange_strong(self, nullptr);
    pending_notifies_.Clear();
    if (subscription_call_)
        DeleteCallFromHash(subscription_call_);  // its own reference and the table's
    subscription_call_ = nullptr;
    if (hash_ready_) {
        CallObjectHashGuard guard(this);
        FreeCallObjectTable(&hash_);
        hash_ready_ = false;
    }
    ::free(local_address_);
    ::free(public_address_);
}

KXSessionManager* KXSessionManager::current() { return g_current.load(); }

KXSessionManager* KXSessionManager::instance()
{
    if (KXSessionManager* m = g_current.load())
        return m;
    return HXL_Singleton<KXSessionManager>::instance();
}

// ---- start ----

void KXSessionManager::RetransLimits(int invite_setting, int non_invite_setting, uint32_t& invite, uint32_t& non_invite)
{
    invite = (invite_setting >= 1 && invite_setting <= 6) ? static_cast<uint32_t>(invite_setting - 1) : 5;
    non_invite =
        (non_invite_setting >= 1 && non_invite_setting <= 10) ? static_cast<uint32_t>(non_invite_setting - 1) : 9;
}

void KXSessionManager::InitSipStack()
{
    Sdf_st_error err;
    sdf_ivk_uaSetTraceLevel(7, &err);
    sdf_ivk_uaSetTraceType(2, &err);
    sdf_ivk_uaSetErrorLevel(0, &err);
    sdf_ivk_uaSetTraceHandler(stack_trace);
    sdf_ivk_uaSetTraceFilter(stack_trace_wanted);
    sdf_ivk_uaInitToolkit(&err);
    {
        CallObjectHashGuard guard(this);
        if (!hash_ready_)
            hash_ready_ = sdf_ivk_uaHashInit(&hash_, HashCallObjectKey, CompareCallObjectHashKeys,
                              FreeCallObjectHashElement, FreeCallObjectHashKey, 509, kMaxCalls, &err) == Sdf_co_success;
    }
    int invite_setting = 0;
    int non_invite_setting = 0;
    {
        sip_config_RA guard;
        const sip_config& c = KXConfigManager::instance()->sip_config();
        invite_setting = c.sip_invite_retrans;
        non_invite_setting = c.sip_non_invite_retrans;
    }
    uint32_t invite = 0;
    uint32_t non_invite = 0;
    RetransLimits(invite_setting, non_invite_setting, invite, non_invite);
    sdf_ivk_uaSetRetransCount(invite, non_invite, &err);
}

void KXSessionManager::SetSipAddresses()
{
    uint16_t port = 0;
    {
        sip_config_RA guard;
        port = KXConfigManager::instance()->sip_config().phone_sip_port;
    }
    ::free(local_address_);
    ::free(public_address_);
    public_address_ = dotted(KX::GetSignallingPort()->GetLocalAddress());
    public_port_ = port;
    local_address_ = ::strdup(public_address_);
    local_port_ = port;
}

bool KXSessionManager::ObtainStunBinding()
{
    KX::SignallingPort* signalling = KX::GetSignallingPort();
    KX::Stun* stun = signalling->GetStun();
    if (!signalling->IsStunUsedForSip() || stun == nullptr)
        return false;
    // A bounded number of attempts with back-off; without an answer the local address stays public.
    for (int attempt = 0; attempt < kStunAttempts && IsRunning(); ++attempt) {
        if (kStunBackoffMs[attempt] > 0) {
            KX::MonitorLock lock(queue_);
            if (IsRunning())
                lock.wait(kStunBackoffMs[attempt]);
        }
        uint16_t port = public_port_;
        uint32_t address = 0;
        if (stun->QueryBinding(port, address)) {
            public_port_ = port;
            ::free(public_address_);
            public_address_ = dotted(address);
            KX_INFO("Obtained stun binding for SIP: %s(%d)", public_address_, public_port_);
            return true;
        }
    }
    Warn("No STUN binding for SIP; using the local address %s(%d)", public_address_, public_port_);
    return false;
}

void KXSessionManager::Start()
{
    int expected = kDispatching;
    if (!run_state_.compare_exchange_strong(expected, kStarted))
        return;
    InitSipStack();
    SetSipAddresses();
    const bool stun = ObtainStunBinding();
    if (!IsRunning())
        return;
    const uint32_t local = KX::GetSignallingPort()->GetLocalAddress();
    try {
        profiles_ = KX::MakeSipProfiles(SipAddresses {local_address_, public_address_, public_port_, stun});
    } catch (const TSipError& error) {
        Err("SIP profiles could not be built: %s", error.what());
        return;
    }
    HXL_Singleton<TDnResolver>::instance()->Initialize();
    RefreshProxySources();
    proxy_settings_watch_ = std::make_unique<ProxySettingsWatch>(*this);
    config_ports::add_change_listener(proxy_settings_watch_.get());
    network_ = new KXSipNetworkManager(local, this);
    if (local_port_ == 0 && network_->GetSocket() >= 0) {
        // Port 0 lets the system choose; the addresses name the port it chose.
        local_port_ = public_port_ = KXSipNetworkManager::GetLocalPort(network_->GetSocket());
    }
    controller_->Initialize();
    delayed_ = new DelayedRequestProcessor(*this);
    decoder_ = new KXSipMsgDecoder(this);
    network_thread_ =
        new KX::Thread_Adaptor<KXSipNetworkManager>(network_, &KXSipNetworkManager::ReceiveLoop, "SIP_network");
    timer_thread_started_ = KXSipTimer::instance().StartThread();
    if (!timer_thread_started_)
        Warn("The phone is running in non-threaded mode");
    network_thread_->start();
    KX::GetSignallingPort()->StartProxyLookups();
}

// ---- shutdown ----

void KXSessionManager::Shutdown()
{
    if (proxy_settings_watch_) {
        config_ports::remove_change_listener(proxy_settings_watch_.get());
        proxy_settings_watch_.reset();
    }
    proxy_sources_.Stop();
    if (run_state_.load() == kStarted) {
        controller_->ReleaseAllCalls(true);
        // The unregistration is completed (a registrar's challenge answered) before the stack stops,
        // within a short deadline, so the registrar does not keep the phone's contact.
        if (KX::GetSignallingPort()->IsRegistered())
            UnregisterAndWait(kUnregisterDeadlineMs);
    }
    StopThreads();
    // The registrations' call objects go with the stack: nothing answers or refreshes them any more.
    ForgetRegistrations();
    if (network_thread_) {
        delete network_thread_;
        network_thread_ = nullptr;
    }
    delete decoder_;
    decoder_ = nullptr;
    delete network_;
    network_ = nullptr;
    delete delayed_;
    delayed_ = nullptr;
    delete profiles_;
    profiles_ = nullptr;
    delete controller_;
    controller_ = nullptr;
    KX_DIAG("KXSessionManager::Shutdown() - complete");
}

void KXSessionManager::StopThreads()
{
    const bool started = run_state_.exchange(kStopped) == kStarted;
    {
        KX::MonitorLock lock(queue_);
        queue_.TakeSleeper();
        queue_.notify_all();
    }
    queue_.Wake();
    if (started) {
        KX_DIAG("KXSessionManager::Shutdown() - waiting threads to exit");
        if (network_)
            network_->Stop();
        if (network_thread_)
            network_thread_->join();
        if (timer_thread_started_)
            KXSipTimer::instance().StopThread();
        timer_thread_started_ = false;
    }
    if (dispatch_thread_) {
        dispatch_thread_->join();
        delete dispatch_thread_;
        dispatch_thread_ = nullptr;
    }
    if (started) {
        KX::GetSignallingPort()->Shutdown();
        HXL_Singleton<TDnResolver>::instance()->Shutdown();
        Sdf_st_error err;
        sdf_ivk_uaCloseToolkit(&err);
        KXSipTimer::instance().Clear();
    }
    // Events left in the queue are released: nothing will handle them any more.
    std::deque<KXEvent*> left;
    {
        KX::MonitorLock lock(queue_);
        left.swap(queue_.events);
    }
    for (KXEvent* event : left)
        event->release();
}

// ---- queue and dispatch ----

void KXSessionManager::PostEvent(KXEvent* event, bool front)
{
    if (event == nullptr)
        return;
    bool wake = false;
    {
        KX::MonitorLock lock(queue_);
        // The dispatch thread sleeps only on an empty queue; otherwise it takes this event in turn.
        wake = queue_.TakeSleeper();
        if (front)
            queue_.events.push_front(event);
        else
            queue_.events.push_back(event);
        if (handling_ && follower_ == nullptr && OnDispatchThread())
            follower_ = event;
        if (diag_enabled())
            KX_DIAG("Event posted %s", event->print().c_str());
    }
    // Woken after the lock is given up, so that it does not wake into a held lock.
    if (wake)
        queue_.Wake();
}

void KXSessionManager::DispatchHardwareEvent(ButtonEvent* event) { controller_->DispatchHardwareEvent(event); }

void KXSessionManager::DispatchHardwareEvent(HookEvent* event) { controller_->DispatchHardwareEvent(event); }

void KXSessionManager::Dispatch(KXEvent* event)
{
    if (auto* timeout = dynamic_cast<SipTimeoutEvent*>(event)) {
        ProcessTimeout(timeout->TakeContext());
        return;
    }
    switch (event->GetType()) {
    case KX_Button_Event:
        DispatchHardwareEvent(static_cast<ButtonEvent*>(event));
        break;
    case KX_Hook_Event:
        DispatchHardwareEvent(static_cast<HookEvent*>(event));
        break;
    case KX_Sip_Event: {
        auto* sip = static_cast<SipEvent*>(event);
        if (sip->IsInvalidated())
            controller_->ProcessInvalidatedTransaction(sip);
        else
            controller_->KXDispatchSipEvent(sip);
        break;
    }
    case KX_Network_Event:
        if (decoder_)
            decoder_->DecodeSipMessage(static_cast<NetworkEvent*>(event));
        break;
    case KX_Session_Event:
        controller_->ProcessTimerEvent(event);
        break;
    default:
        break;
    }
}

void KXSessionManager::AfterEvent()
{
    if (!controller_->AreAllLinesIdle())
        return;
    bool muted = false;
    {
        sip_config_RA guard;
        muted = KXConfigManager::instance()->sip_config().mute_status;
    }
    if (muted) {
        controller_->NotifySessionsMute(false);
        KX::GetSignallingPort()->UpdatePhoneStatus(true);
    }
}

void KXSessionManager::DispatchEvent()
{
    ::pthread_setname_np(::pthread_self(), "SIP_dispatch");
    dispatch_thread_id_ = std::this_thread::get_id();
    // This thread parses the received messages and forms the answers: it keeps the stack's freed small
    // blocks for the next message.
    sipkit::keepOsipBlocksOnThisThread();
    for (;;) {
        if (run_state_.load() == kStopped) {
            KX_DIAG("KXSessionManager::DispatchEvent() - stopped");
            return;
        }
        KX::LockMonitor::lock();
        try {
            timers_.run();
        } catch (...) {
            Err("A timer event of the session manager failed.");
        }
        KX::LockMonitor::unlock();

        KXEvent* event = nullptr;
        {
            KX::MonitorLock lock(queue_);
            if (queue_.events.empty()) {
                if (run_state_.load() == kStopped)
                    continue;
                bool any = false;
                long due = timers_.next_due_ms(any);
                if (!any)
                    due = -1;
                else if (due <= 0)
                    continue;  // fell due since the run above (this thread was held up): run it now
                const long trim = static_cast<long>(trim_.DueMs(monotonic_ms()));
                if (trim == 0) {
                    trim_.Done();
                } else {
                    if (trim > 0 && (due < 0 || trim < due))
                        due = trim;
                    // Sleep until an event is posted or the next own deadline is due; never poll.
                    queue_.Sleep(due >= 0 ? static_cast<int>(std::clamp(due, 1L, long {INT_MAX})) : -1);
                    continue;
                }
            } else {
                event = queue_.events.front();
                queue_.events.pop_front();
            }
        }
        if (event == nullptr) {
            // Quiet since the burst's transactions ended, or busy for long since the last trim: this
            // thread's caches of freed blocks go back to the heap, and the freed blocks of every thread's heap
            // are handed back to the system; what is in use stays.
            // The call lists the burst wrote are copied first, once the caches are empty, so that their
            // records come from the heap side by side rather than from blocks spread over the burst's
            // pages; the strings' blocks they gave up go back with the caches.
            sipkit::releaseOsipBlocks();
            queue_.GiveBackBlocks();
            ReleaseStringBlocks();
            HXL_OS::release_thread_cache();
            compact_call_lists();
            ReleaseStringBlocks();
            HXL_OS::release_thread_cache();
            ::malloc_trim(0);
            trims_made_.fetch_add(1);
            continue;
        }
        if (diag_enabled())
            KX_DIAG("Retrieved event from queue %s", event->print().c_str());
        // The screens' events of this one are handed over together, once the lock of call control is free.
        // An event this one posted and that is next in the queue (the call event of a received request)
        // is handled in the same turn: its answer may leave with the one sent before it, and the readers
        // are woken once for both.
        KX::WakeBatch wakes;
        std::optional<SipSendBatch> datagrams;
        datagrams.emplace();
        KX::LockMonitor::lock();
        for (int handled = 0;;) {
            for (int turn = 0; event != nullptr; ++turn, ++handled) {
                if (diag_enabled() && turn > 0)
                    KX_DIAG("Retrieved event from queue %s", event->print().c_str());
                SetHandling(true);
                try {
                    Dispatch(event);
                } catch (const std::exception& e) {
                    Err("Handling an event failed: %s", e.what());
                } catch (...) {
                    Err("Handling an event failed.");
                }
                event->release();
                event = SetHandling(false) && turn + 1 < kTurnEvents ? TakeFollower() : nullptr;
            }
            // What waits in the queue when a turn ends is handled next, before the wakes, so that under
            // load the screens and the audio are woken once for several events.
            if (handled >= kWakeEvents || (event = TakeWaiting()) == nullptr)
                break;
            // The next turn's datagrams are its own: what this one held leaves now.
            datagrams.reset();
            datagrams.emplace();
            if (diag_enabled())
                KX_DIAG("Retrieved event from queue %s", event->print().c_str());
        }
        try {
            AfterEvent();
            trim_.Note(monotonic_ms());
        } catch (...) {
            Err("Handling an event failed.");
        }
        KX::LockMonitor::unlock();
        // A held answer leaves before the readers are woken, who would take the CPU before it on a busy one.
        datagrams.reset();
        wakes.Flush();
    }
}

bool KXSessionManager::SetHandling(bool on)
{
    KX::MonitorLock lock(queue_);
    handling_ = on;
    const bool posted = follower_ != nullptr;
    if (on)
        follower_ = nullptr;
    return posted;
}

KXEvent* KXSessionManager::TakeFollower()
{
    KX::MonitorLock lock(queue_);
    KXEvent* event = nullptr;
    if (follower_ != nullptr && !queue_.events.empty() && queue_.events.front() == follower_ &&
        run_state_.load() != kStopped) {
        event = follower_;
        queue_.events.pop_front();
    }
    follower_ = nullptr;
    return event;
}

KXEvent* KXSessionManager::TakeWaiting()
{
    KX::MonitorLock lock(queue_);
    if (queue_.events.empty() || run_state_.load() == kStopped)
        return nullptr;
    KXEvent* event = queue_.events.front();
    queue_.events.pop_front();
    return event;
}

bool KXSessionManager::IsIdle()
{
    if (run_state_.load() == kStopped)
        return true;
    return controller_->AreAllLinesIdle() && controller_->AreAllSessionsIdle() && controller_->IsStateIdle();
}
