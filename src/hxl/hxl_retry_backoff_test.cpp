// The retry wait: floor, doubling, cap, Retry-After within the bounds, reset.
#include "hxl/hxl_retry_backoff.h"

#include <gtest/gtest.h>

#include <vector>

TEST(RetryBackoff, DoublesFromTheFloorToTheCapHonoursRetryAfterWithinAndResets)
{
    RetryBackoff b(2000, 60000);
    std::vector<uint32_t> waits;
    for (int i = 0; i < 7; ++i)
        waits.push_back(b.Failed(-1));
    EXPECT_EQ(waits, (std::vector<uint32_t> {2000, 4000, 8000, 16000, 32000, 60000, 60000}));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(b.Failed(-1), 60000u) << "stays at the cap, never wraps";
    EXPECT_EQ(b.failures(), 47u) << "every failure of the run is counted";
    b.Succeeded();
    EXPECT_EQ(b.failures(), 0u);
    struct Row {
        int64_t retry_after;
        uint32_t wait;
    } rows[] = {
        {0, 2000},  // a zero Retry-After never makes it at once
        {1, 2000},
        {2, 2000},
        {3, 3000},  // longer than the back-off: taken
        {59, 59000},
        {60, 60000},
        {61, 60000},  // beyond the cap: the cap
        {4294967295LL, 60000},
    };
    for (const Row& r : rows) {
        b.Succeeded();
        EXPECT_EQ(b.Failed(r.retry_after), r.wait) << r.retry_after;
    }
    b.Succeeded();
    b.Failed(-1);
    EXPECT_EQ(b.Failed(0), 4000u) << "Retry-After 0 keeps the doubling";
}

// A cap below the floor is the floor.
TEST(RetryBackoff, ACapBelowTheFloorIsTheFloor)
{
    RetryBackoff b(500, 100);
    EXPECT_EQ(b.cap_ms(), 500u);
    EXPECT_EQ(b.Failed(-1), 500u);
    EXPECT_EQ(b.Failed(-1), 500u);
}
