// Tests of the LED driver, the LED-matrix device and the LED test, over the simulated board.
#include "board/led.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <deque>
#include <string>
#include <vector>

#include "board/board_ports.h"
#include "board/board_test_env.h"
#include "board/incaip_devices.h"
#include "board/text_display.h"
#include "runtime/thread_wakeups.h"
#include "sim/board_requests.h"

namespace {

TEST(LedPattern, MaskOfEveryLetterAndPhase)
{
    struct Case {
        const char* pattern;
        int mask;
    } cases[] = {
        {"RGYO", 0x56},
        {"OOOO", 0x00},
        {"GGGG", 0x0F},
        {"RRRR", 0xF0},
        {"YYYY", 0xFF},
        {"ROOO", 0x10},
        {"OROO", 0x20},
        {"OORO", 0x40},
        {"OOOR", 0x80},
        {"GOOO", 0x01},
        {"OGOO", 0x02},
        {"OOGO", 0x04},
        {"OOOG", 0x08},
        {"RRRRX", 0xF0},  // letters past the fourth are not read
        {"OOO", -1},
        {"rGYO", -1},
        {"OOOX", -1},
        {"", -1},
        {nullptr, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(led_pattern_mask(c.pattern), c.mask) << (c.pattern ? c.pattern : "null");
}

// A hardware object that records the masks it is given.
class Led_Hardware : public TRealHardware {
public:
    std::vector<std::pair<int, int>> masks;
    void SetLed(int led, unsigned char mask) override { masks.emplace_back(led, mask); }
};

TEST_F(Board_Test, TLedPassesLedsZeroToThreeOn)
{
    Led_Hardware hw;
    TLed leds(&hw);
    EXPECT_EQ(hw.masks, (std::vector<std::pair<int, int>> {{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    hw.masks.clear();
    EXPECT_TRUE(leds.SetLed(0, "RGYO"));
    EXPECT_STREQ(leds.GetLed(0), "RGYO");
    EXPECT_TRUE(leds.SetLed(5, "RRRR"));
    EXPECT_STREQ(leds.GetLed(5), "RRRR");
    EXPECT_TRUE(leds.SetLed(4, "ROOO"));
    EXPECT_EQ(hw.masks, (std::vector<std::pair<int, int>> {{0, 0x56}}));

    EXPECT_FALSE(leds.SetLed(2, "OOO"));
    EXPECT_FALSE(leds.SetLed(0, "RRRx"));
    EXPECT_STREQ(leds.GetLed(0), "RGYO");
    // LEDs outside 0..5 from outside are refused, never an end of the program.
    EXPECT_FALSE(leds.SetLed(6, "RRRR"));
    EXPECT_FALSE(leds.SetLed(-1, "RRRR"));
    EXPECT_STREQ(leds.GetLed(6), "");
    EXPECT_STREQ(leds.GetLed(-1), "");
    EXPECT_EQ(hw.masks.size(), 1u);

    // The pattern shown already leaves the device alone; one phase changed is written.
    hw.masks.clear();
    EXPECT_TRUE(leds.SetLed(0, "RGYO"));
    EXPECT_TRUE(hw.masks.empty());
    EXPECT_TRUE(leds.SetLed(0, "RGYG"));
    EXPECT_TRUE(leds.SetLed(1, "OOOO"));
    EXPECT_TRUE(leds.SetLed(1, "OOOG"));
    EXPECT_EQ(hw.masks, (std::vector<std::pair<int, int>> {{0, 0x5E}, {1, 0x08}}));
    EXPECT_STREQ(leds.GetLed(0), "RGYG");
}

// Records what goes to the unit-test manager.
struct Utm_Log : BoardDiagPort {
    bool active = true;
    std::vector<std::string> sent;
    int blocked = 0;
    bool utm_link_active() override { return active; }
    void UTLog(unsigned number, const char* text) override { sent.push_back(std::to_string(number) + " " + text); }
    void block_incoming_calls() override { ++blocked; }
    void unblock_incoming_calls() override { --blocked; }
};

TEST_F(Board_Test, PatternsAndCursorModesAreReportedToTheTestLink)
{
    Utm_Log utm;
    board_ports::install(&utm);
    Led_Hardware hw;
    TLed leds(&hw);
    utm.sent.clear();
    leds.SetLed(3, "GOGO");
    leds.SetLed(3, "bad!");
    leds.SetLed(3, "GOGO");  // the same again still reaches the link
    EXPECT_EQ(utm.sent, (std::vector<std::string> {"52 3:GOGO", "52 3:GOGO"}));
    NullDisplay display;
    display.SetCursorMode(3);
    EXPECT_EQ(utm.sent.back(), "55 mode:3");
    utm.active = false;
    leds.SetLed(3, "RRRR");
    display.SetCursorMode(0);
    EXPECT_EQ(utm.sent.size(), 3u);
    board_ports::install(static_cast<BoardDiagPort*>(nullptr));
}

TEST_F(Board_Test, PhaseWordsOfTheLedDevice)
{
    Incaip_led led;
    led.set_led(0, 0x56);
    EXPECT_EQ(led.phase_word(0), 0x10u);
    EXPECT_EQ(led.phase_word(1), 0x01u);
    EXPECT_EQ(led.phase_word(2), 0x11u);
    EXPECT_EQ(led.phase_word(3), 0x00u);
    led.set_led(0, 0x00);
    led.set_led(1, 0x0F);  // steady green
    led.set_led(5, 0xF0);  // red bit 9, not covered by LED_OFF
    led.set_led(6, 0xFF);  // no such LED: no bit
    led.set_led(-1, 0xFF);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(led.phase_word(p), 0x202u) << p;
    led.set_led(5, 0);
    led.set_led(3, 0x80);  // red in phase 3 only
    EXPECT_EQ(led.phase_word(3), 0x82u);
    EXPECT_EQ(led.phase_word(2), 0x02u);

    led.fd = dev_open("/dev/ledmatrix", O_WRONLY);
    ASSERT_GT(led.fd, 0);
    led.send_phase(3);
    led.send_phase(0);
    const auto requests = sim::led_requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], std::make_pair(board_req::LED_OFF, uint32_t(0x7D)));
    EXPECT_EQ(requests[1], std::make_pair(board_req::LED_ON, uint32_t(0x82)));
    EXPECT_EQ(requests[2], std::make_pair(board_req::LED_OFF, uint32_t(0xFD)));
    EXPECT_EQ(requests[3], std::make_pair(board_req::LED_ON, uint32_t(0x02)));
    EXPECT_EQ(sim::led_lit(), 0x02u);
    led.shutdown();
}

TEST_F(Board_Test, PatternsReachTheSimulatedMatrix)
{
    TAbstractHardware::instance()->Initialize();
    TLed* leds = HXL_Singleton<TLed>::instance();
    size_t seen = sim::led_wait_requests(1, 2000);
    ASSERT_GE(seen, 2u);  // all off: LED_OFF 0xFF, LED_ON 0
    EXPECT_EQ(sim::led_requests()[0], std::make_pair(board_req::LED_OFF, uint32_t(0xFF)));
    EXPECT_EQ(sim::led_requests()[1], std::make_pair(board_req::LED_ON, uint32_t(0)));
    leds->SetLed(0, "RGYO");
    // Four phases in turn: red, green, both, none.
    bool in_order = false;
    std::vector<uint32_t> shown;
    for (int i = 0; i < 40 && !in_order; ++i) {
        seen = sim::led_wait_requests(seen, 1000);
        const auto all = sim::led_requests();
        shown.clear();
        for (const auto& r : all)
            if (r.first == board_req::LED_ON)
                shown.push_back(r.second);
        for (size_t k = 0; k + 4 <= shown.size(); ++k)
            in_order =
                in_order || (shown[k] == 0x10 && shown[k + 1] == 0x01 && shown[k + 2] == 0x11 && shown[k + 3] == 0);
    }
    EXPECT_TRUE(in_order);
    TAbstractHardware::instance()->Shutdown();
}

// Waits until the device has been sent LED_ON with the word after the first `from` requests, or until
// nothing more is sent for 5 s; the requests then.
std::vector<std::pair<unsigned long, uint32_t>> wait_led_on(size_t from, uint32_t word)
{
    for (;;) {
        const auto all = sim::led_requests();
        for (size_t k = from; k < all.size(); ++k)
            if (all[k] == std::make_pair(board_req::LED_ON, word))
                return all;
        if (sim::led_wait_requests(all.size(), 5000) == all.size())
            return all;
    }
}

bool led_thread_asleep()
{
    for (int tries = 0; tries < 20000; ++tries)
        if (thread_sleeps_in("kx_led", {SYS_poll, SYS_ppoll}))
            return true;
    return false;
}

// A pattern set and taken back between two boundaries (a call rung and cancelled at once) neither wakes
// the LED thread nor reaches the device; the next change still shows at its boundary.
TEST_F(Board_Test, PatternTakenBackBeforeItsBoundaryWakesNoThread)
{
    TAbstractHardware::instance()->Initialize();
    TLed* leds = HXL_Singleton<TLed>::instance();
    wait_led_on(0, 0);
    leds->SetLed(1, "GGGG");
    wait_led_on(2, 0x02);
    // Just after a boundary, so that the next one is a phase away; a pair that a boundary still cut in
    // two (the test thread held up that long) shows at that boundary and is tried again after it.
    size_t sent = 0;
    bool quiet = false;
    for (int attempt = 0; attempt < 5 && !quiet; ++attempt) {
        ASSERT_TRUE(led_thread_asleep());
        const long before = thread_switches("kx_led", true);
        sent = sim::led_requests().size();
        leds->SetLed(0, "RGYO");
        leds->SetLed(0, "OOOO");
        ASSERT_TRUE(led_thread_asleep());
        if (sim::led_requests().size() != sent) {
            wait_led_on(sent, 0x02);
            continue;
        }
        EXPECT_EQ(thread_switches("kx_led", true), before);
        quiet = true;
    }
    ASSERT_TRUE(quiet);

    leds->SetLed(1, "OOOO");
    using Requests = std::vector<std::pair<unsigned long, uint32_t>>;
    const Requests after = wait_led_on(sent, 0);
    EXPECT_EQ(Requests(after.begin() + long(sent), after.end()),
        (Requests {{board_req::LED_OFF, 0xFF}, {board_req::LED_ON, 0}}));
    TAbstractHardware::instance()->Shutdown();
}

// A self-test window with scripted keys.
struct Keys_UI : KX::SelfTestUI {
    std::deque<int> keys;
    std::vector<std::string> printed;
    void vprint(int column, int line, const char* format, va_list args) override
    {
        char text[128];
        vsnprintf(text, sizeof text, format, args);
        printed.push_back(std::to_string(column) + "," + std::to_string(line) + ":" + text);
    }
    void clear(int) override { }
    int getKey(int) override
    {
        const int k = keys.front();
        keys.pop_front();
        return k;
    }
    bool stopRequested() override { return false; }
};

// The LED patterns a test sets, in order.
struct Led_Log : KX::LEDS {
    std::vector<std::string> sets;
    bool SetLed(int led, const char* pattern) override
    {
        sets.push_back(std::to_string(led) + pattern);
        return true;
    }
    const char* GetLed(int) override { return "OOOO"; }
};

TEST_F(Board_Test, LedTestStepsThroughTheLeds)
{
    led_test_step_ms = 0;
    Utm_Log utm;
    utm.active = false;
    board_ports::install(&utm);
    Keys_UI ui;
    ui.keys = {'5', '5', '5', '5', '5', 13};
    Led_Log leds;
    led_test(&leds, &ui);
    const std::vector<std::string> expected = {
        "0OOOO",
        "1OOOO",
        "2OOOO",
        "3OOOO",
        "4OOOO",  //
        "0RRRR",
        "0GGGG",
        "0YYYY",
        "0OOOO",
        "1RRRR",
        "1GGGG",
        "1YYYY",
        "1OOOO",  //
        "2RRRR",
        "2GGGG",
        "2YYYY",
        "2OOOO",
        "3RRRR",
        "3GGGG",
        "3YYYY",
        "3OOOO",  //
        "4RRRR",
        "4OOOO",
        "0RRRR",
        "0GGGG",
        "0YYYY",
        "0OOOO",  //
        "0OOOO",
        "1OOOO",
        "2OOOO",
        "3OOOO",
        "4OOOO",
    };
    EXPECT_EQ(leds.sets, expected);
    EXPECT_EQ(ui.printed, (std::vector<std::string> {"0,0:Test | LEDs", "0,1:Press Menu, Esc\nor OK to exit"}));
    EXPECT_EQ(utm.blocked, 0);

    for (int stop_key : {27, 274}) {
        leds.sets.clear();
        ui.keys = {stop_key};
        led_test(&leds, &ui);
        EXPECT_EQ(leds.sets.size(), 14u) << stop_key;
    }
    board_ports::install(static_cast<BoardDiagPort*>(nullptr));
    led_test_step_ms = 700;
}

}  // namespace
