// Information screens: page rings, offset and link texts, traffic sums, the port LEDs put back, and
// the pages' values.
#include "settings/info_screens.h"

#include <gtest/gtest.h>

#include "settings/settings_test_support.h"

namespace {

class InfoTexts : public Runtime_Test { };

TEST_F(InfoTexts, UtcOffset)
{
    EXPECT_EQ(std::string(KX::formatUtcOffset(-210).c_str()), "-03:30 hours");
    EXPECT_EQ(std::string(KX::formatUtcOffset(0).c_str()), "+00:00 hours");
    EXPECT_EQ(std::string(KX::formatUtcOffset(-30).c_str()), "-00:30 hours");
    EXPECT_EQ(std::string(KX::formatUtcOffset(330).c_str()), "+05:30 hours");
    EXPECT_EQ(std::string(KX::formatUtcOffset(840).c_str()), "+14:00 hours");
}

TEST_F(InfoTexts, PortLink)
{
    struct Row {
        PortStatus status;
        const char* text;
    } rows[] = {
        {{0, 1, 1}, "----"},
        {{1, 1, 1}, "100F"},
        {{1, 1, 0}, "100H"},
        {{1, 0, 1}, " 10F"},
        {{1, 0, 0}, " 10H"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(std::string(KX::portLinkText(r.status).c_str()), r.text);
}

TEST_F(InfoTexts, PageRing)
{
    EXPECT_EQ(KX::nextPage(0, -1, 6), 5);
    EXPECT_EQ(KX::nextPage(5, 1, 6), 0);
    EXPECT_EQ(KX::nextPage(4, 1, 6), 5);
    EXPECT_EQ(KX::nextPage(1, -1, 6), 0);
    EXPECT_EQ(KX::nextPage(0, -1, 3), 2);
    EXPECT_EQ(KX::nextPage(2, 1, 3), 0);
}

class InfoScreens : public SettingsTest { };

TEST_F(InfoScreens, TrafficSumsCountersZeroOneTwentyAndTwentyOne)
{
    // Counter 2 is not part of the sum; an unreadable counter counts 0.
    board.counters = {{{2, 0}, 0}, {{2, 1}, 0}, {{2, 20}, 0}, {{2, 21}, 0}, {{2, 2}, 5}};
    EXPECT_FALSE(KX::portTrafficChanged(2)) << "the sum starts at 0";
    board.counters[{2, 2}] = 9;
    EXPECT_FALSE(KX::portTrafficChanged(2));
    for (int counter : {0, 1, 20, 21}) {
        board.counters[{2, counter}] += 1;
        EXPECT_TRUE(KX::portTrafficChanged(2)) << counter;
        EXPECT_FALSE(KX::portTrafficChanged(2)) << counter;
    }
    board.counters.erase({2, 21});
    EXPECT_TRUE(KX::portTrafficChanged(2)) << "an unreadable counter counts 0";
}

TEST_F(InfoScreens, TimesPagesRingAndTalkTime)
{
    KX::TimeService::instance()->AddTalkTime(3725);
    auto* times = new KX::PhoneInformationTimes(base);
    open(times);
    EXPECT_EQ(row(*times, 0), "Info | Times    ");
    EXPECT_EQ(row(*times, 1),
        "\x8a"
        "Offset from GMT");
    EXPECT_TRUE(key(259, BN_UP));
    EXPECT_EQ(times->page(), 5);
    EXPECT_EQ(row(*times, 1),
        "\x8a"
        "Total talk time");
    // "0 d 01 h 02 m 05 s" on a 16-column row.
    EXPECT_EQ(row(*times, 2), "0 d 01 h 02 m 05");
    KX::TimeService::instance()->AddTalkTime(-3725);
    EXPECT_TRUE(key(258, BN_DOWN));
    EXPECT_EQ(times->page(), 0);
    EXPECT_TRUE(key(276, 0));
    EXPECT_EQ(times->page(), 1);
    EXPECT_EQ(row(*times, 2), "<None>          ");
    EXPECT_TRUE(key(275, 0));
    EXPECT_TRUE(key(275, 0));
    EXPECT_EQ(times->page(), 5);
    EXPECT_FALSE(key('5', 0)) << "other keys are not the screen's";
    EXPECT_TRUE(key(27, BN_ESC));
    EXPECT_EQ(screen->getActiveWindow(), base);
    EXPECT_TRUE(base->buttons.empty());
}

TEST_F(InfoScreens, ManufacturePagesAndMenu)
{
    auto* manfr = new KX::PhoneInformationManfr(base);
    open(manfr);
    EXPECT_EQ(row(*manfr, 2), " 001A2B3C4D5E   ");
    EXPECT_TRUE(key(259, BN_UP));
    EXPECT_EQ(manfr->page(), 4);
    EXPECT_EQ(row(*manfr, 1),
        "\x8a"
        "Manufactured on");
    EXPECT_TRUE(key(258, BN_DOWN));
    board.mac_ok = false;
    EXPECT_TRUE(key(259, BN_UP));
    EXPECT_TRUE(key(258, BN_DOWN));
    EXPECT_EQ(row(*manfr, 2), " FFFFFFFFFFFF   ") << "an unreadable address shows twelve F";
    EXPECT_TRUE(key(274, BN_MENU));
    EXPECT_EQ(screen->getActiveWindow(), base);
    EXPECT_EQ(base->buttons, std::vector<int> {BN_MENU});
}

// The LED manager stand-in with its listener calls.
struct Leds : KX::InfoLedPort {
    KX::String getLed(int led) override { return patterns[led].c_str(); }
    void setLed(int led, const char* pattern, bool notify) override
    {
        patterns[led] = pattern;
        if (notify && listener)
            listener->notify_led_color(led, pattern);
    }
    void addListener(Listener* l) override { listener = l; }
    void removeListener(Listener* l) override
    {
        if (listener == l)
            listener = nullptr;
    }
    std::string patterns[6] = {"RRRR", "GOGO", "OOOO", "OOOO", "OOOO", "OOOO"};
    Listener* listener = nullptr;
};

struct LedPort : FakeSettingsPort {
    KX::InfoLedPort* leds() override { return &own; }
    Leds own;
};

TEST_F(InfoScreens, CommsPortsLedsAndProvisioning)
{
    LedPort with_leds;
    with_leds.server = "10.0.0.9";
    with_leds.status = "OK";
    KX::SetSettingsPort(&with_leds);
    board.status[0] = {1, 1, 1};  // LAN 100F
    board.counters = {{{0, 0}, 100}};
    auto* comm = new KX::PhoneInformationComm(base);
    open(comm);
    EXPECT_EQ(row(*comm, 1),
        "\x8a"
        "PC   LAN       ");
    EXPECT_EQ(row(*comm, 2), " ---- 100F      ");
    EXPECT_EQ(with_leds.own.patterns[0], "OOOO") << "PC port without link";
    EXPECT_EQ(with_leds.own.patterns[1], "OYOY") << "LAN port with traffic";
    EXPECT_TRUE(elapse(500));
    EXPECT_EQ(with_leds.own.patterns[1], "GGGG") << "no traffic since the previous check";
    // A change by the rest of the phone is what goes back when page 0 is left.
    with_leds.own.setLed(0, "YYYY", true);
    EXPECT_TRUE(key(258, BN_DOWN));
    EXPECT_EQ(with_leds.own.patterns[0], "YYYY");
    EXPECT_EQ(with_leds.own.patterns[1], "GOGO");
    EXPECT_EQ(row(*comm, 2), " 10.0.0.9       ");
    EXPECT_TRUE(key(258, BN_DOWN));
    EXPECT_EQ(row(*comm, 1),
        "\x8a"
        "Config file    ");
    EXPECT_EQ(row(*comm, 2), " OK             ");
    EXPECT_TRUE(key(258, BN_DOWN));
    EXPECT_EQ(comm->page(), 0);
    EXPECT_TRUE(key(27, BN_ESC));
    EXPECT_EQ(with_leds.own.patterns[0], "YYYY");
    EXPECT_EQ(with_leds.own.patterns[1], "GOGO");
    EXPECT_EQ(with_leds.own.listener, nullptr);
    KX::SetSettingsPort(&port);
}

TEST_F(InfoScreens, CommsOnePortModel)
{
    board.model_index = 5;
    board.status[0] = {1, 0, 0};
    auto* comm = new KX::PhoneInformationComm(base);
    open(comm);
    EXPECT_EQ(row(*comm, 1),
        "\x8a"
        "LAN            ");
    EXPECT_EQ(row(*comm, 2), "  10H           ");
}

}  // namespace
