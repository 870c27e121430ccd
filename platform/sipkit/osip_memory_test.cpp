// Tests of the memory handed to libosip2: blocks that fit their requests, a bounded cache emptied on
// demand, kept only on threads that ask for it, and a received INVITE parsed again without going to malloc.
#include "sipkit/osip_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <osipparser2/osip_port.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sipkit/fake_app.h"
#include "sipkit/sipkit.h"

using namespace sipkit;

namespace {

// The test thread keeps blocks, as the thread that parses and answers does; each test starts empty.
class OsipMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        keepOsipBlocksOnThisThread();
        releaseOsipBlocks();
    }
    void TearDown() override { releaseOsipBlocks(); }
};

}  // namespace

// For every request up to past the largest cached size, the cache first holds released blocks of all sizes
// around it, the smallest on top of each list: the block handed out holds the whole request (the sanitizer
// build also checks the bytes written).
TEST_F(OsipMemory, EveryBlockHandedOutHoldsItsRequest)
{
    for (size_t n = 1; n <= kLargestCachedBlock + 40; ++n) {
        for (size_t u = n + 40; u >= n - std::min<size_t>(n - 1, 40); --u)
            osipRelease(std::malloc(u));
        void* p = osipAllocate(n);
        ASSERT_NE(nullptr, p);
        std::memset(p, 0x5a, n);
        EXPECT_GE(malloc_usable_size(p), n) << n;
        osipRelease(p);
        releaseOsipBlocks();
    }
}

// A released block comes back for the next request of its size; larger blocks and the bytes beyond the
// bound go back to free(); a block from the cache may go to free() itself. Emptying the cache gives every
// block back (the sanitizer build reports any left behind) and makes room for the whole bound again.
TEST_F(OsipMemory, CacheReusesStaysBoundedAndEmpties)
{
    ASSERT_EQ(0u, cachedOsipBlocks());
    for (size_t n : {1, 24, 25, 100, 500, 1000}) {
        void* p = osipAllocate(n);
        osipRelease(p);
        EXPECT_EQ(1u, cachedOsipBlocks()) << n;
        EXPECT_EQ(p, osipAllocate(n)) << n;
        EXPECT_EQ(0u, cachedOsipBlocks()) << n;
        std::free(p);
    }

    osipRelease(std::malloc(kLargestCachedBlock + 100));
    osipRelease(std::malloc(4096));
    EXPECT_EQ(0u, cachedOsipBlocks());

    // Blocks of the smallest size until far past the bound, twice with the cache emptied between.
    const size_t fit = kCachedBytes / 24;
    size_t held[2];
    for (size_t& h : held) {
        for (size_t i = 0; i < 2 * fit; ++i)
            osipRelease(std::malloc(24));
        h = cachedOsipBlocks();
        EXPECT_GT(h, 0u);
        EXPECT_LE(h, fit);
        releaseOsipBlocks();
        EXPECT_EQ(0u, cachedOsipBlocks());
        void* p = osipAllocate(24);  // a new block, not one given back
        EXPECT_EQ(0u, cachedOsipBlocks());
        std::free(p);
    }
    EXPECT_EQ(held[0], held[1]);
}

// Messages parsed on the keeping thread and freed on others: a thread that did not ask keeps nothing and
// still parses; one that asked keeps what it releases and gives it back to free() when it ends (the
// sanitizer build reports any block left behind).
TEST_F(OsipMemory, OnlyThreadsThatAskKeepBlocks)
{
    const std::string text = "INVITE sip:bob@192.0.2.4 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776asdhds\r\n"
                             "To: Bob <sip:bob@192.0.2.4>\r\n"
                             "From: \"Alice\" <sip:alice@192.0.2.1>;tag=1928301774\r\n"
                             "Call-ID: a84b4c76e66710@192.0.2.1\r\n"
                             "CSeq: 314159 INVITE\r\n"
                             "Contact: <sip:alice@192.0.2.1>\r\n"
                             "Content-Length: 0\r\n\r\n";
    std::vector<SipMessage*> parsed;
    for (int i = 0; i < 40; ++i) {
        SipMessage* m = nullptr;
        Sdf_st_error e;
        ASSERT_TRUE(sip_decodeMessage(text.data(), (Sdf_ty_u32bit)text.size(), &m, &e)) << e.ErrMsg;
        parsed.push_back(m);
    }
    const size_t mine = cachedOsipBlocks();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&parsed, t] {
            const bool keeps = t % 2 == 1;
            if (keeps)
                keepOsipBlocksOnThisThread();
            for (size_t i = t; i < parsed.size(); i += 4)
                sip_freeSipMessage(parsed[i]);
            EXPECT_EQ(keeps, cachedOsipBlocks() > 0);
            SipMessage* m = nullptr;
            Sdf_st_error e;
            const char* again = "OPTIONS sip:bob@192.0.2.4 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\n"
                                "To: <sip:bob@192.0.2.4>\r\nFrom: <sip:a@192.0.2.1>;tag=1\r\nCall-ID: x\r\n"
                                "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
            EXPECT_TRUE(sip_decodeMessage(again, (Sdf_ty_u32bit)std::strlen(again), &m, &e)) << e.ErrMsg;
            sip_freeSipMessage(m);
            EXPECT_EQ(keeps, cachedOsipBlocks() > 0);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mine, cachedOsipBlocks());
}

namespace {
size_t allocations = 0;
size_t fromCache = 0;

void* countingAllocate(size_t n)
{
    ++allocations;
    const size_t before = cachedOsipBlocks();
    void* p = osipAllocate(n);
    if (cachedOsipBlocks() + 1 == before)
        ++fromCache;
    return p;
}
}  // namespace

// A received INVITE with its offer, parsed and freed, leaves behind every block the same INVITE's parse
// takes: the second one asks malloc for none of libosip2's blocks.
TEST_F(OsipMemory, SecondInviteTakesEveryBlockFromTheCache)
{
    const std::string sdp = "v=0\r\no=alice 53655765 2353687637 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                            "t=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const std::string text = "INVITE sip:2001@127.0.0.1:5060 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:5100;branch=z9hG4bK-4242-1-invite\r\n"
                             "From: \"Alice\" <sip:3001@127.0.0.1:5100>;tag=4242SIPpTag001\r\n"
                             "To: <sip:2001@127.0.0.1:5060>\r\n"
                             "Call-ID: 1-4242@127.0.0.1\r\n"
                             "CSeq: 1 INVITE\r\n"
                             "Contact: <sip:3001@127.0.0.1:5100>\r\n"
                             "Max-Forwards: 70\r\n"
                             "Content-Type: application/sdp\r\n"
                             "Content-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    auto parseAndFree = [&] {
        SipMessage* m = nullptr;
        Sdf_st_error e;
        ASSERT_TRUE(sip_decodeMessage(text.data(), (Sdf_ty_u32bit)text.size(), &m, &e)) << e.ErrMsg;
        sip_freeSipMessage(m);
    };
    parseAndFree();
    EXPECT_GT(cachedOsipBlocks(), 50u);
    osip_set_allocators(countingAllocate, osipResize, osipRelease);
    parseAndFree();
    osip_set_allocators(osipAllocate, osipResize, osipRelease);
    EXPECT_GT(allocations, 50u);
    EXPECT_EQ(allocations, fromCache);
}
