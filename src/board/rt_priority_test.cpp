// Tests of the virtual real-time priority scale and the long-sleep report.
#include "board/rt_priority.h"

#include <gtest/gtest.h>

#include <string>

TEST(RtPriority, VirtualPrioritiesOnTheLinuxRange)
{
    const struct {
        int vp;
        int fifo;
    } cases[] = {{1, 1}, {2, 2}, {10, 17}, {25, 44}, {46, 81}, {49, 87}, {50, 89}};
    for (const auto& c : cases)
        EXPECT_EQ(vrt_priority_in(c.vp, 1, 99), c.fifo) << c.vp;
}

TEST(RtPriority, NoRoomGivesTheLowest)
{
    EXPECT_EQ(vrt_priority_in(50, 5, 15), 5);
    EXPECT_EQ(vrt_priority_in(1, 5, 15), 5);
    EXPECT_EQ(vrt_priority_in(50, 0, 0), 0);
    EXPECT_EQ(vrt_priority_in(50, 5, 16), 6);
}

TEST(RtPriorityDeathTest, OutsideTheScaleStops)
{
    EXPECT_DEATH(vrt_priority(0), "VRT_PRIO_LOWEST <= vp && vp <= VRT_PRIO_HIGHEST");
    EXPECT_DEATH(vrt_priority(51), "VRT_PRIO_LOWEST");
}

TEST(RtPriority, LongSleepReport)
{
    char text[256];
    EXPECT_STREQ(long_sleep_text(text, sizeof text, 10000, 5, 10, "f.cpp", 7), "");
    EXPECT_STREQ(long_sleep_text(text, sizeof text, 10001, 5, 10, "f.cpp", 7), "Long SLEEP 10.1 ms > 5 at f.cpp:7\n");
    EXPECT_STREQ(long_sleep_text(text, sizeof text, 12005, 10, 11, "a.c", 42), "Long SLEEP 12.5 ms > 10 at a.c:42\n");
}
