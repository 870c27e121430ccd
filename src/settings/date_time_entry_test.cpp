// Date and time entry: the whole sequence to the time service, the day and time limits, the month
// and year rings, Esc on every screen changing nothing, and the events left to the UI manager.
#include "settings/date_time_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "net/time_service.h"
#include "settings/settings_test_support.h"
#include "ui/menu_commands.h"
#include "settings/settings_commands.h"

namespace {

class DateTimeEntry : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        setenv("TZ", "UTC0", 1);
        tzset();
        KX::SetBeepPort([this](unsigned ms) { beeps.push_back(int(ms)); });
    }
    void TearDown() override
    {
        KX::SetBeepPort(nullptr);
        SettingsTest::TearDown();
    }
    static time_t utc(int year, int month, int day, int hour, int minute, int second)
    {
        tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        return timegm(&t);
    }
    void clockAt(time_t t)
    {
        timeval tv {t, 0};
        KX::TimeService::instance()->SetTime(tv, KX::TIME_SOURCE_USER);
    }
    int64_t wallOffset() { return dynamic_cast<KX::TimeServiceImpl*>(KX::TimeService::instance())->WallOffsetUs(); }
    void type(const char* digits)
    {
        for (const char* d = digits; *d; ++d)
            key(*d, BN_NONE);
    }
    EnterDate* start()
    {
        auto* date = new EnterDate(base);
        open(date);
        return date;
    }
    // Confirms the day, month and year as shown; the time screen.
    EnterTime* toTimeScreen()
    {
        start();
        for (int i = 0; i < 3; ++i)
            key(13, BN_ENTER);
        return dynamic_cast<EnterTime*>(active());
    }
    KX::Window* active() { return screen->getActiveWindow(); }
    std::vector<int> beeps;
};

TEST_F(DateTimeEntry, NewYearsEveAtTwentyFourHundredBecomesTheFirstOfJanuary)
{
    clockAt(utc(2026, 3, 5, 10, 0, 0));
    EnterDate* date = start();
    auto* day = dynamic_cast<EnterDay*>(active());
    ASSERT_NE(day, nullptr) << "the day screen comes first";
    EXPECT_EQ(rows(*day),
        "Enter date:     |Day:            |\x8a"
        "05             ");
    type("31");
    key(13, BN_ENTER);
    ASSERT_EQ(active(), date);
    EXPECT_EQ(rows(*date),
        "Enter date:     |Month:          |\x8a"
        "March          ");
    for (int i = 0; i < 9; ++i)
        key(259, BN_UP);
    EXPECT_EQ(row(*date, 2),
        "\x8a"
        "December       ");
    key(13, BN_ENTER);
    EXPECT_EQ(rows(*date),
        "Enter date:     |Year:           |\x8a"
        "2026           ");
    key(13, BN_ENTER);
    auto* time = dynamic_cast<EnterTime*>(active());
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(row(*time, 0), "Enter time:     ");
    EXPECT_EQ(row(*time, 1),
        "\x8a"
        "10:00:00       ");
    type("240000");
    Capture_Debug_Device::take();
    key(13, BN_ENTER);
    EXPECT_EQ(active(), base);
    const std::string log = Capture_Debug_Device::take();
    EXPECT_NE(log.find("Updating user time: 2026/12/31 24:0:0\n"), std::string::npos) << log;
    const time_t now = ::TimeService::GetTime();
    EXPECT_GE(now, utc(2027, 1, 1, 0, 0, 0));
    EXPECT_LE(now, utc(2027, 1, 1, 0, 0, 5));
    EXPECT_TRUE(beeps.empty());
}

TEST_F(DateTimeEntry, DayLimits)
{
    clockAt(utc(2026, 3, 5, 10, 0, 0));
    start();
    auto* day = dynamic_cast<EnterDay*>(active());
    ASSERT_NE(day, nullptr);
    const std::pair<const char*, bool> cases[] = {
        {"00", false}, {"01", true}, {"31", true}, {"32", false}, {"x1", false}, {"9 ", true}};
    for (const auto& [text, valid] : cases) {
        day->setFieldText(text, 0);
        EXPECT_EQ(day->isValid(), valid) << text;
    }
    day->setFieldText("32", 0);
    key(13, BN_ENTER);
    EXPECT_EQ(beeps, std::vector<int> {90});
    EXPECT_EQ(active(), day) << "stays open with the text as typed";
    EXPECT_EQ(row(*day, 2),
        "\x8a"
        "32             ");
}

TEST_F(DateTimeEntry, TimeLimits)
{
    clockAt(utc(2026, 3, 5, 10, 0, 0));
    EnterTime* time = toTimeScreen();
    ASSERT_NE(time, nullptr);
    struct Case {
        const char* h;
        const char* m;
        const char* s;
        bool valid;
    };
    const Case cases[] = {{"00", "00", "00", true}, {"24", "59", "59", true}, {"25", "00", "00", false},
        {"23", "60", "00", false}, {"23", "00", "60", false}, {"ab", "cd", "ef", true}};
    for (const Case& c : cases) {
        time->setFieldText(c.h, 0);
        time->setFieldText(c.m, 1);
        time->setFieldText(c.s, 2);
        EXPECT_EQ(time->isValid(), c.valid) << c.h << ":" << c.m << ":" << c.s;
    }
    time->setFieldText("25", 0);
    key(13, BN_ENTER);
    EXPECT_EQ(beeps, std::vector<int> {90});
    EXPECT_EQ(active(), time);
}

TEST_F(DateTimeEntry, TimeCursorCrossesFields)
{
    clockAt(utc(2026, 3, 5, 10, 20, 30));
    const int64_t before = wallOffset();
    EnterTime* time = toTimeScreen();
    ASSERT_NE(time, nullptr);
    key(259, BN_UP);
    key(259, BN_UP);
    type("4");  // the minute's first digit
    key(258, BN_DOWN);
    key(258, BN_DOWN);
    type("7");  // back on the hour's second digit
    EXPECT_EQ(row(*time, 1),
        "\x8a"
        "17:40:30       ");
    key(27, BN_ESC);
    EXPECT_EQ(active(), base) << "Esc on the time screen ends the whole entry";
    EXPECT_EQ(wallOffset(), before);
}

// Enter takes the hour, minute and second from their own fields wherever the cursor stands.
TEST_F(DateTimeEntry, TheTimeIsReadFromEachFieldWithTheCursorInTheMinute)
{
    clockAt(utc(2026, 3, 5, 10, 20, 30));
    EnterTime* time = toTimeScreen();
    ASSERT_NE(time, nullptr);
    key(259, BN_UP);
    key(259, BN_UP);
    type("4");  // the minute's first digit; the cursor stays in the minute
    Capture_Debug_Device::take();
    key(13, BN_ENTER);
    EXPECT_EQ(active(), base);
    const std::string log = Capture_Debug_Device::take();
    EXPECT_NE(log.find("Updating user time: 2026/3/5 10:40:30\n"), std::string::npos) << log;
    EXPECT_TRUE(beeps.empty());
}

TEST_F(DateTimeEntry, MonthAndYearRings)
{
    clockAt(utc(2026, 1, 15, 8, 0, 0));
    EnterDate* date = start();
    key(13, BN_ENTER);
    ASSERT_EQ(active(), date);
    key(258, BN_DOWN);
    EXPECT_EQ(date->month(), 11) << "January down gives December";
    key(259, BN_UP);
    EXPECT_EQ(date->month(), 0);
    key(13, BN_ENTER);
    while (date->year() < EnterDate::kLastYear)
        key(259, BN_UP);
    EXPECT_EQ(row(*date, 2),
        "\x8a"
        "2099           ");
    key(275, 0);
    EXPECT_EQ(date->year(), 2005) << "2099 up wraps to 2005";
    key(276, 0);
    EXPECT_EQ(date->year(), 2005) << "2005 down stays";
    key(27, BN_ESC);
    EXPECT_EQ(active(), base);

    clockAt(utc(2001, 6, 1, 8, 0, 0));
    date = start();
    key(13, BN_ENTER);
    key(13, BN_ENTER);
    EXPECT_EQ(date->year(), 2005) << "a clock before 2005 shows 2005";
}

TEST_F(DateTimeEntry, EscOnTheDayScreenChangesNothing)
{
    clockAt(utc(2026, 3, 5, 10, 0, 0));
    const int64_t before = wallOffset();
    start();
    type("12");
    key(27, BN_ESC);
    EXPECT_EQ(active(), base);
    EXPECT_EQ(wallOffset(), before);
}

TEST_F(DateTimeEntry, CallsPassTheDateScreenAndTheMenuOpensIt)
{
    KX::registerSettingsCommands();
    KX::MenuCommandMaker maker = KX::findMenuCommandMaker("datetime");
    ASSERT_TRUE(maker);
    KX::Window* made = maker(base);
    run();
    auto* date = dynamic_cast<EnterDate*>(made);
    ASSERT_NE(date, nullptr);
    ASSERT_NE(dynamic_cast<EnterDay*>(active()), nullptr);
    KX::KeyEvent hook(0, BN_HOOK);
    TelephonyEvent tel(1, nullptr, 0);
    KX::KeyEvent digit('5', BN_NONE);
    EXPECT_FALSE(date->handleEvent(&hook));
    EXPECT_FALSE(date->handleEvent(&tel));
    EXPECT_TRUE(date->handleEvent(&digit));
    for (int i = 0; i < 3; ++i)
        key(13, BN_ENTER);
    auto* time = dynamic_cast<EnterTime*>(active());
    ASSERT_NE(time, nullptr);
    EXPECT_FALSE(time->handleEvent(&hook));
    EXPECT_FALSE(time->handleEvent(&tel));
    for (const char* k : {"country", "lang"})
        EXPECT_TRUE(KX::findMenuCommandMaker(k)) << k;
    key(27, BN_ESC);
}

}  // namespace
