// Socket_Error, descriptor creation and binding, and the waits of the socket classes.
#include "net/socket_error.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "hxl/hxl_format.h"
#include "net/net_debug.h"
#include "runtime/errno_text.h"

// errno is copied in the initialiser list, before the formatting in complete() can change it.
Socket_Error::Socket_Error(const char* format, ...)
    : code(errno)
{
    va_list args;
    va_start(args, format);
    complete(format, args);
    va_end(args);
}

Socket_Error::Socket_Error(int error_code, const char* format, ...)
    : code(error_code)
{
    va_list args;
    va_start(args, format);
    complete(format, args);
    va_end(args);
}

void Socket_Error::complete(const char* format, va_list args)
{
    HXL_String message;
    message.vformat(format, args);
    // A negated error number is accepted: -13 is shown as "error 13" with its text, while `code`
    // keeps the sign.
    const int n = std::abs(code);
    message_.format("%s, error %d (%s)", message.c_str(), n, errno_text(n));
}

int ip_socket(int type, int protocol, const IP_Address* local, int* version)
{
    // An IPv4 local address forces an IPv4 socket whatever the configured mode. *version is
    // written only when the socket was created.
    const int mode = local && local->version == 4 ? IP_MODE_V4_ONLY : IP_Utils::instance()->ip_mode();
    const int family = mode == IP_MODE_V4_ONLY ? AF_INET : AF_INET6;
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd >= 0) {
        if (mode == IP_MODE_V6_ONLY) {
            const int on = 1;
            (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        }
        if (version)
            *version = family == AF_INET ? 4 : 6;
    }
    return fd;
}

int ip_bind(int fd, std::uint16_t port, const IP_Address* local)
{
    sockaddr_storage ss {};
    make_sockaddr(&ss, port, local);
    // A port below 1024 needs CAP_NET_BIND_SERVICE; the effective user is never switched for it.
    const int result = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), sizeof(ss));
    if (result != 0 && errno == EACCES && port > 0 && port < 1024) {
        // The trace call may change errno, and callers need the one bind left, so it is put back
        // afterwards.
        const int err = errno;
        NET_TRACE(SockDebugGroup, 0, "bind to port %u refused: CAP_NET_BIND_SERVICE is not held\n",
            static_cast<unsigned>(port));
        errno = err;
    }
    return result;
}

long long monotonic_ms()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A negative timeout gives -1, which wait_fd takes as no limit.
long long deadline_of(int timeout_ms) { return timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms; }

// The deadline is absolute, so repeated waits share one budget: with a deadline of 5000 and the
// clock at 4700, poll gets 300 ms. A deadline already past still checks once with timeout 0. A
// poll failure, a signal's EINTR included, returns -1.
int wait_fd(int fd, short events, long long deadline_ms)
{
    pollfd p {fd, events, 0};
    int timeout = -1;
    if (deadline_ms >= 0) {
        const long long left = deadline_ms - monotonic_ms();
        timeout = left <= 0 ? 0 : (left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left));
    }
    const int r = ::poll(&p, 1, timeout);
    if (r < 0)
        return -1;
    // poll also reports errors and hang-ups that were not asked for, so 1 does not promise that
    // the next read or write succeeds.
    return r > 0 ? 1 : 0;
}
