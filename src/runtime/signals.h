// Process signal handling: crash-report handlers, the termination request, signal masks, crash
// report settings and the table of code addresses.
#pragma once

#include <signal.h>

#include <cstdint>

// Saved state of one signal: whether a previous action was saved, and that action.
struct Sign_Data {
    bool saved;
    struct sigaction action;
};

using Signal_Handler = void (*)(int sig, siginfo_t* info, void* context);

// Start-up set-up: report folder from "TALON_LOG_PATH", the handlers of every signal, SIGWINCH
// blocked, and the code address file.
void install_signal_handlers();
// Puts back the previous action of every signal that got a handler.
void restore_signal_handlers();

// Installs handler with SA_SIGINFO; without force a signal that is ignored stays ignored.
void set_signal_handle(int sig, Signal_Handler handler, bool force);
// Installs a plain handler that gets the signal number only.
void set_term_signal_handle(int sig, void (*handler)(int));
// Restores the action saved for the signal.
void reset_signal_handle(int sig);
// Change the calling thread's mask for one signal.
void block_signal(int sig);
void unblock_signal(int sig);
// The saved state of a signal 0..127; any other number prints an error and gives entry 0.
Sign_Data& get_sign_data(int sig);

// The termination request: set once by SIGINT or SIGTERM, never cleared.
bool is_terminating();
int termination_signal();
// Waits in the calling thread for one of the signals (list ended by 0) unless termination was
// already requested, then requests it.
void wait_for_signals(const int* signals);
void wait_for_termination();

// True for the signals of a faulting instruction (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGTRAP):
// the only ones the fatal handler raises again.
bool is_fault_signal(int sig);

// The handlers installed by install_signal_handlers.
void fatal_signal_handler(int sig, siginfo_t* info, void* context);
void abort_signal_handler(int sig, siginfo_t* info, void* context);
void notify_signal_handler(int sig, siginfo_t* info, void* context);
void quit_signal_handler(int sig, siginfo_t* info, void* context);
void trace_signal_handler(int sig, siginfo_t* info, void* context);
void ignore_signal_handler(int sig, siginfo_t* info, void* context);
void term_signal_handler(int sig);

// Parts of a crash report, combined by each handler.
enum Crash_Report_Switch : unsigned {
    CR_BANNER = 0x01,  // banner with the signal information on standard error
    CR_TRACE = 0x02,  // stack trace on standard error and the report file (or datagrams)
    CR_LOG_DUMP = 0x04,  // log line and stack dump
    CR_RESTORE = 0x08,  // put the signal's previous action back
    CR_RAISE = 0x10,  // raise the signal again under that action
};

// Writes a crash report; async-signal-safe (plain descriptor writes, no allocation, no locks).
// Reports of several threads are serialised; a signal that arrives on a thread while it writes a
// report skips the report (and, for a fatal one, ends under the previous action).
void crash_report(int sig, siginfo_t* info, void* context, unsigned switches);

// Folder the report files go to: the log folder itself, or a private folder in it when the log
// folder is writable by others. Empty until install_signal_handlers.
const char* crash_report_folder();
// Software version printed in the report header.
void crash_report_set_version(const char* version);
// Sending reports as datagrams to the registrar: off by default.
void crash_report_set_datagrams(bool on);
// Address (dotted IPv4) and port of the active registrar while registered; null when not.
void crash_report_set_registrar(const char* address, int port = 7011);

// Set when a report was written; cleared by whoever waits for the next one.
bool report_written();
void set_report_written(bool value);

// The program's name in report file names and messages: "KX7".
const char* current_app_name();

// Appends the hexadecimal addresses of the file (ascending function starts, the last being the
// end of the code); true when at least one was read.
bool load_addr_file(const char* path);
// Size of the function that holds the address and the address's offset in it; -1 when the address
// is below the first entry or at or beyond the last.
int find_function(std::uintptr_t address, std::uintptr_t* size, std::uintptr_t* offset);
