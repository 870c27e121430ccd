// Time-zone entry: the ring of offsets, opening on the current offset, the zone and TIMEZONE set on
// Enter only.
#include "settings/time_zone_shift.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/section_guards.h"
#include "net/time_zone.h"
#include "settings/settings_test_support.h"

namespace {

class TimeZoneShift : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        const char* tz = std::getenv("TZ");
        saved_ = tz ? tz : "";
        had_ = tz != nullptr;
    }
    void TearDown() override
    {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        SettingsTest::TearDown();
    }
    std::string timezone()
    {
        general_info_RA guard;
        return KXConfigManager::instance()->general_info().timezone.c_str();
    }
    std::string saved_;
    bool had_ = false;
};

TEST_F(TimeZoneShift, OpensOnTheCurrentOffsetOrOnZero)
{
    set_timezone("NST3:30", TZ_USER_INPUT);
    auto* w = new KX::SelectTimeZoneShift(base);
    open(w);
    EXPECT_EQ(w->index(), 25);
    EXPECT_EQ(rows(*w), "Enter difference|in time from GMT|\x8aGMT-03:30      ");
    key(27, BN_ESC);
    set_timezone("NPT-5:45", TZ_USER_INPUT);
    w = new KX::SelectTimeZoneShift(base);
    open(w);
    EXPECT_EQ(row(*w, 2), "\x8aGMT+00:00      ");
    key(27, BN_ESC);
}

TEST_F(TimeZoneShift, RingAndEnterSetsTheZone)
{
    set_timezone("UTC0", TZ_USER_INPUT);
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().timezone = "-480";
    }
    auto* w = new KX::SelectTimeZoneShift(base);
    open(w);
    EXPECT_EQ(w->index(), 21);
    for (int i = 0; i < 21; ++i)
        key(259, BN_UP);
    EXPECT_EQ(row(*w, 2), "\x8aGMT+14:00      ");
    key(275, 0);
    EXPECT_EQ(row(*w, 2), "\x8aGMT-12:00      ") << "Up at +14:00";
    key(276, 0);
    EXPECT_EQ(w->index(), 0) << "Down at -12:00";
    // Esc after scrolling changes nothing.
    key(27, BN_ESC);
    EXPECT_STREQ(std::getenv("TZ"), "UTC0");
    EXPECT_EQ(timezone(), "-480");
    struct Row {
        int steps;  // Down from +00:00
        const char* tz;
        const char* stored;
    } rows[] = {{0, "USR-0:00", "0"}, {-8, "USR-5:30", "330"}, {9, "USR+8:00", "-480"}};
    for (const Row& r : rows) {
        set_timezone("UTC0", TZ_USER_INPUT);
        w = new KX::SelectTimeZoneShift(base);
        open(w);
        for (int i = 0; i < std::abs(r.steps); ++i)
            key(r.steps > 0 ? 258 : 259, 0);
        EXPECT_FALSE(key('7', BN_HOOK)) << "hook buttons pass on";
        key(13, BN_ENTER);
        EXPECT_EQ(screen->getActiveWindow(), base);
        EXPECT_STREQ(std::getenv("TZ"), r.tz);
        EXPECT_EQ(timezone(), r.stored);
    }
}

}  // namespace
