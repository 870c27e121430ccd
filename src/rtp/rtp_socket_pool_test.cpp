// Tests of the media sockets and the socket pool: binding, lending rules, hold-back, draining, paging pair.
#include "rtp/rtp_socket_pool.h"

#include <gtest/gtest.h>

#include "rtp/rtp_exception.h"
#include "rtp/rtp_media_test_support.h"

namespace {

time_t g_now = 100000;
time_t test_clock(time_t*) { return g_now; }

class SocketPoolTest : public RtpMediaTest {
protected:
    void SetUp() override
    {
        RtpMediaTest::SetUp();
        set_rtp_config(33000);
        trace<RtpSockPoolDebugGroup>();
        g_now = 100000;
    }
    std::unique_ptr<KX::KoRTPSocketPool> make_pool(uint16_t paging = 3771)
    {
        auto pool = std::make_unique<KX::KoRTPSocketPool>(33000, 34000, paging, 0x7F000001);
        pool->SetClock(test_clock);
        return pool;
    }
    RTP_Socket rtp, rtcp;
};

TEST_F(SocketPoolTest, OpenOnAnyAddressRecordsThePhonesAddress)
{
    RTP_Socket s;
    RTP_Socket::Open(s, 35000, 0);
    EXPECT_GT(s.descriptor, 0);
    EXPECT_EQ(s.local_port, 35000u);
    EXPECT_EQ(s.public_port, 35000u);
    EXPECT_EQ(s.local_address, 0x7F000001u);
    EXPECT_EQ(s.public_address, 0x7F000001u);
    EXPECT_EQ(RTP_Socket::Close(s), -1);
    EXPECT_EQ(RTP_Socket::Close(s), -1);  // a second close changes nothing
    RTP_Socket never;
    EXPECT_EQ(RTP_Socket::Close(never), 0);
}

TEST_F(SocketPoolTest, BindingAPortInUseFailsWithItsText)
{
    UdpPeer holder(35002);
    RTP_Socket s;
    try {
        RTP_Socket::Open(s, 35002, 0x7F000001);
        FAIL() << "bind succeeded";
    } catch (const RTP_Exception& e) {
        EXPECT_EQ(std::string(e.GetText()), "RTP bind(port=35002) error code " + std::to_string(EADDRINUSE));
    }
    EXPECT_EQ(s.descriptor, 0);
}

TEST_F(SocketPoolTest, LendsPairsByPortAndRefusesOtherPorts)
{
    auto pool = make_pool();
    struct Case {
        uint16_t port;
        bool lent;
    } cases[] = {{33001, false}, {40000, false}, {33002, true}, {33002, false} /* now busy */, {33006, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(pool->GetPairByPort(rtp, rtcp, c.port), c.lent);
        if (c.lent) {
            EXPECT_EQ(rtp.local_port, c.port);
            EXPECT_EQ(rtcp.local_port, c.port + 1u);
        }
    }
    EXPECT_EQ(pool->GetPublicPort(33004), 33004);
    EXPECT_EQ(pool->GetEncryptedPublicPort(34006), 34006);
    EXPECT_EQ(pool->GetPublicPort(34006), 0);
}

TEST_F(SocketPoolTest, ReleasedPairIsHeldBackSixteenSecondsFromAnyFreeRequests)
{
    auto pool = make_pool();
    ASSERT_TRUE(pool->GetFreePair(rtp, rtcp));
    EXPECT_EQ(rtp.local_port, 33000u);
    output();
    ASSERT_TRUE(pool->ReleasePair(rtp, rtcp));
    EXPECT_NE(output().find("Released socket pair for rtp port 33000"), std::string::npos);
    g_now += 15;
    RTP_Socket r2, c2;
    ASSERT_TRUE(pool->GetFreePair(r2, c2));
    EXPECT_EQ(r2.local_port, 33002u);  // pair 0 still held back
    ASSERT_TRUE(pool->ReleasePair(r2, c2));
    g_now += 1;  // pair 0 released 16 s ago
    ASSERT_TRUE(pool->GetFreePair(r2, c2));
    EXPECT_EQ(r2.local_port, 33000u);
    // By port the hold-back does not apply.
    ASSERT_TRUE(pool->GetPairByPort(r2, c2, 33002));
    // Every plain pair busy.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pool->GetFreePair(r2, c2));
    EXPECT_FALSE(pool->GetFreePair(r2, c2));
    EXPECT_TRUE(pool->GetFreeEncryptedPair(r2, c2));
    EXPECT_EQ(r2.local_port, 34000u);
}

TEST_F(SocketPoolTest, EncryptedPairByPortTracesEveryPairItExamines)
{
    auto pool = make_pool();
    output();
    ASSERT_TRUE(pool->GetEncryptedPairByPort(rtp, rtcp, 34004));
    const std::string out = output();
    size_t count = 0;
    for (size_t at = 0; (at = out.find("Getting encrypted socket pair by port: 34004 (free)", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(rtp.local_port, 34004u);
    EXPECT_TRUE(pool->ReleasePair(rtp, rtcp));
    EXPECT_NE(output().find("Released encrypted socket pair for rtp port 34004"), std::string::npos);
}

TEST_F(SocketPoolTest, PagingPairIsFreedWithoutReleaseLineAndForeignPairsAreRefused)
{
    auto pool = make_pool();
    ASSERT_TRUE(pool->GetPagingPair(rtp, rtcp));
    EXPECT_EQ(rtp.local_port, 3771u);
    EXPECT_EQ(rtcp.local_port, 3772u);
    RTP_Socket r2, c2;
    EXPECT_TRUE(pool->GetPagingPair(r2, c2));  // lent whether free or not
    output();
    EXPECT_TRUE(pool->ReleasePair(rtp, rtcp));
    EXPECT_EQ(output().find("Released"), std::string::npos);
    RTP_Socket foreign_rtp, foreign_rtcp;
    foreign_rtp.descriptor = 999;
    foreign_rtcp.descriptor = 998;
    EXPECT_FALSE(pool->ReleasePair(foreign_rtp, foreign_rtcp));
}

TEST_F(SocketPoolTest, LendingDiscardsDatagramsThatArrivedWhileFree)
{
    auto pool = make_pool();
    UdpPeer peer;
    peer.send_to(33000, {1, 2, 3});
    peer.send_to(33001, {4, 5, 6});
    // Loopback delivery is synchronous: the datagrams are queued once sendto returns.
    ASSERT_TRUE(pool->GetFreePair(rtp, rtcp));
    uint8_t b[16];
    EXPECT_LT(::recv(rtp.descriptor, b, sizeof b, 0), 0);
    EXPECT_LT(::recv(rtcp.descriptor, b, sizeof b, 0), 0);
}

TEST_F(SocketPoolTest, PoolIsMadeWithoutPagingPairWhenItsPortIsTaken)
{
    UdpPeer holder(3771);
    output();
    auto pool = make_pool();
    EXPECT_NE(output().find("Error creating paging socket: RTP bind(port=3771) error code"), std::string::npos);
    EXPECT_FALSE(pool->GetPagingPair(rtp, rtcp));
    EXPECT_FALSE(pool->ReleasePagingPair(rtp, rtcp));
}

TEST_F(SocketPoolTest, FailureOfAPairLeavesNothingOpen)
{
    UdpPeer holder(34003);  // RTCP socket of encrypted pair 1
    EXPECT_THROW(make_pool(), RTP_Exception);
    // Every socket opened before the failure was closed again: the pool can be made once the port is free.
    RTP_Socket s;
    RTP_Socket::Open(s, 33000, 0x7F000001);
    RTP_Socket::Close(s);
}

}  // namespace
