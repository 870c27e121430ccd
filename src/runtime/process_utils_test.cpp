// Tests of the process utilities: shell children, signalling by pid and name, retried reads and writes,
// the flag texts and the lock-monitor watchdog.
#include "runtime/process_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/lock_monitor.h"

namespace {

std::atomic<int> signals_caught {0};
void count_signal(int) { signals_caught.fetch_add(1); }

// Installs count_signal for sig without SA_RESTART (so a blocking call fails with EINTR) and puts
// the previous action back at the end of the test.
class Caught_Signal {
public:
    explicit Caught_Signal(int sig)
        : sig_(sig)
    {
        struct sigaction action { };
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        sigaction(sig_, &action, &old_);
        signals_caught = 0;
    }
    ~Caught_Signal() { sigaction(sig_, &old_, nullptr); }

private:
    int sig_;
    struct sigaction old_ { };
};

// The system call thread tid is blocked in, from /proc (-1 while it runs).
long blocked_syscall(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    in >> nr;
    return nr;
}

// Interrupts thread (whose kernel id is tid) `times` times while it is blocked in system call nr,
// each time waiting for the handler to have run.
void interrupt_in(pthread_t thread, pid_t tid, long nr, int times)
{
    for (int i = 0; i < times; ++i) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (blocked_syscall(tid) != nr) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "thread never blocked in system call " << nr;
            std::this_thread::yield();
        }
        const int before = signals_caught.load();
        pthread_kill(thread, SIGUSR2);
        while (signals_caught.load() == before)
            std::this_thread::yield();
    }
}

std::string temp_folder()
{
    char name[] = "/tmp/kx7_proc_XXXXXX";
    return mkdtemp(name) ? name : "";
}

}  // namespace

TEST(ProcessUtils, ShellChildIsDetachedWithNullStreamsAndNoInheritedDescriptors)
{
    int pipe_fds[2];
    ASSERT_EQ(0, pipe(pipe_fds));  // without CLOEXEC: only the child's own closing keeps it out
    // The signal mask is read first and by the shell itself: while the shell waits for a child of its
    // own (a command substitution, grep) it may block signals for its own purposes.
    const std::string command =
        "while read -r key value; do if [ \"$key\" = SigBlk: ]; then case $value in *[!0]*) exit 13;; esac; fi; "
        "done < /proc/$$/status; "
        "test ! -e /proc/$$/fd/" +
        std::to_string(pipe_fds[1]) +
        " || exit 10; "
        "for n in 0 1 2; do test \"$(readlink /proc/$$/fd/$n)\" = /dev/null || exit 11; done; "
        "set -- $(cat /proc/$$/stat); test \"$6\" = $$ || exit 12; exit 0";
    const pid_t pid = runShellCommand(command.c_str());
    ASSERT_GT(pid, 0);
    const int status = waitForChild(pid);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGCHLD)) << "the caller's mask is restored";
}

TEST(ProcessUtils, ChildEndings)
{
    struct Row {
        const char* command;
        bool exited;
        int code;  // exit status, or the signal
    } rows[] = {
        {"exit 3", true, 3},
        {"exit 0", true, 0},
        {"kill -TERM $$", false, SIGTERM},
        {"/nonexistent/program", true, 127},
    };
    for (const Row& row : rows) {
        const pid_t pid = runShellCommand(row.command);
        ASSERT_GT(pid, 0) << row.command;
        const int status = waitForChild(pid);
        if (row.exited) {
            ASSERT_TRUE(WIFEXITED(status)) << row.command;
            EXPECT_EQ(row.code, WEXITSTATUS(status)) << row.command;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << row.command;
            EXPECT_EQ(row.code, WTERMSIG(status)) << row.command;
        }
        EXPECT_EQ(-1, waitForChild(pid)) << "reaped once";
    }
    EXPECT_EQ(-1, runShellCommand(nullptr));
}

TEST(ProcessUtils, RunningChildIsKilledByPid)
{
    const pid_t pid = runShellCommand("exec sleep 60");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(childRunning(pid));
    EXPECT_EQ(0, killProcess(pid, SIGKILL));
    const int status = waitForChild(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGKILL, WTERMSIG(status));
    EXPECT_FALSE(childRunning(pid));
    errno = 0;
    EXPECT_EQ(-1, killProcess(pid, SIGKILL));
    EXPECT_EQ(ESRCH, errno);
    // 0 and negative pids would reach a process group or every process.
    for (pid_t group : {0, -1, -static_cast<pid_t>(getpgrp())}) {
        errno = 0;
        EXPECT_EQ(-1, killProcess(group, 0)) << group;
        EXPECT_EQ(EINVAL, errno) << group;
    }
}

TEST(ProcessUtils, WaitForChildGoesOnAfterEintr)
{
    Caught_Signal caught(SIGUSR2);
    const std::string folder = temp_folder();
    const std::string fifo = folder + "/go";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const pid_t pid = runShellCommand(("read x < " + fifo + "; exit 7").c_str());
    ASSERT_GT(pid, 0);
    std::atomic<pid_t> tid {0};
    int status = -2;
    std::thread waiter([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        status = waitForChild(pid);
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    interrupt_in(waiter.native_handle(), tid.load(), SYS_wait4, 3);
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(2, write(fd, "x\n", 2));
    close(fd);
    waiter.join();
    unlink(fifo.c_str());
    rmdir(folder.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(7, WEXITSTATUS(status));
}

TEST(ProcessUtils, ReadRetryGoesOnAfterEintr)
{
    Caught_Signal caught(SIGUSR2);
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    std::atomic<pid_t> tid {0};
    ssize_t got = -2;
    char buffer[16] = {};
    std::thread reader([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        got = readRetry(fds[0], buffer, sizeof buffer);
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    interrupt_in(reader.native_handle(), tid.load(), SYS_read, 2);
    ASSERT_EQ(5, write(fds[1], "hello", 5));
    reader.join();
    EXPECT_EQ(5, got);
    EXPECT_STREQ("hello", buffer);
    close(fds[1]);
    EXPECT_EQ(0, readRetry(fds[0], buffer, sizeof buffer)) << "end of stream";
    close(fds[0]);
    EXPECT_EQ(-1, readRetry(fds[0], buffer, sizeof buffer)) << "closed descriptor";
}

TEST(ProcessUtils, WriteAllCompletesPartialAndInterruptedWrites)
{
    Caught_Signal caught(SIGUSR2);
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    int small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<char> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    std::atomic<pid_t> tid {0};
    ssize_t written = -2;
    std::thread writer([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        written = writeAll(fds[0], data.data(), data.size());
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    // Each interrupted write returns the part already sent; writeAll must send the rest.
    interrupt_in(writer.native_handle(), tid.load(), SYS_write, 2);
    std::vector<char> received;
    char chunk[3000];
    bool interrupted_again = false;
    while (received.size() < data.size()) {
        const ssize_t n = read(fds[1], chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        received.insert(received.end(), chunk, chunk + n);
        if (!interrupted_again && received.size() >= 64 * 1024) {
            interrupted_again = true;
            interrupt_in(writer.native_handle(), tid.load(), SYS_write, 1);
        }
    }
    writer.join();
    EXPECT_EQ(static_cast<ssize_t>(data.size()), written);
    EXPECT_TRUE(received == data);
    close(fds[0]);
    close(fds[1]);
}

TEST(ProcessUtils, WriteAllFailures)
{
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
    std::vector<char> big(4 << 20, 'x');
    EXPECT_EQ(-1, writeAll(fds[0], big.data(), big.size())) << "full non-blocking socket";
    EXPECT_EQ(EAGAIN, errno);
    close(fds[1]);
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    EXPECT_EQ(-1, writeAll(fds[0], "x", 1)) << "no reader";
    EXPECT_EQ(EPIPE, errno);
    timespec none {};
    sigtimedwait(&pipe_signal, nullptr, &none);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(fds[0]);
    EXPECT_EQ(-1, writeAll(fds[0], "x", 1)) << "closed descriptor";
    EXPECT_EQ(0, writeAll(fds[0], "", 0)) << "nothing to write";
}

TEST(ProcessUtils, KillAllMatchesNameAndUser)
{
    const std::string folder = temp_folder();
    ASSERT_FALSE(folder.empty());
    chmod(folder.c_str(), 0755);  // the other user's child runs a program from it
    // Programs are known by the name they were started under: links to sleep with chosen names.
    const std::string short_name = "kxs" + std::to_string(getpid());
    const std::string long_name = "kx7_long_sleeper_" + std::to_string(getpid());  // over 15 characters
    for (const std::string& name : {short_name, long_name, short_name + "x"})
        ASSERT_EQ(0, symlink("/bin/sleep", (folder + "/" + name).c_str()));
    auto start = [&](const std::string& name) {
        return runShellCommand(("exec " + folder + "/" + name + " 60").c_str());
    };

    const pid_t a = start(short_name);
    const pid_t b = start(short_name);
    const pid_t longer = start(short_name + "x");
    const pid_t l = start(long_name);
    ASSERT_TRUE(a > 0 && b > 0 && longer > 0 && l > 0);
    // Another user's process of the same name is never signalled.
    pid_t other = -1;
    if (getuid() == 0) {
        other = fork();
        if (other == 0) {
            if (setgid(65534) == 0 && setuid(65534) == 0) {
                const std::string path = folder + "/" + short_name;
                execl(path.c_str(), short_name.c_str(), "60", static_cast<char*>(nullptr));
            }
            _exit(99);
        }
    }
    // Wait until every child runs its program (its kernel name is the link's).
    auto named = [](pid_t pid, const std::string& name) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string comm;
        std::getline(in, comm);
        return comm == name.substr(0, 15);
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(named(a, short_name) && named(b, short_name) && named(longer, short_name + "x") && named(l, long_name) &&
        (other < 0 || named(other, short_name)))) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        std::this_thread::yield();
    }

    EXPECT_EQ(-1, killAll(short_name.substr(0, 5).c_str(), SIGTERM)) << "a prefix is another name";
    EXPECT_EQ(ESRCH, errno);
    EXPECT_EQ(0, killAll(short_name.c_str(), SIGTERM));
    for (pid_t pid : {a, b}) {
        const int status = waitForChild(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    EXPECT_TRUE(childRunning(longer)) << "a longer name is another name";
    if (other > 0) {
        EXPECT_TRUE(childRunning(other)) << "another user's process";
    }
    EXPECT_EQ(0, killAll(long_name.c_str(), SIGTERM)) << "names over 15 characters match the program's path";
    const int status = waitForChild(l);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(-1, killAll(short_name.c_str(), SIGTERM)) << "none left of this user";

    // The calling process is one of its name's processes (signal 0 only tests).
    std::ifstream comm("/proc/self/comm");
    std::string own;
    std::getline(comm, own);
    EXPECT_EQ(0, killAll(own.c_str(), 0));
    for (const char* bad : {"", "/bin/sleep"}) {
        EXPECT_EQ(-1, killAll(bad, 0)) << bad;
        EXPECT_EQ(EINVAL, errno) << bad;
    }
    EXPECT_EQ(-1, killAll(nullptr, 0));

    for (pid_t pid : {longer, other}) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitForChild(pid);
        }
    }
    for (const std::string& name : {short_name, long_name, short_name + "x"})
        unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

TEST(ProcessUtils, FlagTextsInBitOrder)
{
    struct Row {
        unsigned char flags;
        const char* reboot;
        const char* flash;
    } rows[] = {
        {0x00, "No reboot", "No lock in Flash Device"},
        {0x01, "Reboot was initiated", "Flash Device Constructor"},
        {0x02, "Reboot from DHCP_StatusCB on ready", "Flash Device Erase"},
        {0x04, "Reboot from DHCP_StatusCB on error", "Flash Device Write"},
        {0x08, "Reboot from LANPortCallBack", "No lock in Flash Device"},
        {0x10, "Reboot from MenuExit", "No lock in Flash Device"},
        {0x20, "No reboot", "No lock in Flash Device"},
        {0x1f, "Reboot was initiated", "Flash Device Constructor"},
        {0x1e, "Reboot from DHCP_StatusCB on ready", "Flash Device Erase"},
        {0x1c, "Reboot from DHCP_StatusCB on error", "Flash Device Write"},
        {0x18, "Reboot from LANPortCallBack", "No lock in Flash Device"},
    };
    for (const Row& row : rows) {
        rebootReasonFlags = row.flags;
        flashLockFlags = row.flags;
        EXPECT_STREQ(row.reboot, rebootReasonText()) << int(row.flags);
        EXPECT_STREQ(row.flash, flashLockText()) << int(row.flags);
    }
    rebootReasonFlags = 0;
    flashLockFlags = 0;
}

TEST(ProcessUtils, LockMonitorCheckCountsStuckSlots)
{
    KX::LockMonitorTable table;
    for (int i = 0; i < 3; ++i)
        table.take_id();
    KX::LockMonitorTable::Slot& stuck = *table.slot(0);
    KX::LockMonitorTable::Slot& moving = *table.slot(1);
    KX::LockMonitorTable::Slot& idle = *table.slot(2);
    KX::LockMonitorTable::Slot& unused = *table.slot(3);  // not handed out: never visited
    stuck.entries = 4;
    stuck.exits = 3;
    moving.entries = 10;
    idle.entries = idle.exits = 7;
    unused.entries = 1;
    // The first pass sees the exits move from 0 to 3: the slot is stuck from the second pass on.
    for (int pass = 1; pass <= 8; ++pass) {
        moving.exits = static_cast<uint32_t>(pass);  // still inside, but leaving sections
        EXPECT_EQ(pass == 6, lockMonitorCheck(table)) << pass;
        EXPECT_EQ(static_cast<uint32_t>(pass - 1), stuck.stuck.load()) << pass;
        EXPECT_EQ(0u, moving.stuck.load()) << pass;
        EXPECT_EQ(0u, idle.stuck.load()) << pass;
    }
    EXPECT_EQ(0u, unused.stuck.load());
    EXPECT_EQ(0u, unused.seen_exits.load());
    // Leaving the section clears the count; a new stuck period counts from 1 again.
    moving.exits = moving.entries.load();
    stuck.exits = 4;
    EXPECT_FALSE(lockMonitorCheck(table));
    EXPECT_EQ(0u, stuck.stuck.load());
    stuck.entries = 5;
    for (int pass = 1; pass <= 4; ++pass)
        EXPECT_FALSE(lockMonitorCheck(table)) << pass;
    EXPECT_TRUE(lockMonitorCheck(table));
    // An exit seen between passes resets the count even while still inside.
    stuck.entries = 7;
    stuck.exits = 5;
    EXPECT_FALSE(lockMonitorCheck(table));
    EXPECT_EQ(0u, stuck.stuck.load());
}

TEST(ProcessUtils, WatchdogSignalsThisProcessAndStopsAtOnce)
{
    Caught_Signal caught(SIGUSR1);
    KX::LockMonitorTable table;
    table.take_id();
    table.slot(0)->entries = 1;
    std::thread watchdog([&] { lockMonitorWatchdog(table, 1); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (signals_caught.load() == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        std::this_thread::yield();
    }
    table.stop();
    watchdog.join();
    EXPECT_EQ(1, signals_caught.load()) << "one signal per stuck period";
    EXPECT_GE(table.slot(0)->stuck.load(), 5u);

    // A stop ends a watchdog waiting out its period.
    KX::LockMonitorTable idle;
    const auto begin = std::chrono::steady_clock::now();
    std::thread waiting([&] { lockMonitorWatchdog(idle, 3600 * 1000); });
    idle.stop();
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_FALSE(idle.running());
}
