// Tests of the window timer: arming, expiry through the UI queue, stop races and use counts.
#include "ui/window_timer.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/runtime_test_library.h"
#include "ui/ui_manager_impl.h"
#include "ui/ui_test_support.h"

namespace {

// The UI timer service is not started: armings get ids but never fire unless the test fires them.
class WindowTimerTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        ui = KX::UIManagerImpl::instance();
        window_ = std::make_unique<RecordingWindow>();
        owner = window_.get();
    }
    void TearDown() override
    {
        window_.reset();
        Runtime_Test::TearDown();
    }
    // Takes the next queued event and handles it as the UI thread does.
    KXEvent* deliver()
    {
        KXEvent* e = ui->GetEvent(0);
        if (e != nullptr) {
            ui->HandleEvent(e);
            e->release();
        }
        return e;
    }
    KX::UIManagerImpl* ui = nullptr;
    std::unique_ptr<RecordingWindow> window_;
    RecordingWindow* owner = nullptr;
};

TEST_F(WindowTimerTest, OneShotExpiryReachesTheOwnerOnceAndBalancesUses)
{
    KX::WindowTimer timer(owner, false);
    EXPECT_FALSE(timer.isRunning());
    timer.start(1000);
    EXPECT_TRUE(timer.isRunning());
    EXPECT_EQ(1, owner->useCount());
    timer.Fired(timer.timerId());
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(1, owner->useCount());  // the arming's use now belongs to the expiry
    EXPECT_EQ(1u, ui->QueuedEvents());
    EXPECT_NE(nullptr, deliver());
    ASSERT_EQ(1u, owner->seen.size());
    EXPECT_TRUE(timer.is(owner->seen[0]));
    EXPECT_EQ(0, owner->useCount());
    EXPECT_EQ(nullptr, deliver());  // exactly one
}

TEST_F(WindowTimerTest, StoppedTimerIgnoresALateFiringOfAnEarlierArming)
{
    KX::WindowTimer timer(owner, false);
    timer.start(800);
    const long stale = timer.timerId();
    timer.stop();
    EXPECT_EQ(0, owner->useCount());
    timer.Fired(stale);  // taken for firing just before the stop
    EXPECT_EQ(0u, ui->QueuedEvents());
    timer.start(800);  // started again: the old arming is still not this one
    EXPECT_NE(stale, timer.timerId());
    timer.Fired(stale);
    EXPECT_EQ(0u, ui->QueuedEvents());
    EXPECT_TRUE(timer.isRunning());
    EXPECT_EQ(1, owner->useCount());
    timer.stop();
    EXPECT_EQ(0, owner->useCount());
}

TEST_F(WindowTimerTest, StopWithdrawsAQueuedExpiry)
{
    KX::WindowTimer timer(owner, false);
    timer.start(100);
    timer.Fired(timer.timerId());
    EXPECT_EQ(1u, ui->QueuedEvents());
    timer.stop();
    EXPECT_EQ(0u, ui->QueuedEvents());
    EXPECT_EQ(0, owner->useCount());
    EXPECT_TRUE(owner->seen.empty());
}

TEST_F(WindowTimerTest, PeriodicHoldsTwoUsesBetweenPostAndHandlingAndStopDropsBoth)
{
    KX::WindowTimer timer(owner, true);
    timer.start(100);
    timer.start(250);  // warning only; the new time is the period of the re-arm
    EXPECT_NE(std::string::npos, output().find("Attept to start running window timer."));
    EXPECT_EQ(1, owner->useCount());
    timer.Fired(timer.timerId());
    EXPECT_TRUE(timer.isRunning());
    EXPECT_EQ(250, timer.period());
    EXPECT_EQ(2, owner->useCount());
    timer.Fired(timer.timerId());  // fires again before the first expiry was handled
    EXPECT_EQ(3, owner->useCount());
    EXPECT_EQ(2u, ui->QueuedEvents());
    deliver();
    EXPECT_EQ(2, owner->useCount());
    timer.stop();  // the arming and one queued expiry
    EXPECT_EQ(0, owner->useCount());
    EXPECT_EQ(0u, ui->QueuedEvents());
    EXPECT_EQ(1u, owner->seen.size());
}

TEST_F(WindowTimerTest, RestartFromTheOwnersHandlerBalances)
{
    struct Restarter : RecordingWindow {
        KX::WindowTimer timer {this, false};
        bool handleEvent(KXEvent* e) override
        {
            if (timer.is(e) && seen.empty())
                timer.start(500);
            return RecordingWindow::handleEvent(e);
        }
    } w;
    w.timer.start(500);
    w.timer.Fired(w.timer.timerId());
    deliver();
    EXPECT_TRUE(w.timer.isRunning());
    EXPECT_EQ(1, w.useCount());  // the new arming only
    w.timer.stop();
    EXPECT_EQ(0, w.useCount());
    KX::WindowTimer idle(&w, false);  // an idle timer's end changes nothing
}

TEST_F(WindowTimerTest, ArmedTimerFiresOnTheTimerServiceAfterItsTime)
{
    StepClock clock;
    KX::set_timer_clock(&clock);
    ui->GetTimer().start(1, "wt");
    {
        KX::WindowTimer timer(owner, false);
        timer.start(1000);
        clock.advance(980);
        EXPECT_EQ(nullptr, ui->GetEvent(20));
        clock.advance(20);
        KXEvent* e = ui->GetEvent(10000);
        ASSERT_NE(nullptr, e);
        EXPECT_TRUE(timer.is(e));
        ui->HandleEvent(e);
        e->release();
        EXPECT_EQ(0, owner->useCount());
    }
    ui->GetTimer().stop();
    KX::set_timer_clock(nullptr);
}

}  // namespace
