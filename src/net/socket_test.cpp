// Tests of UDP_Socket and TCP_Socket on loopback: binding, sends and receives, connect refusal and
// time-out, accept, closed peers and interrupted waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_support.h"
#include "net/tcp_socket.h"
#include "net/udp_socket.h"

namespace {

const std::uint32_t loopback = 0x7F000001;

std::uint16_t local_port(int fd)
{
    sockaddr_storage ss {};
    socklen_t len = sizeof(ss);
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

class Socket_Test : public Net_Test { };

TEST_F(Socket_Test, UdpRoundTripAndReadiness)
{
    const IP_Address lo(loopback);
    UDP_Socket a(false, 0, &lo);
    UDP_Socket b(false, 0, &lo);
    const std::uint16_t pb = local_port(b.descriptor());

    EXPECT_FALSE(b.wait_readable(0));
    a.sendto(loopback, pb, "hello", 5);
    EXPECT_TRUE(b.wait_readable(1000));
    EXPECT_TRUE(b.wait_readable(0));  // still queued: true at once

    char buffer[16];
    std::uint32_t from = 0;
    std::uint16_t from_port = 0;
    ASSERT_EQ(b.recv_from(&from, &from_port, buffer, sizeof(buffer)), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(from, loopback);
    EXPECT_EQ(from_port, local_port(a.descriptor()));

    // A zero-length datagram gives 0, as a failure does.
    a.sendto(loopback, pb, "", 0);
    EXPECT_TRUE(b.wait_readable(1000));
    IP_Endpoint sender;
    EXPECT_EQ(b.recv_from(&sender, buffer, sizeof(buffer)), 0u);
}

TEST_F(Socket_Test, UdpWaitWithoutLimitEndsWhenADatagramArrives)
{
    const IP_Address lo(loopback);
    UDP_Socket a(false, 0, &lo);
    UDP_Socket b(false, 0, &lo);
    const std::uint16_t pb = local_port(b.descriptor());
    std::thread sender([&] {
        usleep(50 * 1000);
        a.sendto(loopback, pb, "x", 1);
    });
    EXPECT_TRUE(b.wait_readable(-1));
    sender.join();
}

TEST_F(Socket_Test, UdpIpv4NumberGoesOutMappedFromAnIpv6Socket)
{
    trace_all("sock");
    const IP_Address lo(loopback);
    UDP_Socket v4(false, 0, &lo);
    IP_Utils::instance()->set_mode_for_test(IP_MODE_DUAL);
    UDP_Socket dual(false, 0, nullptr);
    EXPECT_EQ(dual.version(), 6);
    dual.sendto(loopback, local_port(v4.descriptor()), "m", 1);
    EXPECT_TRUE(traced("converting to IPv6"));
    ASSERT_TRUE(v4.wait_readable(1000));
    char c;
    EXPECT_EQ(v4.recv_from(static_cast<IP_Endpoint*>(nullptr), &c, 1), 1u);

    // The IPv4 socket answers to the plain address.
    IP_Endpoint from;
    v4.sendto(loopback, local_port(dual.descriptor()), "r", 1);
    ASSERT_TRUE(dual.wait_readable(1000));
    EXPECT_EQ(dual.recv_from(&from, &c, 1), 1u);
    EXPECT_EQ(from.address.version, 6);
    EXPECT_EQ(from.address.ipv4_of(), loopback);
}

TEST_F(Socket_Test, UdpFailedSendIsLoggedOnce)
{
    const IP_Address lo(loopback);
    UDP_Socket a(false, 0, &lo);
    std::vector<char> big(70000, 'x');
    a.sendto(loopback, 9, big.data(), big.size());
    EXPECT_EQ(count("sendto 127.0.0.1:9 failed (-1), error 90 (Message too long)"), 1) << trace();
}

TEST_F(Socket_Test, UdpBindFailureThrowsWithTheErrorText)
{
    const IP_Address lo(loopback);
    UDP_Socket a(false, 0, &lo);
    const std::uint16_t port = local_port(a.descriptor());
    try {
        UDP_Socket b(false, port, &lo);
        FAIL() << "bind succeeded twice";
    } catch (const Socket_Error& e) {
        EXPECT_EQ(e.code, EADDRINUSE);
        EXPECT_EQ(
            std::string(e.what()), "UDP, bind(" + std::to_string(port) + ") failed, error 98 (Address already in use)");
    }
}

// A port below 1024 needs CAP_NET_BIND_SERVICE (held here, as root): the bind never switches the
// effective user. Without the capability the bind is refused and the refusal logged.
TEST_F(Socket_Test, LowPortNeedsTheCapabilityNeverAnotherUser)
{
    ASSERT_EQ(getuid(), 0u) << "this test needs a root process";
    trace_all("sock");
    const IP_Address lo(loopback);
    std::unique_ptr<UDP_Socket> s;
    for (std::uint16_t port = 1000; port > 900 && !s; --port) {
        try {
            s = std::make_unique<UDP_Socket>(false, port, &lo);
        } catch (const Socket_Error&) {
        }
    }
    EXPECT_TRUE(s);
    EXPECT_EQ(geteuid(), 0u);
    s.reset();

    // An effective user without the capability: refused, the user unchanged.
    ASSERT_EQ(seteuid(65534), 0);
    EXPECT_THROW(UDP_Socket(false, 999, &lo), Socket_Error);
    EXPECT_EQ(geteuid(), 65534u);
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_TRUE(traced("bind to port 999 refused: CAP_NET_BIND_SERVICE is not held")) << trace();
}

// A listening socket with an accept queue that is already full, so further connects get no answer.
struct Full_Listener {
    int fd;
    std::uint16_t port;
    std::vector<int> clients;
    Full_Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(loopback);
        bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        ::listen(fd, 0);
        port = local_port(fd);
    }
    ~Full_Listener()
    {
        for (int c : clients)
            ::close(c);
        ::close(fd);
    }
};

TEST_F(Socket_Test, TcpConnectRefusedKeepsTheSocketOpen)
{
    const IP_Address lo(loopback);
    // A port that nobody listens on: bound, never listening.
    TCP_Socket holder(0, &lo);
    const std::uint16_t port = holder.local_endpoint().port;
    TCP_Socket s(0, &lo);
    try {
        s.open(loopback, port, 1000);
        FAIL() << "connected to a closed port";
    } catch (const Socket_Error& e) {
        EXPECT_EQ(e.code, ECONNREFUSED);
        const std::string what = e.what();
        EXPECT_TRUE(what == "TCP, open: connect() failed, error 111 (Connection refused)" ||
            what == "TCP, connect failed: 127.0.0.1:" + std::to_string(port) + ", error 111 (Connection refused)")
            << what;
    }
    EXPECT_GT(s.descriptor(), 0);
}

TEST_F(Socket_Test, TcpConnectTimeoutClosesTheSocket)
{
    Full_Listener listener;
    const IP_Address lo(loopback);
    bool timed_out = false;
    for (int i = 0; i < 6 && !timed_out; ++i) {
        auto s = std::make_unique<TCP_Socket>(0, &lo);
        try {
            s->open(loopback, listener.port, 200);
            listener.clients.push_back(s->release());
        } catch (const Socket_Error& e) {
            EXPECT_EQ(e.code, ETIMEDOUT);
            EXPECT_EQ(std::string(e.what()), "TCP, open: select() timedout, error 110 (Connection timed out)");
            EXPECT_EQ(s->descriptor(), -1);
            timed_out = true;
        }
    }
    EXPECT_TRUE(timed_out);
}

TEST_F(Socket_Test, TcpListenAcceptSendReceive)
{
    const IP_Address lo(loopback);
    TCP_Socket server(0, &lo);
    server.listen();
    EXPECT_EQ(server.accept(0, nullptr, 0), nullptr);

    TCP_Socket client(0, &lo);
    client.open(loopback, server.local_endpoint().port, 1000);
    EXPECT_EQ(client.peer_endpoint().port, server.local_endpoint().port);

    alignas(TCP_Socket) unsigned char storage[sizeof(TCP_Socket)];
    TCP_Socket* conn = server.accept(1000, storage, sizeof(storage));
    ASSERT_EQ(static_cast<void*>(conn), static_cast<void*>(storage));
    EXPECT_EQ(conn->peer_endpoint().port, client.local_endpoint().port);

    client.send("0123456789", 10);
    char buffer[10];
    conn->recv_all(buffer, 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");

    // The peer closes: recv throws ENOTCONN.
    client.close();
    try {
        conn->recv(buffer, sizeof(buffer));
        FAIL();
    } catch (const Socket_Error& e) {
        EXPECT_EQ(e.code, ENOTCONN);
        EXPECT_EQ(std::string(e.what()),
            "TCP, recv, connection has been closed, error 107 (Transport endpoint is not connected)");
    }
    try {
        client.send("x", 1);
        FAIL();
    } catch (const Socket_Error& e) {
        EXPECT_EQ(e.code, ECONNABORTED);
        EXPECT_EQ(std::string(e.what()), "TCP, socket not connected, error 103 (Software caused connection abort)");
    }
    conn->~TCP_Socket();
}

TEST_F(Socket_Test, ReleaseHandsOutTheDescriptor)
{
    const IP_Address lo(loopback);
    int fd;
    {
        TCP_Socket s(0, &lo);
        fd = s.release();
        EXPECT_EQ(s.descriptor(), -1);
    }
    EXPECT_NE(fcntl(fd, F_GETFD), -1);  // still open after the destructor
    ::close(fd);
}

void on_signal(int) { }

TEST_F(Socket_Test, InterruptedSendThrowsNegatedEintr)
{
    struct sigaction sa { };
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);

    const IP_Address lo(loopback);
    TCP_Socket server(0, &lo);
    server.listen();
    TCP_Socket client(0, &lo);
    const int small = 4096;
    setsockopt(client.descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    client.open(loopback, server.local_endpoint().port, 1000);
    std::unique_ptr<TCP_Socket> conn(server.accept(1000, nullptr, 0));
    ASSERT_TRUE(conn);
    setsockopt(conn->descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));

    std::atomic<bool> done {false};
    int code = 0;
    std::string what;
    pthread_t sender_id;
    std::thread sender([&] {
        std::vector<char> big(16 * 1024 * 1024, 'x');
        try {
            client.send(big.data(), big.size());
        } catch (const Socket_Error& e) {
            code = e.code;
            what = e.what();
        }
        done = true;
    });
    sender_id = sender.native_handle();
    // Signals until the send ends: on a loaded machine the sender may reach its wait only after
    // seconds. Past 60 s the peer's side is shut, so a send that was never interrupted ends too.
    for (int i = 0; i < 3000 && !done; ++i) {
        usleep(20 * 1000);
        if (!done)
            pthread_kill(sender_id, SIGUSR1);
    }
    if (!done)
        shutdown(conn->descriptor(), SHUT_RDWR);
    sender.join();
    EXPECT_EQ(code, -EINTR);
    EXPECT_EQ(what, "TCP, send: select() failed, error 4 (Interrupted system call)");
    signal(SIGUSR1, SIG_DFL);
}

}  // namespace
