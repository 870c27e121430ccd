// The run function of the phone: start-up order, the quit wait, the signal thread and the ordered shutdown.
#pragma once

#include <string>

#include "runtime/kx_monitor.h"

class KXConfigManager;
class Shell;
struct PhoneOptions;

// The lock and condition the run function's quit wait sleeps on (HXL_Singleton<QuitMonitor>).
class QuitMonitor : public KX::Monitor {
public:
    QuitMonitor() = default;
    ~QuitMonitor() override = default;
};

// The periodic memory report (HXL_Singleton<MemoryMonitor>): free plus cached memory and the heap's
// arena, bytes in use and free chunks, every 60 s.
class MemoryMonitor {
public:
    void report();
    // The free plus cached bytes of a meminfo text's "Mem:" line (third and sixth number); 0 when the
    // line is missing.
    static long free_and_cached(const char* meminfo);
};

// Lays down the simulated board of a PC under <data_folder>/board (devices, /proc entries, the
// cpuinfo of the model chosen) with the LAN and PC ports linked.
void start_simulated_board(const std::string& data_folder);
// The program's status when a port it listens on is held by another program: no restart.
inline constexpr int kStartRefused = 1;
// The program's status when its stop could not save a store (the disk full or read-only): what was
// changed since the last save is lost.
inline constexpr int kStopUnsavedStatus = 74;
// Brings the phone up, waits until a quit is requested, takes it down in order; 0, or kStartRefused
// when a port it needs is already in use (nothing started then).
int phone_main(int argc, char** argv);
// Requests an orderly quit (signal thread, debug command "quit"); the argument is not used.
void quit_handler(int signal_number);
// Requests an application restart: the restart flag, "***** REBOOTING *****", then a quit.
void reboot_app();
// Whether a restart was requested (main's exit status 75).
bool restart_requested();
// The stores given (bit 0: the settings, bit 1: the call lists) as the terminal's line names them: "the
// settings", "the call lists", both joined by "and"; "" for none.
std::string unsaved_stores_text(unsigned stores);
// Stops the configuration's savers after their last pass and keeps what that pass could not save, for
// stores_unsaved_at_stop.
void stop_configuration_manager(KXConfigManager& config);
// What the configuration's stop could not save, named so; "" when it saved everything or has not stopped.
std::string stores_unsaved_at_stop();
// The pointer to the log that ends a terminal line: " (<log_name> has the details)"; "" without a log file
// (log_name empty: -noredir kept the log's lines on the terminal, or the file could not be opened).
std::string where_the_details_are(const std::string& log_name);
// The terminal's line of a stop that could not save what is named, pointing to the log; "" when nothing.
std::string unsaved_stop_line(const std::string& unsaved, const std::string& log_name);
// The program's status once its stop could not save what is named: kStopUnsavedStatus in place of a clean
// stop's 0; any other status stays.
int status_after_stop(int status, const std::string& unsaved);
// Whether a quit was requested.
bool quit_requested();
// Forgets the quit and restart requests (tests).
void reset_quit_state();
// "Shutdown %s..." in the program-wide log.
void log_shutdown(const char* name);
// Opens (on) or closes the debug terminal's TCP socket; false when not in embedded mode.
bool check_embedded(bool on);
// How embedded mode starts its debug terminal: serving its TCP socket with "-rt" and the debug
// sockets on, on the "-rt" port (8023 when none or 0); one that does not serve gets 8023.
struct DebugTerminalStart {
    bool serve;
    int port;
};
DebugTerminalStart debug_terminal_start(const PhoneOptions& options, bool debug_sockets);
// The debug terminal's command shell, or null without a debug terminal.
Shell* active_shell();

// The message of the shutdown's step without a name: "Restarting phone...\n" after a restart request, else
// "Terminating phone...\n", to standard error.
void print_end_message();

// The signal thread "SignalWait": SIGINT, SIGTERM and SIGHUP (blocked in every thread by the caller before
// any thread exists) are taken by sigwait and handed to quit_handler.
class SignalThread {
public:
    // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and the threads it creates afterwards).
    static void block_quit_signals();
    void start();
    void stop();
    ~SignalThread() { stop(); }

private:
    bool running_ = false;
    unsigned long thread_ = 0;
};
