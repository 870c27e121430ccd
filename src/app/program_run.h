// What the program does around the phone's run: the data folder's check, standard error into the log
// file, the status and last line of the terminal when it ends, and the whole sequence from the command line
// to the exit status.
#pragma once

#include <functional>
#include <string>

// The size the log file is kept under while the phone runs; the lines before move to "<name>.1".
constexpr long kLogFileLimit = 4000000;
// The status that asks ./run to start the program again.
constexpr int kRestartStatus = 75;

// The line for the terminal when the data folder cannot be used ("kx7: the data folder <folder> <cause>\n");
// empty when it can.
std::string data_folder_refusal(const std::string& folder);

// Crash reports and the debug terminal's keyboard log are kept in the data folder, unless the environment's
// TALON_LOG_PATH names another folder.
void keep_reports_in(const std::string& folder);

// Standard error into the log file <folder>/<name>, announced in it, unless keep_terminal ("-noredir")
// leaves it as it is; the file is then kept under kLogFileLimit bytes. A file that cannot be opened is said
// on standard error as it was (the terminal), and standard error then goes nowhere, so that no log line
// covers the phone's screen. The log's descriptor, or -1 without a log.
int redirect_standard_error(const std::string& folder, const std::string& name, bool keep_terminal);

// How the program ends, once the phone is down.
struct ProgramEnd {
    int status;
    std::string line;  // for the terminal; empty when nothing is to be said
};
// From the run's own status, whether a restart was asked for, and what ended the run when an exception did
// (empty when none): a restart ends with kRestartStatus; an exception with 1 and a line naming it and the
// log, or, when the data folder is the cause (it may have filled up since the start), with
// kDataFolderUnusableStatus and the folder's line; else the run's own status. When the stop's last save
// left stores unsaved (their names in unsaved, empty when all were saved), a line naming them follows, and a
// quit that would end with 0 ends with kStopUnsavedStatus instead.
ProgramEnd program_end(int run_status, bool restart, std::string ended_by, const std::string& folder,
    const std::string& log_name, const std::string& unsaved);

// The parts of the program that lie above the application library: the program gives its own, a test
// stand-ins.
struct ProgramPieces {
    // Gives the subsystems above the application object their roles (web server, unit-test link, terminals,
    // screens, settings, diagnostics); called once the phone object exists, before the run.
    std::function<void()> install_upper_ports;
    // Takes back what those roles keep beyond the run's own reset; called after the run, however it ended.
    std::function<void()> remove_upper_ports;
    // The phone's run (phone_main): its status; it may end by an exception.
    std::function<int(int argc, char** argv)> run;
};

// The program from its command line to its exit status: the command line's own answers (usage, a bad
// argument), the data folder's check, standard error into the log file "kx7<instance suffix>.log" unless
// "-noredir" keeps the terminal, the object manager, the simulated board, the banner and the crash
// handlers around the pieces' run, and the end program_end gives, its line told on the terminal.
int program_main(int argc, char** argv, const ProgramPieces& pieces);
