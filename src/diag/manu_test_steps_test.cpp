// Tests of the factory test's LED cycle and keypad test.
#include "diag/manu_test_steps.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "board/board_ports.h"
#include "board/keyboard.h"
#include "board/led.h"
#include "runtime/runtime_test_library.h"

namespace {

using ManuTestSteps = Runtime_Test;

// Logs each call as LED number and pattern in one string, such as "0GGGG", so that one comparison
// checks values and order.
struct Led_Log : KX::LEDS {
    std::vector<std::string> sets;
    bool SetLed(int led, const char* pattern) override
    {
        sets.push_back(std::to_string(led) + pattern);
        return true;
    }
    const char* GetLed(int) override { return "OOOO"; }
};

// Keys of the driver in order; -1 (time-out) once they run out. Records each time-out asked.
struct Script_Keyboard : KX::Keyboard {
    std::deque<int> keys;
    std::vector<int> waits;
    // Holds every Reserve() argument in order; true then false means the keys were taken once and
    // given back.
    std::vector<bool> reserved;
    void Reserve(bool on) override { reserved.push_back(on); }
    int GetKey(int timeout_ms) override
    {
        waits.push_back(timeout_ms);
        if (keys.empty())
            return -1;
        const int k = keys.front();
        keys.pop_front();
        return k;
    }
};

struct Print_UI : KX::SelfTestUI {
    std::vector<std::string> printed;
    // Logs text as "column,line:text", after formatting, so the tests compare what would be shown
    // and not the format string.
    void vprint(int column, int line, const char* format, va_list args) override
    {
        char text[64];
        vsnprintf(text, sizeof text, format, args);
        printed.push_back(std::to_string(column) + "," + std::to_string(line) + ":" + text);
    }
    // Goes into the same list as the prints, so its place among them is checked too.
    void clear(int line) override { printed.push_back("clear " + std::to_string(line)); }
    int getKey(int) override { return 0; }
    bool stopRequested() override { return false; }
};

// Outside the tests because manu_keypad_test() takes a plain function pointer; each keypad test
// clears it first.
std::vector<unsigned> beeps;
void record_beep(unsigned ms) { beeps.push_back(ms); }

// A copy of its own, so an unintended change of kManuKeypadOrder fails the tests instead of being
// followed by them.
const std::vector<int> order = {1, 2, 3, 4, 22, 18, 13, 5, 21, 17, 12, 6, 20, 16, 11, 7, 19, 15, 10, 8, 24, 23, 14, 9};

}  // namespace

TEST_F(ManuTestSteps, LedCycleStartsWithGreenAndWraps)
{
    ManuLedCycle cycle;
    Led_Log leds;
    // Eleven steps for ten patterns: the tenth reaches index 0, RRRR, and the eleventh starts the
    // round again.
    const std::vector<std::string> expected = {
        "GGGG", "YYYY", "OOOO", "RORO", "RORO", "GOGO", "GOGO", "YOYO", "YOYO", "RRRR", "GGGG"};
    for (const auto& pattern : expected) {
        // Emptied before each step, so exactly four sets, LEDs 0 to 3 in order, must come from
        // that step alone.
        leds.sets.clear();
        EXPECT_EQ(cycle.Step(&leds), pattern);
        EXPECT_EQ(leds.sets, (std::vector<std::string> {"0" + pattern, "1" + pattern, "2" + pattern, "3" + pattern}));
    }
}

TEST_F(ManuTestSteps, KeypadInOrderWithOneWrongKeyCompletes)
{
    beeps.clear();
    Script_Keyboard keyboard;
    keyboard.keys.assign(order.begin(), order.end());
    keyboard.keys.insert(keyboard.keys.begin() + 9, 1);  // wrong: 17 is due
    Print_UI ui;
    EXPECT_TRUE(manu_keypad_test(&keyboard, &ui, record_beep));
    EXPECT_EQ(beeps, std::vector<unsigned> {250});
    // 24 right keys and one wrong one make 25 waits, each with the full time-out.
    EXPECT_EQ(keyboard.waits, std::vector<int>(25, 20000));
    EXPECT_EQ(keyboard.reserved, (std::vector<bool> {true, false})) << "the keys are the test's alone while it runs";
    std::vector<std::string> expected = {"0,0:Test Keypad", "0,1:Press each button in turn"};
    // The wrong key adds no mark, so there are still 24, from "0,0" to "7,2".
    for (int i = 0; i < 24; ++i)
        expected.push_back(std::to_string(i % 8) + "," + std::to_string(i / 8) + ":\x8D");
    expected.push_back("clear 0");
    expected.push_back("3,0:Completed");
    EXPECT_EQ(ui.printed, expected);
}

TEST_F(ManuTestSteps, KeypadTimesOutAfterTheLastKey)
{
    beeps.clear();
    Script_Keyboard keyboard;
    // One key short: the script then runs out, and the 24th wait returns -1.
    keyboard.keys.assign(order.begin(), order.begin() + 23);
    Print_UI ui;
    EXPECT_FALSE(manu_keypad_test(&keyboard, &ui, record_beep));
    // A time-out is not a wrong key and makes no beep.
    EXPECT_TRUE(beeps.empty());
    // Stops the test here if too little was printed, since the index size() - 2 below would wrap
    // around.
    ASSERT_GE(ui.printed.size(), 2u);
    EXPECT_EQ(ui.printed[ui.printed.size() - 2], "clear 0");
    EXPECT_EQ(ui.printed.back(), "0,1:Keypad test timed out");
}
