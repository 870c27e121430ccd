// Time zone: conversions under the zone in force, probes that leave it in place, and conversions racing
// zone changes.
#include "hxl/hxl_time_zone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

// 2026-03-05 14:07:09 UTC.
const time_t kMoment = 1772719629;

TEST(TimeZone, ConversionsFollowTheZoneInForce)
{
    ASSERT_EQ(hxl_set_time_zone("USR-5:30"), 0);
    struct tm local { };
    ASSERT_TRUE(hxl_localtime(kMoment, &local));
    EXPECT_EQ(local.tm_hour, 19);
    EXPECT_EQ(local.tm_min, 37);
    EXPECT_EQ(local.tm_gmtoff, 19800);
    EXPECT_EQ(hxl_mktime(&local), kMoment);
    ASSERT_EQ(hxl_set_time_zone(nullptr), 0);
    EXPECT_EQ(std::getenv("TZ"), nullptr);
}

TEST(TimeZone, ProbeLeavesTheZoneInForce)
{
    ASSERT_EQ(hxl_set_time_zone("USR+3:00"), 0);
    EXPECT_EQ(hxl_zone_offset("USR-5:30", kMoment), 19800);
    EXPECT_EQ(hxl_zone_offset("USR+0:00", kMoment), 0);
    ASSERT_NE(std::getenv("TZ"), nullptr);
    EXPECT_STREQ(std::getenv("TZ"), "USR+3:00");
    struct tm local { };
    ASSERT_TRUE(hxl_localtime(kMoment, &local));
    EXPECT_EQ(local.tm_hour, 11);
    // Without a zone before the probe, none after it.
    ASSERT_EQ(hxl_set_time_zone(nullptr), 0);
    EXPECT_EQ(hxl_zone_offset("USR-1:00", kMoment), 3600);
    EXPECT_EQ(std::getenv("TZ"), nullptr);
}

// With TZ given its place while the process has one thread, zone changes and probes never move the
// environment's array, which other threads read without a lock; the reserved zone is the system's.
TEST(TimeZone, ReservedZoneKeepsTheEnvironmentInPlace)
{
    ASSERT_EQ(hxl_set_time_zone(nullptr), 0);
    struct tm system_zone { };
    ASSERT_TRUE(hxl_localtime(kMoment, &system_zone));
    hxl_reserve_time_zone();
    EXPECT_STREQ(std::getenv("TZ"), ":/etc/localtime");
    struct tm reserved { };
    ASSERT_TRUE(hxl_localtime(kMoment, &reserved));
    EXPECT_EQ(reserved.tm_gmtoff, system_zone.tm_gmtoff);
    EXPECT_EQ(reserved.tm_hour, system_zone.tm_hour);
    char** const reserved_environ = environ;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(hxl_set_time_zone(i % 2 ? "USR-1:00" : ""), 0);
        EXPECT_EQ(hxl_zone_offset("USR+7:00", kMoment), -25200);
    }
    EXPECT_EQ(environ, reserved_environ);
    // A zone already set stays.
    ASSERT_EQ(hxl_set_time_zone("USR-2:00"), 0);
    hxl_reserve_time_zone();
    EXPECT_STREQ(std::getenv("TZ"), "USR-2:00");
    hxl_set_time_zone(nullptr);
}

// A reader converting while another thread switches between two zones and probes a third one sees only
// the two zones' offsets, never the probed one.
TEST(TimeZone, ReadersNeverSeeAProbedZone)
{
    ASSERT_EQ(hxl_set_time_zone("USR-1:00"), 0);
    std::atomic<bool> stop {false};
    std::atomic<int> bad {0};
    std::thread reader([&] {
        while (!stop.load()) {
            struct tm local { };
            hxl_localtime(kMoment, &local);
            if (local.tm_gmtoff != 3600 && local.tm_gmtoff != 7200)
                ++bad;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        hxl_set_time_zone(i % 2 ? "USR-1:00" : "USR-2:00");
        hxl_zone_offset("USR+7:00", kMoment);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    hxl_set_time_zone(nullptr);
}

}  // namespace
