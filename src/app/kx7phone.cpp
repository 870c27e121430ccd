// Application object: start-up state, reboot requests, factory reset and the answers it gives the configuration.
#include "app/kx7phone.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"

const char* program_name()
{
    return "KX7";
}

int app_id()
{
    return 28;
}

// What the configuration manager asks of the application object.
class KX7phone::ConfigAnswers : public ConfigAppPort {
public:
    explicit ConfigAnswers(KX7phone& phone) : phone_(phone) {}
    int GetState() override { return phone_.GetState(); }
    bool IsStopping() override { return phone_.IsStopping(); }
    void SetTftpServerChanged(bool changed) override { phone_.SetTftpServerChanged(changed); }
    void Reboot(bool wait_for_idle) override { phone_.Reboot(wait_for_idle); }
    void ResetToDefaults() override { phone_.ResetToDefaults(); }
    bool IsUnitTestMode() override { return phone_.IsUnitTestMode(); }
    int InstanceNumber() override { return phone_.Instance(); }

private:
    KX7phone& phone_;
};

KX7phone::KX7phone()
    : KX::KLog(HXL_Singleton<KX7phoneDebugGroup>::instance()), state_(KX7_ZERO_STATE), quit_(false),
      tftp_server_changed_(false), restart_requested_(false), unit_test_mode_(false), instance_(0),
      quit_handler_(nullptr), session_port_(nullptr), window_port_(nullptr),
      config_answers_(new ConfigAnswers(*this))
{
    config_ports::install(config_answers_.get());
}

KX7phone::~KX7phone()
{
    config_ports::install(static_cast<ConfigAppPort*>(nullptr));
}

const char* KX7phone::StateName(int state)
{
    static const char* const names[] = {
        "KX7_ZERO_STATE",        "KX7_START_SWITCH",        "KX7_START_NETCFG",
        "KX7_START_SNTP",        "KX7_START_TFTP",          "KX7_START_LOCATION",
        "KX7_START_SYSTEM_TIME", "KX7_CUST_TONES_DOWNLOAD", "KX7_START_SIP_REGISTR",
        "KX7_IDLE"};
    return state >= 0 && state <= KX7_IDLE ? names[state] : "UNKNOWN";
}

void KX7phone::SetState(int state)
{
    Info("Enter state %s", StateName(state));
    state_.store(state);
}

bool KX7phone::IsSystemIdle() const
{
    SessionIdlePort* session = session_port_.load();
    UserWindowPort* window = window_port_.load();
    return (!session || session->IsIdle()) && (!window || !window->IsUserWindowActive());
}

void KX7phone::RequestQuit()
{
    {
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
        if (quit_signal_.wait_for(lock, std::chrono::milliseconds(200), [this] { return quit_.load(); }))
            return;
    }
    if (tftp_server_changed_.load())
        SystemReboot();
    else
        reboot_app();
}

void KX7phone::reboot_app()
{
    Warn("***** REBOOTING *****");
    restart_requested_.store(true);
    if (QuitHandler handler = quit_handler_.load())
        handler(true);
}

void KX7phone::SystemReboot()
{
    Warn("Waiting for config saved to flash...");
    {
        net_config_WA guard;  // waits for a save of the main store in progress
    }
    Warn("Calling system reboot...");
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    reboot_app();
}

void KX7phone::ResetToDefaults()
{
    KXConfigManager* m = KXConfigManager::instance();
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
        if (!exe.empty() && access(file.c_str(), F_OK) == 0)
            unlink(file.c_str());
    }
}
