// The program's start and end around the phone's run: the data folder, the log file, the exit status and
// the sequence between the command line and the exit.
#include "app/program_run.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_ports.h"
#include "app/data_folder_check.h"
#include "app/kx7phone.h"
#include "app/program_options.h"
#include "app/run_function.h"
#include "board/build_info.h"
#include "board/hardware_info.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_time_zone.h"
#include "rtp/rtp_manager.h"
#include "runtime/kx_exception.h"
#include "runtime/log.h"
#include "runtime/qel_log_device.h"
#include "runtime/signals.h"
#include "ui/kx7_terminal.h"
#include "ui/ui_manager.h"

std::string data_folder_refusal(const std::string& folder)
{
    const std::string fault = data_folder_fault(folder);
    return fault.empty() ? std::string() : "kx7: the data folder " + folder + " " + fault + "\n";
}

void keep_reports_in(const std::string& folder) { setenv("TALON_LOG_PATH", folder.c_str(), 0); }

int redirect_standard_error(const std::string& folder, const std::string& name, bool keep_terminal)
{
    if (keep_terminal)
        return -1;
    const std::string path = folder + "/" + name;
    const int fd = open_log_file(path.c_str());
    const int open_error = errno;
    std::fflush(stderr);
    if (fd >= 0 && dup2(fd, STDERR_FILENO) >= 0) {
        std::fprintf(stderr, "stderr redirected to file %s\n", name.c_str());
        // The file is bounded as a flash log would be: a flood of lines can't fill the disk.
        KX::Qel_Log_Device::bound_file(path, kLogFileLimit);
        return fd;
    }
    const int error = fd >= 0 ? errno : open_error;
    if (fd >= 0)
        close(fd);
    std::fprintf(stderr, "kx7: the log file %s cannot be opened (%s): the phone runs without a log\n", path.c_str(),
        std::strerror(error));
    std::fflush(stderr);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDERR_FILENO);
        close(null_fd);
    }
    return -1;
}

ProgramEnd program_end(int run_status, bool restart, std::string ended_by, const std::string& folder,
    const std::string& log_name, const std::string& unsaved)
{
    const std::string lost = unsaved_stop_line(unsaved, log_name);
    if (restart)
        return {kRestartStatus, lost};
    if (ended_by.empty())
        return {status_after_stop(run_status, unsaved), lost};
    // An exception never ends the program as a quit would.
    while (!ended_by.empty() && (ended_by.back() == '\n' || ended_by.back() == ' '))
        ended_by.pop_back();
    const std::string refusal = data_folder_refusal(folder);
    if (!refusal.empty())
        return {kDataFolderUnusableStatus, refusal + lost};
    return {1, "kx7: ended by an error: " + ended_by + where_the_details_are(log_name) + "\n" + lost};
}

int program_main(int argc, char** argv, const ProgramPieces& pieces)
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
        pieces.install_upper_ports();
        status = pieces.run(argc, argv);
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
    pieces.remove_upper_ports();
    log.Info("============ Stop =================");
    const bool restart = restart_requested();
    const std::string unsaved = stores_unsaved_at_stop();
    HXL_Object_Manager::stop();
    if (log_fd >= 0)
        close(log_fd);
    // Without a log file (-noredir, or one that could not be opened) the terminal's lines point to none.
    const ProgramEnd end = program_end(status, restart, ended_by, folder_name, log_fd >= 0 ? log_name : "", unsaved);
    if (terminal_fd >= 0) {
        if (!end.line.empty())
            dprintf(terminal_fd, "%s", end.line.c_str());
        close(terminal_fd);
    }
    return end.status;
}
