// The keypad menu's changes on a clock the test moves: however the menu's opening falls beside the
// saver's pause after a write, what the menu changes reaches the medium in one write, at its exit. The
// pause itself is timed from the start of a write that the medium is slow to take.
#include <string>

#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/save_cfg_thread.h"
#include "config/saver_test_support.h"

namespace {

class SaverMenuTest : public ConfigNeighboursTest {
protected:
    void SetUp() override
    {
        ConfigNeighboursTest::SetUp();
        m_ = KXConfigManager::instance();
        m_->SetStorage(&gated_);
        m_->saver(1)->set_clock(clock_);
    }
    void TearDown() override
    {
        gated_.set_open(true);
        m_->saver(1)->stop_and_join();
        ConfigNeighboursTest::TearDown();
    }
    KXConfigManager* m_ = nullptr;
    GatedStorage gated_;
    ManualClock clock_;
};

// A change of the call lists is written at once, and the keypad menu opens before the pause after that
// write is over: with another change made while the write went on (the saver then sits in the pause,
// that change due at its end), with one made after the write, or with none. The pause ends with the menu
// open: nothing is written then, nor for the menu's changes, until its exit writes all of them at once.
TEST_F(SaverMenuTest, AMenuOpenedDuringThePauseAfterAWriteIsWrittenOnceAtItsExit)
{
    enum { during_the_write, after_the_write, none };
    for (int other : {during_the_write, after_the_write, none}) {
        SCOPED_TRACE(other == during_the_write ? "a change during the write"
                : other == after_the_write     ? "a change after the write"
                                               : "no other change");
        HXL_Singleton<KXConfigManager>::destroy_instance();
        m_ = KXConfigManager::instance();
        m_->SetStorage(&gated_);
        m_->saver(1)->set_clock(clock_);
        clock_.advance(60 * 1000);  // a quiet time since the row before
        const size_t before = gated_.saves(1);
        const unsigned t0 = clock_.now_ms();
        m_->Start();
        gated_.set_open(other != during_the_write);
        record_call(0);
        ASSERT_TRUE(gated_.wait_for(1, before + 1));
        if (other == during_the_write) {
            record_call(1);
            gated_.set_open(true);
        } else if (other == after_the_write) {
            record_call(1);
        }
        ASSERT_TRUE(clock_.sleeps_until(t0 + 1500)) << clock_.waits();
        m_->MenuEnter();
        record_call(2);  // the menu's changes
        clock_.advance(1500);  // the pause is over, the menu still open
        settled_sleeps_of("SaveCfg1");
        record_call(3);
        clock_.advance(5000);
        settled_sleeps_of("SaveCfg1");
        EXPECT_EQ(gated_.saves(1), before + 1) << "written with the menu open";
        EXPECT_TRUE(m_->MenuExit());
        ASSERT_EQ(gated_.saves(1), before + 2);
        const std::string& text = gated_.texts[1].back();
        for (const char* number : {"1000", "1002", "1003"})
            EXPECT_NE(text.find(number), std::string::npos) << number;
        EXPECT_EQ(text.find("1001") != std::string::npos, other != none);
        m_->saver(1)->stop_and_join();
    }
}

// The pause runs from the start of the last write, not its end: after a write the medium took a second
// over, a change made meanwhile is written 1.5 s after that write began.
TEST_F(SaverMenuTest, TheNextWriteBeginsOneAndAHalfSecondsAfterASlowWriteBegan)
{
    HXL_Singleton<KXConfigManager>::destroy_instance();
    m_ = KXConfigManager::instance();
    m_->SetStorage(&gated_);
    m_->saver(1)->set_clock(clock_);
    clock_.advance(60 * 1000);  // a quiet time
    const size_t before = gated_.saves(1);
    const unsigned t0 = clock_.now_ms();
    m_->Start();
    gated_.set_open(false);
    record_call(0);
    ASSERT_TRUE(gated_.wait_for(1, before + 1));
    clock_.advance(1000);  // the medium takes a second
    record_call(1);
    gated_.set_open(true);
    ASSERT_TRUE(clock_.sleeps_until(t0 + 1500)) << clock_.waits();
    EXPECT_EQ(gated_.saves(1), before + 1);
    clock_.advance(500);
    ASSERT_TRUE(gated_.wait_for(1, before + 2));
    EXPECT_NE(gated_.texts[1].back().find("1001"), std::string::npos);
}

}  // namespace
