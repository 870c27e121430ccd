// Tests of the media sockets and the socket pool: binding, lending rules, hold-back, draining, paging pair.
#include "rtp/rtp_socket_pool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "rtp/rtp_exception.h"
#include "rtp/rtp_media_test_support.h"

namespace {

// Runs the pool on real loopback sockets and checks what a borrower would see: ports, trace text
// and what is left to read. Time comes from a variable that the tests step by hand, so the
// hold-back is checked to the second without waiting. Each test builds its own pool, whose
// destructor frees the ports for the next one. Peers from the support code occupy ports to force
// bind failures, or send datagrams.
time_t g_now = 100000;
time_t test_clock(time_t*) { return g_now; }

class SocketPoolTest : public RtpMediaTest {
protected:
    void SetUp() override
    {
        RtpMediaTest::SetUp();
        set_rtp_config(port_of(B));
        trace<RtpSockPoolDebugGroup>();
        // The variable outlives a test, so time stepped by an earlier one is set back.
        g_now = 100000;
    }
    std::unique_ptr<KX::KoRTPSocketPool> make_pool(uint16_t paging = port_of(G))
    {
        auto pool = std::make_unique<KX::KoRTPSocketPool>(port_of(B), port_of(E), paging, 0x7F000001);
        // Early enough after construction, since the constructor reads no clock and a new pair
        // carries no release time.
        pool->SetClock(test_clock);
        return pool;
    }
    RTP_Socket rtp, rtcp;
};

TEST_F(SocketPoolTest, OpenOnAnyAddressRecordsThePhonesAddress)
{
    RTP_Socket s;
    RTP_Socket::Open(s, port_of(B + 18), 0);
    EXPECT_GT(s.descriptor, 0);
    EXPECT_EQ(s.local_port, static_cast<uint32_t>(B + 18));
    EXPECT_EQ(s.public_port, static_cast<uint32_t>(B + 18));
    EXPECT_EQ(s.local_address, 0x7F000001u);
    EXPECT_EQ(s.public_address, 0x7F000001u);
    EXPECT_EQ(RTP_Socket::Close(s), -1);
    EXPECT_EQ(RTP_Socket::Close(s), -1);  // a second close changes nothing
    RTP_Socket never;
    // A record never opened holds 0, and Close returns that value unchanged instead of -1.
    EXPECT_EQ(RTP_Socket::Close(never), 0);
}

TEST_F(SocketPoolTest, BindingAPortInUseFailsWithItsText)
{
    UdpPeer holder(port_of(B + 20));
    RTP_Socket s;
    try {
        RTP_Socket::Open(s, port_of(B + 20), 0x7F000001);
        FAIL() << "bind succeeded";
    } catch (const RTP_Exception& e) {
        EXPECT_EQ(std::string(e.GetText()),
            "RTP bind(port=" + port_text(B + 20) + ") error code " + std::to_string(EADDRINUSE));
    }
    // Open fills the record only after a successful bind, so it still has its initial value.
    EXPECT_EQ(s.descriptor, 0);
}

TEST_F(SocketPoolTest, LendsPairsByPortAndRefusesOtherPorts)
{
    auto pool = make_pool();
    // The plain RTP ports are B, B + 2, B + 4 and B + 6. B + 1 is an RTCP port and B + 30 lies
    // outside the group, so both are refused. The order of the cases matters: the second request
    // for B + 2 fails because the first is still out.
    struct Case {
        uint16_t port;
        bool lent;
    } cases[] = {{port_of(B + 1), false}, {port_of(B + 30), false}, {port_of(B + 2), true},
        {port_of(B + 2), false} /* now busy */, {port_of(B + 6), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(pool->GetPairByPort(rtp, rtcp, c.port), c.lent);
        if (c.lent) {
            EXPECT_EQ(rtp.local_port, c.port);
            EXPECT_EQ(rtcp.local_port, c.port + 1u);
        }
    }
    // This pair was never lent; the lookup works all the same, and without a mapping the public
    // port equals the local one.
    EXPECT_EQ(pool->GetPublicPort(port_of(B + 4)), port_of(B + 4));
    EXPECT_EQ(pool->GetEncryptedPublicPort(port_of(E + 6)), port_of(E + 6));
    // Each lookup searches its own group, so an encrypted port is unknown among the plain ones.
    EXPECT_EQ(pool->GetPublicPort(port_of(E + 6)), 0);
}

TEST_F(SocketPoolTest, ReleasedPairIsHeldBackSixteenSecondsFromAnyFreeRequests)
{
    auto pool = make_pool();
    ASSERT_TRUE(pool->GetFreePair(rtp, rtcp));
    EXPECT_EQ(rtp.local_port, static_cast<uint32_t>(B));
    output();
    ASSERT_TRUE(pool->ReleasePair(rtp, rtcp));
    EXPECT_NE(output().find("Released socket pair for rtp port " + port_text(B) + ""), std::string::npos);
    // Pair 0 was released at 100000 and it is now 100015: 15 s are too few, so the request moves
    // on to pair 1.
    g_now += 15;
    RTP_Socket r2, c2;
    ASSERT_TRUE(pool->GetFreePair(r2, c2));
    EXPECT_EQ(r2.local_port, static_cast<uint32_t>(B + 2));  // pair 0 still held back
    ASSERT_TRUE(pool->ReleasePair(r2, c2));
    // At 100016 pair 0 has waited its 16 s, while pair 1, released a second ago, has not.
    g_now += 1;  // pair 0 released 16 s ago
    ASSERT_TRUE(pool->GetFreePair(r2, c2));
    EXPECT_EQ(r2.local_port, static_cast<uint32_t>(B));
    // By port the hold-back does not apply.
    ASSERT_TRUE(pool->GetPairByPort(r2, c2, port_of(B + 2)));
    // Every plain pair busy.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pool->GetFreePair(r2, c2));
    // Pairs 0 and 1 went to the two requests before the loop. The loop took 2 and 3, which had
    // never been released and so had no time to wait.
    EXPECT_FALSE(pool->GetFreePair(r2, c2));
    EXPECT_TRUE(pool->GetFreeEncryptedPair(r2, c2));
    EXPECT_EQ(r2.local_port, static_cast<uint32_t>(E));
}

TEST_F(SocketPoolTest, EncryptedPairByPortTracesEveryPairItExamines)
{
    auto pool = make_pool();
    output();
    ASSERT_TRUE(pool->GetEncryptedPairByPort(rtp, rtcp, port_of(E + 4)));
    const std::string out = output();
    size_t count = 0;
    // Stepping one character past each match keeps the search from finding the same line again.
    for (size_t at = 0; (at = out.find("Getting encrypted socket pair by port: " + port_text(E + 4) + " (free)", at)) !=
         std::string::npos;
         ++at)
        ++count;
    // Pairs E, E + 2 and E + 4 are examined; the search stops at the match, so the fourth leaves
    // no line.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(rtp.local_port, static_cast<uint32_t>(E + 4));
    EXPECT_TRUE(pool->ReleasePair(rtp, rtcp));
    EXPECT_NE(output().find("Released encrypted socket pair for rtp port " + port_text(E + 4) + ""), std::string::npos);
}

TEST_F(SocketPoolTest, PagingPairIsFreedWithoutReleaseLineAndForeignPairsAreRefused)
{
    auto pool = make_pool();
    ASSERT_TRUE(pool->GetPagingPair(rtp, rtcp));
    EXPECT_EQ(rtp.local_port, static_cast<uint32_t>(G));
    EXPECT_EQ(rtcp.local_port, static_cast<uint32_t>(G + 1));
    RTP_Socket r2, c2;
    EXPECT_TRUE(pool->GetPagingPair(r2, c2));  // lent whether free or not
    output();
    // No plain or encrypted pair matches, so ReleasePair passes the sockets on to
    // ReleasePagingPair, which writes no trace.
    EXPECT_TRUE(pool->ReleasePair(rtp, rtcp));
    EXPECT_EQ(output().find("Released"), std::string::npos);
    RTP_Socket foreign_rtp, foreign_rtcp;
    // Numbers meant to match no descriptor of the pool.
    foreign_rtp.descriptor = 999;
    foreign_rtcp.descriptor = 998;
    EXPECT_FALSE(pool->ReleasePair(foreign_rtp, foreign_rtcp));
}

TEST_F(SocketPoolTest, LendingDiscardsDatagramsThatArrivedWhileFree)
{
    auto pool = make_pool();
    UdpPeer peer;
    // Sent to the two ports of pair 0, the one a new pool lends first.
    peer.send_to(port_of(B), {1, 2, 3});
    peer.send_to(port_of(B + 1), {4, 5, 6});
    // Loopback delivery is synchronous: the datagrams are queued once sendto returns.
    ASSERT_TRUE(pool->GetFreePair(rtp, rtcp));
    uint8_t b[16];
    // The sockets are non-blocking, so a negative result means that nothing is queued.
    EXPECT_LT(::recv(rtp.descriptor, b, sizeof b, 0), 0);
    EXPECT_LT(::recv(rtcp.descriptor, b, sizeof b, 0), 0);
}

// Whichever of the two sockets holds datagrams (several of them) is emptied at lending; the pair then gets
// what arrives next.
TEST_F(SocketPoolTest, LendingEmptiesEachSocketThatHoldsDatagrams)
{
    auto pool = make_pool();
    UdpPeer peer;
    const struct {
        const char* name;
        int rtp_datagrams, rtcp_datagrams;
    } cases[] = {{"rtp only", 3, 0}, {"rtcp only", 0, 2}, {"both", 1, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.rtp_datagrams; ++i)
            peer.send_to(port_of(B), {1, 2, 3});
        for (int i = 0; i < c.rtcp_datagrams; ++i)
            peer.send_to(port_of(B + 1), {4, 5, 6});
        // Asked for by port, because the clock stands still and the hold-back would keep
        // GetFreePair from returning the pair that the previous case released.
        ASSERT_TRUE(pool->GetPairByPort(rtp, rtcp, port_of(B)));
        uint8_t b[16];
        EXPECT_LT(::recv(rtp.descriptor, b, sizeof b, 0), 0);
        EXPECT_LT(::recv(rtcp.descriptor, b, sizeof b, 0), 0);
        peer.send_to(port_of(B + 1), {7});
        // The one byte sent after lending is still there: draining happens at lending and does not
        // affect later traffic.
        EXPECT_EQ(::recv(rtcp.descriptor, b, sizeof b, 0), 1);
        ASSERT_TRUE(pool->ReleasePair(rtp, rtcp));
    }
}

TEST_F(SocketPoolTest, PoolIsMadeWithoutPagingPairWhenItsPortIsTaken)
{
    // Takes the RTP port of the paging pair; the other pairs are not affected, so the pool is
    // still made.
    UdpPeer holder(port_of(G));
    output();
    auto pool = make_pool();
    EXPECT_NE(output().find("Error creating paging socket: RTP bind(port=" + port_text(G) + ") error code"),
        std::string::npos);
    EXPECT_FALSE(pool->GetPagingPair(rtp, rtcp));
    // With no paging pair there is nothing to compare, so even records that were never filled are
    // refused.
    EXPECT_FALSE(pool->ReleasePagingPair(rtp, rtcp));
}

// The pair reserved at the port check holds the port from then on, and the pool made later takes that
// very pair; one reserved on another port is left, and a release closes it.
TEST_F(SocketPoolTest, ReservedPagingPairHoldsThePortUntilThePoolTakesIt)
{
    ASSERT_TRUE(KX::reserve_paging_pair(port_of(G)));
    // The failed second attempt leaves the first reservation in place, and the pool below takes
    // it.
    EXPECT_FALSE(KX::reserve_paging_pair(port_of(G)));  // held: a second phone finds it taken
    output();
    {
        auto pool = make_pool();
        // The port was still bound when the pool was made, so a missing error line shows that the
        // pool took over the reserved pair and did not bind a new one.
        EXPECT_EQ(output().find("Error creating paging socket"), std::string::npos);
        ASSERT_TRUE(pool->GetPagingPair(rtp, rtcp));
        EXPECT_EQ(rtp.local_port, static_cast<uint32_t>(G));
    }
    // Taken and closed with the pool: the port is free again, and nothing is left reserved.
    ASSERT_TRUE(KX::reserve_paging_pair(port_of(G)));
    KX::release_paging_pair();
    ASSERT_TRUE(KX::reserve_paging_pair(port_of(G + 2)));
    {
        auto pool = make_pool();  // on G: the pair on G + 2 is not its own
        ASSERT_TRUE(pool->GetPagingPair(rtp, rtcp));
        EXPECT_EQ(rtp.local_port, static_cast<uint32_t>(G));
        // Still bound by the reservation, which the pool did not touch because the port differs.
        EXPECT_FALSE(KX::reserve_paging_pair(port_of(G + 2)));
    }
    KX::release_paging_pair();
    // Succeeds only if the release really closed the sockets.
    EXPECT_TRUE(KX::reserve_paging_pair(port_of(G + 2)));
    KX::release_paging_pair();
}

TEST_F(SocketPoolTest, PagingPairListensWhereTheSettingSaysElseOnEveryAddress)
{
    const struct {
        const char* setting;  // null: unset
        const char* bound;
    } cases[] = {
        {nullptr, "0.0.0.0"},
        {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"127.0.0.1x", "0.0.0.0"},
        {"", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        if (c.setting != nullptr)
            ::setenv("KX7_PAGING_ADDRESS", c.setting, 1);
        else
            ::unsetenv("KX7_PAGING_ADDRESS");
        // The constructor reads the setting, so it can be unset directly afterwards, before an
        // assertion that fails could leave it behind for later tests.
        auto pool = make_pool();
        ::unsetenv("KX7_PAGING_ADDRESS");
        ASSERT_TRUE(pool->GetPagingPair(rtp, rtcp)) << c.bound;
        for (int fd : {rtp.descriptor, rtcp.descriptor}) {
            sockaddr_in a {};
            socklen_t size = sizeof a;
            // Asks the system for the bound address, because the record cannot tell: for address 0
            // it holds the phone's own address.
            ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
            EXPECT_STREQ(text, c.bound) << (c.setting ? c.setting : "unset");
        }
        EXPECT_TRUE(pool->ReleasePagingPair(rtp, rtcp));
    }
}

TEST_F(SocketPoolTest, FailureOfAPairLeavesNothingOpen)
{
    // The four plain pairs and encrypted pair 0 are open by then, and pair 1 has its RTP socket on
    // E + 2. The failure thus has to close whole pairs as well as a half-opened one.
    UdpPeer holder(port_of(E + 3));  // RTCP socket of encrypted pair 1
    EXPECT_THROW(make_pool(), RTP_Exception);
    // Every socket opened before the failure was closed again: the pool can be made once the port is free.
    RTP_Socket s;
    // Open would throw if plain pair 0 still held this port, and the test would fail.
    RTP_Socket::Open(s, port_of(B), 0x7F000001);
    RTP_Socket::Close(s);
}

}  // namespace
