// The application object: start-up thread and states, network bring-up, provisioning, time, tones, restarts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_thread.h"
#include "net/dhcp_message.h"
#include "runtime/event.h"
#include "runtime/log.h"

class KXSysEventNotifier;
class DHCPBusyReport;
class StunRetry;
class RestartWait;

// Trace channel "KX7phone" of the application object and the event notifier: errors and warnings
// until the debug manager's settings raise it.
class KX7phoneDebugGroup : public HXL_Debug_Group {
public:
    KX7phoneDebugGroup()
        : HXL_Debug_Group("KX7phone", true, 1, 0x23)
    {
    }
};

// The program's name, "KX7", and its numeric application identifier, 28.
const char* program_name();
int app_id();

// The phone's IPv4 address in host order (KX7phone::GetLocalAddress of the application object).
uint32_t GetLocalAddress();

// What the application object asks of call control: whether there is no call activity
// (KXSessionManager::IsIdle). The session manager registers it; until then the phone is idle.
class SessionIdlePort {
public:
    virtual bool IsIdle() = 0;

protected:
    ~SessionIdlePort() = default;
};

// What the application object asks of the UI manager: whether a user window is active
// (KX::UIManagerImpl::IsUserWindowActive). The UI registers it; until then no window is.
class UserWindowPort {
public:
    virtual bool IsUserWindowActive() = 0;

protected:
    ~UserWindowPort() = default;
};

// The one application object (HXL_Singleton<KX7phone>). Its thread "KX7phone" takes the phone from
// power-on to idle; afterwards it holds the network state and is the entry point of restarts,
// factory reset, location and the provisioning status.
class KX7phone : public KX::KLog, public KX::EventListener, public HXL_Thread {
public:
    enum State {
        KX7_ZERO_STATE = 0,
        KX7_START_SWITCH,
        KX7_START_NETCFG,
        KX7_START_SNTP,
        KX7_START_TFTP,
        KX7_START_LOCATION,
        KX7_START_SYSTEM_TIME,
        KX7_CUST_TONES_DOWNLOAD,
        KX7_START_SIP_REGISTR,
        KX7_IDLE
    };
    // DHCP client statuses reported to DHCP_StatusCB.
    enum { DHCP_BUSY = 0, DHCP_CFG_READY = 1, DHCP_CFG_UNAVAILABLE = 2, DHCP_STOPPED = 3, DHCP_ERROR = 4 };
    // The run function's quit request; restart asks for the restart exit status.
    using QuitHandler = void (*)(bool restart);
    // A pause of the start-up: true when a quit request ended it (tests replace it).
    using Pause = std::function<bool(unsigned ms)>;

    KX7phone();
    ~KX7phone() override;
    KX7phone(const KX7phone&) = delete;
    KX7phone& operator=(const KX7phone&) = delete;

    // ---- State.
    // The state's name, "UNKNOWN" outside 0 .. 9.
    static const char* StateName(int state);
    int GetState() const { return state_.load(); }
    void SetState(int state);

    // ---- Start-up thread.
    void Start(bool no_tftp);
    bool Started() const { return started_.load(); }
    void Startup();
    void StartTestMode();
    bool IsTestKeyHeld();
    void SetNetcfg(bool on) { netcfg_.store(on); }
    bool Netcfg() const { return netcfg_.load(); }
    void SetPause(Pause pause) { pause_ = std::move(pause); }
    // Waits ms through the pause; true when a quit request came.
    bool SleepFor(unsigned ms);
    // A language change (I18nEvent) re-applies the configured language.
    void onNotify(KXEvent* event) override;
    void handleEvent(KXEvent* event) { onNotify(event); }
    void wake() override;

    // ---- Events and idle.
    // False without posting while events are blocked, or (wait) when a quit ended the wait for idle.
    bool PostSystemEvent(int reason, bool wait);
    KXSysEventNotifier* Notifier() { return notifier_.get(); }
    // No call activity and no user window active (null ports: the phone is idle).
    bool IsSystemIdle() const;
    void SetSessionIdlePort(SessionIdlePort* port) { session_port_.store(port); }
    void SetUserWindowPort(UserWindowPort* port) { window_port_.store(port); }

    // ---- Web server thread.
    void StartWebServer();
    void StopWebServer();

    // ---- Network.
    static void DHCP_StatusCB(int status);
    static const char* DHCP_StatusName(int status);
    bool ApplyDhcpConfig();
    int LinuxPostInit();
    KX::String GetInterfaceName() const;
    // The phone's IPv4 address in host order: "-hip" when given, else its interface's; 0 when none.
    uint32_t GetLocalAddress() const;
    bool UseDhcp();
    void OnLinkChange(bool up);
    void OnLinkDownTimeout();
    void BlockSystemEvents() { events_blocked_.store(true); }
    bool EventsBlocked() const { return events_blocked_.load(); }
    bool IsLinkUp();
    bool NetworkUp() const { return network_up_.load(); }
    DHCP_Config& DhcpConfig() { return dhcp_config_; }
    // The STUN discovery once, with its progress reports; 0 when the service is up, 1 when the NAT type
    // found cannot be used, 2 when no answer served.
    int LookupStun();
    // At shutdown, before the services go: requests the quit, ends a STUN lookup under way and joins the
    // background STUN discovery, whose requests use the STUN service, the restart waiting for idle and the
    // DHCP progress thread (its window removed while the UI still runs).
    void StopAuxThreads();
    // Restarts the phone once it is idle, from a thread of its own: the caller returns at once. A restart
    // already waiting answers for this one too.
    void RebootWhenIdle();

    // ---- Provisioning, time, location.
    bool HasTftpServer();
    void SetTftpStatus(int status) { tftp_status_.store(status); }
    int TftpStatus() const { return tftp_status_.load(); }
    const char* GetTftpStatus() const;
    // A copy of the server text (at most 27 characters).
    KX::String GetTftpServer() const;
    void SetTftpServerChanged(bool changed) { tftp_server_changed_.store(changed); }
    bool GetTftpServerChanged() const { return tftp_server_changed_.load(); }
    void StartTimeService();
    void StopTimeService();
    bool SetLocation(const char* location, const char* zone);

    // ---- Tones.
    void DownloadCustomTones();
    bool DownloadCustomTone(int kind, KX::String& url, const char* file);
    void PlayStartupTone();

    // ---- Restarts.
    // The stop flag: set when the application shuts down; waits for idle end on it.
    bool IsStopping() const { return quit_.load(); }
    void RequestQuit();
    // Restarts the phone, first waiting for idle when asked (asked again every 200 ms; a quit
    // request ends the wait without a restart): a system reboot once the TFTP server changed,
    // otherwise an application restart.
    void Reboot(bool wait_for_idle);
    // A restart the phone makes by itself, at once: why is logged and written to the terminal (the
    // console shows nothing of the log), one line per restart.
    void RestartBecause(const char* why);
    // Unregisters, waits for a configuration save in progress, flushes the file systems and restarts.
    // The PC itself is never rebooted: the process ends with the restart status instead.
    void SystemReboot();
    // Factory reset of the stored settings; nothing is saved any more until the restart.
    void ResetToDefaults();
    // Hands a system reboot to a thread that waits until no call is active.
    bool RequestShutdown();

    void SetQuitHandler(QuitHandler handler) { quit_handler_.store(handler); }
    bool RestartRequested() const { return restart_requested_.load(); }

    // Program options the configuration reads: the instance number and the unit-test mode.
    void SetInstance(int instance) { instance_.store(instance); }
    int Instance() const { return instance_.load(); }
    // The second instance number (the unit-test instance id): the instance number until set.
    void SetSecondInstance(int id) { second_instance_.store(id); }
    int SecondInstance() const
    {
        int id = second_instance_.load();
        return id < 0 ? instance_.load() : id;
    }
    void SetUnitTestMode(bool on) { unit_test_mode_.store(on); }
    bool IsUnitTestMode() const { return unit_test_mode_.load(); }

protected:
    void execute() override;

private:
    class ConfigAnswers;
    void reboot_app();
    void Finish();
    bool AcquireDhcp();
    void Provision();
    void StartStun();
    bool WaitForRegistration(bool primary, bool backup, bool has_backup_address);
    void LinkDownTimerFired();

    std::atomic<int> state_;
    std::atomic<int> tftp_status_;
    DHCP_Config dhcp_config_;
    std::atomic<bool> events_blocked_;
    std::atomic<bool> no_tftp_;
    std::atomic<bool> tftp_server_changed_;
    std::atomic<bool> network_up_;
    // The start-up's bring-up of a DHCP lease failed: the next lease restarts the phone.
    std::atomic<bool> bringup_failed_ {false};
    std::atomic<bool> link_down_long_;
    std::atomic<long> link_timer_id_;
    std::unique_ptr<KXSysEventNotifier> notifier_;
    std::atomic<bool> quit_;
    std::atomic<bool> started_ {false};
    std::atomic<bool> netcfg_;
    std::atomic<bool> restart_requested_;
    std::atomic<bool> unit_test_mode_;
    std::atomic<int> instance_;
    std::atomic<int> second_instance_ {-1};
    std::atomic<QuitHandler> quit_handler_;
    std::atomic<SessionIdlePort*> session_port_;
    std::atomic<UserWindowPort*> window_port_;
    Pause pause_;
    std::mutex quit_mutex_;
    std::condition_variable quit_signal_;
    // The link watch: a down report and the time-out are taken one at a time.
    std::mutex link_mutex_;
    // The DHCP progress while the lease is lost; made and taken under aux_mutex_ (the DHCP client's thread
    // and the shutdown), none made once StopAuxThreads ran.
    DHCPBusyReport* dhcp_busy_ = nullptr;
    void StartDhcpProgress();
    // Stops and joins the DHCP progress thread; false when none ran.
    bool EndDhcpProgress();
    // The background STUN discovery after the start-up gave up on the server; null when none runs. Made and
    // taken under aux_mutex_; none is made once StopAuxThreads ran.
    StunRetry* stun_retry_ = nullptr;
    // The restart asked for by the DHCP client, waiting for the phone to be idle; null when none waits.
    RestartWait* restart_wait_ = nullptr;
    std::mutex aux_mutex_;
    bool aux_stopped_ = false;
    std::unique_ptr<ConfigAnswers> config_answers_;
};
