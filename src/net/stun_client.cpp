// The STUN client's sockets, the request with retransmission, bindings, refreshes and the NAT type test.
#include "net/stun_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/net_wait_clock.h"

namespace KX {

namespace {

const int kReceiveBuffer = 16384;
const int kEncodeBuffer = 2048;
const int kFirstWaitMs = 100;
const int kFirstIntervalMs = 200;
const int kMaxWaitMs = 1600;
const int kWaits = 10;
const int kRetransmissions = 8;
// How often a shared socket is looked at again while its owner has not yet taken a datagram that is
// not the answer.
const int kSharedRecheckMs = 5;

// Closes a socket the client opened when the scope ends.
class Own_Socket {
public:
    explicit Own_Socket(int fd)
        : fd_(fd)
    {
    }
    ~Own_Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Own_Socket(const Own_Socket&) = delete;
    Own_Socket& operator=(const Own_Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// The first bytes of the datagram last looked at on a shared socket, so that one left queued is examined
// (and logged) once.
class StunClient::Shared_Head {
public:
    bool same(const std::uint8_t* data, int count) const
    {
        return count == count_ && std::memcmp(data, bytes_, std::min<size_t>(count, sizeof(bytes_))) == 0;
    }
    void keep(const std::uint8_t* data, int count)
    {
        count_ = count;
        std::memcpy(bytes_, data, std::min<size_t>(count, sizeof(bytes_)));
    }

private:
    int count_ = -1;
    std::uint8_t bytes_[64] = {};
};

namespace {

bool same_endpoint(const StunAddress& a, const IP_Endpoint& e) { return a.addr == e.address.ipv4 && a.port == e.port; }

}  // namespace

StunClient::StunClient()
    : KLog(HXL_Singleton<StunDebugGroup>::instance())
    , wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

StunClient::~StunClient()
{
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

void StunClient::Cancel()
{
    cancelled_.store(true);
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        if (::write(wake_fd_, &one, sizeof one) < 0) {
            // Already readable (the counter is full): the waits end all the same.
        }
    }
}

int StunClient::OpenPort(std::uint16_t port, std::uint32_t interface_addr)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        Err("Could not create a UDP socket: %d", errno);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        Err("fcntl() failed, error code %d", errno);
        ::close(fd);
        return -1;
    }
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    if (interface_addr != 0 && interface_addr != 0x0100007F) {
        sin.sin_addr.s_addr = htonl(interface_addr);
        Debg("Binding to interface %s", ip_ntoa(interface_addr));
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        Err("Socket bind error on port %d (error: %d)", port, errno);
        ::close(fd);
        return -1;
    }
    Debg("Opened port port %d on %s", port, ip_ntoa(interface_addr));
    return fd;
}

bool StunClient::SendMessage(int fd, const std::uint8_t* buffer, int length, std::uint32_t addr, std::uint16_t port)
{
    ssize_t sent;
    if (port == 0) {
        sent = ::send(fd, buffer, static_cast<size_t>(length), 0);
    } else {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(addr);
        sent = ::sendto(fd, buffer, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        Debg("sent to %s(%d) %d bytes: %s", ip_ntoa(addr), port, length,
            KX::log_escape(buffer, static_cast<size_t>(length)).c_str());
    }
    if (sent < 1) {
        Err("failed to send message");
        return false;
    }
    if (sent == length)
        return true;
    Err("only %d out of %d bytes sent", static_cast<int>(sent), length);
    return false;
}

bool StunClient::ReceiveMessage(
    int fd, std::uint8_t* buffer, int* capacity, std::uint32_t* addr, std::uint16_t* port, bool peek)
{
    sockaddr_in from {};
    socklen_t from_length = sizeof(from);
    const int given = *capacity;
    // Never blocks: on a shared socket another reader may have taken the datagram since the wait.
    const ssize_t n = ::recvfrom(fd, buffer, static_cast<size_t>(given), MSG_DONTWAIT | (peek ? MSG_PEEK : 0),
        reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Err("error receiving message");
        return false;
    }
    *capacity = static_cast<int>(n);
    *addr = ntohl(from.sin_addr.s_addr);
    *port = ntohs(from.sin_port);
    if (n + 1 < given) {
        buffer[n] = 0;
        // The datagram is the peer's: shown escaped, so it cannot forge log lines.
        Debg("received from %s(%d) %d bytes: %s", ip_ntoa(*addr), *port, static_cast<int>(n),
            KX::log_escape(buffer, static_cast<size_t>(n)).c_str());
        return true;
    }
    Err("Received a message that was too large");
    return false;
}

void StunClient::SendTest(int fd, const IP_Endpoint& destination, const StunMessage& message)
{
    Diag("sending test");
    std::uint8_t buffer[kEncodeBuffer];
    const int length = EncodeMessage(message, buffer, sizeof(buffer));
    if (length > 0)
        SendMessage(fd, buffer, length, destination.address.ipv4, destination.port);
}

int StunClient::takeAnswer(int fd, const StunMessage& request, StunMessage& response, Shared_Head* head)
{
    std::uint8_t buffer[kReceiveBuffer];
    for (;;) {
        int count = sizeof(buffer);
        std::uint32_t from = 0;
        std::uint16_t from_port = 0;
        if (!ReceiveMessage(fd, buffer, &count, &from, &from_port, head != nullptr))
            return 0;
        if (head) {
            // A datagram of the socket's owner, or one already looked at, stays where it is until the
            // owner's receiver takes it.
            if (!is_stun_datagram(buffer, count) || head->same(buffer, count))
                return 0;
            head->keep(buffer, count);
        }
        std::memset(&response, 0, sizeof(response));
        if (!ParseMessage(buffer, static_cast<unsigned>(count), response)) {
            Err("parse message failed");
        } else {
            Debg("received message of type %d (test %d)", response.msgType, response.id[0]);
            if (SameTransactionId(response.id, request.id)) {
                // Only a binding response with a mapped address answers the request; an error
                // response (or one without MAPPED-ADDRESS) is a refusal.
                if (response.msgType == BindResponseMsg && response.hasMappedAddress)
                    return 1;
                Warn("request refused (message type 0x%04x%s)", response.msgType,
                    response.msgType == BindResponseMsg ? ", no MAPPED-ADDRESS" : "");
                return -1;
            }
            Info("ignoring message as a retransmission or incorrect response");
        }
        if (head)
            return 0;
    }
}

bool StunClient::Request(
    const StunMessage& request, StunMessage& response, const IP_Endpoint& destination, int fd, bool shared)
{
    NetWaitClock* clock = NetWaitClock::get();
    Shared_Head head;
    if (cancelled_.load())
        return false;
    SendTest(fd, destination, request);
    int wait = kFirstWaitMs;
    int interval = kFirstIntervalMs;
    for (int n = 1; n <= kWaits; ++n) {
        const long long deadline = clock->now_ms() + wait;
        bool passed = false;
        for (;;) {
            const long long left = deadline - clock->now_ms();
            const int r = left > 0 ? clock->wait_fd_or_wake(fd, POLLIN, wake_fd_, static_cast<int>(left)) : 0;
            if (r < 0) {
                Err("Error in select %d", errno);
                return false;
            }
            if (r == 2 || cancelled_.load()) {
                Diag("request cancelled");
                return false;
            }
            if (r == 0) {
                passed = true;
                break;
            }
            const int answer = takeAnswer(fd, request, response, shared ? &head : nullptr);
            if (answer != 0)
                return answer > 0;
            if (!shared)
                break;
            clock->pause(static_cast<int>(std::min<long long>(kSharedRecheckMs, deadline - clock->now_ms())));
        }
        if (passed) {
            if (cancelled_.load())
                return false;
            if (n > kRetransmissions) {
                if (n == kRetransmissions + 1)
                    Warn("request timed out");
                return false;
            }
            Diag("retransmitting request");
            SendTest(fd, destination, request);
        }
        wait = std::min(wait + interval, kMaxWaitMs);
        interval = std::min(interval * 2, kMaxWaitMs);
    }
    return false;
}

std::unique_ptr<IP_Endpoint> StunClient::fetchOn(
    int fd, std::uint32_t server_addr, std::uint16_t server_port, bool shared)
{
    const std::unique_ptr<StunMessage> request = CreateTest(1);
    StunMessage response {};
    if (!Request(*request, response, IP_Endpoint(server_addr, server_port), fd, shared)) {
        Warn("binding failed for test 1");
        return nullptr;
    }
    if (response.mappedAddress.addr == 0 && response.mappedAddress.port == 0)
        return nullptr;
    return std::make_unique<IP_Endpoint>(response.mappedAddress.addr, response.mappedAddress.port);
}

std::unique_ptr<IP_Endpoint> StunClient::FetchBindingOnSocket(
    int fd, std::uint32_t server_addr, std::uint16_t server_port)
{
    return fetchOn(fd, server_addr, server_port, true);
}

std::unique_ptr<IP_Endpoint> StunClient::FetchBinding(
    std::uint32_t local_addr, std::uint16_t local_port, std::uint32_t server_addr, std::uint16_t server_port)
{
    const Own_Socket socket(OpenPort(local_port, local_addr));
    if (socket.fd() < 0)
        return nullptr;
    return fetchOn(socket.fd(), server_addr, server_port, false);
}

void StunClient::SendBindingRequest(int fd, std::uint32_t server_addr, std::uint16_t server_port)
{
    const std::unique_ptr<StunMessage> request = CreateTest(1);
    SendTest(fd, IP_Endpoint(server_addr, server_port), *request);
}

void StunClient::SendRefresh(
    std::uint32_t local_addr, std::uint16_t local_port, std::uint32_t server_addr, std::uint16_t server_port)
{
    const Own_Socket socket(OpenPort(local_port, local_addr));
    if (socket.fd() >= 0)
        SendBindingRequest(socket.fd(), server_addr, server_port);
}

NatType StunClient::DetermineNatType(
    std::uint32_t local_addr, std::uint16_t local_port, std::uint32_t server_addr, std::uint16_t server_port)
{
    return NatTypeTest(IP_Endpoint(server_addr, server_port), IP_Endpoint(local_addr, local_port));
}

NatType StunClient::NatTypeTest(const IP_Endpoint& destination, const IP_Endpoint& source)
{
    if (destination.address.ipv4 == 0 || destination.port == 0)
        return StunTypeUnknown;
    const Own_Socket socket(OpenPort(source.port, source.address.ipv4));
    if (socket.fd() < 0)
        return StunTypeUnknown;
    const int fd = socket.fd();

    StunMessage answer {};
    if (!Request(*CreateTest(1), answer, destination, fd)) {
        Warn("test 1 failed, assuming udp is blocked");
        return StunTypeUnknown;
    }
    const bool nat = !same_endpoint(answer.mappedAddress, source);
    Diag("test 1: nat determined: %s", nat ? "yes" : "no");
    const StunAddress mapped = answer.mappedAddress;
    const IP_Endpoint changed(answer.changedAddress.addr, answer.changedAddress.port);

    StunMessage second {};
    if (Request(*CreateTest(2), second, destination, fd)) {
        if (nat) {
            Info("detected full cone nat");
            return StunTypeConeNat;
        }
        Info("detected open internet, no stun services are required");
        return StunTypeOpen;
    }
    if (!nat) {
        Warn("test 2 failed, assuming symmetric firewall");
        return StunTypeSymFirewall;
    }

    StunMessage again {};
    if (!Request(*CreateTest(10), again, changed, fd)) {
        Warn("second test 1 failed! something is really wrong on the network!");
        return StunTypeUnknown;
    }
    if (again.mappedAddress.addr != mapped.addr || again.mappedAddress.port != mapped.port) {
        Info("detected symmetric nat");
        return StunTypeSymNat;
    }

    StunMessage third {};
    if (Request(*CreateTest(3), third, changed, fd)) {
        Info("detected restricted nat");
        return StunTypeRestrictedNat;
    }
    Info("detected port restricted nat");
    return StunTypePortRestrictedNat;
}

}  // namespace KX
