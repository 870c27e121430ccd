// The application object: start-up state, stop flag, restart and factory-reset requests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "hxl/hxl_debug_group.h"
#include "runtime/log.h"

// Trace channel "KX7phone" of the application object.
class KX7phoneDebugGroup : public HXL_Debug_Group {
public:
    KX7phoneDebugGroup() : HXL_Debug_Group("KX7phone", true, 2, 0x23) {}
};

// The program's name, "KX7", and its numeric application identifier, 28.
const char* program_name();
int app_id();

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

// The one application object (HXL_Singleton<KX7phone>). While it exists it answers the
// configuration manager's questions: start-up state, stop flag, TFTP server change, reboot.
class KX7phone : public KX::KLog {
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
    // The run function's quit request; restart asks for the restart exit status.
    using QuitHandler = void (*)(bool restart);

    KX7phone();
    ~KX7phone() override;
    KX7phone(const KX7phone&) = delete;
    KX7phone& operator=(const KX7phone&) = delete;

    // The state's name, "UNKNOWN" outside 0 .. 9.
    static const char* StateName(int state);
    int GetState() const { return state_.load(); }
    void SetState(int state);

    // The stop flag: set when the application shuts down; waits for idle end on it.
    bool IsStopping() const { return quit_.load(); }
    void RequestQuit();

    void SetTftpServerChanged(bool changed) { tftp_server_changed_.store(changed); }
    // No call activity and no user window active (null ports: the phone is idle).
    bool IsSystemIdle() const;
    void SetSessionIdlePort(SessionIdlePort* port) { session_port_.store(port); }
    void SetUserWindowPort(UserWindowPort* port) { window_port_.store(port); }
    // Restarts the phone, first waiting for idle when asked (asked again every 200 ms; a quit
    // request ends the wait without a restart): a system reboot once the TFTP server changed,
    // otherwise an application restart.
    void Reboot(bool wait_for_idle);
    // Waits for a configuration save in progress, flushes the file systems and restarts. The PC
    // itself is never rebooted: the process ends with the restart status instead.
    void SystemReboot();
    // Factory reset of the stored settings; nothing is saved any more until the restart.
    void ResetToDefaults();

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
    // The phone's IPv4 address in host order: "-hip" when given, else its interface's; 0 when none.
    uint32_t GetLocalAddress() const;

private:
    class ConfigAnswers;
    void reboot_app();

    std::atomic<int> state_;
    std::atomic<bool> quit_;
    std::atomic<bool> tftp_server_changed_;
    std::atomic<bool> restart_requested_;
    std::atomic<bool> unit_test_mode_;
    std::atomic<int> instance_;
    std::atomic<int> second_instance_{-1};
    std::atomic<QuitHandler> quit_handler_;
    std::atomic<SessionIdlePort*> session_port_;
    std::atomic<UserWindowPort*> window_port_;
    std::mutex quit_mutex_;
    std::condition_variable quit_signal_;
    std::unique_ptr<ConfigAnswers> config_answers_;
};
