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
  FakeTest(KX::Window* parent, bool autoStart) : KX::SelfTest(parent, autoStart) {}
  void runTest() override {
    ui()->printAt(2, 1, "run %d", 7);
    began.set_value();
    waitForStop(ui());
    ++runs;
  }
  std::promise<void> began;
  std::atomic<int> runs{0};
};

class SelfTestFrame : public SettingsTest {};

TEST_F(SelfTestFrame, GetKeyWaitsAsItsTimeOutSays) {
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

TEST_F(SelfTestFrame, KeyCountLeavesTheQueueInOrder) {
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

TEST_F(SelfTestFrame, StopIsRequestedByOkEscMenuAndQuit) {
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

TEST_F(SelfTestFrame, DrawingIsDoneByTheUiThread) {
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

TEST_F(SelfTestFrame, MenuBeforeTheTestClosesAtOnceAndForwards) {
  auto* test = new FakeTest(base, false);
  open(test);
  EXPECT_TRUE(key(274, BN_MENU));
  EXPECT_EQ(screen->getActiveWindow(), base);
  ASSERT_EQ(base->buttons.size(), 1u);
  EXPECT_EQ(base->buttons[0], BN_MENU);
}

TEST_F(SelfTestFrame, MenuDuringTheTestClosesWhenTheRoutineEnds) {
  auto* test = new FakeTest(base, true);
  auto began = test->began.get_future();
  open(test);
  began.wait();
  ASSERT_TRUE(pumpUntil([&] { return row(*test, 1) == "  run 7         "; }));
  EXPECT_TRUE(press(274, BN_MENU));
  ASSERT_TRUE(pumpUntil([&] { return screen->getActiveWindow() == base; }));
  EXPECT_EQ(base->buttons, std::vector<int>{BN_MENU});
  EXPECT_EQ(port.hooks, std::vector<int>{1}) << "one hook event, on hook (put down)";
}

TEST_F(SelfTestFrame, EscDuringTheTestClosesWithoutForwarding) {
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
