// The saver on a clock the test moves: its pace, its retries and their log to the millisecond, retries
// beside the other holds of the store, and waiters whose store an open menu or a change under way holds.
#include <chrono>
#include <future>
#include <string>

#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/save_cfg_thread.h"
#include "config/saver_test_support.h"
#include "config/section_guards.h"

namespace {

using Outcome = SaveCfgThread::Outcome;

class SaverTimingTest : public FaultyMediumTest {
protected:
    void SetUp() override
    {
        FaultyMediumTest::SetUp();
        faulty_.clock = &clock_;
        m_->saver(1)->set_clock(clock_);
    }
    SaveCfgThread* saver() { return m_->saver(1); }
    // The log since the last look, added to what was seen before; true once it holds the text.
    bool logged(const std::string& text)
    {
        return eventually([&] {
            log_ += output();
            return log_.find(text) != std::string::npos;
        });
    }
    // A form's change to the number lists, waited for as the web waits for it.
    std::future<Outcome> form_waiting(int call)
    {
        return std::async(std::launch::async, [this, call] {
            m_->LockSave(1);
            record_call(call);
            return m_->UnlockSaveAndWait(1);
        });
    }
    // What the waiter was told. One not told within 30 s fails the test, and is let go: the clock goes past
    // every limit and the saver's stop makes its last pass.
    Outcome outcome_of(std::future<Outcome>& waiter)
    {
        if (waiter.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "a waiter was not answered; " << clock_.waits();
            clock_.advance(3600 * 1000);
            saver()->stop_and_join();
        }
        return waiter.get();
    }
    ManualClock clock_;
    std::string log_;
};

// The first change after a quiet time is written at once; the next write begins 1.5 s after the last one
// began, not a millisecond sooner; a change after a longer quiet time is written at once again.
TEST_F(SaverTimingTest, WritesBeginOneAndAHalfSecondsApart)
{
    faulty_.failing = false;
    saver()->start();
    const unsigned t0 = clock_.now_ms();
    record_call(0);
    ASSERT_TRUE(faulty_.wait_for(1));
    record_call(1);
    ASSERT_TRUE(clock_.sleeps_until(t0 + 1500)) << clock_.waits();
    clock_.advance(1499);
    ASSERT_TRUE(clock_.sleeps_until(t0 + 1500)) << clock_.waits();
    EXPECT_EQ(faulty_.count(), 1u);
    clock_.advance(1);
    ASSERT_TRUE(faulty_.wait_saved("1001"));
    clock_.advance(5000);
    record_call(2);
    ASSERT_TRUE(faulty_.wait_saved("1002"));
    ASSERT_EQ(faulty_.count(), 3u);
    EXPECT_EQ(faulty_.at[0], t0);
    EXPECT_EQ(faulty_.at[1], t0 + 1500);
    EXPECT_EQ(faulty_.at[2], t0 + 6500);
    const std::string log = output();
    EXPECT_EQ(log.find("could not be saved"), std::string::npos) << log;
    EXPECT_EQ(log.find("saved again"), std::string::npos) << log;
}

// A failed write is tried again 250 ms later, then after twice as long each time up to 1 s, the change
// marked for each try. The run is logged once, at its first failure, and its end once, with the count of
// failed tries. A success puts the next run back at 250 ms, told again.
TEST_F(SaverTimingTest, RetriesWaitAQuarterSecondDoublingUpToOneSecond)
{
    saver()->start();
    const unsigned t0 = clock_.now_ms();
    record_call(0);
    ASSERT_TRUE(faulty_.wait_for(1));
    const unsigned waits[] = {250, 500, 1000, 1000, 1000};
    unsigned t = t0;
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(clock_.sleeps_until(t + waits[i])) << i << ": " << clock_.waits();
        EXPECT_TRUE(m_->IsChanged(1)) << i;
        if (i == 0) {
            const std::string log = output();
            EXPECT_EQ(count_of(log,
                          "[ERR] SaveCfgThread[1]: the store could not be saved; it is tried again (first "
                          "in 250 ms, then at most every 1000 ms) until it is"),
                1u)
                << log;
        }
        clock_.advance(waits[i] - 1);
        ASSERT_TRUE(clock_.sleeps_until(t + waits[i])) << i << ": " << clock_.waits();
        EXPECT_EQ(faulty_.count(), i + 1) << i;
        clock_.advance(1);
        t += waits[i];
        ASSERT_TRUE(faulty_.wait_for(i + 2)) << i;
        EXPECT_EQ(faulty_.at[i + 1], t) << i;
    }

    // The medium recovers: the next try, a second later, writes the change.
    ASSERT_TRUE(clock_.sleeps_until(t + 1000)) << clock_.waits();
    faulty_.failing = false;
    clock_.advance(1000);
    t += 1000;
    ASSERT_TRUE(faulty_.wait_saved("1000"));
    EXPECT_TRUE(logged("[WARN] SaveCfgThread[1]: the store is saved again after 6 failed tries")) << log_;
    EXPECT_EQ(saver()->retry_delay_ms(), 0u);
    EXPECT_FALSE(m_->IsChanged(1));

    // A new failure starts a new run, after the pause that follows the write.
    faulty_.failing = true;
    record_call(1);
    ASSERT_TRUE(clock_.sleeps_until(t + 1500)) << clock_.waits();
    clock_.advance(1500);
    ASSERT_TRUE(faulty_.wait_for(8));
    EXPECT_EQ(faulty_.at[7], t + 1500);
    ASSERT_TRUE(clock_.sleeps_until(t + 1500 + 250)) << clock_.waits();
    log_ += output();
    EXPECT_EQ(count_of(log_, "[ERR] SaveCfgThread[1]: the store could not be saved"), 1u) << log_;

    // A run of one failure ends as told as any.
    faulty_.failing = false;
    clock_.advance(250);
    ASSERT_TRUE(faulty_.wait_saved("1001"));
    EXPECT_TRUE(logged("[WARN] SaveCfgThread[1]: the store is saved again after 1 failed tries")) << log_;
    EXPECT_EQ(count_of(log_, "saved again"), 2u) << log_;
}

// A retry never writes while a change is under way: due while a hold is held, it is made as the hold goes.
// An open menu does not keep it, its changes being whole between them.
TEST_F(SaverTimingTest, ARetryWaitsForAChangeUnderWayButNotForAnOpenMenu)
{
    saver()->start();
    const unsigned t0 = clock_.now_ms();
    record_call(0);
    ASSERT_TRUE(faulty_.wait_for(1));
    ASSERT_TRUE(clock_.sleeps_until(t0 + 250)) << clock_.waits();
    saver()->lock();
    clock_.advance(250);
    // Due and held off: the saver sleeps on, until the time its last write's blocks go back.
    ASSERT_TRUE(clock_.sleeps_until(t0 + 1500)) << clock_.waits();
    EXPECT_EQ(faulty_.count(), 1u);
    saver()->unlock();
    ASSERT_TRUE(faulty_.wait_for(2));
    EXPECT_EQ(faulty_.at[1], t0 + 250);

    saver()->lock_session();
    ASSERT_TRUE(clock_.sleeps_until(t0 + 750)) << clock_.waits();
    clock_.advance(500);
    ASSERT_TRUE(faulty_.wait_for(3));
    EXPECT_EQ(faulty_.at[2], t0 + 750);
    saver()->unlock_session();
}

// A form whose store the open menu also holds is answered once the write that carries its change is done,
// ahead of the menu's release, with the menu's changes so far. A change under way keeps that write off
// until it ends; past the form's 5 s the form is told its change is not saved yet, and the write follows
// the change under way by itself, the menu still open.
TEST_F(SaverTimingTest, AFormBesideAnOpenMenuIsAnsweredOnceItsChangeIsWritten)
{
    faulty_.failing = false;
    m_->Start();
    m_->MenuEnter();
    record_call(0);  // the menu's
    auto first = form_waiting(1);
    EXPECT_EQ(outcome_of(first), Outcome::saved);
    ASSERT_EQ(faulty_.count(), 1u);
    EXPECT_NE(faulty_.text().find("1000"), std::string::npos);
    EXPECT_NE(faulty_.text().find("1001"), std::string::npos);

    // Another holder's change under way (a provisioning merge, say) ends before the write.
    saver()->lock();
    const unsigned t1 = clock_.now_ms();
    auto second = form_waiting(2);
    ASSERT_TRUE(clock_.sleeps_until(t1 + 5000)) << clock_.waits();
    EXPECT_EQ(faulty_.count(), 1u);
    saver()->unlock();
    EXPECT_EQ(outcome_of(second), Outcome::saved);
    EXPECT_EQ(faulty_.count(), 2u);
    EXPECT_NE(faulty_.text().find("1002"), std::string::npos);

    saver()->lock();
    const unsigned t2 = clock_.now_ms();
    auto third = form_waiting(3);
    ASSERT_TRUE(clock_.sleeps_until(t2 + 5000)) << clock_.waits();
    clock_.advance(4999);
    ASSERT_TRUE(clock_.sleeps_until(t2 + 5000)) << clock_.waits();
    clock_.advance(1);
    EXPECT_EQ(outcome_of(third), Outcome::pending);
    EXPECT_EQ(faulty_.count(), 2u);
    saver()->unlock();
    ASSERT_TRUE(faulty_.wait_saved("1003"));
    EXPECT_TRUE(m_->MenuExit());
    EXPECT_EQ(faulty_.count(), 3u);
}

// A write that fails is told to every waiter whose change it carried: two forms waiting for the same
// write (a change under way held it off), and the menu's release after them, whose pass tries again.
TEST_F(SaverTimingTest, AFailedWriteIsToldToEveryWaiter)
{
    m_->Start();
    m_->MenuEnter();
    saver()->lock();
    const unsigned t0 = clock_.now_ms();
    auto first = form_waiting(0);
    auto second = form_waiting(1);
    ASSERT_TRUE(clock_.sleeps_until(t0 + 5000, 2)) << clock_.waits();
    saver()->unlock();
    EXPECT_EQ(outcome_of(first), Outcome::failed);
    EXPECT_EQ(outcome_of(second), Outcome::failed);
    EXPECT_EQ(faulty_.count(), 1u);
    EXPECT_FALSE(m_->MenuExit());
    EXPECT_EQ(faulty_.count(), 2u);
    EXPECT_TRUE(m_->IsChanged(1));
}

// A form's write that fails while the menu is open is tried again on its back-off, ahead of the menu's
// release: the change reaches the medium once it recovers, the menu still open.
TEST_F(SaverTimingTest, AFailedWriteBesideAnOpenMenuIsTriedAgainOnItsBackOff)
{
    m_->Start();
    m_->MenuEnter();
    const unsigned t0 = clock_.now_ms();
    auto form = form_waiting(0);
    EXPECT_EQ(outcome_of(form), Outcome::failed);
    ASSERT_TRUE(clock_.sleeps_until(t0 + 250)) << clock_.waits();
    clock_.advance(250);
    ASSERT_TRUE(faulty_.wait_for(2));
    EXPECT_EQ(faulty_.at[1], t0 + 250);
    ASSERT_TRUE(clock_.sleeps_until(t0 + 750)) << clock_.waits();
    faulty_.failing = false;
    clock_.advance(500);
    ASSERT_TRUE(faulty_.wait_saved("1000"));
    EXPECT_EQ(faulty_.at[2], t0 + 750);
    EXPECT_TRUE(m_->MenuExit());
    EXPECT_EQ(faulty_.count(), 3u);
}

}  // namespace
