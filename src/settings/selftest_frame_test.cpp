// Self-test frame: the key queue on the timer clock, stop requests, drawing through the UI thread,
// Menu before and during a test, Esc, and the hook state re-announced after destruction.
#include "settings/selftest_frame.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "settings/settings_test_support.h"

namespace {

// A routine that reports its start, draws once and runs until a stop key.
struct FakeTest : KX::SelfTest {
    FakeTest(KX::Window* parent, bool autoStart)
        : KX::SelfTest(parent, autoStart)
    {
    }
    void runTest() override
    {
        ui()->printAt(2, 1, "run %d", 7);
        began.set_value();
        waitForStop(ui());
        ++runs;
    }
    std::promise<void> began;
    std::atomic<int> runs {0};
};

class SelfTestFrame : public SettingsTest { };

TEST_F(SelfTestFrame, GetKeyWaitsAsItsTimeOutSays)
{
    KX::SelfTestUI_Impl impl(base);
    EXPECT_EQ(impl.getKey(0), 0);  // empty: at once
    // 200 ms on the timer clock: no key until the clock has moved 200 ms.
    auto waiting = std::async(std::launch::async, [&] { return impl.getKey(200); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.advance(199);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.advance(1);
    EXPECT_EQ(waiting.get(), 0);
    // Without limit: returns with the key that arrives.
    auto forever = std::async(std::launch::async, [&] { return impl.getKey(-1); });
    clock.advance(100000);
    EXPECT_EQ(forever.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    impl.putKey(52);
    EXPECT_EQ(forever.get(), 52);
}

// A test's pause lasts its time on the timer clock unless a stop key (not any key) comes first.
TEST_F(SelfTestFrame, PauseEndsAtItsTimeOrAtTheFirstStopKey)
{
    KX::SelfTestUI_Impl impl(base);
    auto timed = std::async(std::launch::async, [&] { return impl.waitForStopRequest(2000); });
    impl.putKey(49);
    EXPECT_EQ(timed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    for (int step = 0; step < 100 && timed.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++step)
        clock.advance(100);
    ASSERT_EQ(timed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(timed.get()) << "no stop key came";
    for (int stop : {27, 13, 274}) {
        // The clock stands still: only the key can end the wait.
        auto stopped = std::async(std::launch::async, [&] { return impl.waitForStopRequest(2000); });
        EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        impl.putKey(stop);
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready) << stop;
        EXPECT_TRUE(stopped.get()) << stop;
        EXPECT_EQ(impl.getKey(0), 49);
        EXPECT_EQ(impl.getKey(0), stop) << "the stop key stays queued";
        impl.putKey(49);
    }
    EXPECT_FALSE(impl.waitForStopRequest(0));
    impl.putKey(27);
    EXPECT_TRUE(impl.waitForStopRequest(0)) << "a stop already queued answers at once";
}

TEST_F(SelfTestFrame, KeyCountLeavesTheQueueInOrder)
{
    KX::SelfTestUI_Impl impl(base);
    EXPECT_EQ(impl.keyCount(5), 0);
    impl.putKey(5);
    impl.putKey(27);
    impl.putKey(5);
    EXPECT_EQ(impl.keyCount(5), 2);
    EXPECT_EQ(impl.keyCount(27), 1);
    EXPECT_EQ(impl.keyCount(13), 0);
    EXPECT_EQ(impl.getKey(0), 5);
    EXPECT_EQ(impl.getKey(0), 27);
    EXPECT_EQ(impl.getKey(0), 5);
    EXPECT_EQ(impl.getKey(0), 0);
}

TEST_F(SelfTestFrame, StopIsRequestedByOkEscMenuAndQuit)
{
    for (int key : {13, 27, 274}) {
        KX::SelfTestUI_Impl impl(base);
        impl.putKey(49);
        EXPECT_FALSE(impl.isStopRequested());
        impl.putKey(key);
        EXPECT_TRUE(impl.isStopRequested()) << key;
        EXPECT_EQ(impl.keyCount(key), 1) << "the key stays queued";
    }
    KX::SelfTestUI_Impl impl(base);
    port.quit = true;
    EXPECT_TRUE(impl.isStopRequested());
}

TEST_F(SelfTestFrame, DrawingIsDoneByTheUiThread)
{
    KX::SelfTestUI_Impl impl(base);
    base->print(0, 0, "abcdefghijklmnop");
    base->print(0, 1, "ABCDEFGHIJKLMNOP");
    impl.printAt(3, 2, "%03d", 7);
    EXPECT_EQ(row(*base, 2), std::string(16, ' ')) << "nothing drawn before the UI thread runs";
    run();
    EXPECT_EQ(row(*base, 2), "   007          ");
    impl.clearLine(1);
    run();
    EXPECT_EQ(rows(*base), "abcdefghijklmnop|                |   007          ");
    impl.clearLine(0);
    run();
    EXPECT_EQ(rows(*base), std::string(16, ' ') + "|" + std::string(16, ' ') + "|" + std::string(16, ' '));
}

// A text longer than the rest of its row goes on at column 0 of the next row after its last whole word;
// a word wider than the row is cut at the edge, and nothing is drawn past the last row.
TEST_F(SelfTestFrame, LongTextsBreakAfterTheirLastWholeWord)
{
    struct Case {
        int column, line;
        const char* text;
        const char* rows;
    };
    const Case cases[] = {
        {0, 1, "Keypad test timed out", "                |Keypad test     |timed out       "},
        {0, 1, "Press each button in turn", "                |Press each      |button in turn  "},
        {0, 0, "exactly sixteen!", "exactly sixteen!|                |                "},
        {0, 0, "exactly sixteen! next", "exactly sixteen!|next            |                "},
        {3, 0, "Completed", "   Completed    |                |                "},
        {10, 0, "abc defgh", "          abc   |defgh           |                "},
        {0, 0, "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop|qrstuvwxyz      |                "},
        {0, 2, "last row only then gone", "                |                |last row only   "},
    };
    for (const Case& c : cases) {
        KX::SelfTestUI_Impl impl(base);
        impl.clearLine(0);
        impl.printAt(c.column, c.line, "%s", c.text);
        run();
        EXPECT_EQ(rows(*base), c.rows) << c.text;
    }
}

// The display's glyphs in a test's texts (the arrow before the ping's address, the marks of the keypad
// and audio tests) take one column each: the byte itself on the phone's display, its stand-in on a console.
struct GlyphCase {
    bool phoneGlyphs;
    const char* rows;
};

class SelfTestGlyphs : public SettingsTest, public ::testing::WithParamInterface<GlyphCase> {
protected:
    void SetUp() override
    {
        terminal.phoneGlyphs = GetParam().phoneGlyphs;
        SettingsTest::SetUp();
    }
};

TEST_P(SelfTestGlyphs, GlyphTakesOneColumnBeforeTheText)
{
    KX::SelfTestUI_Impl impl(base);
    impl.printAt(0, 0, "%s%s", "\x8A", "10.93.1.2");
    impl.printAt(2, 1, "%c", '\x8B');
    run();
    EXPECT_EQ(row(*base, 0) + "|" + row(*base, 1), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Terminals, SelfTestGlyphs,
    ::testing::Values(GlyphCase {true,
                          "\x8A"
                          "10.93.1.2      |  \x8B             "},
        GlyphCase {false, ">10.93.1.2      |  #             "}));

TEST_F(SelfTestFrame, MenuBeforeTheTestClosesAtOnceAndForwards)
{
    auto* test = new FakeTest(base, false);
    open(test);
    EXPECT_TRUE(key(274, BN_MENU));
    EXPECT_EQ(screen->getActiveWindow(), base);
    ASSERT_EQ(base->buttons.size(), 1u);
    EXPECT_EQ(base->buttons[0], BN_MENU);
}

TEST_F(SelfTestFrame, MenuDuringTheTestClosesWhenTheRoutineEnds)
{
    auto* test = new FakeTest(base, true);
    auto began = test->began.get_future();
    open(test);
    began.wait();
    ASSERT_TRUE(pumpUntil([&] { return row(*test, 1) == "  run 7         "; }));
    EXPECT_TRUE(press(274, BN_MENU));
    ASSERT_TRUE(pumpUntil([&] { return screen->getActiveWindow() == base; }));
    EXPECT_EQ(base->buttons, std::vector<int> {BN_MENU});
    EXPECT_EQ(port.hooks, std::vector<int> {1}) << "one hook event, on hook (put down)";
}

TEST_F(SelfTestFrame, EscDuringTheTestClosesWithoutForwarding)
{
    auto* test = new FakeTest(base, true);
    auto began = test->began.get_future();
    open(test);
    began.wait();
    EXPECT_TRUE(key(49, 0));
    EXPECT_EQ(screen->getActiveWindow(), test);
    EXPECT_TRUE(press(27, BN_ESC));
    ASSERT_TRUE(pumpUntil([&] { return screen->getActiveWindow() == base; }));
    EXPECT_TRUE(base->buttons.empty());
    EXPECT_EQ(port.hooks.size(), 1u);
}

}  // namespace
