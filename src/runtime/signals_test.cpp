// Tests of the signal handlers and crash reports: each case runs in a forked child and the parent
// reads what it left behind.
#include "runtime/signals.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime_test_library.h"

namespace {

// Runs the crash handlers in forked children and judges them from the parent by wait status,
// captured standard error and the report file left on disk. Most cases go through run_child: the
// child calls install_in, raises signals and ends by _exit or by the signal, and the parent then
// finds the report from folder, signal number and child pid and parses it with records. A check
// that fails inside a child would not reach the parent's test framework, so children answer with
// exit codes. The range and address table cases call the functions directly in the test process.
struct Child_Result {
    pid_t pid;
    int status;
    std::string err;  // the child's standard error
};

// A file that cannot be opened gives an empty string, so a missing report shows up as a report
// without records. Reading to the end of the stream also works for /proc files, which announce no
// size.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs fn in a child whose standard error goes to a file and whose fatal signals start from their
// default actions; the child exits 0 when fn returns.
template <class Fn> Child_Result run_child(Fn fn)
{
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array.
    char err_path[] = "/tmp/kx7-signals-err-XXXXXX";
    const int err_fd = ::mkstemp(err_path);
    EXPECT_GE(err_fd, 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err_fd, STDERR_FILENO);
        // Children that die from SIGSEGV or SIGQUIT would otherwise be able to leave core files
        // behind.
        const struct rlimit no_core {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &no_core);
        // Ignored signals survive a fork. Without this reset the installation could save the test
        // runner's actions as the previous ones, and a child meant to die could live on.
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT})
            ::signal(sig, SIG_DFL);
        // After fn the child leaves by _exit, which skips the exit handlers and stdio buffers
        // copied from the parent; a normal exit could print buffered test output twice.
        fn();
        ::_exit(0);
    }
    // A child that hangs is ended after sixty seconds (a loaded machine) and counts as killed.
    int status = 0;
    // 6000 rounds of 10 ms make the sixty seconds. The loop stops early once waitpid has reaped
    // the child and filled in status.
    for (int i = 0; i < 6000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        ::usleep(10000);
    // Zero means the child is still running. If the loop has already reaped it, this call finds no
    // such child and returns -1, so neither the kill nor the second wait runs.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(err_fd);
    // Read only after the child has ended, so the text is complete, and by path, so reading starts
    // at the beginning whatever offset the shared descriptor has reached.
    Child_Result result {pid, status, read_file(err_path)};
    ::unlink(err_path);
    return result;
}

std::string make_folder(mode_t mode)
{
    char path[] = "/tmp/kx7-reports-XXXXXX";
    // mkdtemp creates the folder with mode 0700; the chmod that follows sets the wanted mode
    // exactly, since the umask does not apply to it.
    EXPECT_NE(nullptr, ::mkdtemp(path));
    ::chmod(path, mode);
    return path;
}

std::string report_path(const std::string& folder, int sig, pid_t pid)
{
    // For SIGSEGV and pid 4321 in /tmp/x this gives "/tmp/x/stack_trace.11.4321.KX7".
    return folder + "/stack_trace." + std::to_string(sig) + "." + std::to_string(pid) + ".KX7";
}

// The frame records after the two header lines: "[0x%08lx]\n" and a zero byte each.
std::vector<unsigned long> records(const std::string& report, std::string* header)
{
    std::size_t pos = report.find('\n');
    // The second search finds the end of the second header line. The test for npos keeps pos + 1
    // from wrapping round to 0.
    pos = pos == std::string::npos ? pos : report.find('\n', pos + 1);
    std::vector<unsigned long> pcs;
    if (pos == std::string::npos)
        return pcs;
    // pos is the second newline, so the header handed back includes it. Callers that need only the
    // frames pass null.
    if (header)
        *header = report.substr(0, pos + 1);
    for (++pos; pos < report.size();) {
        // The zero byte ends a record; a last piece without one is left out of the result.
        const std::size_t end = report.find('\0', pos);
        if (end == std::string::npos)
            break;
        const std::string record = report.substr(pos, end - pos);
        EXPECT_EQ('[', record.front()) << record;
        EXPECT_EQ("]\n", record.substr(record.size() - 2)) << record;
        // Skips the bracket: "[0x00401136]" is read from "0x00401136]", base 16 accepts the
        // prefix, and the conversion stops at the closing bracket.
        pcs.push_back(std::strtoul(record.c_str() + 1, nullptr, 16));
        pos = end + 1;
    }
    return pcs;
}

// A child's view of its own crash set-up: reports into folder, with a known version.
void install_in(const std::string& folder)
{
    ::setenv("TALON_LOG_PATH", folder.c_str(), 1);
    // The installation reads TALON_LOG_PATH, so the variable has to be set before this call.
    install_signal_handlers();
    crash_report_set_version("7.1.2");
}

// An address in the unmapped first page, hidden from the optimiser.
volatile std::uintptr_t bad_address = 0x10;

// Kept out of line so that the faulting store has an address range of its own, which the report's
// first frame is compared with. The volatile store cannot be dropped.
__attribute__((noinline)) void fault_here() { *reinterpret_cast<volatile int*>(bad_address) = 1; }

class Signals : public Runtime_Test {
protected:
    void TearDown() override
    {
        // Cases that make no folder leave folder_ empty, and there is nothing to remove.
        if (!folder_.empty())
            std::system(("rm -rf " + folder_).c_str());
        Runtime_Test::TearDown();
    }
    // Set before the fork, so child and parent both know the name.
    std::string folder_;
};

}  // namespace

TEST_F(Signals, SegvSentByKillLeavesReportAndEndsTheProcess)
{
    folder_ = make_folder(0700);
    // The lambda captures by reference, but after the fork it works on the child's copy of memory:
    // it can read folder_, yet nothing it changes comes back to the parent.
    const Child_Result child = run_child([&] {
        install_in(folder_);
        ::kill(::getpid(), SIGSEGV);
        ::_exit(77);  // not reached: the signal ends the process
    });
    // Death by the signal shows that the handler raised it again under the restored default
    // action; a handler that simply returned would lead to exit code 77.
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
    EXPECT_EQ(SIGSEGV, WTERMSIG(child.status));

    std::string header;
    const auto pcs = records(read_file(report_path(folder_, SIGSEGV, child.pid)), &header);
    const std::string first = "--------------- KX7." + std::to_string(child.pid) + " time: ";
    EXPECT_EQ(0u, header.find(first)) << header;
    EXPECT_NE(std::string::npos, header.find(" ---------------\nKorvan QelWren - 7.1.2\n")) << header;
    EXPECT_GE(pcs.size(), 1u);

    // The description stands in quotes in the banner and in angle brackets in the log line, so the
    // two searches check different parts of the report.
    const std::string banner = "Signal (11) 'Segmentation fault' received in process " + std::to_string(child.pid);
    EXPECT_NE(std::string::npos, child.err.find(banner)) << child.err;
    EXPECT_NE(std::string::npos, child.err.find("Siginfo:\n  signal = 11\n")) << child.err;
    EXPECT_NE(std::string::npos, child.err.find("Stack trace:\n")) << child.err;
    EXPECT_NE(std::string::npos, child.err.find(std::string(80, '-') + "\n")) << child.err;
    EXPECT_NE(std::string::npos, child.err.find("Signal (11) <Segmentation fault> received, pid:")) << child.err;
    EXPECT_NE(std::string::npos, child.err.find("========= stackdump start ========")) << child.err;
}

TEST_F(Signals, RealFaultReportStartsWithTheFaultingInstruction)
{
    folder_ = make_folder(0700);
    const Child_Result child = run_child([&] {
        install_in(folder_);
        fault_here();
        ::_exit(77);
    });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
    EXPECT_EQ(SIGSEGV, WTERMSIG(child.status));
    const auto pcs = records(read_file(report_path(folder_, SIGSEGV, child.pid)), nullptr);
    // Has to stop the case on failure, because pcs[0] is used below.
    ASSERT_GE(pcs.size(), 2u) << child.err;
    const auto start = reinterpret_cast<unsigned long>(&fault_here);
    EXPECT_GE(pcs[0], start);
    // 256 bytes is a generous bound for this tiny function: the first frame must lie from start to
    // start + 255.
    EXPECT_LT(pcs[0], start + 256);
    // The fault address is the value of bad_address, 0x10, padded to eight digits.
    EXPECT_NE(std::string::npos, child.err.find("  addr   = 0x00000010\n")) << child.err;
}

TEST_F(Signals, Usr1WritesTraceAndReportAndTheProcessGoesOn)
{
    folder_ = make_folder(0700);
    const Child_Result child = run_child([&] {
        install_in(folder_);
        ::raise(SIGUSR1);
        ::raise(SIGUSR1);  // replaces the first report
        ::_exit(report_written() ? 5 : 6);
    });
    // Exit code 5 says two things: the process outlived both signals, and the report flag was set.
    ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
    EXPECT_EQ(5, WEXITSTATUS(child.status));
    EXPECT_EQ(std::string::npos, child.err.find("*****")) << child.err;
    EXPECT_NE(std::string::npos, child.err.find("Stack trace:\n")) << child.err;
    EXPECT_EQ(std::string::npos, child.err.find("stackdump")) << child.err;
    EXPECT_GE(records(read_file(report_path(folder_, SIGUSR1, child.pid)), nullptr).size(), 1u);
}

TEST_F(Signals, QuitPrintsBannerThenEndsUnderThePreviousAction)
{
    const Child_Result child = run_child([&] {
        // The cases that use this path look only at standard error, exit codes or signal actions,
        // never at a report file.
        install_in("/nonexistent-kx7-folder");
        ::raise(SIGQUIT);
        ::_exit(77);
    });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
    EXPECT_EQ(SIGQUIT, WTERMSIG(child.status));
    EXPECT_NE(std::string::npos, child.err.find("Signal (3) 'Quit' received in process")) << child.err;
    EXPECT_EQ(std::string::npos, child.err.find("Stack trace:")) << child.err;
}

TEST_F(Signals, InterruptRequestsQuitOnce)
{
    const Child_Result child = run_child([&] {
        install_in("/nonexistent-kx7-folder");
        if (is_terminating())
            ::_exit(1);
        ::raise(SIGINT);
        ::raise(SIGINT);
        ::raise(SIGTERM);
        wait_for_termination();  // returns at once: termination was already requested
        ::_exit(is_terminating() ? 10 + termination_signal() : 2);
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
    // The first signal is the one kept: 10 + 2 = 12. Had the later SIGTERM replaced it, the code
    // would be 25; 2 would mean that no request was recorded.
    EXPECT_EQ(10 + SIGINT, WEXITSTATUS(child.status));
    // Compares everything from the message to the end of the output, so a second message from the
    // repeated SIGINT or from SIGTERM would fail the case.
    EXPECT_EQ("App KX7 got termination signal 2 ...\nexiting...\n", child.err.substr(child.err.find("App KX7")))
        << child.err;
}

TEST_F(Signals, IgnoredPipeStaysIgnoredAndSegvIsForced)
{
    const Child_Result child = run_child([&] {
        ::signal(SIGPIPE, SIG_IGN);
        ::signal(SIGSEGV, SIG_IGN);
        // Both signals are ignored before this call, so the installation finds them that way:
        // SIGPIPE without force, SIGSEGV with it.
        install_in("/nonexistent-kx7-folder");
        struct sigaction pipe_action { };
        struct sigaction segv_action { };
        ::sigaction(SIGPIPE, nullptr, &pipe_action);
        ::sigaction(SIGSEGV, nullptr, &segv_action);
        // Left alone means two things: the action is still SIG_IGN, and nothing was saved that a
        // restore could put back.
        const bool pipe_ignored = pipe_action.sa_handler == SIG_IGN && !get_sign_data(SIGPIPE).saved;
        // Checked before the restore; afterwards the same signal must be back at SIG_IGN, the
        // action it had before the installation.
        const bool segv_handled = segv_action.sa_sigaction == fatal_signal_handler && get_sign_data(SIGSEGV).saved;
        restore_signal_handlers();
        ::sigaction(SIGSEGV, nullptr, &segv_action);
        const bool told = output().find("Signal (13) installation ignored\n") != std::string::npos;
        ::_exit(pipe_ignored && segv_handled && segv_action.sa_handler == SIG_IGN && told ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
    EXPECT_EQ(0, WEXITSTATUS(child.status)) << child.err;
}

TEST_F(Signals, SharedFolderGetsAPrivateFolderAndPlantedLinksAreNotFollowed)
{
    // Writable by everyone with the sticky bit, like /tmp, which is the condition for a private
    // report folder.
    folder_ = make_folder(01777);
    const std::string victim = folder_ + "/victim";
    {
        std::ofstream(victim) << "keep";
    }
    const Child_Result child = run_child([&] {
        install_in(folder_);
        const std::string folder = crash_report_folder();
        // A link where the report goes: it is replaced, never written through.
        const std::string path = report_path(folder, SIGUSR1, ::getpid());
        // Exit code 3 keeps the case from passing when the link could not be made and nothing was
        // tested.
        if (::symlink(victim.c_str(), path.c_str()) != 0)
            ::_exit(3);
        ::raise(SIGUSR1);
        ::_exit(0);
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
    ASSERT_EQ(0, WEXITSTATUS(child.status)) << child.err;
    // The parent builds the name itself, for example "KX7-reports.1000" for effective user 1000,
    // instead of relying on the child's answer.
    const std::string folder = folder_ + "/KX7-reports." + std::to_string(::geteuid());
    struct stat st { };
    ASSERT_EQ(0, ::lstat(folder.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // lstat does not follow links, so a regular file here proves that the link itself was
    // replaced.
    ASSERT_EQ(0, ::lstat(report_path(folder, SIGUSR1, child.pid).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("keep", read_file(victim));
}

TEST_F(Signals, DatagramsGoToTheRegistrarWhenSwitchedOn)
{
    folder_ = make_folder(0700);
    const int listener = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one, and getsockname then reads it back
    // for the child.
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    const Child_Result child = run_child([&] {
        install_in(folder_);
        // The registrar is known before the first signal, so only the switch holds that report
        // back. Had it been sent, its header would turn up among the later datagrams and fail the
        // check for '['.
        crash_report_set_registrar("127.0.0.1", port);
        ::raise(SIGUSR1);  // datagrams still off
        crash_report_set_datagrams(true);
        ::raise(SIGUSR1);
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.err;

    std::vector<std::string> datagrams;
    pollfd fd {listener, POLLIN, 0};
    // The child has already ended, so its datagrams are waiting; 200 ms without another one ends
    // the loop.
    while (::poll(&fd, 1, 200) > 0) {
        char buffer[1024];
        const ssize_t n = ::recv(listener, buffer, sizeof buffer, 0);
        datagrams.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    ::close(listener);
    ASSERT_GE(datagrams.size(), 2u);
    EXPECT_EQ(600u, datagrams[0].size());
    // The header datagram has a fixed size of 600 bytes; going through c_str cuts the text at its
    // first zero byte.
    const std::string header = datagrams[0].c_str();
    EXPECT_EQ(0u, header.find("--------------- KX7." + std::to_string(child.pid) + " time: "));
    EXPECT_NE(std::string::npos, header.find("Korvan QelWren - 7.1.2\n"));
    for (std::size_t i = 1; i < datagrams.size(); ++i) {
        EXPECT_EQ('[', datagrams[i].front());
        // The zero byte is added as a character, because a string built from a literal alone would
        // stop before it.
        EXPECT_EQ(std::string("]\n") + '\0', datagrams[i].substr(datagrams[i].size() - 3));
    }
    // With datagrams the file holds the header alone.
    std::string file_header;
    EXPECT_TRUE(records(read_file(report_path(folder_, SIGUSR1, child.pid)), &file_header).empty());
    EXPECT_EQ(header, file_header);
}

// The report's first write blocks on a full standard-error pipe; a helper thread sees the main
// thread inside that write and sends it an alarm, so the alarm surely arrives during the report
// however loaded the machine is. The parent empties the pipe only after the alarm went out.
TEST_F(Signals, SignalDuringAReportOnTheSameThreadDoesNotWaitForItself)
{
    folder_ = make_folder(0700);
    // err_pipe is the child's standard error; sent_pipe carries one byte once the alarm has gone
    // out.
    int err_pipe[2], sent_pipe[2];
    ASSERT_EQ(::pipe(err_pipe), 0);
    ASSERT_EQ(::pipe(sent_pipe), 0);
    // Forks directly instead of using run_child, because the parent has to decide when standard
    // error is emptied.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(err_pipe[0]);
        ::close(sent_pipe[0]);
        ::dup2(err_pipe[1], STDERR_FILENO);
        install_in(folder_);
        // Fill the pipe so that the report's first write waits.
        const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
        ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, '.');
        // In non-blocking mode the write fails once the pipe is full, which ends the loop. The old
        // flags are then put back so that the report's write blocks instead of failing.
        while (::write(STDERR_FILENO, block.data(), block.size()) > 0) { }
        ::fcntl(STDERR_FILENO, F_SETFL, flags);
        const pthread_t main_thread = ::pthread_self();
        // The main thread's id equals the process id, so this names the main thread's entry and
        // not the helper's.
        const std::string syscall_file = "/proc/self/task/" + std::to_string(::getpid()) + "/syscall";
        std::thread helper([&] {
            // Waits (bounded) until the main thread is in write(2, ...).
            for (int i = 0; i < 20000; ++i) {
                // The file starts with the system call number and its arguments. On x86-64 write
                // is number 1, so this prefix means a write to descriptor 2; rfind from position 0
                // tests only the start of the text.
                if (read_file(syscall_file).rfind("1 0x2 ", 0) == 0) {
                    ::pthread_kill(main_thread, SIGALRM);
                    (void)!::write(sent_pipe[1], "s", 1);
                    return;
                }
                ::usleep(500);
            }
            ::_exit(9);
        });
        ::raise(SIGUSR1);
        helper.join();
        ::_exit(report_written() ? 0 : 4);
    }
    ::close(err_pipe[1]);
    ::close(sent_pipe[1]);
    char byte = 0;
    pollfd p {sent_pipe[0], POLLIN, 0};
    // An EXPECT, not an ASSERT: on failure the pipe must still be emptied and the child reaped.
    EXPECT_EQ(::poll(&p, 1, 60000), 1) << "the helper never saw the report waiting";
    std::string err;
    char buffer[4096];
    // Ends at end of file, which comes only when no write end is left: the parent has closed its
    // own, and the child's goes when it exits.
    for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(::read(sent_pipe[0], &byte, 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(err_pipe[0]);
    ::close(sent_pipe[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, err.find("Signal (14) 'Alarm clock' received during a crash report\n"));
    // The interrupted report still runs to its end and leaves its frames in the file.
    EXPECT_GE(records(read_file(report_path(folder_, SIGUSR1, pid)), nullptr).size(), 1u);
}

// The CPU-time, file-size and power signals are reported and the process carries on (their
// previous action is put back); a fault signal sent by kill ends it.
TEST_F(Signals, ReportAndCarryOnSignalsDoNotEndTheProcess)
{
    for (int sig : {SIGXCPU, SIGXFSZ, SIGPWR}) {
        folder_ = make_folder(0700);
        const Child_Result child = run_child([&] {
            install_in(folder_);
            ::raise(sig);
            ::_exit(report_written() ? 0 : 4);
        });
        ASSERT_TRUE(WIFEXITED(child.status)) << sig << ": status " << child.status << child.err;
        EXPECT_EQ(0, WEXITSTATUS(child.status)) << sig;
        EXPECT_NE(std::string::npos, child.err.find("Signal (" + std::to_string(sig) + ") <")) << child.err;
        EXPECT_GE(records(read_file(report_path(folder_, sig, child.pid)), nullptr).size(), 1u) << sig;
        std::system(("rm -rf " + folder_).c_str());
    }
    // The loop has removed its folders; clearing the name leaves TearDown nothing to do. When an
    // ASSERT returns early the name is still set, and TearDown removes that folder.
    folder_.clear();
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGTRAP})
        EXPECT_TRUE(is_fault_signal(sig)) << sig;
    for (int sig : {SIGXCPU, SIGXFSZ, SIGPWR, SIGABRT, SIGUSR1})
        EXPECT_FALSE(is_fault_signal(sig)) << sig;
}

TEST_F(Signals, ReportToAStandardErrorWithoutReaderEnds)
{
    folder_ = make_folder(0700);
    const Child_Result child = run_child([&] {
        int fds[2];
        if (::pipe(fds) != 0)
            ::_exit(3);
        ::close(fds[0]);
        ::dup2(fds[1], STDERR_FILENO);
        // Standard error already has no reader here, so each write to it fails with EPIPE and
        // raises SIGPIPE.
        install_in(folder_);
        ::raise(SIGUSR1);
        ::raise(SIGPIPE);
        ::_exit(report_written() ? 0 : 4);
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << "status " << child.status;
    EXPECT_EQ(0, WEXITSTATUS(child.status));
    // The report file must be written even though standard error takes nothing.
    EXPECT_GE(records(read_file(report_path(folder_, SIGUSR1, child.pid)), nullptr).size(), 1u);
}

TEST_F(Signals, SignalNumberOutOfRangeGivesTheFirstEntry)
{
    EXPECT_EQ(&get_sign_data(0), &get_sign_data(200));
    EXPECT_NE(std::string::npos, output().find("Error: get_sign_data (200). 200 >= 128"));
}

TEST(AddressTable, FindsTheFunctionOfAnAddress)
{
    char path[] = "/tmp/kx7-addr-XXXXXX";
    const int fd = ::mkstemp(path);
    // Addresses count with "0x", "0X" or no prefix. Reading stops at "zz", so 0x3000 is not taken
    // and three entries remain: 0x1000, 0x1100 and 0x2000.
    const char text[] = "0x1000 0X1100\n2000 zz 0x3000\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), ::write(fd, text, sizeof text - 1));
    ::close(fd);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(load_addr_file(path));
    EXPECT_EQ("Address file loaded successfuly. Size: 3; Capasity: 13000\n", testing::internal::GetCapturedStderr());
    ::unlink(path);

    struct Case {
        std::uintptr_t address;
        int result;
        std::uintptr_t size;
        std::uintptr_t offset;
    };
    // The entries make two functions, 0x1000 to 0x10FF and 0x1100 to 0x1FFF; 0x2000 only marks the
    // end. So 0x1FFF has size 0x2000 - 0x1100 = 0xF00 and offset 0xEFF, while 0x2000 itself is
    // outside.
    const Case cases[] = {
        {0x0FFF, -1, 0, 0},
        {0x1000, 0, 0x100, 0},
        {0x10FF, 0, 0x100, 0xFF},
        {0x1100, 0, 0xF00, 0},
        {0x1FFF, 0, 0xF00, 0xEFF},
        {0x2000, -1, 0, 0},
        {0x5000, -1, 0, 0},
    };
    for (const Case& c : cases) {
        std::uintptr_t size = 0;
        std::uintptr_t offset = 0;
        EXPECT_EQ(c.result, find_function(c.address, &size, &offset)) << std::hex << c.address;
        // Size and offset are compared only for addresses that were found.
        if (c.result == 0) {
            EXPECT_EQ(c.size, size) << std::hex << c.address;
            EXPECT_EQ(c.offset, offset) << std::hex << c.address;
        }
    }
}

TEST(AddressTable, MissingAndEmptyFilesLoadNothing)
{
    char path[] = "/tmp/kx7-addr-XXXXXX";
    ::close(::mkstemp(path));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_addr_file(path));
    EXPECT_FALSE(load_addr_file("/nonexistent-kx7-folder/addr"));
    // /proc/self/mem is a file, so opening a path below it fails with ENOTDIR instead of ENOENT,
    // which leads to the general message.
    EXPECT_FALSE(load_addr_file("/proc/self/mem/addr"));  // not a folder: unreadable, not missing
    EXPECT_EQ("Empty addr file\nAddr file /nonexistent-kx7-folder/addr not found, crash reports show plain "
              "addresses\nCannot load addr file\n",
        testing::internal::GetCapturedStderr());
    ::unlink(path);
}
