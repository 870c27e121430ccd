// Fuzz target: a remote terminal's TCP clients, through the terminal's own socket reader: the accept
// with its address guard, the password line, wrong-password pauses and locks, and after a login the
// bytes handed to the shell (a stand-in that echoes what it reads) and back. The same bytes then go as
// standard-error text through the history.
//
// Input: the first byte sets the size of each send (low four bits) and how far the terminal's clock
// moves between two looks (high four bits, 2 s and up, so a pause after a wrong password is over by
// the terminal's next turn); the rest is one connection after another, split at "\x1d\x1d". The
// password is "s3cret!". Each input gets a terminal of its own, so no input depends on the ones before.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "ui/rterminal.h"

namespace {

constexpr char kPassword[] = "s3cret!";
constexpr char kSplit[] = "\x1d\x1d";

std::atomic<int64_t> virtual_now {0};
std::atomic<int64_t> virtual_step {2000};

// The shell's side of the pseudo-terminal: reads what reaches the shell and echoes it while the
// terminal takes it (what it cannot take at once is dropped), until told to stop.
class Echo_Shell {
public:
    explicit Echo_Shell(int fd)
        : fd_(fd)
        , stop_(eventfd(0, EFD_CLOEXEC))
    {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~Echo_Shell()
    {
        const uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(stop_);
    }

private:
    void run()
    {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0)
                continue;
            if (p[1].revents)
                return;
            char buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0)
                (void)!::write(fd_, buffer, static_cast<size_t>(n));
        }
    }
    int fd_;
    int stop_;
    std::thread thread_;
};

// A connection from 127.0.0.<host> to the terminal, on a port the kernel picks. Each input's terminal
// listens on a port of its own, so after many inputs a pick can meet the same ports of an earlier
// connection that is still closing, and the kernel resets the attempt before the terminal sees it:
// that try goes again on another port. A terminal that never takes a connection stops the target.
int connect_from(int port, int host)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in me {};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(host));
        ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
        if (fuzz::connect_to(fd, &to, sizeof to))
            return fd;
        const int e = errno;
        ::close(fd);
        if (e != ECONNRESET && e != EADDRNOTAVAIL && e != EADDRINUSE) {
            errno = e;
            break;
        }
    }
    std::perror("connect");
    std::abort();
}

// One client connection from 127.0.0.<host>: sends the bytes in pieces, ends its side and reads
// until the terminal closes the connection.
void client(int port, int host, const char* data, size_t size, size_t piece)
{
    const int fd = connect_from(port, host);
    char buffer[4096];
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        // The terminal may close the connection on the way (wrong passwords, a lock).
        if (!fuzz::write_all(fd, data + at, n))
            break;
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) { }
    }
    ::shutdown(fd, SHUT_WR);
    for (;;) {
        if (fuzz::poll_until(fd, POLLIN, 10000) <= 0) {
            std::fprintf(stderr, "the remote terminal kept a connection that had ended\n");
            std::abort();
        }
        if (fuzz::retry_interrupted([&] { return ::recv(fd, buffer, sizeof buffer, 0); }) <= 0)
            break;
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start_support_library();
    // Without a client the terminal reads standard input: an input of its own, at its end.
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(devnull, STDIN_FILENO);
    ::close(devnull);
    KX::RTerminal::SetPasswordSource([] { return KX::String(kPassword); });
    KX::RTerminal::SetClockSource([] { return virtual_now += virtual_step.load(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    const size_t piece = data[0] % 16 + 1;
    virtual_step = int64_t {2000} << ((data[0] >> 4) % 10);
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        KX::RTerminal terminal;
        terminal.LeaveStandardError();
        if (terminal.Init(0, INADDR_LOOPBACK, true) != 0 || terminal.port() == 0)
            std::abort();
        {
            Echo_Shell shell(fileno(terminal.GetInput()));
            size_t start = 0;
            for (int n = 0; start <= rest.size() && n < 16; ++n) {
                size_t end = rest.find(kSplit, start);
                if (end == std::string::npos)
                    end = rest.size();
                client(terminal.port(), 1 + n % 3, rest.data() + start, end - start, piece);
                start = end + sizeof kSplit - 1;
            }
        }
        terminal.Shutdown();
    }

    static const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    static KX::RTerminal* history = new KX::RTerminal;
    if (history->write_terminal(devnull, rest.c_str()) != 0)
        abort();
    // The history holds at most its bound of entries, whatever came before.
    const KX::String kept = history->tail(KX::RTerminal::kHistoryLines + 1);
    size_t lines = 0;
    for (const char* p = kept.c_str(); *p; ++p)
        lines += *p == '\n';
    if (lines > KX::RTerminal::kHistoryLines)
        abort();
    return 0;
}
