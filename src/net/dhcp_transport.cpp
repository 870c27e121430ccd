// The DHCP client's transports: a packet socket carrying hand-built IPv4/UDP frames while the phone has
// no address, a UDP socket on port 68 while it renews, and the waits for their answers.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_exception.h"
#include "net/dhcp_client.h"
#include "net/net_trace.h"
#include "runtime/power_mgr.h"

namespace {

// Longest single poll, so that a wait for a far uptime second re-reads the clock now and then.
constexpr int64_t MAX_POLL_MS = 3600 * 1000;

// The kernel's packet and UDP sockets.
class System_Transport : public DHCP_Transport {
public:
    // Returns a bound descriptor that the caller then owns, or throws HXL_Exception with nothing
    // left open.
    int open(bool raw, int if_index, const char* iface) override
    {
        // The packet socket needs CAP_NET_RAW and port 68 CAP_NET_BIND_SERVICE; the effective user
        // is never switched to get them.
        const char* kind = raw ? "raw" : "";
        // With SOCK_DGRAM on AF_PACKET the kernel adds and strips the link-layer header, so the
        // buffers sent and received here begin at the IPv4 header.
        int sock = raw ? ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP))
                       : ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (sock < 0) {
            // errno is saved first, since the trace calls after it may change it.
            int error = errno;
            if (error == EPERM || error == EACCES)
                DHCP_TRACE(HXL_DL_ERROR, "socket(%s) refused: CAP_NET_RAW is not held\n", kind);
            DHCP_TRACE(HXL_DL_ERROR, "socket(%s) failed, errno = %d (%s)\n", kind, error, errno_text(error));
            throw HXL_Exception("socket(%s) failed, %s", kind, errno_text(error));
        }
        int result;
        // set_sockopt throws, and no object owns the descriptor yet: without the catch below it
        // would leak.
        try {
            if (raw) {
                sockaddr_ll link {};
                link.sll_family = AF_PACKET;
                link.sll_protocol = htons(ETH_P_IP);
                // Binding to the index keeps out IPv4 frames that arrive on other interfaces.
                link.sll_ifindex = if_index;
                result = ::bind(sock, reinterpret_cast<sockaddr*>(&link), sizeof(link));
            } else {
                const int on = 1;
                set_sockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
                char device[32] = {};
                // Exactly 16 bytes are copied whatever the length of the name, so iface must point
                // to at least 16 readable bytes.
                memcpy(device, iface, 16);
                device[16] = '\0';
                set_sockopt(sock, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof(device));
                // The zeroed address is INADDR_ANY: the socket takes port 68 whatever address the
                // interface has, and the device option above does the narrowing.
                sockaddr_in any {};
                any.sin_family = AF_INET;
                any.sin_port = htons(DHCP_CLIENT_PORT);
                result = ::bind(sock, reinterpret_cast<sockaddr*>(&any), sizeof(any));
            }
        } catch (...) {
            ::close(sock);
            throw;
        }
        if (result != 0) {
            int error = errno;
            ::close(sock);
            DHCP_TRACE(HXL_DL_ERROR, "bind(%s) failed, errno = %d (%s)\n", kind, error, errno_text(error));
            throw HXL_Exception("bind(%s) failed, %s", kind, errno_text(error));
        }
        return sock;
    }

    // Returns the byte count, or -1 with errno set. The address is in host order and matters only
    // for UDP; a raw frame carries its IP destination inside data.
    long send(int sock, bool raw, int if_index, const uint8_t* data, unsigned size, uint32_t address) override
    {
        if (raw) {
            sockaddr_ll link {};
            link.sll_family = AF_PACKET;
            link.sll_protocol = htons(ETH_P_IP);
            link.sll_ifindex = if_index;
            // The kernel writes the link header from this address: six 0xFF bytes are the Ethernet
            // broadcast.
            link.sll_halen = 6;
            memset(link.sll_addr, 0xFF, 6);
            return ::sendto(sock, data, size, 0, reinterpret_cast<sockaddr*>(&link), sizeof(link));
        }
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(DHCP_SERVER_PORT);
        to.sin_addr.s_addr = htonl(address);
        return ::sendto(sock, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }

private:
    static void set_sockopt(int sock, int level, int name, const void* value, unsigned length)
    {
        if (::setsockopt(sock, level, name, value, length) != 0) {
            int error = errno;
            DHCP_TRACE(
                HXL_DL_ERROR, "setsockopt(%d, %d) failed, errno = %d (%s)\n", level, name, error, errno_text(error));
            throw HXL_Exception("setsockopt(%d, %d) failed, errno = %d (%s)", level, name, error, errno_text(error));
        }
    }
};

// The one instance adds no fields of its own; the open descriptor is kept by the daemon and passed
// into each call.
System_Transport system_transport;

}  // namespace

// The object is static, so the pointer must not be deleted.
DHCP_Transport* DHCP_Transport::system() { return &system_transport; }

// Keeps the open socket only if reuse is asked for and the kind matches. With a raw socket open,
// (true, true) returns at once, while (false, true) closes it and opens a UDP one.
void DHCP_Client_Daemon::init_socket(bool raw, bool reuse)
{
    DHCP_TRACE(
        HXL_DL_VERBOSE2, "init_socket(raw = %s, reuse = %s)\n", raw ? "true" : "false", reuse ? "true" : "false");
    if (sock_ >= 0 && reuse && sock_raw_ == raw) {
        DHCP_TRACE(HXL_DL_VERBOSE2, "socket has been reused\n");
        return;
    }
    // Closing first means that sock_ is -1 if open throws, not a stale descriptor.
    close_socket();
    sock_ = transport_->open(raw, if_index_, iface_);
    sock_raw_ = raw;
}

// May be called repeatedly: -1 marks "no socket", which init_socket and the assertions in the send
// and receive methods test.
void DHCP_Client_Daemon::close_socket()
{
    if (sock_ >= 0) {
        ::close(sock_);
        sock_ = -1;
    }
}

// Needs a raw socket from init_socket. A failed send is traced but not reported, so to the caller
// it looks like a lost packet.
void DHCP_Client_Daemon::send_raw(const DHCP_Message& message)
{
    HXL_ASSERT(sock_ >= 0);
    HXL_ASSERT(sock_raw_);
    KX::PowerMgr::instance()->OnNetworkActivity();
    uint8_t frame[DHCP_FRAME_SIZE];
    dhcp_build_frame(message, frame);
    if (transport_->send(sock_, true, if_index_, frame, sizeof(frame), 0xFFFFFFFF) < 0) {
        int error = errno;
        DHCP_TRACE(HXL_DL_ERROR, "raw sendto failed, errno = %d (%s)\n", error, errno_text(error));
    }
}

// A short count is treated as a failure too, because a message has a fixed size. As in send_raw,
// the caller is not told.
void DHCP_Client_Daemon::send_udp(const DHCP_Message& message, uint32_t address)
{
    HXL_ASSERT(sock_ >= 0);
    HXL_ASSERT(!sock_raw_);
    KX::PowerMgr::instance()->OnNetworkActivity();
    long n = transport_->send(sock_, false, if_index_, message.bytes, DHCP_MESSAGE_SIZE, address);
    if (n != long(DHCP_MESSAGE_SIZE)) {
        int error = errno;
        DHCP_TRACE(HXL_DL_ERROR, "udp sendto failed (%d), error %d (%s)\n", int(n), error, errno_text(error));
    }
}

// To be called after wait_packet gives WAIT_READY. False covers both a failed read and a frame
// that dhcp_check_frame turns down for this xid_ and mac_.
bool DHCP_Client_Daemon::recv_raw(DHCP_Message& message)
{
    HXL_ASSERT(sock_ >= 0);
    HXL_ASSERT(sock_raw_);
    uint8_t frame[DHCP_FRAME_SIZE] = {};
    // MSG_DONTWAIT keeps the thread from hanging here, where wake_fd() is not watched, if the
    // packet is gone after all.
    ssize_t n = ::recv(sock_, frame, sizeof(frame), MSG_DONTWAIT);
    if (n < 0) {
        int error = errno;
        DHCP_TRACE(HXL_DL_ERROR, "raw recv failed, errno = %d (%s)\n", error, errno_text(error));
        return false;
    }
    NET_TRACE_DUMP(DhcpDebugGroup, HXL_DL_DUMP, frame, unsigned(n), "raw recv: %d bytes\n", int(n));
    return dhcp_check_frame(frame, unsigned(n), xid_, mac_, message) == DHCP_ACCEPTED;
}

// The kernel has already removed the IP and UDP headers, so the bytes go through the datagram
// check instead of the frame check.
bool DHCP_Client_Daemon::recv_udp(DHCP_Message& message)
{
    HXL_ASSERT(sock_ >= 0);
    HXL_ASSERT(!sock_raw_);
    uint8_t data[DHCP_MESSAGE_SIZE] = {};
    ssize_t n = ::recv(sock_, data, sizeof(data), MSG_DONTWAIT);
    if (n < 0) {
        int error = errno;
        DHCP_TRACE(HXL_DL_ERROR, "udp recv failed, errno = %d (%s)\n", error, errno_text(error));
        message.clear();
        return false;
    }
    NET_TRACE_DUMP(DhcpDebugGroup, HXL_DL_DUMP, data, unsigned(n), "udp recv: %d bytes\n", int(n));
    return dhcp_check_datagram(data, unsigned(n), xid_, mac_, message) == DHCP_ACCEPTED;
}

// Waits for the wake descriptor and, if fd is not negative, for fd as well; with -1 it is a sleep
// that a stop can end.
DHCP_Client_Daemon::Wait DHCP_Client_Daemon::wait_fd(int fd, int64_t ms)
{
    pollfd fds[2] = {{wake_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
    // A negative time is raised to 0, because poll would take it as "wait for ever".
    int n = ::poll(fds, fd >= 0 ? 2 : 1, int(ms < 0 ? 0 : ms));
    if (n < 0) {
        int error = errno;
        // A signal counts as a timeout: wait_packet and sleep_until work out the remaining time
        // again and go on.
        if (error == EINTR)
            return stop_requested() ? WAIT_STOP : WAIT_TIMEOUT;
        DHCP_TRACE(HXL_DL_ERROR, "poll failed, errno = %d (%s)\n", error, errno_text(error));
        throw HXL_Exception("poll failed, %s", errno_text(error));
    }
    // A stop wins over a packet that arrived at the same moment.
    if ((fds[0].revents & POLLIN) || stop_requested())
        return WAIT_STOP;
    return n > 0 ? WAIT_READY : WAIT_TIMEOUT;
}

// For an end two hours off, ms is 7,200,000: the first poll is cut to 3,600,000, times out before
// end_second, and the loop polls again for the rest.
DHCP_Client_Daemon::Wait DHCP_Client_Daemon::wait_packet(uint32_t end_second)
{
    HXL_ASSERT(sock_ >= 0);
    for (;;) {
        // Only a window already past skips the poll; in the end second itself a packet that is
        // waiting can still be picked up.
        if (uptime() > end_second)
            return WAIT_TIMEOUT;
        int64_t ms = clock_->ms_until(end_second);
        Wait w = wait_fd(sock_, ms < MAX_POLL_MS ? ms : MAX_POLL_MS);
        // A window ends at its end second; the wait is only re-run when the poll came back early.
        if (w != WAIT_TIMEOUT || ms <= 0 || uptime() >= end_second)
            return w;
    }
}

// True once the time has come, false if a stop cut the sleep short.
bool DHCP_Client_Daemon::sleep_until(uint32_t end_second)
{
    for (;;) {
        int64_t ms = clock_->ms_until(end_second);
        if (ms <= 0)
            return true;
        // WAIT_TIMEOUT may only mean that the cap or a signal ended the poll, so the clock decides
        // at the top of the loop.
        if (wait_fd(-1, ms < MAX_POLL_MS ? ms : MAX_POLL_MS) == WAIT_STOP)
            return false;
    }
}
