// Process utilities: shell commands, signalling, retrying reads and writes, flag texts, lock-monitor watchdog.
#include "runtime/process_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/lock_monitor.h"

std::atomic<unsigned char> rebootReasonFlags {0};
std::atomic<unsigned char> flashLockFlags {0};

namespace {

// Closes every descriptor from 3 to limit in a forked child (async-signal-safe calls only).
void close_from_3(int limit)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    for (int fd = 3; fd < limit; ++fd)
        ::close(fd);
}

// The open-file limit, 256 when it cannot be read.
int open_file_limit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 256;
    return limit.rlim_cur > 65536 ? 65536 : static_cast<int>(limit.rlim_cur);
}

// A descriptor that refers to process pid for as long as it is open (so a pid reused between the
// checks and the signal is never hit), or -1 where the kernel has none.
int open_process(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int signal_process(int pidfd, pid_t pid, int signal)
{
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0)
        return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
    (void)pidfd;
#endif
    return ::kill(pid, signal);
}

// Reads a small /proc file into buffer (terminated); the byte count, or -1.
ssize_t read_small_file(const char* path, char* buffer, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = readRetry(fd, buffer, size - 1);
    ::close(fd);
    if (n < 0)
        return -1;
    buffer[n] = '\0';
    return n;
}

// The value of a "Key:\t..." line of a status text, up to its line end, in out.
bool status_field(const char* status, const char* key, char* out, size_t size)
{
    const size_t key_length = std::strlen(key);
    for (const char* line = status; *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end)
            end = line + std::strlen(line);
        if (static_cast<size_t>(end - line) > key_length && std::strncmp(line, key, key_length) == 0 &&
            line[key_length] == ':') {
            const char* value = line + key_length + 1;
            while (value < end && (*value == '\t' || *value == ' '))
                ++value;
            size_t n = static_cast<size_t>(end - value);
            if (n >= size)
                n = size - 1;
            std::memcpy(out, value, n);
            out[n] = '\0';
            return true;
        }
        line = *end ? end + 1 : end;
    }
    return false;
}

// Whether process pid runs a program called name (its 15-character kernel name, or, for a longer
// name, the last component of its first argument) under this user's real user id.
bool process_matches(pid_t pid, const char* name)
{
    char path[64];
    char status[4096];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    if (read_small_file(path, status, sizeof status) <= 0)
        return false;
    char uid_text[128];
    if (!status_field(status, "Uid", uid_text, sizeof uid_text))
        return false;
    char* end = nullptr;
    const unsigned long real_uid = std::strtoul(uid_text, &end, 10);
    if (end == uid_text || real_uid != static_cast<unsigned long>(::getuid()))
        return false;
    char comm[64];
    if (!status_field(status, "Name", comm, sizeof comm))
        return false;
    if (std::strcmp(comm, name) == 0)
        return true;
    const size_t name_length = std::strlen(name);
    if (name_length < 15 || std::strncmp(comm, name, 15) != 0)
        return false;
    char cmdline[4096];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
    if (read_small_file(path, cmdline, sizeof cmdline) <= 0)
        return false;
    const char* slash = std::strrchr(cmdline, '/');
    return std::strcmp(slash ? slash + 1 : cmdline, name) == 0;
}

}  // namespace

pid_t runShellCommand(const char* command)
{
    if (command == nullptr)
        return -1;
    const int limit = open_file_limit();
    sigset_t child_exit, saved;
    sigemptyset(&child_exit);
    sigaddset(&child_exit, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child_exit, &saved);
    const pid_t pid = ::fork();
    if (pid == 0) {
        close_from_3(limit);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            if (null_fd > 2)
                ::close(null_fd);
        }
        char sh[] = "sh";
        char dash_c[] = "-c";
        char* argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};
        ::execv("/bin/sh", argv);
        ::_exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return pid < 0 ? -1 : pid;
}

int waitForChild(pid_t pid)
{
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0)
            return status;
        if (errno != EINTR)
            return -1;
    }
}

bool childRunning(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

int killProcess(pid_t pid, int signal)
{
    if (pid < 1) {
        errno = EINVAL;
        return -1;
    }
    return ::kill(pid, signal) == 0 ? 0 : -1;
}

int killAll(const char* name, int signal)
{
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) {
        errno = EINVAL;
        return -1;
    }
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return -1;
    int signalled = 0;
    int failure = ESRCH;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid < 1)
            continue;
        // The descriptor pins the process before it is checked, so the signal reaches the one checked.
        const int pidfd = open_process(static_cast<pid_t>(pid));
        if (pidfd < 0 && errno == ESRCH)
            continue;
        if (process_matches(static_cast<pid_t>(pid), name)) {
            if (signal_process(pidfd, static_cast<pid_t>(pid), signal) == 0)
                ++signalled;
            else
                failure = errno;
        }
        if (pidfd >= 0)
            ::close(pidfd);
    }
    ::closedir(proc);
    if (signalled > 0)
        return 0;
    errno = failure;
    return -1;
}

ssize_t readRetry(int fd, void* buffer, size_t n)
{
    for (;;) {
        const ssize_t r = ::read(fd, buffer, n);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

ssize_t writeAll(int fd, const void* buffer, size_t n)
{
    const char* p = static_cast<const char*>(buffer);
    size_t left = n;
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (w == 0)
            return -1;
        p += w;
        left -= static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(n);
}

const char* rebootReasonText()
{
    const unsigned flags = rebootReasonFlags.load();
    if (flags & 0x01)
        return "Reboot was initiated";
    if (flags & 0x02)
        return "Reboot from DHCP_StatusCB on ready";
    if (flags & 0x04)
        return "Reboot from DHCP_StatusCB on error";
    if (flags & 0x08)
        return "Reboot from LANPortCallBack";
    if (flags & 0x10)
        return "Reboot from MenuExit";
    return "No reboot";
}

const char* flashLockText()
{
    const unsigned flags = flashLockFlags.load();
    if (flags & 0x01)
        return "Flash Device Constructor";
    if (flags & 0x02)
        return "Flash Device Erase";
    if (flags & 0x04)
        return "Flash Device Write";
    return "No lock in Flash Device";
}

bool lockMonitorCheck(KX::LockMonitorTable& table)
{
    bool report = false;
    const int last = table.last_id();
    for (int id = 0; id <= last; ++id) {
        KX::LockMonitorTable::Slot* slot = table.slot(id);
        if (slot == nullptr)
            break;
        const uint32_t exits = slot->exits.load();
        const uint32_t entries = slot->entries.load();
        if (entries != exits && exits == slot->seen_exits.load()) {
            if (slot->stuck.fetch_add(1) + 1 == 5)
                report = true;
        } else {
            slot->stuck.store(0);
        }
        slot->seen_exits.store(exits);
    }
    return report;
}

void lockMonitorWatchdog(KX::LockMonitorTable& table, unsigned period_ms)
{
    while (table.running()) {
        // A pause after each pass (not a fixed grid), so a process held still never counts passes it missed.
        if (!table.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(period_ms)))
            break;
        if (lockMonitorCheck(table))
            ::kill(::getpid(), SIGUSR1);
    }
}
