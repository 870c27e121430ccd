// Tests of what the program does around the phone's run: the data folder's line, where crash reports go,
// standard error into the bounded log file, and the status and line the program ends with.
#include "app/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "runtime/qel_log_device.h"
#include "runtime/runtime_test_library.h"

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

// The status ./run acts on: 75 starts the program again, 73 names an unusable data folder, 1 an error; a
// quit ends with the run's own status.
TEST(ProgramRun, TheStatusAndLastLineOfEachEnd)
{
    Test_Folder folder("kx7_run");
    const std::string usable = folder.path(), gone = folder.path() + "/gone";
    const std::string gone_line = "kx7: the data folder " + gone + " cannot be read (No such file or directory)\n";
    const struct {
        const char* name;
        int run_status;
        bool restart;
        const char* ended_by;
        std::string folder;
        int status;
        std::string line;
    } rows[] = {
        {"a quit", 0, false, "", usable, 0, ""},
        {"a refused start", 1, false, "", usable, 1, ""},
        {"a quit on a folder gone meanwhile", 0, false, "", gone, 0, ""},
        {"a restart", 0, true, "", usable, 75, ""},
        {"a restart after an exception", 0, true, "socket failed", gone, 75, ""},
        {"an exception", 0, false, "socket failed \n\n", usable, 1,
            "kx7: ended by an error: socket failed (kx7_3.log has the details)\n"},
        {"an exception on a folder that cannot be used", 0, false, "write failed", gone, 73, gone_line},
    };
    for (const auto& row : rows) {
        const ProgramEnd end = program_end(row.run_status, row.restart, row.ended_by, row.folder, "kx7_3.log");
        EXPECT_EQ(end.status, row.status) << row.name;
        EXPECT_EQ(end.line, row.line) << row.name;
    }
}

}  // namespace
