// Tests of the idle screen: greeting, missed calls, date and time order, function-key mode, the keys
// that open the dialing and volume screens, and the location request.
#include "screens/idle_window.h"

#include <gtest/gtest.h>

#include "screens/collect_window.h"
#include "screens/dialing_test_support.h"
#include "screens/volume_window.h"
#include "ui/default_handler.h"

namespace {

struct LocationMenu : KX::UIWindow {
    explicit LocationMenu(KX::Screen* s)
        : KX::UIWindow(s, 0, 0, 16, 3)
    {
    }
};

class IdleWindowTest : public DialingTest, public KX::DefaultHandlerPort {
protected:
    void SetUp() override
    {
        DialingTest::SetUp();
        KX::SetDefaultHandlerPort(this);
        setGeneral("Welcome to the phone line", 0);
    }
    void TearDown() override
    {
        {
            locations_WA guard;
            KXConfigManager::instance()->locations().loc_list.clear();
        }
        DialingTest::TearDown();
        KX::SetDefaultHandlerPort(nullptr);
    }
    KX::Window* newLocationMenu() override { return new LocationMenu(screen); }
    void setGeneral(const char* greeting, int order)
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().greeting_message = greeting;
        KXConfigManager::instance()->general_info().set_date_time_order(order);
    }
    void clockTick()
    {
        auto* e = new KX::TimeEvent("14/12/26", "03:04");
        ui->HandleEvent(e);
        e->release();
        pump();
    }
};

TEST_F(IdleWindowTest, GreetingCutToTheRowAndTimeFirstOrLast)
{
    clockTick();
    EXPECT_EQ(rows(), "Welcome to the p|                |03:04   14/12/26");
    setGeneral("Hi", 1);
    clockTick();
    EXPECT_EQ(rows(), "Hi              |                |14/12/26   03:04");
}

TEST_F(IdleWindowTest, MissedCallsCountUntilTheNextKey)
{
    tel(KX_Tel_CallMissed_Ev_Type, &one);
    clockTick();
    EXPECT_EQ(row(*idle, 1), "1 missed call   ");
    tel(KX_Tel_CallMissed_Ev_Type, &two);
    EXPECT_EQ(row(*idle, 1), "1 missed call   ");  // shown at the next redraw
    clockTick();
    EXPECT_EQ(row(*idle, 1), "2 missed calls  ");
    press(0, BN_HOLD);  // a key the idle screen leaves alone: redrawn at once
    EXPECT_EQ(row(*idle, 1), "                ");
    EXPECT_EQ(0, idle->missedCalls());
}

TEST_F(IdleWindowTest, FunctionKeyModeShowsTheIndicatorInsteadOfTheGreeting)
{
    press(331);
    EXPECT_EQ(row(*idle, 0), "           F:abc");
    EXPECT_EQ(idle, active());
    press(331);
    EXPECT_EQ(row(*idle, 0), "Welcome to the p");
}

TEST_F(IdleWindowTest, DialAndHookKeysOpenTheDialingScreen)
{
    struct Row {
        int tkey;
        int button;
        const char* hook;  // what the dialing screen sends for it ("" for nothing)
    };
    const Row rows[] = {
        {'5', BN_NONE, ""}, {'#', BN_NONE, ""}, {'=', BN_NONE, "hook BN_SPEAKER -"}, {269, BN_NONE, "hook BN_CALL1 -"},
        {'#', BN_SEND, ""}, {262, BN_NONE, "hook BN_HOOK -"},  // handset lifted (last: the translator stays off hook)
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tkey);
        press(r.tkey, r.button);
        ASSERT_NE(nullptr, dynamic_cast<KX::CollectWindow*>(active()));
        EXPECT_EQ(take(), r.hook[0] != 0 ? Out {r.hook} : Out {});
        active()->close();
        pump();
        ASSERT_EQ(idle, active());
    }
}

TEST_F(IdleWindowTest, HookDownAndSoftHookAreLeftToTheDefaultHandling)
{
    KX::KeyEvent soft(0, BN_SOFT_HOOK);
    EXPECT_FALSE(idle->handleEvent(&soft));
    KX::KeyEvent up(262, BN_NONE);
    def->TranslateKey(&up);  // off hook
    KX::KeyEvent down(262, BN_NONE);
    def->TranslateKey(&down);  // back on hook
    EXPECT_FALSE(idle->handleEvent(&down));
    EXPECT_EQ(idle, active());
}

TEST_F(IdleWindowTest, UpAndDownOpenTheVolumeScreenButTheSecondPairDoesNot)
{
    for (int button : {BN_UP, BN_DOWN}) {
        press(0, button);
        EXPECT_NE(nullptr, dynamic_cast<KX::VolumeWindow*>(active()));
        active()->close();
        pump();
    }
    KX::KeyEvent up2(275, BN_UP2);
    EXPECT_FALSE(idle->handleEvent(&up2));
}

TEST_F(IdleWindowTest, LocationRequestOpensTheMenuOnlyWithLocations)
{
    TelephonyEvent request(30, nullptr, 0);
    EXPECT_FALSE(idle->handleEvent(&request));
    {
        locations_WA guard;
        auto& list = KXConfigManager::instance()->locations().loc_list;
        list["a"] = "1";
        list["b"] = "2";
        list["c"] = "3";
    }
    EXPECT_TRUE(idle->handleEvent(&request));
    pump();
    EXPECT_NE(nullptr, dynamic_cast<LocationMenu*>(active()));
}

}  // namespace
