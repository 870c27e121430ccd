// When the freed memory goes back: 40 s after the last event, or on a phone never that quiet, 120 s after
// the first event since the last trim; nothing pending on a phone with no event since.
#include <gtest/gtest.h>

#include <vector>

#include "sip/trim_schedule.h"

namespace {

struct Row {
    const char* what;
    std::vector<long long> events;  // the times events were handled (ms)
    long long now;
    long long due;
};

TEST(TrimSchedule, DueAfterTheQuietOrTheBusyStretch)
{
    const Row rows[] = {
        {"no event", {}, 0, -1},
        {"at the event", {1000}, 1000, 40000},
        {"a millisecond before the quiet ends", {1000}, 40999, 1},
        {"as the quiet ends", {1000}, 41000, 0},
        {"long after", {1000}, 500000, 0},
        {"the quiet counts from the last event", {0, 30000}, 30000, 40000},
        {"busy: the stretch ends first", {0, 30000, 60000, 90000}, 90000, 30000},
        {"busy: a millisecond before", {0, 30000, 60000, 90000, 119000}, 119999, 1},
        {"busy: at 120 s", {0, 30000, 60000, 90000, 119000}, 120000, 0},
    };
    for (const Row& row : rows) {
        KX::TrimSchedule schedule;
        for (long long t : row.events)
            schedule.Note(t);
        EXPECT_EQ(schedule.DueMs(row.now), row.due) << row.what;
    }
}

TEST(TrimSchedule, TheTrimEndsTheStretch)
{
    KX::TrimSchedule schedule;
    for (long long t = 0; t <= 120000; t += 10000)
        schedule.Note(t);
    ASSERT_EQ(schedule.DueMs(120000), 0);
    schedule.Done();
    EXPECT_EQ(schedule.DueMs(120001), -1);
    schedule.Note(130000);
    EXPECT_EQ(schedule.DueMs(130000), 40000);
    for (long long t = 140000; t <= 240000; t += 10000)
        schedule.Note(t);
    EXPECT_EQ(schedule.DueMs(240000), 10000);  // 120 s from 130 s, not from the start
    EXPECT_EQ(schedule.DueMs(250000), 0);
}

TEST(TrimSchedule, PeriodsOfItsOwn)
{
    KX::TrimSchedule schedule(50, 100);
    schedule.Note(0);
    EXPECT_EQ(schedule.DueMs(0), 50);
    schedule.Note(40);
    schedule.Note(80);
    EXPECT_EQ(schedule.DueMs(80), 20);
}

}  // namespace
