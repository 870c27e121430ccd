// The crash report written by the signal handlers, its settings and the table of code addresses.
#include <arpa/inet.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "hxl/hxl_format.h"
#include "runtime/signals.h"
#include "runtime/signals_internal.h"
#include "runtime/stack_dump.h"

namespace {

constexpr std::size_t kPathSize = 4096;
constexpr std::size_t kReportBuffer = 600;
constexpr int kMaxWalk = 64;

char log_dir[kPathSize] = "/tmp/";
char report_dir[kPathSize];
char software_version[128];

std::atomic<int> report_in_progress {0};
std::atomic<long> report_owner {0};
std::atomic<bool> report_written_flag {false};
std::atomic<bool> datagrams_on {false};
std::atomic<std::uint32_t> registrar_address {0};  // network order; 0 while not registered
std::atomic<int> registrar_port {7011};

std::vector<std::uintptr_t>& address_table()
{
    static std::vector<std::uintptr_t> table;
    return table;
}

long thread_id() { return ::syscall(SYS_gettid); }

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Formats into a bounded buffer; the text is cut to the buffer.
template <class... Args> unsigned format(char* buffer, unsigned size, const char* fmt, Args... args)
{
    const unsigned n = hxl_snprintf(buffer, size, fmt, args...);
    return n < size ? n : size - 1;
}

// Discards a pending signal: setting its action to "ignore" drops it; the action is then put back.
void drop_pending(int sig)
{
    struct sigaction ignore { };
    struct sigaction saved { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(sig, &ignore, &saved) == 0)
        ::sigaction(sig, &saved, nullptr);
}

void sleep_10ms()
{
    struct timespec ts {
        0, 10 * 1000 * 1000
    };
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) { }
}

const char* error_text(int error)
{
    const char* text = ::strerrordesc_np(error);
    return text ? text : "unknown";
}

// A folder only this user can use: an existing real folder of ours without group or other access,
// or one made so.
bool private_folder(const char* path)
{
    if (::mkdir(path, 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st { };
    if (::lstat(path, &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Opens a new report file; an old file (or anything else) of that name is removed first.
int open_report(const char* path)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path, flags, 0644);
    if (fd < 0 && errno == EEXIST && ::unlink(path) == 0)
        fd = ::open(path, flags, 0644);
    return fd;
}

void write_banner(int sig, const siginfo_t* info)
{
    char buffer[kReportBuffer];
    unsigned n = format(buffer, sizeof buffer,
        "\n*************************************************\n"
        "Signal (%d) '%s' received in process %d\n"
        "*************************************************\n",
        sig, signal_text(sig), static_cast<int>(::getpid()));
    if (info) {
        n += format(buffer + n, sizeof buffer - n,
            "Siginfo:\n  signal = %d\n  errno  = %d\n  code   = 0x%08x\n  pid    = %d\n  uid    = %d\n"
            "  addr   = 0x%08lx\n  fd     = %d\n",
            info->si_signo, info->si_errno, static_cast<unsigned>(info->si_code), static_cast<int>(info->si_pid),
            static_cast<int>(info->si_uid), reinterpret_cast<unsigned long>(info->si_addr), info->si_fd);
    }
    write_all(STDERR_FILENO, buffer, n);
}

void write_stderr_trace()
{
    void* frames[30];
    const int count = ::backtrace(frames, 30);
    write_text(STDERR_FILENO, "Stack trace:\n");
    if (count > 0)
        ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    write_text(STDERR_FILENO, "--------------------------------------------------------------------------------\n");
}

struct Walk {
    std::uintptr_t ips[kMaxWalk];
    int count;
};

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* arg)
{
    auto* walk = static_cast<Walk*>(arg);
    if (walk->count >= kMaxWalk)
        return _URC_END_OF_STACK;
    walk->ips[walk->count++] = _Unwind_GetIP(context);
    return _URC_NO_REASON;
}

// One record per frame: "[0x%08lx]\n" and a zero byte in one write (one datagram on a socket).
void write_frame(int fd, std::uintptr_t pc)
{
    char record[32];
    const unsigned n = format(record, sizeof record, "[0x%08lx]\n", static_cast<unsigned long>(pc));
    record[n] = '\0';
    ssize_t written = ::write(fd, record, n + 1);
    (void)written;
}

// The interrupted program counter first, then the frames that called it, from the unwinder.
void write_stack_trace(void* context, int fd)
{
    Walk walk {};
    _Unwind_Backtrace(collect_frame, &walk);
    int first = 0;
    if (context) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        const auto pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
        write_frame(fd, pc);
        // Frames up to the interrupted one belong to the handler; without it the walk ends here.
        first = walk.count;
        for (int i = 0; i < walk.count; ++i) {
            if (walk.ips[i] == pc) {
                first = i + 1;
                break;
            }
        }
    }
    for (int i = first; i < walk.count && walk.ips[i] != 0; ++i)
        write_frame(fd, walk.ips[i]);
}

int open_datagram_socket()
{
    const std::uint32_t address = registrar_address.load();
    if (!datagrams_on.load() || address == 0)
        return -1;
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(registrar_port.load()));
    to.sin_addr.s_addr = address;
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

void write_report(int sig, void* context)
{
    char path[kReportBuffer];
    format(path, sizeof path, "%s/%s.%d.%d.%s", report_dir, "stack_trace", sig, static_cast<int>(::getpid()),
        current_app_name());
    const int sock = open_datagram_socket();
    int fd = -1;
    if (report_dir[0])
        fd = open_report(path);
    else
        errno = EACCES;  // no folder that is safe to write reports in
    if (fd < 0 && sock < 0) {
        const int error = errno;
        char line[kReportBuffer + 100];
        const unsigned n =
            format(line, sizeof line, "open(%s) failed, errno %d (%s)\n", path, error, error_text(error));
        write_all(STDERR_FILENO, line, n);
        return;
    }
    char header[kReportBuffer];
    std::memset(header, 0, sizeof header);
    const unsigned n =
        format(header, sizeof header, "--------------- %s.%d time: %ld ---------------\n%s %s\n", current_app_name(),
            static_cast<int>(::getpid()), static_cast<long>(::time(nullptr)), "Korvan QelWren -", software_version);
    if (fd >= 0)
        write_all(fd, header, n);
    if (sock >= 0) {
        ssize_t sent = ::send(sock, header, sizeof header, 0);
        (void)sent;
    }
    write_stack_trace(context, sock >= 0 ? sock : fd);
    if (sock >= 0)
        ::close(sock);
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

void write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void prepare_crash_report(const char* log_path)
{
    if (log_path) {
        std::strncpy(log_dir, log_path, sizeof log_dir - 1);
        log_dir[sizeof log_dir - 1] = '\0';
    }
    std::strcpy(report_dir, log_dir);
    struct stat st { };
    if (::stat(log_dir, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH))) {
        // Others may plant files in a shared folder such as /tmp: reports go to a folder of our own.
        char folder[kPathSize];
        const unsigned n = format(
            folder, sizeof folder, "%s/%s-reports.%u", log_dir, current_app_name(), static_cast<unsigned>(::geteuid()));
        if (n + 1 < sizeof folder && private_folder(folder))
            std::strcpy(report_dir, folder);
        else
            report_dir[0] = '\0';
    }
    // The unwinder and the symbol printer load what they need on first use, outside any handler.
    void* frame[1];
    ::backtrace(frame, 1);
}

const char* crash_report_folder() { return report_dir; }

void crash_report_set_version(const char* version)
{
    std::strncpy(software_version, version ? version : "", sizeof software_version - 1);
}

void crash_report_set_datagrams(bool on) { datagrams_on.store(on); }

void crash_report_set_registrar(const char* address, int port)
{
    in_addr parsed {};
    if (!address || ::inet_pton(AF_INET, address, &parsed) != 1 || port < 1 || port > 65535) {
        registrar_address.store(0);
        return;
    }
    registrar_port.store(port);
    registrar_address.store(parsed.s_addr);
}

bool report_written() { return report_written_flag.load(); }
void set_report_written(bool value) { report_written_flag.store(value); }

void crash_report(int sig, siginfo_t* info, void* context, unsigned switches)
{
    const int saved_errno = errno;
    const long self = thread_id();
    if (report_owner.load() == self) {
        // A signal on the thread that is writing a report: no second report. A fatal one ends the
        // process under the previous action instead of waiting for itself.
        char line[120];
        const unsigned n =
            format(line, sizeof line, "Signal (%d) '%s' received during a crash report\n", sig, signal_text(sig));
        write_all(STDERR_FILENO, line, n);
        if (switches & (CR_RESTORE | CR_RAISE)) {
            if (!restore_saved_action(sig))
                ::signal(sig, SIG_DFL);
            ::raise(sig);
        }
        errno = saved_errno;
        return;
    }
    // Writes to a standard error whose reader is gone must not raise SIGPIPE, whose own report
    // would write there again, without end.
    sigset_t pipe_set;
    sigset_t old_mask;
    sigset_t pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigpending(&pending);
    const bool pipe_was_pending = sigismember(&pending, SIGPIPE);

    for (;;) {
        int idle = 0;
        if (report_in_progress.compare_exchange_strong(idle, 1))
            break;
        sleep_10ms();
    }
    report_owner.store(self);

    if (switches & CR_BANNER)
        write_banner(sig, info);
    if (switches & CR_TRACE) {
        write_stderr_trace();
        write_report(sig, context);
    }
    report_written_flag.store(true);
    if (switches & CR_LOG_DUMP) {
        char line[160];
        const unsigned n = format(line, sizeof line, "Signal (%d) <%s> received, pid:%d\n", sig, signal_text(sig),
            static_cast<int>(::getpid()));
        write_all(STDERR_FILENO, line, n);
        stack_dump_to_fd(STDERR_FILENO);
    }
    if (switches & (CR_RESTORE | CR_RAISE))
        restore_saved_action(sig);
    if (switches & CR_RAISE)
        ::raise(sig);

    report_owner.store(0);
    report_in_progress.store(0);

    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !pipe_was_pending)
        drop_pending(SIGPIPE);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved_errno;
}

bool load_addr_file(const char* path)
{
    std::vector<std::uintptr_t>& table = address_table();
    table.reserve(13000);
    FILE* file = std::fopen(path, "re");
    if (!file) {
        // The table is optional: without it a crash report names addresses, not functions.
        if (errno == ENOENT)
            std::fprintf(stderr, "Addr file %s not found, crash reports show plain addresses\n", path);
        else
            std::fputs("Cannot load addr file\n", stderr);
        return false;
    }
    std::size_t loaded = 0;
    unsigned long value = 0;
    while (std::fscanf(file, "%lX", &value) == 1) {
        table.push_back(static_cast<std::uintptr_t>(value));
        ++loaded;
    }
    std::fclose(file);
    if (loaded == 0) {
        std::fputs("Empty addr file\n", stderr);
        return false;
    }
    std::fprintf(stderr, "Address file loaded successfuly. Size: %d; Capasity: %d\n", static_cast<int>(table.size()),
        static_cast<int>(table.capacity()));
    return true;
}

int find_function(std::uintptr_t address, std::uintptr_t* size, std::uintptr_t* offset)
{
    const std::vector<std::uintptr_t>& table = address_table();
    if (table.empty() || address < table.front())
        return -1;
    const auto next = std::upper_bound(table.begin() + 1, table.end(), address);
    if (next == table.end())
        return -1;
    const std::uintptr_t start = *(next - 1);
    if (size)
        *size = *next - start;
    if (offset)
        *offset = address - start;
    return 0;
}
