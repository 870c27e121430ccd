// SNTP exchange with a server on loopback: the stamp taken from the answer and the round-trip correction.
#include "net/sntp_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/net_test_peers.h"
#include "net/ntp_packet.h"
#include "net/stun_test_support.h"
#include "net/test_clock.h"

namespace {

class SntpClientTest : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        net_ports::install(&local_address_);
        server_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sin {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(server_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
        ntp_set_ports(socket_port(server_), unused_port(SOCK_DGRAM));
    }
    void TearDown() override
    {
        ::close(server_);
        ntp_set_ports(123, 123);
        net_ports::install(static_cast<NetLocalAddressPort*>(nullptr));
        Net_Test::TearDown();
    }

    // Answers one request with the given stamps; the client's clock has moved on by `rtt` meanwhile.
    void serve_one(const Ntp_Stamp& receive, const Ntp_Stamp& transmit, const timeval& clock_after)
    {
        uint8_t bytes[NTP_PACKET_SIZE];
        sockaddr_in from {};
        socklen_t len = sizeof(from);
        if (::recvfrom(server_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &len) !=
            ssize_t(NTP_PACKET_SIZE))
            return;
        request_ = ntp_decode(bytes);
        Ntp_Packet answer;
        answer.version = 3;
        answer.mode = 4;
        answer.stratum = 2;
        answer.originate = request_.transmit;
        answer.reference = receive;
        answer.receive = receive;
        answer.transmit = transmit;
        ntp_encode(answer, bytes);
        clock_.now = clock_after;
        ::sendto(server_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), len);
    }

    Loopback_Address local_address_;
    Test_Clock clock_;
    int server_ = -1;
    Ntp_Packet request_;
};

// The server's transmit stamp (not its receive stamp) plus half of the 3 s the exchange took.
TEST_F(SntpClientTest, TransmitStampPlusHalfTheRoundTrip)
{
    clock_.now = timeval {1000, 200000};
    // Times an answer may give: from the program's build day on.
    const uint32_t day = uint32_t(ntp_earliest_time());
    const Ntp_Stamp receive {day + NTP_UNIX_OFFSET, 0};
    const Ntp_Stamp transmit {day + 5 + NTP_UNIX_OFFSET, 0x80000000};  // .5 s
    std::thread server([&] { serve_one(receive, transmit, timeval {1003, 200000}); });
    timeval result {};
    const bool ok = sntp_get_time(0x7F000001, &result);
    server.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(request_.mode, 3);
    EXPECT_EQ(request_.version, 3);
    EXPECT_EQ(request_.transmit, timeval_to_ntp(timeval {1000, 200000}));
    EXPECT_EQ(result.tv_sec, time_t(day) + 7);
    EXPECT_EQ(result.tv_usec, 0);
}

}  // namespace
