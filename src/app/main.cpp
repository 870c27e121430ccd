// The program kx7: command line, log file, object manager, banner, crash handlers and the run function.
#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_ports.h"
#include "app/data_folder_check.h"
#include "app/program/bindings.h"
#include "app/kx7phone.h"
#include "app/program_options.h"
#include "app/program_run.h"
#include "app/run_function.h"
#include "board/build_info.h"
#include "board/hardware_info.h"
#include "diag/utm_link.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_time_zone.h"
#include "rtp/rtp_manager.h"
#include "runtime/kx_exception.h"
#include "runtime/log.h"
#include "runtime/qel_log_device.h"
#include "runtime/signals.h"
#include "ui/kx7_terminal.h"
#include "ui/ui_manager.h"
#include "runtime/timer.h"
#include "web/user_mode.h"
#include "web/webs_start.h"

namespace {

// The web server's loop, which gives the web pages their bindings before it serves.
class WebServerBinding final : public app::WebServerPort {
public:
    int WebRun() override
    {
        program::install_web_bindings();
        return runWebServer(htonl(HXL_Singleton<KX7phone>::instance()->GetLocalAddress()));
    }
    void WebStop() override { stopWebServer(); }
};

// The unit-test link; at shutdown the link is closed and its threads and endpoints ended.
class UtLinkBinding final : public app::UtLinkPort {
public:
    void ParseUtOptions() override { parseUtOptions(); }
    bool StartUtmLink() override { return startUtmLink(); }
    void UtmDisconnect() override { utm_shutdown(); }
    void UtmStop() override { utm_stop(); }
    bool UtmActive() override { return utm_link_active(); }
    void UtmLog(unsigned code, const char* text) override { UTLog(code, "%s", text); }
    KX::String UtmTftpOption() override { return KX::String(utm_tftp_option()); }
};

// The roles of the subsystems above the application object: the web server, the unit-test link and the
// terminals.
void install_upper_ports()
{
    // Read-only pages and templates lie beside the program.
    static const std::string web_dir = std::string(HXL_OS::dir_name(HXL_OS::exe_path().c_str()).c_str()) + "kx7web";
    WebServerSettings settings = webServerSettings();
    settings.webDirName = web_dir.c_str();
    if (const char* port = std::getenv("KX7_WEB_PORT"))
        settings.port = std::atoi(port);
    setWebServerSettings(settings);
    // The web login's logout timer runs on the program's timer service, which the shutdown stops.
    setWebTimer(HXL_Singleton<KX::Timer>::instance());
    static WebServerBinding web_server;
    static UtLinkBinding ut_link;
    app::SetWebServerPort(&web_server);
    app::SetUtLinkPort(&ut_link);
    program::install_terminal_ports();
    program::install_audio_hardware_port();
    program::install_screen_ports();
    program::install_settings_bindings();
    program::install_diag_bindings();
}

}  // namespace

int main(int argc, char** argv)
{
    save_arguments(argc, argv);
    if (const int status = command_line_status(argc, argv); status >= 0)
        return status;
    // The environment's variables that the phone sets while it runs (the time zone; the display's
    // terminal descriptions in embedded mode) get their places while this is the only thread: adding a
    // variable later would move the array that curses and the logs read in other threads.
    hxl_reserve_time_zone();
    // The data folder is the folder the program runs in. Crash reports and the debug terminal's keyboard
    // log are kept there with everything else it writes, unless TALON_LOG_PATH names another folder.
    char data_folder[4096];
    const bool data_folder_known = getcwd(data_folder, sizeof data_folder) != nullptr;
    // A folder the phone cannot keep its settings and log in stops the start, before anything is written
    // there: one line on the terminal names the folder and the cause.
    const std::string folder_name = data_folder_known ? data_folder : ".";
    if (const std::string refusal = data_folder_refusal(folder_name); !refusal.empty()) {
        std::fputs(refusal.c_str(), stderr);
        return kDataFolderUnusableStatus;
    }
    if (data_folder_known)
        keep_reports_in(folder_name);
    if (find_option("-e") || find_option("-embedded"))
        KX::useOwnTerminfo();
    // Every thread made from here on inherits the mask: the run function's signal thread takes
    // SIGINT and SIGTERM.
    SignalThread::block_quit_signals();
    // SIGWINCH as well: the console's key thread reads a change of the terminal's size from it, and the UI
    // thread alone redraws.
    {
        sigset_t resize;
        sigemptyset(&resize);
        sigaddset(&resize, SIGWINCH);
        pthread_sigmask(SIG_BLOCK, &resize, nullptr);
    }
    HXL_Debug_Manager::set_device_factory(KX::Qel_Log_Device::create_device);

    int16_t instance = 0, second = 0;
    instance_numbers(argc, argv, instance, second);
    // The object manager (and with it the program's strings) starts after the redirection.
    const std::string suffix = instance_suffix(instance);
    const std::string log_name = "kx7" + suffix + ".log";
    // The terminal, kept for the line that tells why the program ended when the log holds the rest.
    int terminal_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int log_fd = redirect_standard_error(folder_name, log_name, find_option("-noredir"));

    HXL_Object_Manager::start();
    KX::GlobalLog& log = *HXL_Singleton<KX::GlobalLog>::instance();
    int status = 0;
    // What ended the program when an exception did (the board's files laid down on a disk that filled up
    // since the check, say); told on the terminal once the phone is down.
    std::string ended_by;
    try {
        // The board's devices are simulated under the data folder.
        start_simulated_board(data_folder_known ? data_folder : ".");
        KX7phone* phone = HXL_Singleton<KX7phone>::instance();
        phone->SetInstance(instance);
        phone->SetSecondInstance(second);
        {
            // The program's strings live no longer than the object manager.
            const KX::String board = HXL_Singleton<HardwareInfo>::instance()->name();
            log.Info("%s v%s (build %s)", board.c_str(), get_build_version(), get_build_number());
            log.Info("Build date: %s, build host: %s", get_build_date(), get_build_host());
        }
        install_signal_handlers();
        HXL_Object_Manager::instance()->register_at_exit(restore_signal_handlers);
        install_upper_ports();
        status = phone_main(argc, argv);
    } catch (const KX::UIException& e) {
        log.Err("main, unhandled UIException : %s", e.what());
        ended_by = e.what();
    } catch (const KX::RTPException& e) {
        log.Err("main, unhandled RTPException : %s", e.what());
        ended_by = e.what();
    } catch (const KX::KXException& e) {
        log.Err("main, unhandled KXException : %s", e.what());
        ended_by = e.what();
    } catch (const HXL_Out_Of_Memory&) {
        log.Err("main, HXL_Out_Of_Memory");
        ended_by = "out of memory";
    } catch (const HXL_Exception& e) {
        log.Err("main, HXL_Exception '%s'", e.what());
        ended_by = e.what();
    } catch (...) {
        log.Err("main, unknown exception");
        ended_by = "an unknown exception";
    }
    // An exception skips the run function's own reset: no role may reach a subsystem the object
    // manager takes down next.
    app::ResetPorts();
    program::remove_web_bindings();
    setWebTimer(nullptr);
    log.Info("============ Stop =================");
    const bool restart = restart_requested();
    HXL_Object_Manager::stop();
    if (log_fd >= 0)
        close(log_fd);
    const ProgramEnd end = program_end(status, restart, ended_by, folder_name, log_name);
    if (terminal_fd >= 0) {
        if (!end.line.empty())
            dprintf(terminal_fd, "%s", end.line.c_str());
        close(terminal_fd);
    }
    if (restart)
        std::exit(end.status);
    return end.status;
}
