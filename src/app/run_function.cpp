// The run function: subsystems brought up in order, the quit wait, the signal thread, the ordered shutdown.
#include "app/run_function.h"

#include <malloc.h>
#include <pthread.h>
#include <regex.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/app_ports.h"
#include "app/aux_threads.h"
#include "app/call_binding.h"
#include "app/config_neighbours.h"
#include "app/config_start.h"
#include "app/kx7phone.h"
#include "app/pc_profile.h"
#include "app/port_check.h"
#include "app/sys_event_notifier.h"
#include "app/program_options.h"
#include "app/start_stages.h"
#include "audio/audio_bindings.h"
#include "audio/audio_manager.h"
#include "audio/inca_cmd.h"
#include "audio/qel_inca_dsp_mgr.h"
#include "audio/tone_generator.h"
#include "board/build_info.h"
#include "board/hardware.h"
#include "board/ip_switch.h"
#include "board/hardware_info.h"
#include "board/text_display.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "config/syslog_settings.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_private_files.h"
#include "net/firewall.h"
#include "net/net_ports.h"
#include "rtp/rtp_manager.h"
#include "rtp/rtp_time.h"
#include "rtp/rtp_socket_pool.h"
#include "runtime/host_lookup.h"
#include "runtime/kx_locale.h"
#include "runtime/kx_time.h"
#include "runtime/log.h"
#include "runtime/qel_log_device.h"
#include "runtime/timer.h"
#include "runtime/timer_event.h"
#include "sim/sim_board.h"
#include "sim/sim_cpuinfo.h"
#include "sim/sim_fwu.h"
#include "sim/sim_devices.h"
#include "sim/sim_dsp.h"
#include "sim/sim_link_control.h"
#include "sim/sim_network.h"
#include "sim/sim_voice.h"
#include "sip/session_manager.h"
#include "ui/terminal.h"
#include "ui/ui_manager_impl.h"

namespace {

std::atomic<bool> quit_flag {false};
std::atomic<bool> restart_flag {false};
// The stores the configuration's stop could not save (bit 0: the settings, bit 1: the call lists).
std::atomic<unsigned> unsaved_stores {0};

KX::GlobalLog& global_log() { return *HXL_Singleton<KX::GlobalLog>::instance(); }

// The application object's restart request: the flag is set before the quit, so the run function
// sees it when it wakes up.
void phone_quit(bool restart)
{
    if (restart)
        restart_flag.store(true);
    quit_handler(0);
}

// The phone's local address as the network modules ask for it.
class LocalAddress : public NetLocalAddressPort {
public:
    uint32_t GetLocalAddress() override { return ::GetLocalAddress(); }
};

// The DSP's settling pauses: a stop asked for ends them (the simulated DSP needs none).
int pause_unless_quitting(unsigned ms)
{
    QuitMonitor* monitor = HXL_Singleton<QuitMonitor>::instance();
    KX::MonitorLock lock(*monitor);
    const unsigned until = now_ms() + ms;
    for (int left; !quit_flag.load() && (left = static_cast<int>(until - now_ms())) > 0;)
        lock.wait(static_cast<unsigned>(left));
    return 0;
}

// The simulated DSP and its voice channels: the sources the environment names, silence on the
// others so the audio pump always has frames to run on.
void start_simulated_dsp()
{
    IncaCmd::pause_ms = &pause_unless_quitting;
    // The DSP's firmware image is a read-only file beside the program.
    IncaCmd::firmware_file = std::string(HXL_OS::dir_name(HXL_OS::exe_path().c_str()).c_str()) + "inca_dsp.bin";
    if (!sim::add_dsp_devices())
        global_log().Err("the simulated DSP cannot be laid down");
    // The simulated DSP takes blocks back to back: a path switch (ringing, a call's start and end) does
    // not pause the audio manager's switching thread for the board's settle time.
    QelIncaDspMgr::switch_settle_ms = 0;
    std::string error;
    if (!sim::voice_configure_from_environment(&error)) {
        global_log().Err("voice channel settings: %s", error.c_str());
        // The console shows nothing of the log: the terminal hears it too.
        std::fprintf(stdout, "kx7: voice channel settings: %s\n", error.c_str());
        std::fflush(stdout);
    }
    for (int ch = 0; ch < 2; ++ch) {
        const std::string name = "KX7_VOICE" + std::to_string(ch);
        if (!std::getenv(name.c_str()))
            sim::voice_configure(ch, "silence");
    }
}

}  // namespace

namespace {

// The build record's date ("2026/12/14 17:25:00") as the board's making day ("14dec2026"); the
// text itself when it is not such a date.
std::string making_day(const char* build_date)
{
    static const char* const months[] = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    int year = 0, month = 0, day = 0;
    if (std::sscanf(build_date, "%4d/%2d/%2d", &year, &month, &day) != 3 || month < 1 || month > 12 || day < 1 ||
        day > 31)
        return build_date;
    char text[16];
    std::snprintf(text, sizeof text, "%02d%s%04d", day, months[month - 1], year);
    return text;
}

}  // namespace

void start_simulated_board(const std::string& data_folder)
{
    sim::set_board_root((data_folder + "/board").c_str());
    // The board names the running program's versions, as the version command does.
    sim::set_board_versions(get_build_version(), making_day(get_build_date()).c_str());
    if (!sim::add_board_devices())
        global_log().Err("the simulated board cannot be laid down under %s/board", data_folder.c_str());
    // The firmware update device takes a package from the web pages and commits it to board/firmware.img.
    if (!sim::add_firmware_device())
        global_log().Err("the simulated firmware update device cannot be made under %s/board", data_folder.c_str());
    sim::add_network_interface("incaip_lan", 1);
    sim::add_network_interface("incaip_pc", 2);
    sim::set_link("incaip_lan", true);
    // A test (or a person) pulls the simulated cable by writing "incaip_lan down" to this pipe.
    if (!sim::start_link_control(data_folder + "/board/link"))
        global_log().Err("the simulated link control cannot be made at %s/board/link", data_folder.c_str());
}

void quit_handler(int)
{
    QuitMonitor* monitor = HXL_Singleton<QuitMonitor>::instance();
    KX::MonitorLock lock(*monitor);
    HXL_Singleton<KX7phone>::instance()->RequestQuit();
    quit_flag.store(true);
    lock.notify_all();
}

void reboot_app()
{
    restart_flag.store(true);
    global_log().Info("***** REBOOTING *****");
    quit_handler(0);
}

bool restart_requested() { return restart_flag.load(); }

std::string unsaved_stores_text(unsigned stores)
{
    if ((stores & 3) == 3)
        return "the settings and the call lists";
    return (stores & 1) ? "the settings" : (stores & 2) ? "the call lists" : "";
}

void stop_configuration_manager(KXConfigManager& config)
{
    config.Stop();
    unsaved_stores.store(config.UnsavedAtStop());
}

std::string stores_unsaved_at_stop() { return unsaved_stores_text(unsaved_stores.load()); }

std::string where_the_details_are(const std::string& log_name)
{
    return log_name.empty() ? "" : " (" + log_name + " has the details)";
}

std::string unsaved_stop_line(const std::string& unsaved, const std::string& log_name)
{
    if (unsaved.empty())
        return "";
    return "kx7: " + unsaved + " could not be saved at the stop: the changes since the last save are lost" +
        where_the_details_are(log_name) + "\n";
}

int status_after_stop(int status, const std::string& unsaved)
{
    return status == 0 && !unsaved.empty() ? kStopUnsavedStatus : status;
}

bool quit_requested() { return quit_flag.load(); }

void reset_quit_state()
{
    quit_flag.store(false);
    restart_flag.store(false);
    unsaved_stores.store(0);
}

void log_shutdown(const char* name) { global_log().Info("Shutdown %s...", name); }

bool check_embedded(bool on)
{
    if (!on) {
        app::Terminals().RemoteTerminalSocket(false, 0);
        return true;
    }
    if (!phone_options().embedded) {
        HXL_Singleton<KX7phone>::instance()->Err("Program is not running in embedded mode");
        return false;
    }
    app::Terminals().RemoteTerminalSocket(true, phone_options().remote_terminal_port);
    return true;
}

DebugTerminalStart debug_terminal_start(const PhoneOptions& options, bool debug_sockets)
{
    const bool serve = options.remote_terminal && debug_sockets;
    return {serve, serve ? options.remote_terminal_port : kDefaultRemoteTerminalPort};
}

Shell* active_shell() { return app::Terminals().DebugShell(); }

long MemoryMonitor::free_and_cached(const char* meminfo)
{
    regex_t re;
    if (regcomp(&re,
            "Mem:[[:space:]]+([[:digit:]]+)[[:space:]]+([[:digit:]]+)[[:space:]]+([[:digit:]]+)[[:space:]]+"
            "([[:digit:]]+)[[:space:]]+([[:digit:]]+)[[:space:]]+([[:digit:]]+)",
            REG_EXTENDED) != 0)
        return 0;
    regmatch_t m[7];
    long result = 0;
    if (regexec(&re, meminfo, 7, m, 0) == 0)
        result = std::atol(meminfo + m[3].rm_so) + std::atol(meminfo + m[6].rm_so);
    regfree(&re);
    return result;
}

void MemoryMonitor::report()
{
    std::ifstream in("/proc/meminfo");
    std::stringstream text;
    text << in.rdbuf();
    struct mallinfo2 heap = mallinfo2();
    global_log().Diag("Memory|%ld|%ld|%ld|%ld", free_and_cached(text.str().c_str()), static_cast<long>(heap.arena),
        static_cast<long>(heap.uordblks), static_cast<long>(heap.ordblks));
}

void print_end_message()
{
    std::fputs(restart_flag.load() ? "Restarting phone...\n" : "Terminating phone...\n", stderr);
    std::fflush(stderr);
}

namespace {
// The signals that end the phone in order: SIGHUP too, so that closing the terminal of a console run
// does not leave the phone running without its terminal, still holding its ports.
void add_quit_signals(sigset_t& set)
{
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
}
}  // namespace

void SignalThread::block_quit_signals()
{
    sigset_t set;
    sigemptyset(&set);
    add_quit_signals(set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {
std::atomic<bool> signal_thread_stop {false};

void* signal_thread_body(void*)
{
    pthread_setname_np(pthread_self(), "SignalWait");
    sigset_t set;
    sigemptyset(&set);
    add_quit_signals(set);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        if (signal_thread_stop.load())
            return nullptr;
        quit_handler(sig);
    }
}
}  // namespace

void SignalThread::start()
{
    if (running_)
        return;
    block_quit_signals();
    signal_thread_stop.store(false);
    pthread_t t;
    if (pthread_create(&t, nullptr, signal_thread_body, nullptr) == 0) {
        thread_ = static_cast<unsigned long>(t);
        running_ = true;
    }
}

void SignalThread::stop()
{
    if (!running_)
        return;
    signal_thread_stop.store(true);
    pthread_kill(static_cast<pthread_t>(thread_), SIGTERM);
    pthread_join(static_cast<pthread_t>(thread_), nullptr);
    running_ = false;
}

namespace {
// What the run leaves set up for the program's own end.
void end_run(KX7phone* phone)
{
    sim::stop_link_control();
    net_ports::install(nullptr);
    // The singletons go in the object manager's order: nothing calls the UI manager after this.
    app::Ui().RemoveUiListener(static_cast<KX::EventListener*>(phone->Notifier()));
    app::Ui().RemoveUiListener(static_cast<KX::EventListener*>(phone));
    app::ResetPorts();
    remove_config_neighbours();
}

// The data folder (the one the program was started in), the neighbours of the configuration and the
// application roles; the signal thread takes the quit signals from here on.
void set_up_run(KX7phone* phone, SignalThread& signals)
{
    // SIGINT, SIGTERM and SIGHUP were blocked in every thread by main; this thread takes them.
    signals.start();
    phone->SetQuitHandler(phone_quit);
    // A run stopped before in this process (the tests run several) left the host lookups stopped.
    KX::AllowHostLookups();

    // Everything the program writes lives in the folder it was started in (the data folder); no
    // thread changes the working directory afterwards. Read-only files are found beside the program.
    char cwd[PATH_MAX];
    const std::string data_folder = getcwd(cwd, sizeof cwd) ? cwd : ".";
    if (!hxl_private_folder(data_folder.c_str()))
        global_log().Err("the data folder %s is not private to this user (mode 0700 expected)", data_folder.c_str());
    hxl_set_data_folder(data_folder.c_str());
    StartDirectoryGuard::SetStartDirectory(data_folder.c_str());

    // The board answers before anything makes the configuration manager: its sections take the board's
    // name when they are made (the common provisioning file is named after it).
    install_config_neighbours();
    app::install_default_ports();
    // The notifier was made with the application object, before the UI role was installed.
    app::Ui().AddUiListener(static_cast<KX::EventListener*>(phone->Notifier()), true);
    app::UtLink().ParseUtOptions();
    static LocalAddress local_address;
    net_ports::install(&local_address);
}

KXConfigManager* start_configuration_manager(KX7phone* phone, const PhoneOptions& options)
{
    KXConfigManager* config = KXConfigManager::instance();
    config->SetInterfaceName(pc_interface_name().c_str());
    start_configuration(phone->Instance(), !options.config_from_files);
    if (!stored_configuration_exists())
        lay_down_pc_profile();

    // The relay sends to the server of the network settings (the Network and System log pages).
    static net_syslog_config syslog_config;
    KX::Qel_Log_Device::set_config(&syslog_config);
    KX::Qel_Log_Device::initialize();
    general_info_RA guard;
    HXL_Singleton<KX::QelLocale>::instance()->set_locale(config->general_info().language().c_str());
    return config;
}

// A port another program holds refuses the start here, before anything binds: the SIP socket would not
// share it, and the RTP pool would fail later with the restart status. False refuses.
bool ports_free(KX7phone* phone, KXConfigManager& config)
{
    uint16_t sip_port = 0, rtp_base = 0;
    {
        sip_config_RA guard;
        sip_port = config.sip_config().phone_sip_port;
        rtp_base = config.sip_config().rtp_start_port;
    }
    std::string refusal;
    const uint16_t paging = KX::KoRTPManager::kPagingPort;
    const auto held = [&] {
        return find_port_in_use(
            phone->GetLocalAddress(), sip_port, rtp_base, refusal, KX::paging_listen_address(), paging);
    };
    if (!held()) {
        // The paging pair stays bound from here on: a second phone started at the same time sees it held.
        if (KX::reserve_paging_pair(paging))
            return true;
        if (!held())
            refusal = "Port " + std::to_string(paging) + " (paging) cannot be bound. The phone does not start.";
    }
    global_log().Err("%s", refusal.c_str());
    // The console shows nothing of the log: the terminal hears it too.
    std::fprintf(stdout, "kx7: %s\n", refusal.c_str());
    std::fflush(stdout);
    return false;
}

// The board's hardware, the managers made before the UI, the Ethernet switch and the display.
TAbstractHardware* start_hardware_and_display(const PhoneOptions& options, KXConfigManager& config)
{
    install_board_dsp_port();
    start_simulated_dsp();
    TAbstractHardware* hardware = TAbstractHardware::instance();
    hardware->Initialize();
    // The RTP manager calibrates the clock for a second, which a stop ends early; not at all when the
    // phone is stopping already (no later stage starts then, and none of those started needs it).
    rtp_set_calibration_wait([] { pause_unless_quitting(1000); });
    if (!quit_requested())
        KX::RTPManager::instance();
    HXL_Singleton<ToneGenerator>::instance();
    HXL_Singleton<KX::Firewall>::instance();

    if (!options.keep_switch_config)
        HXL_Singleton<TIpSwitch>::instance()->update_config();
    if (HXL_Singleton<HardwareInfo>::instance()->eth_ports() >= 2) {
        TIpSwitch* sw = HXL_Singleton<TIpSwitch>::instance();
        bool vlan_mode;
        {
            vlan_config_RA guard;
            vlan_mode = config.vlan_config().mode != 0;
        }
        if (!sw->IsPortEnabled(1))
            sw->EnablePort(1);
        else if (vlan_mode)
            sw->SetPortReset(1, 10000);
    }
    if (options.new_lcd) {
        hw_config_WA guard;
        config.hw_config().lcd_version = 1;
    } else if (options.old_lcd) {
        hw_config_WA guard;
        config.hw_config().lcd_version = 0;
    }
    lcd_display = create_display(options.display_without_hardware);
    if (!lcd_display) {
        global_log().Err("assertion failed: lcd_display");
        std::abort();
    }
    return hardware;
}

// The terminals (the debug terminal in embedded mode, the UI's own) and the UI thread; the UI's
// terminal, null when there is none.
KX::Terminal* start_ui(const PhoneOptions& options, KXConfigManager& config)
{
    if (options.embedded) {
        bool debug_sockets;
        {
            general_info_RA guard;
            debug_sockets = config.general_info().debug_sockets;
        }
        const DebugTerminalStart start = debug_terminal_start(options, debug_sockets);
        app::Terminals().StartDebugTerminal(start.serve, start.port);
    }
    KX::Terminal* terminal = app::Terminals().MakeUiTerminal(options.embedded);
    if (!terminal)
        global_log().Warn("No terminal for the UI: the screens are not shown on this terminal");
    // The screens' factories are in place before the UI thread handles its first system event.
    app::Terminals().StartScreens();
    KX::UIManagerImpl::instance()->Initialize(terminal);
    return terminal;
}

// Ends the start-up thread when it still runs, then the unit-test link. The background threads of the
// application object go first: they use the services stopped after this stage.
void stop_startup_thread(KX7phone* phone)
{
    // A thread waiting on a silent name server (the start-up's proxy lookup, a TFTP or time server given by
    // name) goes on at once; the lookups the later stages would make fail without asking.
    KX::StopHostLookups();
    phone->StopAuxThreads();
    // The start-up thread may be waiting for the unit-test link's connect loop and its retry pause.
    app::UtLink().UtmStop();
    if (!phone->is_stopped()) {
        global_log().Info("Terminating KX7 Startup ...");
        phone->stop_and_join();
        global_log().Info("Terminated.");
    }
    app::UtLink().UtmDisconnect();
}

// One run of the phone: the parts it brings up and takes down again, and the stages that do it.
class PhoneRun {
public:
    PhoneRun(KX7phone* phone, const PhoneOptions& options)
        : phone_(phone)
        , options_(options)
        , timer_(HXL_Singleton<KX::Timer>::instance())
    {
    }

    // Started top to bottom, stopped bottom to top: the stop column is the shutdown's fixed order read
    // upwards, so a part started by one stage may be stopped by a later stage of its own.
    std::vector<app::StartStage> stages()
    {
        return {
            {"program", false, [this] { return set_up(); }, [this] { end(); }},
            {"ConfigManager", true, [this] { return start_configuration(); },
                [this] { stop_configuration_manager(*config_); }},
            {"ports", false, [this] { return ports_free(phone_, *config_); }, [] { KX::release_paging_pair(); }},
            // The start-up thread starts the time service and the web server.
            {"NTP time service", true, nullptr, [this] { phone_->StopTimeService(); }},
            {"WEB Server", true, nullptr, [this] { phone_->StopWebServer(); }},
            {"lcd_display", true, [this] { return start_hardware(); }, [] { delete_display(); }},
            {"end message", false, nullptr, [] { print_end_message(); }},
            {"SIP", true, nullptr, [] { stop_sip(); }},
            {"tterm", true, nullptr, [] { app::Terminals().StopDebugTerminal(); }},
            {"embeded terminal", true, nullptr, [this] { delete_terminal(); }},
            {"GTimer", true, [this] { return start_timer(); }, [this] { timer_->stop(); }},
            {"hardware", true, nullptr, [this] { hardware_->Shutdown(); }},
            {"UI", true, [this] { return start_terminals_and_ui(); },
                [] { KX::UIManagerImpl::instance()->Shutdown(); }},
            // The start-up thread initialises the audio manager.
            {"audio", true, nullptr, [] { app::Audio().AudioShutdown(); }},
            {"start-up thread", false, [this] { return start_phone(); }, [this] { stop_startup_thread(phone_); }},
        };
    }

private:
    bool set_up()
    {
        set_up_run(phone_, signals_);
        return true;
    }
    bool start_configuration()
    {
        config_ = start_configuration_manager(phone_, options_);
        return true;
    }
    bool start_hardware()
    {
        hardware_ = start_hardware_and_display(options_, *config_);
        return true;
    }
    bool start_terminals_and_ui()
    {
        terminal_ = start_ui(options_, *config_);
        return true;
    }
    void end()
    {
        signals_.stop();
        end_run(phone_);
    }
    static void delete_display()
    {
        delete lcd_display;
        lcd_display = nullptr;
    }
    static void stop_sip()
    {
        KXSessionManager::instance()->Shutdown();
        // The SIP layer started the RTP manager: its sessions and pool go with it, while the groups
        // they log to still exist.
        KX::RTPManager::instance()->Shutdown();
    }
    void delete_terminal()
    {
        if (!terminal_)
            return;
        terminal_->Shutdown();
        delete terminal_;
        terminal_ = nullptr;
    }
    bool start_timer()
    {
        timer_->start(2, "");
        timer_->add(new KX::IntervalTimerEventT<MemoryMonitor>(
            60000, HXL_Singleton<MemoryMonitor>::instance(), &MemoryMonitor::report));
        return true;
    }
    bool start_phone()
    {
        // The session manager takes its controller when it is made: call control's binding comes
        // first, or the phone would refuse every call with 503.
        KX::install_call_binding();
        KXSessionManager::instance();
        // The two seconds of the board's settling are not needed by the simulated devices.
        if (options_.netcfg)
            phone_->SetNetcfg(true);
        phone_->Start(options_.no_tftp);
        return true;
    }

    KX7phone* phone_;
    const PhoneOptions& options_;
    SignalThread signals_;
    KX::Timer* timer_;
    KXConfigManager* config_ = nullptr;
    TAbstractHardware* hardware_ = nullptr;
    KX::Terminal* terminal_ = nullptr;
};
}  // namespace

int phone_main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    // Call control's binding before anything starts: the session manager takes its controller when it
    // is made, and a screen or a key may make it (through the call-control posts) before the phone's
    // own stage does; made without it, the phone would refuse every call with 503.
    KX::install_call_binding();
    KX7phone* phone = HXL_Singleton<KX7phone>::instance();
    std::fprintf(stderr, "Starting phone (instance %d(%d)) ...\n", phone->Instance(), phone->SecondInstance());
    std::fflush(stderr);

    PhoneRun run(phone, phone_options());
    app::StageRunner stages(run.stages());
    if (!stages.start())
        return kStartRefused;
    {
        QuitMonitor* monitor = HXL_Singleton<QuitMonitor>::instance();
        KX::MonitorLock lock(*monitor);
        while (!quit_flag.load())
            lock.wait(0);
    }
    stages.stop();
    return 0;
}
