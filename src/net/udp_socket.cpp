// UDP_Socket: binding, sends, the readiness wait and receives, each failure logged in the "sock" group.
#include "net/udp_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "hxl/hxl_assert.h"
#include "net/net_debug.h"
#include "runtime/errno_text.h"

namespace {

// The family of an adopted descriptor: 6 for AF_INET6, else 4.
int version_of(int fd)
{
    sockaddr_storage ss {};
    socklen_t len = sizeof(ss);
    // A failed getsockname also ends in 4, so the result is a default rather than proof of an IPv4
    // socket.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && ss.ss_family == AF_INET6)
        return 6;
    return 4;
}

}  // namespace

UDP_Socket::UDP_Socket(bool broadcast, std::uint16_t port, const IP_Address* local)
    : socket_(-1)
    , version_(4)
    , broadcast_(broadcast)
{
    socket_ = ip_socket(SOCK_DGRAM, IPPROTO_UDP, local, &version_);
    if (socket_ == -1) {
        // errno is copied first because the trace call may overwrite it before the exception is
        // built.
        const int err = errno;
        NET_TRACE(SockDebugGroup, 0, "UDP, socket() failed, error %d (%s)\n", err, errno_text(err));
        throw Socket_Error(err, "UDP, socket() failed");
    }
    // Without SO_BROADCAST the kernel refuses sends to a broadcast address with EACCES, so
    // broadcast() depends on this option.
    if (broadcast_) {
        const int on = 1;
        (void)::setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    }
    if (ip_bind(socket_, port, local) != 0) {
        const int err = errno;
        // The destructor does not run for an object whose constructor throws, so the descriptor
        // has to be closed here or it would leak.
        NET_TRACE(
            SockDebugGroup, 0, "UDP.%d, bind(%d) failed, error %d (%s)\n", socket_, int(port), err, errno_text(err));
        ::close(socket_);
        throw Socket_Error(err, "UDP, bind(%d) failed", int(port));
    }
}

// Ownership passes to the object, whose destructor closes the descriptor; the caller must not
// close it as well.
UDP_Socket::UDP_Socket(int fd)
    : socket_(fd)
    , version_(4)
    , broadcast_(false)
{
    HXL_ASSERT(socket_ >= 0);
    int on = 0;
    socklen_t len = sizeof(on);
    // The flag is read from the socket itself, so broadcast() accepts an adopted descriptor that
    // already had the option set. A failed query counts as not set.
    broadcast_ = ::getsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, &len) == 0 && on;
    version_ = version_of(socket_);
}

UDP_Socket::~UDP_Socket()
{
    HXL_ASSERT(socket_ != -1);
    ::close(socket_);
}

int UDP_Socket::ioctl(int request, void* arg)
{
    // The global qualifier is needed: a plain ioctl would name this member and recurse.
    const int r = ::ioctl(socket_, request, arg);
    if (r == -1) {
        const int err = errno;
        NET_TRACE(SockDebugGroup, 0, "UDP.%d, ioctl(%d, 0x%lx) failed, error %d (%s)\n", socket_, request,
            (unsigned long)arg, err, errno_text(err));
    }
    return r;
}

void UDP_Socket::setrbuf_size(unsigned size)
{
    NET_TRACE(SockDebugGroup, 2, "UDP.%d, setrbuf_size(%u)\n", socket_, size);
    int value = static_cast<int>(size);
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &value, sizeof(value)) != 0) {
        const int err = errno;
        NET_TRACE(
            SockDebugGroup, 0, "UDP.%d, setrbuf_size(%u) failed, error %d (%s)\n", socket_, size, err, errno_text(err));
    }
    // The kernel may grant a different size: Linux caps the request at rmem_max and reports a
    // doubled value to cover its own overhead. The size is therefore read back and traced rather
    // than assumed.
    int real = 0;
    socklen_t len = sizeof(real);
    if (::getsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &real, &len) == 0) {
        NET_TRACE(SockDebugGroup, 0, "UDP.%d, real rbuf_size = %u\n", socket_, unsigned(real));
        if (unsigned(real) != size)
            NET_TRACE(SockDebugGroup, 1, "UDP.%d, real rbuf_size %u != %u, use sysctl to adjust rmem_max\n", socket_,
                unsigned(real), size);
    }
}

void UDP_Socket::sendto(std::uint32_t ipv4, std::uint16_t port, const void* data, unsigned length)
{
    IP_Endpoint destination(ipv4, port);
    // An IPv6 socket takes destinations in IPv6 form, so the IPv4 number is mapped before the
    // common overload sends it.
    if (version_ == 6) {
        NET_TRACE(SockDebugGroup, 3, "UDP.%d, sendto, converting to IPv6\n", socket_);
        destination.address.to_ipv4_mapped();
    }
    sendto(destination, data, length);
}

void UDP_Socket::sendto(const IP_Endpoint& destination, const void* data, unsigned length)
{
    NET_TRACE(
        SockDebugGroup, 3, "UDP.%d, sendto(%pe, 0x%lx, %u)\n", socket_, &destination, (unsigned long)data, length);
    sockaddr_storage ss {};
    make_sockaddr(&ss, destination);
    const ssize_t r = ::sendto(socket_, data, length, 0, reinterpret_cast<sockaddr*>(&ss), sizeof(ss));
    // A datagram is sent whole or not at all, so success means r equals length. Failure is logged
    // and not reported to the caller.
    if (r != static_cast<ssize_t>(length)) {
        const int err = errno;
        NET_TRACE(SockDebugGroup, 0, "UDP.%d, sendto %pe failed (%d), error %d (%s)\n", socket_, &destination, int(r),
            err, errno_text(err));
    }
}

void UDP_Socket::broadcast(std::uint16_t port, const void* data, unsigned length)
{
    // The object must have been made with broadcast set, or have adopted a socket that had the
    // option.
    HXL_ASSERT(broadcast_);
    sendto(0xFFFFFFFFu, port, data, length);
}

bool UDP_Socket::wait_readable(int timeout_ms)
{
    int bytes_available = 0;
    HXL_ASSERT(ioctl(FIONREAD, &bytes_available) != -1);
    // A nonzero count answers at once, without a wait. Zero does not prove the queue empty,
    // because a waiting datagram without payload also counts as 0, so the poll decides that case.
    if (bytes_available != 0)
        return true;
    const int r = wait_fd(socket_, POLLIN, deadline_of(timeout_ms));
    if (r < 0) {
        const int err = errno;
        // An interrupting signal is an ordinary event and is traced at level 2 instead of 0. The
        // caller gets false, the same as for a timeout.
        NET_TRACE(SockDebugGroup, err == EINTR ? 2 : 0, "UDP.%d, select failed, error %d (%s)\n", socket_, err,
            errno_text(err));
        return false;
    }
    return r > 0;
}

// A result of 0 stands for a failure or an empty datagram, and in both cases sender keeps its old
// value. A datagram longer than length is cut to fit, and the rest of it is lost.
unsigned UDP_Socket::recv_from(IP_Endpoint* sender, void* buffer, unsigned length)
{
    sockaddr_storage ss {};
    socklen_t len = sizeof(ss);
    const ssize_t n = ::recvfrom(socket_, buffer, length, 0, reinterpret_cast<sockaddr*>(&ss), &len);
    if (n == -1) {
        const int err = errno;
        NET_TRACE(SockDebugGroup, 0, "UDP.%d, recv_from failed, error %d (%s)\n", socket_, err, errno_text(err));
        return 0;
    }
    if (n > 0) {
        if (sender && (ss.ss_family == AF_INET || ss.ss_family == AF_INET6))
            from_sockaddr(sender, reinterpret_cast<sockaddr*>(&ss));
        NET_TRACE(SockDebugGroup, 3, "UDP.%d, recv_from: %d bytes from %ps\n", socket_, int(n), &ss);
    }
    return static_cast<unsigned>(n);
}

unsigned UDP_Socket::recv_from(std::uint32_t* sender_ipv4, std::uint16_t* sender_port, void* buffer, unsigned length)
{
    IP_Endpoint sender;
    const unsigned n = recv_from(&sender, buffer, length);
    // The outputs are written only when bytes arrived, so callers must check the result before
    // using them. Either pointer may be null.
    if (n) {
        if (sender_ipv4)
            *sender_ipv4 = sender.address.ipv4_of();
        if (sender_port)
            *sender_port = sender.port;
    }
    return n;
}
