// Tests of what the program does around the phone's run: the data folder's line, where crash reports go,
// standard error into the bounded log file, the status and line the program ends with, and the whole
// sequence from the command line to the exit status.
#include "app/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_options.h"
#include "app/run_function.h"
#include "hxl/hxl_debug_manager.h"
#include "runtime/kx_exception.h"
#include "runtime/qel_log_device.h"
#include "runtime/runtime_test_library.h"
#include "sim/sim_board.h"
#include "sim/sim_link_control.h"

namespace {

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

off_t size_of(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Standard error pointed at a file of the test's ("the terminal") while it lives, then given back, with the
// log file's bound cleared.
class Terminal {
public:
    explicit Terminal(const std::string& path)
        : path_(path)
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~Terminal()
    {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        KX::Qel_Log_Device::bound_file("", 0);
    }
    std::string text() const
    {
        std::fflush(stderr);
        return file_text(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

// The environment's value of a name, put back as it was at the end of the test.
class SavedVariable {
public:
    explicit SavedVariable(const char* name)
        : name_(name)
    {
        if (const char* value = std::getenv(name))
            value_ = value;
    }
    ~SavedVariable()
    {
        if (value_)
            ::setenv(name_, value_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

TEST(ProgramRun, TheDataFolderIsNamedWhenItCannotBeUsedAndKeepsTheReportsUnlessTheyAreSentElsewhere)
{
    Test_Folder folder("kx7_run");
    EXPECT_EQ(data_folder_refusal(folder.path()), "");
    const std::string missing = folder.path() + "/none";
    EXPECT_EQ(data_folder_refusal(missing),
        "kx7: the data folder " + missing + " cannot be read (No such file or directory)\n");

    SavedVariable saved("TALON_LOG_PATH");
    ::unsetenv("TALON_LOG_PATH");
    keep_reports_in(folder.path());
    ASSERT_NE(std::getenv("TALON_LOG_PATH"), nullptr);
    EXPECT_EQ(std::string(std::getenv("TALON_LOG_PATH")), folder.path());
    ::setenv("TALON_LOG_PATH", "/var/tmp/reports", 1);
    keep_reports_in(folder.path());
    EXPECT_EQ(std::string(std::getenv("TALON_LOG_PATH")), "/var/tmp/reports");
}

// Standard error goes to the private log file, which says so first, unless the terminal is to be kept
// ("-noredir"); once the file holds 4 MB (4,000,000 bytes), its lines move to "<name>.1" and a new file
// begins.
TEST(ProgramRun, StandardErrorGoesToTheLogFileKeptUnderFourMegabytes)
{
    Test_Folder folder("kx7_run");
    const std::string log = folder.path() + "/kx7_2.log";
    Terminal terminal(folder.path() + "/terminal");
    EXPECT_EQ(redirect_standard_error(folder.path(), "kx7_2.log", true), -1);
    std::fprintf(stderr, "kept\n");
    EXPECT_EQ(terminal.text(), "kept\n");
    EXPECT_EQ(size_of(log), -1);

    const int fd = redirect_standard_error(folder.path(), "kx7_2.log", false);
    ASSERT_GE(fd, 0);
    std::fprintf(stderr, "a line of the log\n");
    std::fflush(stderr);
    EXPECT_EQ(file_text(log), "stderr redirected to file kx7_2.log\na line of the log\n");
    struct stat st { };
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(terminal.text(), "kept\n");

    const std::string fill(3999999 - size_of(log), 'x');
    ASSERT_EQ(::write(STDERR_FILENO, fill.data(), fill.size()), ssize_t(fill.size()));
    ASSERT_EQ(size_of(log), 3999999);
    EXPECT_FALSE(KX::Qel_Log_Device::rotate_if_full());
    ASSERT_EQ(::write(STDERR_FILENO, "y", 1), 1);
    EXPECT_TRUE(KX::Qel_Log_Device::rotate_if_full());
    EXPECT_EQ(size_of(log + ".1"), 4000000);
    std::fprintf(stderr, "after\n");
    std::fflush(stderr);
    EXPECT_EQ(file_text(log), "after\n");
    ::close(fd);
}

// A log file that cannot be opened is said on the terminal, naming it and the cause; the lines meant for it
// then go nowhere, not over the phone's screen.
TEST(ProgramRun, ALogFileThatCannotBeOpenedIsSaidAndNothingElseReachesTheTerminal)
{
    Test_Folder folder("kx7_run");
    ASSERT_EQ(::mkdir((folder.path() + "/kx7.log").c_str(), 0700), 0);
    Terminal terminal(folder.path() + "/terminal");
    EXPECT_EQ(redirect_standard_error(folder.path(), "kx7.log", false), -1);
    std::fprintf(stderr, "a line of the log\n");
    EXPECT_EQ(terminal.text(),
        "kx7: the log file " + folder.path() +
            "/kx7.log cannot be opened (Is a directory): the phone runs without a "
            "log\n");
}

// The status ./run acts on: 75 starts the program again, 73 names an unusable data folder, 1 an error, 74 a
// quit whose last save failed; a quit ends with the run's own status. Stores the stop could not save are
// named after whatever else the end says.
TEST(ProgramRun, TheStatusAndLastLineOfEachEnd)
{
    Test_Folder folder("kx7_run");
    const std::string usable = folder.path(), gone = folder.path() + "/gone";
    const std::string gone_line = "kx7: the data folder " + gone + " cannot be read (No such file or directory)\n";
    const std::string lost = "kx7: the call lists could not be saved at the stop: the changes since the last save "
                             "are lost (kx7_3.log has the details)\n";
    const std::string error_line = "kx7: ended by an error: socket failed (kx7_3.log has the details)\n";
    const struct {
        const char* name;
        int run_status;
        bool restart;
        const char* ended_by;
        std::string folder;
        const char* unsaved;
        int status;
        std::string line;
        std::string log = "kx7_3.log";  // "" without a log file
    } rows[] = {
        {"a quit", 0, false, "", usable, "", 0, ""},
        {"a refused start", 1, false, "", usable, "", 1, ""},
        {"a quit on a folder gone meanwhile", 0, false, "", gone, "", 0, ""},
        {"a restart", 0, true, "", usable, "", 75, ""},
        {"a restart after an exception", 0, true, "socket failed", gone, "", 75, ""},
        {"an exception", 0, false, "socket failed \n\n", usable, "", 1, error_line},
        {"an exception on a folder that cannot be used", 0, false, "write failed", gone, "", 73, gone_line},
        {"a quit whose last save failed", 0, false, "", usable, "the call lists", 74, lost},
        {"a refused start whose last save failed", 1, false, "", usable, "the call lists", 1, lost},
        {"a restart whose last save failed", 0, true, "", usable, "the call lists", 75, lost},
        {"an exception whose last save failed", 0, false, "socket failed", usable, "the call lists", 1,
            error_line + lost},
        {"an unusable folder whose last save failed", 0, false, "write failed", gone, "the call lists", 73,
            gone_line + lost},
        {"an exception without a log file", 0, false, "socket failed", usable, "the call lists", 1,
            "kx7: ended by an error: socket failed\nkx7: the call lists could not be saved at the stop: the "
            "changes since the last save are lost\n",
            ""},
    };
    for (const auto& row : rows) {
        const ProgramEnd end = program_end(row.run_status, row.restart, row.ended_by, row.folder, row.log, row.unsaved);
        EXPECT_EQ(end.status, row.status) << row.name;
        EXPECT_EQ(end.line, row.line) << row.name;
    }
}

// What one start of the program left: its status, what reached the terminal, what its standard error wrote
// (into the log file, or to the terminal with "-noredir"), and the pieces it called, in order.
struct Start {
    int status = -1;
    std::string terminal;
    std::string log;  // the log file's text; "<none>" when no log file was written
    std::string calls;
};

// Starts the program with the words of its command line in the folder, which is its data folder while it
// runs, its terminal a file beside the folder; the pieces above the application library are stand-ins, the
// run one that writes "the phone runs" on standard error and then does what run says. Whatever the program
// changes of the process (the environment, the signal mask, the board's folder) is put back.
Start start_program(const std::string& folder, const std::string& log_name, std::vector<std::string> words,
    const std::function<int()>& run)
{
    Start start;
    SavedVariable reports("TALON_LOG_PATH"), terminfo("TERMINFO"), terminfo_dirs("TERMINFO_DIRS");
    ::unsetenv("TALON_LOG_PATH");
    ::unsetenv("TERMINFO");
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    char here[4096];
    if (!::getcwd(here, sizeof here) || ::chdir(folder.c_str()) != 0)
        return start;
    {
        Terminal terminal(folder + ".terminal");
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        ProgramPieces pieces;
        pieces.install_upper_ports = [&start] { start.calls += "install "; };
        pieces.remove_upper_ports = [&start] { start.calls += "remove"; };
        pieces.run = [&start, &run](int, char**) {
            start.calls += "run ";
            std::fprintf(stderr, "the phone runs\n");
            std::fflush(stderr);
            return run();
        };
        start.status = program_main(int(words.size()), argv.data(), pieces);
        start.terminal = terminal.text();
    }
    const std::string log = folder + "/" + log_name;
    start.log = size_of(log) < 0 ? "<none>" : file_text(log);
    EXPECT_EQ(::chdir(here), 0);
    save_arguments(0, nullptr);
    sim::stop_link_control();
    sim::set_board_root("board");
    reset_quit_state();
    HXL_Debug_Manager::set_device_factory(nullptr);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    start.terminal += ::getenv("TERMINFO") ? "<terminfo>" : "";
    return start;
}

// The program's exit status is the one ./run acts on: a quit's own status, 75 for a restart, 1 for an error
// named on the terminal, 73 for a data folder it cannot use and 2 for a bad command line, neither of which
// starts anything. Standard error goes into "kx7.log" ("kx7_<n>.log" for instance n), announced in it, unless
// "-noredir" keeps the terminal. The embedded run ("-e", "-embedded") uses the program's own terminal
// descriptions.
TEST(ProgramMain, EachStartEndsWithItsStatusAndItsStandardErrorWhereTheCommandLineSays)
{
    Test_Folder root("kx7_main");
    const std::function<int()> quits = [] { return 0; }, refused = [] { return 1; };
    const std::function<int()> fails = []() -> int { throw KX::KXException("socket failed"); };
    const std::function<int()> restarts = [] {
        reboot_app();
        return 0;
    };
    const std::string started = "install run remove";
    const std::string ran = "stderr redirected to file kx7.log\n";
    const std::string stop = "============ Stop =================";
    const struct {
        const char* name;
        std::vector<std::string> words;
        std::function<int()> run;
        int status;
        const char* log_name;
        std::string log;  // the log file's first line; "<none>" when none is written
        // What reaches the terminal: the whole of it while the log file takes standard error, else a part
        std::string terminal;
        std::string logged;  // a line that standard error (the log file, or else the terminal) holds
        std::string calls;
        mode_t mode = 0700;  // the data folder's
    } rows[] = {
        {"a quit", {"kx7"}, quits, 0, "kx7.log", ran, "", stop, started},
        {"a quit keeping the terminal", {"kx7", "-noredir"}, quits, 0, "kx7.log", "<none>", "the phone runs\n", stop,
            started},
        {"a refused start", {"kx7"}, refused, 1, "kx7.log", ran, "", stop, started},
        {"an error", {"kx7"}, fails, 1, "kx7.log", ran,
            "kx7: ended by an error: socket failed (kx7.log has the details)\n",
            "main, unhandled KXException : socket failed", started},
        {"an error keeping the terminal", {"kx7", "-noredir"}, fails, 1, "kx7.log", "<none>",
            "kx7: ended by an error: socket failed\n", "main, unhandled KXException : socket failed", started},
        {"a restart of instance 2", {"kx7", "2"}, restarts, 75, "kx7_2.log", "stderr redirected to file kx7_2.log\n",
            "", "***** REBOOTING *****", started},
        {"the usage", {"kx7", "-h"}, quits, 0, "kx7.log", "<none>", "Usage: kx7 ", "", ""},
        {"an unknown option", {"kx7", "-bogus"}, quits, 2, "kx7.log", "<none>", "kx7: unknown option -bogus\n", "", ""},
        {"an unusable data folder", {"kx7"}, quits, 73, "kx7.log", "<none>",
            "kx7: the data folder <folder> may be written by other users (mode 0707; 0700 expected)\n", "", "", 0707},
        {"the embedded run", {"kx7", "-e"}, quits, 0, "kx7.log", ran, "<terminfo>", stop, started},
        {"the embedded run by its long name", {"kx7", "-embedded"}, quits, 0, "kx7.log", ran, "<terminfo>", stop,
            started},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string folder = root.path() + "/" + std::to_string(n++);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
        std::string terminal = row.terminal;
        if (const size_t at = terminal.find("<folder>"); at != std::string::npos)
            terminal.replace(at, 8, folder);
        const Start start = start_program(folder, row.log_name, row.words, row.run);
        EXPECT_EQ(start.status, row.status) << row.name;
        EXPECT_EQ(start.calls, row.calls) << row.name;
        EXPECT_EQ(start.log.substr(0, row.log.size()), row.log) << row.name;
        const bool logged = row.log != "<none>";
        if (logged)
            EXPECT_EQ(start.terminal, terminal) << row.name;
        else
            EXPECT_NE(start.terminal.find(terminal), std::string::npos) << row.name << ": " << start.terminal;
        const std::string& standard_error = logged ? start.log : start.terminal;
        EXPECT_NE(standard_error.find(row.logged), std::string::npos) << row.name;
        if (row.calls == started) {
            EXPECT_NE(standard_error.find("the phone runs\n"), std::string::npos) << row.name;
        }
    }
}

}  // namespace
