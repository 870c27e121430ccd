// Factory test window: LED and display cycle ended by a key, the keypad test (every key, a wrong key,
// a time-out), the hold with calls blocked, the restart and the hook state; and the menu's keypad test.
#include "diag/manu_window.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/keyboard.h"
#include "board/led.h"
#include "diag/ping.h"
#include "settings/settings_test_support.h"
#include "ui/key_translator.h"
#include "ui/menu_commands.h"

namespace {

const std::vector<int> kOrder = {1, 2, 3, 4, 22, 18, 13, 5, 21, 17, 12, 6, 20, 16, 11, 7, 19, 15, 10, 8, 24, 23, 14, 9};

struct FakeKeyboard : KX::Keyboard {
    std::deque<int> keys;
    int GetKey(int timeout_ms) override
    {
        EXPECT_EQ(timeout_ms, 20000);
        if (keys.empty())
            return -1;
        const int k = keys.front();
        keys.pop_front();
        return k;
    }
};

// Records what the test drives; ends the LED cycle with a display key after `cycle_steps` steps, and
// holds the long pause (20 s, or 10 s for the menu's test) until the test lets it go.
struct FakeManuPort : ManuTestPort, KX::LEDS {
    KX::LEDS* leds() override { return this; }
    bool SetLed(int led, const char* pattern) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        led_sets.push_back(std::to_string(led) + pattern);
        return true;
    }
    const char* GetLed(int) override { return "OOOO"; }
    void showPattern(bool phase) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        phases.push_back(phase);
    }
    void clearDisplay() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        led_sets.push_back("display cleared");
    }
    KX::Keyboard* keyboard() override { return &kbd; }
    void beep(unsigned ms) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        beeps.push_back(ms);
    }
    void sleep(unsigned ms) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        sleeps.push_back(ms);
        if (ms == 1000 && int(sleeps.size()) == cycle_steps && test)
            test->testDisplay()->putKey(cycle_key);
        if (ms == 1000 && step_gate >= 0) {
            ++cycle_sleeps;
            changed.notify_all();
            changed.wait(lock, [&] { return cycle_sleeps <= step_gate || released; });
        }
        if (ms >= 10000) {
            blocked_in_hold = block_incoming_calls::active();
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
    }
    void reboot() override { ++reboots; }  // on the garbage collector's thread
    void postToCallControl(HookEvent* event) override
    {
        hooks.push_back(event->GetState());
        event->release();
    }
    bool waitHolding()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding; });
    }
    // With the cycle gated: lets it go on until it waits in the pause of step n (false when it left
    // the cycle first).
    bool step(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        step_gate = n - 1;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return cycle_sleeps == n || holding; }) &&
            !holding;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    FakeKeyboard kbd;
    ManuTestBase* test = nullptr;
    int cycle_steps = 3;
    int cycle_key = 53;
    int step_gate = -1;  // from 0: the pauses of the steps after it wait until the test lets them go
    int cycle_sleeps = 0;
    std::vector<std::string> led_sets;
    std::vector<bool> phases;
    std::vector<unsigned> beeps;
    std::vector<unsigned> sleeps;
    std::vector<int> hooks;
    std::atomic<int> reboots {0};
    int blocked_in_hold = -1;
    bool holding = false;
    bool released = false;
};

class ManuTestWindow : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        SetManuTestPort(&manu);
    }
    void TearDown() override
    {
        manu.release();
        SettingsTest::TearDown();
        SetManuTestPort(nullptr);
    }
    // Opens the factory test as the system window does and waits for its 20 s hold.
    ManuTest* startFactoryTest()
    {
        auto* test = new ManuTest(base, true);
        manu.test = test;
        open(test);
        EXPECT_NE(ui->GetKeyTranslator(), &raw) << "hook buttons are kept from call control";
        EXPECT_TRUE(manu.waitHolding());
        return test;
    }
    FakeManuPort manu;
    std::optional<KX::DefKeyTranslator> default_translator;  // outlives the windows that saved it
};

std::vector<std::string> all_leds(const char* pattern)
{
    std::vector<std::string> sets;
    for (int led = 0; led < 4; ++led)
        sets.push_back(std::to_string(led) + pattern);
    return sets;
}

TEST_F(ManuTestWindow, FactoryTestCyclesLedsUntilAKeyThenTestsTheKeypadAndRestarts)
{
    manu.kbd.keys.assign(kOrder.begin(), kOrder.end());
    manu.kbd.keys.insert(manu.kbd.keys.begin() + 5, 2);  // wrong: 18 is due
    ManuTest* test = startFactoryTest();

    std::vector<std::string> expected;
    for (const char* pattern : {"GGGG", "YYYY", "OOOO", "OOOO"}) {
        const auto sets = all_leds(pattern);
        expected.insert(expected.end(), sets.begin(), sets.end());
    }
    expected.push_back("display cleared");
    EXPECT_EQ(manu.led_sets, expected) << "three steps, then all off and the display cleared";
    ASSERT_EQ(manu.phases.size(), 3u);
    EXPECT_NE(manu.phases[0], manu.phases[1]);
    EXPECT_NE(manu.phases[1], manu.phases[2]);
    EXPECT_EQ(manu.sleeps, (std::vector<unsigned> {1000, 1000, 1000, 20000}));
    EXPECT_EQ(manu.beeps, std::vector<unsigned> {250});
    EXPECT_EQ(manu.blocked_in_hold, 1) << "incoming calls blocked during the test";
    ASSERT_TRUE(pumpUntil([&] { return rows(*test) == "   Completed    |                |                "; }))
        << rows(*test);
    EXPECT_EQ(manu.reboots, 0);

    manu.release();
    ASSERT_TRUE(pumpUntil([&] { return screen->getActiveWindow() == base; }));
    // The restart follows once the closed window is gone.
    ASSERT_TRUE(pumpUntil([&] { return manu.reboots == 1; }));
    EXPECT_EQ(block_incoming_calls::active(), 0);
    EXPECT_EQ(ui->GetKeyTranslator(), &raw);
    // The hook event's position: 0 lifted, 1 put down.
    EXPECT_EQ(manu.hooks, std::vector<int> {1}) << "one hook event with the handset on hook";
}

// The key held at power-on that chose the test is the function key: it reached the screen below and
// turned function mode on, whose end the key translator posts as a function key 2 s later, when the
// cycle is already running. That posted key is nobody's press: the cycle goes on through all ten
// patterns and around to the first again, until a key is pressed.
TEST_F(ManuTestWindow, FunctionModeEndIsNoKeyPressAndTheCycleRunsUntilAPressedKey)
{
    KX::DefKeyTranslator& translator = default_translator.emplace();
    ui->SetKeyTranslator(&translator);
    auto handle = [&](KXEvent* event) {
        ui->HandleEvent(event);
        event->release();
    };
    handle(new KX::KeyEvent(331, BN_NONE));
    ASSERT_TRUE(translator.isFuncMode());

    manu.step_gate = 0;
    manu.cycle_steps = 100;
    auto* test = new ManuTest(base, false);
    manu.test = test;
    open(test);
    // The body on a thread of its own: the timer service's one worker stays free for the translator.
    std::thread body([&] { test->runTest(); });
    struct Join {
        std::thread& body;
        FakeManuPort& manu;
        ~Join()
        {
            manu.release();
            body.join();
        }
    } join {body, manu};
    ASSERT_TRUE(manu.step(1));
    clock.advance(2000);
    ASSERT_TRUE(pumpUntil([&] { return !translator.isFuncMode(); })) << "the function mode's end";

    ASSERT_TRUE(manu.step(11)) << manu.led_sets.size() / 4 << " steps";
    handle(new KX::KeyEvent('5', BN_NONE));
    manu.step(12);
    ASSERT_TRUE(manu.waitHolding());

    std::vector<std::string> expected;
    for (const char* pattern :
        {"GGGG", "YYYY", "OOOO", "RORO", "RORO", "GOGO", "GOGO", "YOYO", "YOYO", "RRRR", "GGGG", "OOOO"}) {
        const auto sets = all_leds(pattern);
        expected.insert(expected.end(), sets.begin(), sets.end());
    }
    expected.push_back("display cleared");
    EXPECT_EQ(manu.led_sets, expected) << "eleven steps, then all off at the pressed key";
}

TEST_F(ManuTestWindow, KeypadTimeOutIsShownAndStillRestarts)
{
    // Ten buttons in order, then nothing until the time-out.
    manu.kbd.keys.assign(kOrder.begin(), kOrder.begin() + 10);
    manu.cycle_steps = 1;
    ManuTest* test = startFactoryTest();
    // Too long for the 16-column row: the text goes on in the next row after its last whole word.
    ASSERT_TRUE(pumpUntil([&] { return rows(*test) == "                |Keypad test     |timed out       "; }))
        << rows(*test);
    EXPECT_TRUE(manu.beeps.empty());
    manu.release();
    ASSERT_TRUE(pumpUntil([&] { return manu.reboots == 1; })) << "a timed-out keypad test still restarts";
}

TEST_F(ManuTestWindow, MenuKeypadTestNeverTouchesLedsNorRestarts)
{
    registerDiagCommands();
    const KX::MenuCommandMaker maker = KX::findMenuCommandMaker("st_key");
    ASSERT_TRUE(maker);
    manu.kbd.keys.assign(kOrder.begin(), kOrder.end());
    maker(base);
    run();
    KX::Window* test = screen->getActiveWindow();
    ASSERT_NE(test, base);
    ASSERT_TRUE(manu.waitHolding());
    ASSERT_TRUE(pumpUntil([&] { return row(*test, 0) == "   Completed    "; })) << rows(*test);
    manu.release();
    ASSERT_TRUE(pumpUntil([&] { return screen->getActiveWindow() == base; }));
    EXPECT_EQ(manu.sleeps, std::vector<unsigned> {10000});
    EXPECT_TRUE(manu.led_sets.empty());
    EXPECT_EQ(manu.reboots, 0);
    EXPECT_EQ(manu.hooks, std::vector<int> {1}) << "the handset on hook: put down";
    KX::clearMenuCommandMaker("st_key");
}

TEST_F(ManuTestWindow, EscapeEndsTheCycleAndTheWindowTakesEveryEvent)
{
    manu.cycle_steps = 100;  // no display key: Escape must end the cycle
    auto* test = new ManuTest(base, false);
    manu.test = test;
    open(test);
    EXPECT_FALSE(test->isStopRequested());
    EXPECT_TRUE(key(49, 0));
    EXPECT_FALSE(test->isStopRequested());
    EXPECT_TRUE(key(274, BN_MENU));
    EXPECT_TRUE(test->isStopRequested());
    EXPECT_TRUE(base->buttons.empty()) << "the window takes all keys";
    // The body now stops after one step (Menu is a queued key too: the cycle leaves at once).
    std::thread body([&] { test->runTest(); });
    ASSERT_TRUE(manu.waitHolding());
    manu.release();
    body.join();
    EXPECT_TRUE(manu.phases.empty()) << "the queued keys end the cycle before its first step";
}

}  // namespace
