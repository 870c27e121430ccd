// TCP_Socket: connect with a time-out, listen and accept, sends and receives that wait while the
// descriptor would block, each failure logged in the "sock" group and thrown as Socket_Error.
#include "net/tcp_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_format.h"
#include "net/net_debug.h"
#include "runtime/errno_text.h"

namespace {

// Level of the line about a failed wait or call: 2 for an interrupted one, else 0.
int level_of(int err) { return err == EINTR ? 2 : 0; }

}  // namespace

// Creates, binds and prepares a socket that can then either open or listen. The destructor does
// not run when a constructor throws, so each failure after the socket exists closes it here before
// the exception leaves.
TCP_Socket::TCP_Socket(std::uint16_t port, const IP_Address* local)
    : socket_(-1)
    , version_(4)
{
    socket_ = ip_socket(SOCK_STREAM, IPPROTO_TCP, local, &version_);
    if (socket_ < 0) {
        // errno is copied at once because tracing may change it; the other failure paths do the
        // same.
        const int err = errno;
        NET_TRACE(SockDebugGroup, 0, "TCP, socket() failed, error %d (%s)\n", err, errno_text(err));
        throw Socket_Error(err, "TCP, socket() failed");
    }
    try {
        set_nonblocking();
    } catch (...) {
        close();
        throw;
    }
    // Has to be set before the bind to count for it. It lets a listener take its port again while
    // old connections linger in TIME_WAIT; a failure is ignored because the bind will tell.
    const int on = 1;
    (void)::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (ip_bind(socket_, port, local) != 0) {
        const int err = errno;
        NET_TRACE(
            SockDebugGroup, 0, "TCP.%d, bind(%d) failed, error %d (%s)\n", socket_, int(port), err, errno_text(err));
        close();
        throw Socket_Error(err, "TCP, bind(%d) failed", int(port));
    }
    // With port 0 the kernel picks the port, and only now can it be read back.
    refresh_local();
    try {
        keepalive(true);
    } catch (...) {
        close();
        throw;
    }
}

// Takes over a descriptor that is already connected. If it throws, the descriptor is not closed
// here and still belongs to the caller, which is what accept counts on.
TCP_Socket::TCP_Socket(int fd)
    : socket_(fd)
    , version_(4)
{
    HXL_ASSERT(socket_ > 0);
    // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so it is set for
    // each one.
    set_nonblocking();
    if (::fcntl(socket_, F_SETFD, FD_CLOEXEC) != 0) {
        const int err = errno;
        NET_TRACE(
            SockDebugGroup, 0, "TCP.%d, fcntl(FD_CLOEXEC) failed, error %d (%s)\n", socket_, err, errno_text(err));
    }
    refresh_local();
    refresh_peer();
    // Follows the address family of the descriptor, so refresh_local must run first.
    version_ = local_.address.version == 6 ? 6 : 4;
    keepalive(true);
}

TCP_Socket::~TCP_Socket() { close(); }

void TCP_Socket::set_nonblocking()
{
    HXL_ASSERT(socket_ > 0);
    // The present flags are read and kept; writing O_NONBLOCK alone would clear the others.
    const int flags = ::fcntl(socket_, F_GETFL);
    if (::fcntl(socket_, F_SETFL, flags | O_NONBLOCK) != 0) {
        const int err = errno;
        NET_TRACE(SockDebugGroup, 0, "TCP.%d, fcntl() failed, error %d (%s)\n", socket_, err, errno_text(err));
        throw Socket_Error(err, "TCP, fcntl() failed");
    }
}

// A failure here is logged but not thrown, and local_ keeps its earlier value: the endpoint is
// information, and the socket works without it.
void TCP_Socket::refresh_local()
{
    HXL_ASSERT(socket_ > 0);
    sockaddr_storage ss {};
    socklen_t len = sizeof(ss);
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        const int err = errno;
        NET_TRACE(SockDebugGroup, 0, "TCP.%d, getsockname() failed, error %d (%s)\n", socket_, err, errno_text(err));
        return;
    }
    if (ss.ss_family == AF_INET || ss.ss_family == AF_INET6)
        from_sockaddr(&local_, reinterpret_cast<sockaddr*>(&ss));
}

// Like refresh_local, leaves the old value in place on failure.
void TCP_Socket::refresh_peer()
{
    HXL_ASSERT(socket_ > 0);
    sockaddr_storage ss {};
    socklen_t len = sizeof(ss);
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        const int err = errno;
        NET_TRACE(SockDebugGroup, 0, "TCP.%d, getpeername() failed, error %d (%s)\n", socket_, err, errno_text(err));
        return;
    }
    if (ss.ss_family == AF_INET || ss.ss_family == AF_INET6)
        from_sockaddr(&peer_, reinterpret_cast<sockaddr*>(&ss));
}

void TCP_Socket::open(std::uint32_t ipv4, std::uint16_t port, int timeout_ms)
{
    IP_Endpoint destination(ipv4, port);
    if (version_ == 6) {
        NET_TRACE(SockDebugGroup, 3, "TCP.%d, open, converting to IPv6\n", socket_);
        destination.address.to_ipv4_mapped();
    }
    open(destination, timeout_ms);
}

// Starts a non-blocking connect, waits for its outcome and then reads both endpoints again. Both
// locks are held throughout, so sends and receives on this object wait until it ends. A time-out
// closes the descriptor; the other failures leave it open for the owner to close.
void TCP_Socket::open(const IP_Endpoint& destination, int timeout_ms)
{
    HXL_Guard<HXL_Mutex> rg(recv_lock_);
    HXL_Guard<HXL_Mutex> sg(send_lock_);
    HXL_ASSERT(socket_ > 0);
    NET_TRACE(SockDebugGroup, 3, "TCP.%d, open(%pe, %d)\n", socket_, &destination, timeout_ms);
    sockaddr_storage ss {};
    make_sockaddr(&ss, destination);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&ss), sizeof(ss)) != 0) {
        const int err = errno;
        // EINPROGRESS is the normal answer of a non-blocking connect. Anything else is final, and
        // an immediate success skips the wait altogether.
        if (err != EINPROGRESS) {
            NET_TRACE(SockDebugGroup, 0, "TCP.%d, (%pe) connect failed, error %d (%s)\n", socket_, &destination, err,
                errno_text(err));
            char message[80];
            hxl_snprintf(message, sizeof(message), "TCP, connect failed: %pe", &destination);
            throw Socket_Error(err, "%s", message);
        }
        const int r = wait_fd(socket_, POLLIN | POLLOUT, deadline_of(timeout_ms));
        if (r < 0) {
            const int werr = errno;
            NET_TRACE(SockDebugGroup, level_of(werr), "TCP.%d, open: select() failed, error 0x%08x (%s)\n", socket_,
                unsigned(werr), errno_text(werr));
            throw Socket_Error(socket_error_code(werr), "TCP, open: select() failed");
        }
        if (r == 0) {
            NET_TRACE(SockDebugGroup, 0, "TCP.%d, open: select() timed out\n", socket_);
            // The kernel would otherwise go on trying to connect. Afterwards socket_ is -1, so a
            // later send or recv throws ECONNABORTED.
            close();
            throw Socket_Error(ETIMEDOUT, "TCP, open: select() timedout");
        }
        // A descriptor also becomes ready when the connect has failed, so readiness alone proves
        // nothing; SO_ERROR holds the real outcome, 0 for success.
        int pending = 0;
        socklen_t len = sizeof(pending);
        if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
            const int gerr = errno;
            NET_TRACE(SockDebugGroup, 0, "TCP.%d, open: getsockopt() failed, error %d, (%s)\n", socket_, gerr,
                errno_text(gerr));
            pending = 0;
        }
        if (pending != 0) {
            NET_TRACE(SockDebugGroup, 0, "TCP.%d, (%pe) open: connect failed, error %d (%s)\n", socket_, &destination,
                pending, errno_text(pending));
            throw Socket_Error(pending, "TCP, open: connect() failed");
        }
    }
    // Connecting may have fixed the local address, which was the wildcard until now if none was
    // given.
    refresh_local();
    refresh_peer();
}

// Waits for both locks, receive first as in open and accept; a different order in one of them
// could deadlock two threads.
void TCP_Socket::listen()
{
    HXL_Guard<HXL_Mutex> rg(recv_lock_);
    HXL_Guard<HXL_Mutex> sg(send_lock_);
    HXL_ASSERT(socket_ > 0);
    NET_TRACE(SockDebugGroup, 3, "TCP.%d, listen()\n", socket_);
    if (::listen(socket_, 128) != 0) {
        const int err = errno;
        NET_TRACE(SockDebugGroup, 0, "TCP.%d, listen failed, error %d (%s)\n", socket_, err, errno_text(err));
        throw Socket_Error(err, "TCP, listen() failed");
    }
}

// Waits for a client and wraps its descriptor in a new object, which the caller owns. Both locks
// stay held during the wait, so another accept on the same listener queues behind this one.
TCP_Socket* TCP_Socket::accept(int timeout_ms, void* placement, unsigned placement_size)
{
    HXL_Guard<HXL_Mutex> rg(recv_lock_);
    HXL_Guard<HXL_Mutex> sg(send_lock_);
    HXL_ASSERT(socket_ > 0);
    NET_TRACE(SockDebugGroup, 3, "TCP.%d, accept(%d, 0x%lx, %u)\n", socket_, timeout_ms, (unsigned long)placement,
        placement_size);
    // One time budget for every wait of the loop.
    const long long deadline = deadline_of(timeout_ms);
    for (;;) {
        const int r = wait_fd(socket_, POLLIN, deadline);
        if (r < 0) {
            const int err = errno;
            NET_TRACE(
                SockDebugGroup, level_of(err), "TCP.%d, select failed, error %d (%s)\n", socket_, err, errno_text(err));
            throw Socket_Error(socket_error_code(err), "TCP, accept: select() failed");
        }
        if (r == 0)
            return nullptr;
        const int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            // The client can vanish between the wait and the accept. The listener is non-blocking,
            // so the call then returns instead of hanging, and the loop waits again with what is
            // left of the time.
            if (err == EPROTO || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED) {
                NET_TRACE(
                    SockDebugGroup, 0, "TCP.%d, accept, client died quickly (%d, %s)\n", socket_, err, errno_text(err));
                continue;
            }
            NET_TRACE(
                SockDebugGroup, level_of(err), "TCP.%d, accept failed, error %d (%s)\n", socket_, err, errno_text(err));
            throw Socket_Error(socket_error_code(err), "TCP, accept() failed");
        }
        // The new object does not own the descriptor until its constructor has finished, so a
        // throw, including a failed allocation, must close it here.
        try {
            if (!placement)
                return new TCP_Socket(fd);
            HXL_ASSERT(placement_size == sizeof(TCP_Socket));
            return new (placement) TCP_Socket(fd);
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
}

// Loops until the kernel has taken everything. The send lock is held for the whole message, so
// messages from two threads do not mix. If it throws midway, the bytes already written have gone
// out and their number is not reported.
void TCP_Socket::send(const void* data, unsigned length)
{
    HXL_Guard<HXL_Mutex> sg(send_lock_);
    NET_TRACE(SockDebugGroup, 3, "TCP.%d, send(0x%08lx, %u)\n", socket_, (unsigned long)data, length);
    if (socket_ == -1)
        throw Socket_Error(ECONNABORTED, "TCP, socket not connected");
    const char* rest = static_cast<const char*>(data);
    unsigned remaining = length;
    while (remaining) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE could end the process.
        const ssize_t n = ::send(socket_, rest, remaining, MSG_NOSIGNAL);
        if (n >= 0) {
            // A write may be partial: of 1000 bytes the kernel may take 600, and the next round
            // sends the remaining 400.
            rest += n;
            remaining -= static_cast<unsigned>(n);
            NET_TRACE(SockDebugGroup, 4, "TCP.%d, written %d bytes\n", socket_, int(n));
            continue;
        }
        const int err = errno;
        // An interrupted call ends here as well: it is logged at level 2 and thrown, not repeated.
        if (err != EAGAIN && err != EWOULDBLOCK) {
            NET_TRACE(SockDebugGroup, level_of(err), "TCP.%d, send: write() failed, error %d (%s)\n", socket_, err,
                errno_text(err));
            throw Socket_Error(socket_error_code(err), "TCP, send: write() failed");
        }
        NET_TRACE(SockDebugGroup, 4, "TCP.%d, write returns EWOULDBLOCK\n", socket_);
        if (wait_fd(socket_, POLLOUT, -1) < 0) {
            const int werr = errno;
            NET_TRACE(SockDebugGroup, level_of(werr), "TCP.%d, send: select() failed, error %d (%s)\n", socket_, werr,
                errno_text(werr));
            throw Socket_Error(socket_error_code(werr), "TCP, send: select() failed");
        }
    }
}

// Never waits for room. The result may be less than length, and the caller has to send the rest
// itself.
unsigned TCP_Socket::_send(const void* data, unsigned length)
{
    HXL_Guard<HXL_Mutex> sg(send_lock_);
    NET_TRACE(SockDebugGroup, 3, "TCP.%d, send(0x%08lx, %u)\n", socket_, (unsigned long)data, length);
    if (socket_ == -1)
        throw Socket_Error(ECONNABORTED, "TCP, socket not connected");
    const ssize_t n = ::send(socket_, data, length, MSG_NOSIGNAL);
    if (n >= 0) {
        NET_TRACE(SockDebugGroup, 4, "TCP.%d, written %d bytes\n", socket_, int(n));
        return static_cast<unsigned>(n);
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
        NET_TRACE(SockDebugGroup, 4, "TCP.%d, write returns EWOULDBLOCK\n", socket_);
        return 0;
    }
    NET_TRACE(
        SockDebugGroup, level_of(err), "TCP.%d, _send: write() failed, error %d (%s)\n", socket_, err, errno_text(err));
    throw Socket_Error(socket_error_code(err), "TCP, _send: write() failed");
}

// Tries the read first and waits only when there is no data yet, then tries again. It returns what
// one read gave, which may be less than length. The length must be at least 1, since a read of 0
// bytes is taken as a closed connection.
unsigned TCP_Socket::recv(void* buffer, unsigned length)
{
    HXL_Guard<HXL_Mutex> rg(recv_lock_);
    NET_TRACE(SockDebugGroup, 3, "TCP.%d, recv(0x%08lx, %u)\n", socket_, (unsigned long)buffer, length);
    if (socket_ == -1)
        throw Socket_Error(ECONNABORTED, "TCP, socket not connected");
    ssize_t n;
    for (;;) {
        n = ::read(socket_, buffer, length);
        if (n >= 0) {
            NET_TRACE(SockDebugGroup, 4, "TCP.%d, read %d bytes\n", socket_, int(n));
            break;
        }
        const int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            NET_TRACE(SockDebugGroup, level_of(err), "TCP.%d, recv: read() failed, error %d (%s)\n", socket_, err,
                errno_text(err));
            throw Socket_Error(socket_error_code(err), "TCP, recv: read() failed");
        }
        NET_TRACE(SockDebugGroup, 4, "TCP.%d, read returns EWOULDBLOCK\n", socket_);
        if (wait_fd(socket_, POLLIN, -1) < 0) {
            const int werr = errno;
            NET_TRACE(SockDebugGroup, level_of(werr), "TCP.%d, recv: select() failed, error %d (%s)\n", socket_, werr,
                errno_text(werr));
            throw Socket_Error(socket_error_code(werr), "TCP, recv: select() failed");
        }
    }
    // A read of 0 is the end of the stream. Throwing for it means a normal return is always
    // positive.
    if (n > 0)
        return static_cast<unsigned>(n);
    NET_TRACE(SockDebugGroup, 1, "TCP.%d, recv, connection has been closed\n", socket_);
    throw Socket_Error(ENOTCONN, "TCP, recv, connection has been closed");
}

// Repeats recv until the buffer is full: for 10 bytes, reads of 4 and then 6. A peer that closes
// midway causes the throw from recv, with the earlier bytes already in the buffer. A length of 0
// returns without touching the socket.
void TCP_Socket::recv_all(void* buffer, unsigned length)
{
    // Keeps other receivers from taking bytes out of the middle. recv locks again inside, so
    // HXL_Mutex must allow its holder to lock it twice.
    HXL_Guard<HXL_Mutex> rg(recv_lock_);
    char* p = static_cast<char*>(buffer);
    while (length) {
        const unsigned len = recv(p, length);
        // Relies on recv throwing instead of returning 0; a 0 would make this loop endless.
        HXL_ASSERT(len > 0);
        p += len;
        length -= len;
    }
}

// Both constructors switch this on, so the kernel probes an idle connection and a vanished peer in
// time shows up as an error.
void TCP_Socket::keepalive(bool on)
{
    HXL_ASSERT(socket_ > 0);
    NET_TRACE(SockDebugGroup, 3, "TCP.%d, keepalive(%d)\n", socket_, on ? 1 : 0);
    const int value = on ? 1 : 0;
    if (::setsockopt(socket_, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value)) != 0) {
        const int err = errno;
        NET_TRACE(SockDebugGroup, 0, "TCP.%d, keepalive: setsockopt error %d (%s)\n", socket_, err, errno_text(err));
        throw Socket_Error(err, "TCP, keepalive, setsockopt failed");
    }
}

// May be called repeatedly: once socket_ is -1 it only traces. The destructor depends on this
// after an open that timed out, an earlier close or a release.
void TCP_Socket::close()
{
    NET_TRACE(SockDebugGroup, 3, "TCP.%d, close\n", socket_);
    if (socket_ > 0) {
        HXL_ASSERT(!::close(socket_));
        socket_ = -1;
    }
}

// The caller must close the descriptor it gets, which is still non-blocking. After a close or an
// earlier release the result is -1.
int TCP_Socket::release()
{
    NET_TRACE(SockDebugGroup, 3, "TCP.%d, release\n", socket_);
    const int fd = socket_;
    if (fd > 0)
        socket_ = -1;
    return fd;
}
