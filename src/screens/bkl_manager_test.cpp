// Tests of the backlight manager over the simulated board's backlight entry, on a stepped clock.
#include "screens/bkl_manager.h"

#include <gtest/gtest.h>

#include "board/board_test_env.h"
#include "runtime/events.h"
#include "runtime/timer.h"
#include "ui/ui_event.h"
#include "ui/ui_test_support.h"

namespace {

class BacklightTest : public Board_Test {
protected:
    void SetUp() override
    {
        Board_Test::SetUp();
        KX::set_timer_clock(&clock);
        timer = std::make_unique<KX::QELTimer>();
        hardware = std::make_unique<TRealHardware>();
        manager = std::make_unique<KX::BKL_Manager>(hardware.get(), timer.get());
    }
    void TearDown() override
    {
        manager.reset();
        hardware.reset();
        timer.reset();
        KX::set_timer_clock(nullptr);
        Board_Test::TearDown();
    }
    void key()
    {
        KX::KeyEvent k(13, BN_ENTER);
        manager->onNotify(&k);
    }
    void tel(int type)
    {
        TelephonyEvent e(type, nullptr, 0);
        manager->onNotify(&e);
    }
    // Steps the clock and fires what is due.
    void elapse(long ms)
    {
        clock.advance(ms);
        timer->run();
    }
    StepClock clock;
    std::unique_ptr<KX::QELTimer> timer;
    std::unique_ptr<TRealHardware> hardware;
    std::unique_ptr<KX::BKL_Manager> manager;
};

TEST_F(BacklightTest, KeyLightsFortySeconds)
{
    EXPECT_EQ(sim::backlight_writes(), 1u);
    EXPECT_EQ(sim::backlight_value(), 0);
    key();
    EXPECT_EQ(sim::backlight_value(), 1);
    EXPECT_TRUE(manager->isOn());
    elapse(39980);
    EXPECT_EQ(sim::backlight_value(), 1);
    elapse(20);
    EXPECT_EQ(sim::backlight_value(), 0);
    EXPECT_FALSE(manager->isOn());
    EXPECT_EQ(manager->timerId(), 0);
    EXPECT_EQ(sim::backlight_writes(), 3u);
    EXPECT_TRUE(timer->empty());
}

TEST_F(BacklightTest, KeyEveryThirtySecondsKeepsItOnWithOneTimer)
{
    for (int i = 0; i < 4; ++i) {
        key();
        elapse(30000);
        EXPECT_EQ(sim::backlight_value(), 1) << i;
    }
    EXPECT_EQ(sim::backlight_writes(), 2u);  // off at start, then on once: a light on is not written again
    elapse(9980);
    EXPECT_EQ(sim::backlight_value(), 1);
    elapse(20);
    EXPECT_EQ(sim::backlight_value(), 0);
    EXPECT_EQ(sim::backlight_writes(), 3u);
    EXPECT_TRUE(timer->empty());
}

TEST_F(BacklightTest, OnlyRingingAmongCallEventsLights)
{
    const int others[] = {KX_Tel_Idle_Ev_Type, KX_Tel_Proceeding_Ev_Type, KX_Tel_Connected_Ev_Type,
        KX_Tel_Disconnected_Ev_Type, KX_Tel_OnHold_Ev_Type, KX_Tel_OffHold_Ev_Type};
    for (int type : others)
        tel(type);
    EXPECT_EQ(sim::backlight_writes(), 1u);
    tel(KX_Tel_Ringing_Ev_Type);
    EXPECT_EQ(sim::backlight_value(), 1);
    elapse(30000);
    for (int type : others)
        tel(type);  // no extension
    elapse(10000);
    EXPECT_EQ(sim::backlight_value(), 0);
    EXPECT_EQ(sim::backlight_writes(), 3u);
}

// A switch-off timer that fires while a newer key replaces it does nothing; the newer one acts.
TEST_F(BacklightTest, StaleTimerDoesNothing)
{
    key();
    const long first = manager->timerId();
    key();
    const long second = manager->timerId();
    EXPECT_NE(first, second);
    manager->fired(first);
    EXPECT_TRUE(manager->isOn());
    EXPECT_EQ(sim::backlight_value(), 1);
    manager->fired(second);
    EXPECT_FALSE(manager->isOn());
    EXPECT_EQ(sim::backlight_value(), 0);
    // A key after the firing starts a new timer.
    key();
    EXPECT_NE(manager->timerId(), 0);
    EXPECT_EQ(sim::backlight_value(), 1);
}

TEST_F(BacklightTest, DestructionCancelsThePendingTimer)
{
    key();
    EXPECT_FALSE(timer->empty());
    manager.reset();
    EXPECT_TRUE(timer->empty());
}

}  // namespace
