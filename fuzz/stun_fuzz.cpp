// Fuzz target: a STUN server's answer as the client takes it from its socket: the datagram check, the
// parser and the answer check (transaction id, message type, mapped address), on a socket of the
// client's own or on one it shares with its owner's receiver, or through the NAT type tests. The first
// byte chooses: bit 0 the shared socket, bit 1 the answer's transaction id left as the input has it
// (else the request's is put in), bit 2 the NAT type tests (their answers read one after another);
// the rest is the datagram a loopback server sends for every request it gets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "net/net_wait_clock.h"
#include "net/stun_client.h"

namespace {

// Virtual time: a wait that sees nothing within 5 real milliseconds lets its whole time pass, so
// the client's retransmission schedule (seconds) takes milliseconds. A signal does not end a wait.
class Virtual_Clock : public NetWaitClock {
public:
    long long now_ms() override { return now_; }
    int wait_fd(int fd, short events, int ms) override
    {
        const int ready = fuzz::poll_until(fd, events, std::min(ms < 0 ? 0 : ms, 5));
        if (ready == 0)
            now_ += ms;
        return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
    }
    void pause(int ms) override { now_ += ms; }

private:
    long long now_ = 0;
};

int loopback_socket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    return fd;
}

unsigned short port_of(int fd)
{
    sockaddr_in sin {};
    socklen_t n = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &n);
    return ntohs(sin.sin_port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    static Virtual_Clock clock;
    NetWaitClock::install(&clock);
    static KX::StunClient* client = new KX::StunClient;
    if (size == 0 || size > 2048)
        return 0;
    const bool shared = data[0] & 1, keep_id = data[0] & 2, nat_type = data[0] & 4;
    const std::vector<uint8_t> answer(data + 1, data + size);

    const int server = loopback_socket();
    const int own = loopback_socket();
    // Every request is answered, so that the client ends with the answer check, not with a time-out.
    std::thread peer([&] {
        uint8_t request[1024];
        for (int n = 0; n < 12 && fuzz::poll_until(server, POLLIN, 2000) == 1; ++n) {
            sockaddr_in from {};
            socklen_t length = sizeof from;
            const ssize_t got = fuzz::retry_interrupted([&] {
                return ::recvfrom(server, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
            });
            if (got < 0)
                break;
            std::vector<uint8_t> reply = answer;
            if (!keep_id && got >= 20 && reply.size() >= 20)
                std::memcpy(reply.data() + 4, request + 4, 16);
            ::sendto(server, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    const uint32_t loopback = INADDR_LOOPBACK;
    if (nat_type)
        client->DetermineNatType(loopback, 0, loopback, port_of(server));
    else if (shared)
        client->FetchBindingOnSocket(own, loopback, port_of(server));
    else
        client->FetchBinding(loopback, 0, loopback, port_of(server));
    ::shutdown(server, SHUT_RDWR);
    peer.join();
    ::close(own);
    ::close(server);
    return 0;
}
