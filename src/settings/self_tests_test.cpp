// Self tests: the display controller reset, the LED routine, the ping address form, and the Ethernet
// loopback's states, counters and switch set-up.
#include "settings/self_tests.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "config/section_guards.h"
#include "settings/settings_test_support.h"

namespace {

// Drives the self-test windows with key events and checks them against a fake board that records
// its calls in order. The display and LED bodies run beside the test, so it pumps events until a
// call count or a window change shows up before it goes on. Gates on the board hold a reset or an
// exchange in place, which makes keys arrive at a known moment. The last recorded call also shows
// that the loopback restores the switch after its thread has ended.
class SelfTests : public SettingsTest {
protected:
    // Waits until the fake board's display routine ran n times.
    bool routineRuns(const char* name, size_t n)
    {
        return pumpUntil([&] { return board.count(name) >= n; });
    }
};

TEST_F(SelfTests, KeyOneResetsTheControllerOnceAndStartsOver)
{
    auto* lcd = new KX::LCD_Test(base);
    open(lcd);
    ASSERT_TRUE(routineRuns("lcd", 1));
    // Two "1" before the reset takes the keys: the first ends the pattern (with an Esc of its own), the
    // second, while the reset is under way, asks nothing more.
    board.resetGate.hold();
    EXPECT_TRUE(key('1', 0));
    ASSERT_TRUE(pumpUntil([&] { return board.count("reset") == 1; }));
    // The flag is still set here, so this key queues a "1" without another Esc; the reset's
    // callback then drains it.
    EXPECT_TRUE(key('1', 0));
    board.resetGate.open();
    ASSERT_TRUE(routineRuns("lcd", 2));
    EXPECT_EQ(board.count("reset"), 1);
    EXPECT_EQ(lcd->ui()->getKey(0), 0) << "the keys that ended the pattern are gone";
    EXPECT_EQ(screen->getActiveWindow(), lcd);
    // A real Esc leaves resetRequested_ false, so the body ends and its stop event closes the
    // window.
    EXPECT_TRUE(press(27, BN_ESC));
    ASSERT_TRUE(pumpUntil([&] { return screen->getActiveWindow() == base; }));
    // The whole call list is compared, so an extra pattern or reset would fail here.
    EXPECT_EQ(board.snapshot(), (std::vector<std::string> {"lcd", "reset", "lcd"}));
}

TEST_F(SelfTests, PlantDisplayTestRestoresTheContrast)
{
    auto* lcd = new KX::LCD_Test_Plant(base);
    open(lcd);
    ASSERT_TRUE(routineRuns("plant", 1));
    EXPECT_TRUE(key('1', 0));
    ASSERT_TRUE(routineRuns("plant", 2));
    EXPECT_TRUE(press(13, BN_ENTER));
    ASSERT_TRUE(pumpUntil([&] { return screen->getActiveWindow() == base; }));
    // The distinct entry "reset+contrast" shows that the plant flag reaches resetDisplay() as well
    // as the pattern.
    EXPECT_EQ(board.snapshot(), (std::vector<std::string> {"plant", "reset+contrast", "plant"}));
}

TEST_F(SelfTests, LedTestMenuDuringTheRoutine)
{
    auto* led = new KX::LED_Test(base);
    open(led);
    ASSERT_TRUE(routineRuns("led", 1));
    // The body is already running, so Menu is queued and remembered, and the window closes when
    // the routine has returned.
    EXPECT_TRUE(press(274, BN_MENU));
    ASSERT_TRUE(pumpUntil([&] { return screen->getActiveWindow() == base; }));
    // One entry: Menu is forwarded to the parent once, not by both the key and the stop event.
    EXPECT_EQ(base->buttons, std::vector<int> {BN_MENU});
}

TEST_F(SelfTests, PingFormEscLeavesBothAndKeepsTheAddress)
{
    {
        misc_config_WA guard;
        KXConfigManager::instance()->misc_config().ping_address = "10.1.2.3";
    }
    auto* ping = new KX::PingTest(base);
    open(ping);
    auto* form = dynamic_cast<KX::GetAddress*>(screen->getActiveWindow());
    ASSERT_NE(form, nullptr);
    // Rows are compared over all 16 columns: the title with its padding, then one glyph and the
    // 15-column field.
    EXPECT_EQ(row(*form, 0), "Ping            ");
    EXPECT_EQ(row(*form, 1),
        "\x8a"
        "10.1.2.3       ");
    EXPECT_TRUE(key(27, BN_ESC));
    // One Esc closes the form, and the ping window closes itself on finding the form unhandled.
    EXPECT_EQ(screen->getActiveWindow(), base);
    misc_config_RA guard;
    EXPECT_EQ(std::string(KXConfigManager::instance()->misc_config().ping_address.c_str()), "10.1.2.3");
}

TEST_F(SelfTests, PingFormOkStoresAndStartsTheTest)
{
    {
        misc_config_WA guard;
        KXConfigManager::instance()->misc_config().ping_address = "127.0.0.1";
    }
    auto* ping = new KX::PingTest(base);
    open(ping);
    EXPECT_TRUE(key(13, BN_ENTER));
    // The address went from the configuration through the field unedited. Its 9 characters are
    // padded to 15 there, so equality also proves the trimming.
    EXPECT_EQ(ping->address(), KX::String("127.0.0.1"));
    // The stand-in routine says the test is not available and waits for a stop key.
    ASSERT_TRUE(pumpUntil([&] { return ping->started(); }));
    // Waiting for started() first makes sure the key meets a running body.
    EXPECT_TRUE(press(13, BN_ENTER));
    ASSERT_TRUE(pumpUntil([&] { return screen->getActiveWindow() == base; }));
}

TEST_F(SelfTests, PingFormMenuClosesBothAndPostsMenu)
{
    auto* ping = new KX::PingTest(base);
    open(ping);
    KX::KeyEvent menu(274, BN_MENU);
    EXPECT_TRUE(screen->getActiveWindow()->handleEvent(&menu));
    int menus = 0;
    // The queue is emptied by hand instead of dispatched, so the posted Menu key can be counted
    // before a window consumes it. Queued steps that handle themselves are still run, and each
    // event is released after its use.
    while (KXEvent* e = ui->GetEvent(0)) {
        if (auto* k = dynamic_cast<KX::KeyEvent*>(e))
            menus += k->key() == 274 && k->getButton() == BN_MENU;
        if (auto* own = dynamic_cast<KX::NonDispatchEvent*>(e))
            own->handle();
        e->release();
    }
    EXPECT_EQ(menus, 1) << "the windows below see one Menu key";
    EXPECT_EQ(screen->getActiveWindow(), base);
}

TEST_F(SelfTests, LoopbackWithoutTheFarEndStaysAtZero)
{
    board.loop_result = ETIMEDOUT;
    auto* loop = new KX::LoopBackTest(base);
    open(loop);
    // Painting alone saves the switch and selects port 1; no exchange happens before OK.
    EXPECT_EQ(board.snapshot(), (std::vector<std::string> {"save", "setup1"}));
    EXPECT_EQ(row(*loop, 0), "Test | Ethernet ");
    EXPECT_EQ(row(*loop, 1), "Connect PC to   ");
    EXPECT_EQ(row(*loop, 2), "LAN. Press OK   ");
    EXPECT_TRUE(press(13, BN_ENTER));
    ASSERT_TRUE(pumpUntil([&] { return !loop->running(); }));
    // A key without a meaning of its own makes the window redraw, so the final counts show without
    // waiting for a time event.
    EXPECT_TRUE(key('5', 0));
    EXPECT_EQ(row(*loop, 1), "   PC  - LAN    ");
    EXPECT_EQ(row(*loop, 2), "  000  000      ");
    // Failed exchanges do not shorten the loop: the LAN port is set up in each of the 999 cycles
    // although both counters stay at 0.
    EXPECT_EQ(board.count("setup0"), 999);
    // The loop is over but was started, so this OK closes the window instead of starting again.
    EXPECT_TRUE(key(13, BN_ENTER));
    EXPECT_EQ(screen->getActiveWindow(), base);
    EXPECT_EQ(board.snapshot().back(), "restore");
}

TEST_F(SelfTests, LoopbackCountsToNineHundredNinetyNine)
{
    auto* loop = new KX::LoopBackTest(base);
    open(loop);
    EXPECT_TRUE(press(13, BN_ENTER));
    ASSERT_TRUE(pumpUntil([&] { return !loop->running(); }));
    // Forces a redraw after the loop's end; the row drawn at OK may hold earlier counts.
    EXPECT_TRUE(key('5', 0));
    EXPECT_EQ(row(*loop, 2), "  999  999      ");
    EXPECT_TRUE(key(27, BN_ESC)) << "finished: Esc closes";
    EXPECT_EQ(screen->getActiveWindow(), base);
}

TEST_F(SelfTests, LoopbackMenuWhileRunningWaitsForTheThreadThenRestores)
{
    board.loop_result = ETIMEDOUT;
    auto* loop = new KX::LoopBackTest(base);
    open(loop);
    EXPECT_TRUE(key(13, BN_ENTER));
    // Menu closes the window in the same call, and closing joins the thread, so the checks below
    // need no pumping.
    EXPECT_TRUE(key(274, BN_MENU));
    EXPECT_EQ(screen->getActiveWindow(), base);
    EXPECT_EQ(base->buttons, std::vector<int> {BN_MENU});
    EXPECT_EQ(board.snapshot().back(), "restore") << "restored after the loop ended";
}

TEST_F(SelfTests, LoopbackEscStopsThenCloses)
{
    board.loop_result = ETIMEDOUT;
    auto* loop = new KX::LoopBackTest(base);
    open(loop);
    // Nothing was started, so there is no thread to stop and the first Esc closes.
    EXPECT_TRUE(key(27, BN_ESC)) << "waiting: Esc closes";
    EXPECT_EQ(screen->getActiveWindow(), base);
    loop = new KX::LoopBackTest(base);
    open(loop);
    // The loop's first exchange waits until the Esc has come, so the Esc finds it running.
    board.loopGate.hold();
    EXPECT_TRUE(key(13, BN_ENTER));
    EXPECT_TRUE(key(27, BN_ESC));
    // The flag falls at once although the thread still stands in the held exchange.
    EXPECT_FALSE(loop->running());
    EXPECT_EQ(screen->getActiveWindow(), loop) << "stopped: the counts stay shown";
    EXPECT_EQ(row(*loop, 1), "   PC  - LAN    ");
    EXPECT_EQ(row(*loop, 2), "  000  000      ");
    // The gate has to open before the next Esc: closing joins the thread, which could not end
    // while held.
    board.loopGate.open();
    EXPECT_TRUE(key(27, BN_ESC));
    EXPECT_EQ(screen->getActiveWindow(), base);
    EXPECT_EQ(board.count("setup0"), 0u) << "the loop ended at the exchange the Esc interrupted";
    EXPECT_EQ(board.snapshot().back(), "restore");
}

}  // namespace
