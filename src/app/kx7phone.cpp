// Application object: states, thread body, system events, idle, web server thread, restarts and factory reset.
#include "app/kx7phone.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app_ports.h"
#include "app/aux_threads.h"
#include "app/sys_event_notifier.h"
#include "config/config_ports.h"
#include "config/i18n_event.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"

// Runs the phone's start-up on a thread of its own and gives the rest of the program one place to
// post system events, ask for idle and restart. Start launches execute, which enters either
// Startup or the test mode and turns an escaped exception into a restart. The flag quit_, with its
// mutex and condition variable, is shared by SleepFor and the idle waits, so RequestQuit ends them
// early. The restart paths meet in reboot_app, which marks the restart and hands over to the quit
// handler or, without one, to RequestQuit.
const char* program_name() { return "KX7"; }

int app_id() { return 28; }

// What the configuration manager asks of the application object.
class KX7phone::ConfigAnswers : public ConfigAppPort {
public:
    explicit ConfigAnswers(KX7phone& phone)
        : phone_(phone)
    {
    }
    int GetState() override { return phone_.GetState(); }
    bool IsStopping() override { return phone_.IsStopping(); }
    void SetTftpServerChanged(bool changed) override { phone_.SetTftpServerChanged(changed); }
    // A restart that waits for the phone to be idle waits on a thread of its own: the thread that asks
    // (the timer service's, after a firmware failure was shown) goes on.
    void Reboot(bool wait_for_idle) override
    {
        if (wait_for_idle)
            phone_.RebootWhenIdle();
        else
            phone_.Reboot(false);
    }
    void ResetToDefaults() override { phone_.ResetToDefaults(); }
    bool IsUnitTestMode() override { return phone_.IsUnitTestMode(); }
    int InstanceNumber() override { return phone_.Instance(); }

private:
    // Not owned. The phone holds this adapter in config_answers_, so the reference stays valid for
    // as long as the adapter exists.
    KX7phone& phone_;
};

KX7phone::KX7phone()
    : KX::KLog(HXL_Singleton<KX7phoneDebugGroup>::instance())
    , HXL_Thread("KX7phone")
    , state_(KX7_ZERO_STATE)
    , tftp_status_(1)
    , events_blocked_(false)
    , no_tftp_(false)
    , tftp_server_changed_(false)
    , network_up_(false)
    , link_down_long_(false)
    , link_timer_id_(-1)
    , notifier_(new KXSysEventNotifier)
    , quit_(false)
    , netcfg_(false)
    , restart_requested_(false)
    , unit_test_mode_(false)
    , instance_(0)
    , quit_handler_(nullptr)
    , session_port_(nullptr)
    , window_port_(nullptr)
    , config_answers_(new ConfigAnswers(*this))
{
    // Comes last, when the members the adapter's answers read have their starting values.
    config_ports::install(config_answers_.get());
}

KX7phone::~KX7phone()
{
    // The port is taken back while config_answers_ still exists; the member itself is destroyed
    // only after this body.
    config_ports::install(static_cast<ConfigAppPort*>(nullptr));
    app::Ui().RemoveUiListener(static_cast<KX::EventListener*>(this));
    // Must come before the join: the start-up thread may be in a pause or an idle wait, and the
    // quit flag is what ends those.
    RequestQuit();
    if (started_.load())
        stop_and_join();
    delete dhcp_busy_;
    dhcp_busy_ = nullptr;
    delete stun_retry_;
    stun_retry_ = nullptr;
    delete restart_wait_;
    restart_wait_ = nullptr;
    // The web server thread reports to this object when it ends: it goes first (stopped and joined).
    HXL_Singleton<WebServerThread>::destroy_instance();
    notifier_.reset();
}

const char* KX7phone::StateName(int state)
{
    // Indexed by the State value, so the order must follow the enum; a new state needs its name
    // here and, if it comes last, a new upper bound below.
    static const char* const names[] = {"KX7_ZERO_STATE", "KX7_START_SWITCH", "KX7_START_NETCFG", "KX7_START_SNTP",
        "KX7_START_TFTP", "KX7_START_LOCATION", "KX7_START_SYSTEM_TIME", "KX7_CUST_TONES_DOWNLOAD",
        "KX7_START_SIP_REGISTR", "KX7_IDLE"};
    return state >= 0 && state <= KX7_IDLE ? names[state] : "UNKNOWN";
}

void KX7phone::SetState(int state)
{
    Info("Enter state %s", StateName(state));
    state_.store(state);
}

void KX7phone::Start(bool no_tftp)
{
    // Stored before the thread starts, so that Provision sees it. The exchange lets just the first
    // call start the thread; a later call only changes this option.
    no_tftp_.store(no_tftp);
    if (!started_.exchange(true))
        start();
}

bool KX7phone::SleepFor(unsigned ms)
{
    // A replaced pause decides how long to wait, but a quit request still counts even if the
    // replacement reports none.
    if (pause_)
        return pause_(ms) || quit_.load();
    std::unique_lock<std::mutex> lock(quit_mutex_);
    // The predicate is checked before sleeping and after each wake-up: a quit already requested
    // returns true at once, a spurious wake-up does not shorten the pause, and a full pause
    // without a quit gives false.
    return quit_signal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return quit_.load(); });
}

void KX7phone::wake()
{
    HXL_Thread::wake();
    quit_signal_.notify_all();
}

void KX7phone::execute()
{
    try {
        HXL_Singleton<KX::QelLocale>::instance()->set_locale(nullptr);
        app::Ui().AddUiListener(static_cast<KX::EventListener*>(this), false);
        if (IsTestKeyHeld())
            StartTestMode();
        else
            Startup();
        return;
    } catch (const HXL_Exception& e) {
        HXL_Singleton<KX::GlobalLog>::instance()->Err("main, HXL_Exception '%s'", e.what());
    } catch (...) {
        HXL_Singleton<KX::GlobalLog>::instance()->Err("main, unknown exception");
    }
    // Not exit() under running threads: the run function shuts down in order and ends with the
    // restart status.
    reboot_app();
}

void KX7phone::onNotify(KXEvent* event)
{
    // A null event fails the cast too, so it is logged and dropped like an event of another type.
    if (!dynamic_cast<I18nEvent*>(event)) {
        Err("assertion failed: CAST(e, I18nEvent)");
        return;
    }
    HXL_Singleton<KX::QelLocale>::instance()->set_locale(nullptr);
}

bool KX7phone::IsTestKeyHeld()
{
    const int key = app::Board().FirstKey();
    switch (key) {
    case BN_UP:
    case BN_FUNC:
    case BN_CALL3:
    case BN_HOOK2:
    case BN_SOFT_HOOK:
    case BN_CALL2:
    case BN_HOOK:
        return true;
    default:
        return false;
    }
}

bool KX7phone::PostSystemEvent(int reason, bool wait)
{
    if (events_blocked_.load())
        return false;
    if (wait) {
        // The caller is held here for as long as a call or a user window lasts, so wait must not
        // be asked for by a thread that has to go on.
        while (!IsSystemIdle()) {
            if (SleepFor(200))
                return false;
        }
        // Needed for a phone that was idle from the start: the loop then never slept and never
        // looked at the quit flag.
        if (quit_.load())
            return false;
    }
    // Asked a second time because the link time-out may have blocked events while this thread
    // waited for idle.
    if (events_blocked_.load())
        return false;
    notifier_->PostEvent(reason);
    return true;
}

bool KX7phone::IsSystemIdle() const
{
    // Each port is loaded once, so the null check and the call use the same pointer even if
    // another thread registers a port in between. Without a port the question goes to the app
    // interface instead.
    SessionIdlePort* session = session_port_.load();
    UserWindowPort* window = window_port_.load();
    bool idle = session ? session->IsIdle() : app::Sessions().SessionsIdle();
    bool user_window = window ? window->IsUserWindowActive() : app::Ui().UserWindowActive();
    return idle && !user_window;
}

void KX7phone::StartWebServer()
{
    WebServerThread* web = HXL_Singleton<WebServerThread>::instance();
    if (web->IsRunning()) {
        Err("Web server already running");
        return;
    }
    Info("Starting Web Server thread...");
    web->Start();
}

void KX7phone::StopWebServer()
{
    WebServerThread* web = HXL_Singleton<WebServerThread>::instance();
    if (!web->IsRunning()) {
        Warn("Web server not running");
        return;
    }
    Info("Stopping Web Server thread...");
    web->Stop();
}

void KX7phone::RequestQuit()
{
    {
        // Setting the flag under the mutex keeps it from changing between a waiter's check and its
        // going to sleep; otherwise that waiter could miss the notification and sleep out its full
        // time.
        std::lock_guard<std::mutex> lock(quit_mutex_);
        quit_.store(true);
    }
    quit_signal_.notify_all();
}

void KX7phone::Reboot(bool wait_for_idle)
{
    while (wait_for_idle && !IsSystemIdle()) {
        // Asked again every 200 ms; a quit request ends the wait at once.
        std::unique_lock<std::mutex> lock(quit_mutex_);
        // Waits on the signal directly rather than through SleepFor, so a pause replaced with
        // SetPause has no effect here.
        if (quit_signal_.wait_for(lock, std::chrono::milliseconds(200), [this] { return quit_.load(); }))
            return;
    }
    if (tftp_server_changed_.load())
        SystemReboot();
    else
        reboot_app();
}

void KX7phone::RestartBecause(const char* why)
{
    Warn("The phone restarts: %s", why);
    std::fprintf(stdout, "kx7: the phone restarts: %s\n", why);
    // Flushed because the restart may end the process before buffered text is written.
    std::fflush(stdout);
    Reboot(false);
}

void KX7phone::reboot_app()
{
    HXL_Singleton<KX::GlobalLog>::instance()->Info("***** REBOOTING *****");
    // Set before the handler runs, so whoever reacts to the quit already finds RestartRequested
    // true. This function only asks for the end and then returns to its caller.
    restart_requested_.store(true);
    if (QuitHandler handler = quit_handler_.load())
        handler(true);
    else
        RequestQuit();
}

void KX7phone::SystemReboot()
{
    app::Sessions().UnregisterAll();
    Warn("Waiting for config saved to flash...");
    KXConfigManager::instance()->WaitForSave(0);
    Warn("Calling system reboot...");
    sync();
    // A plain sleep, not SleepFor: a quit request does not shorten it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The PC is never rebooted: the device restart is the process's restart status.
    reboot_app();
}

void KX7phone::ResetToDefaults()
{
    KXConfigManager* m = KXConfigManager::instance();
    // The change marks of both stores are dropped and the reset is marked pending before the flash
    // is cleaned, so that old settings are not written back over it.
    m->SetChanged(false, 0);
    m->SetChanged(false, 1);
    m->SetResetPending(true);
    m->CleanFlashCfg();
    // Stores kept in files are the ones the next start would read: they go too.
    if (!m->UseFlash()) {
        for (int store = 0; store < 2; ++store)
            unlink(FileConfigStorage::file_name(store).c_str());
    }
    const HXL_String exe = HXL_OS::exe_path();
    for (const char* suffix : {".ini", ".syslog.ini"}) {
        const HXL_String file = exe + suffix;
        // The empty check matters: without a program path the names would be ".ini" and
        // ".syslog.ini" in the current directory. With "/opt/kx7" the files are "/opt/kx7.ini" and
        // "/opt/kx7.syslog.ini".
        if (!exe.empty() && access(file.c_str(), F_OK) == 0)
            unlink(file.c_str());
    }
}

bool KX7phone::RequestShutdown()
{
    new __ShutdownInvoker();
    return true;
}
