// Tests of the dialing keys shared by the dialing screens: memory mode, speed dial, the message and
// redial keys, the empty-location notice and the hand-over to the proceeding screen.
#include "screens/dial_window.h"

#include <gtest/gtest.h>

#include "screens/address_book.h"
#include "screens/dialing_test_support.h"
#include "screens/redial_window.h"

namespace {

constexpr int kMemKey = 282;
constexpr int kMsgKey = 279;

class DialWindowTest : public DialingTest {
protected:
    KX::DialWindow<KX::UIWindow>* openDial()
    {
        auto* w = new KX::DialWindow<KX::UIWindow>(screen);
        w->push();
        pump();
        out.clear();
        return w;
    }
};

TEST_F(DialWindowTest, MemoryKeyAndTwoDigitsDialTheLocation)
{
    setEntry(7, "Carol", "107");
    auto* w = openDial();
    press(kMemKey, BN_MEM);
    type("07");
    EXPECT_EQ(take(), (Out {"mem Y", "dial 107 BN_SEND", "mem N"}));
    EXPECT_FALSE(w->memoryMode());
    EXPECT_EQ(w, active());
}

TEST_F(DialWindowTest, UnfinishedMemoryModeEndsAfterAMinuteWithoutDialing)
{
    setEntry(7, "Carol", "107");
    auto* w = openDial();
    press(kMemKey, BN_MEM);
    elapse(30000, false);
    type("7");  // the digit restarts the minute
    EXPECT_FALSE(elapse(59980, false));
    EXPECT_TRUE(w->memoryMode());
    EXPECT_TRUE(elapse(20));
    EXPECT_FALSE(w->memoryMode());
    EXPECT_EQ(take(), (Out {"mem Y", "mem N"}));
}

TEST_F(DialWindowTest, StarInMemoryModeGoesToTheScreenAndRestartsTheMinute)
{
    auto* w = openDial();
    press(kMemKey, BN_MEM);
    type("1");
    elapse(30000, false);
    press('*');
    EXPECT_TRUE(w->memoryMode());
    EXPECT_STREQ("1", w->memoryDigits().c_str());
    EXPECT_FALSE(elapse(59980, false));
    EXPECT_TRUE(elapse(20));
    EXPECT_EQ(take(), (Out {"mem Y", "mem N"}));
}

TEST_F(DialWindowTest, MemoryKeyTwiceEndsTheModeAndEscapeEndsItToo)
{
    auto* w = openDial();
    press(kMemKey, BN_MEM);
    press(kMemKey, BN_MEM);
    EXPECT_FALSE(w->memoryMode());
    press(kMemKey, BN_MEM);
    press(27, BN_ESC);
    EXPECT_FALSE(w->memoryMode());
    EXPECT_EQ(take(), (Out {"mem Y", "mem N", "mem Y", "mem N"}));
}

TEST_F(DialWindowTest, MemoryButtonDialsInEitherModeAndNeverLocationZero)
{
    setEntry(0, "Voice mail", "*86");
    setEntry(3, "Dan", "103");
    auto* w = openDial();
    press(0, BN_M03);
    EXPECT_EQ(take(), (Out {"dial 103 BN_SEND"}));
    press(kMemKey, BN_MEM);
    press(0, BN_M03);
    EXPECT_EQ(take(), (Out {"mem Y", "dial 103 BN_SEND", "mem N"}));
    w->dialLocation(0);  // outside memory mode location 00 is never dialled
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(w, active());
}

TEST_F(DialWindowTest, MessageKeyDialsLocationZeroUnlessMemoryModeWasOn)
{
    setEntry(0, "Voice mail", "*86");
    auto* w = openDial();
    press(kMsgKey);
    EXPECT_EQ(take(), (Out {"key 282 BN_MEM", "mem Y", "dial *86 BN_SEND", "mem N"}));
    press(kMemKey, BN_MEM);
    press(kMsgKey);
    EXPECT_EQ(take(), (Out {"mem Y", "key 282 BN_MEM", "mem N"}));
    EXPECT_FALSE(w->memoryMode());
}

TEST_F(DialWindowTest, EmptyLocationShowsItsNumberForTheDisplayTime)
{
    auto* w = openDial();
    press(kMemKey, BN_MEM);
    type("42");
    EXPECT_EQ(rows(), "Error! Phone    |book location   |42 is empty.    ");
    EXPECT_EQ(take(), (Out {"mem Y", "mem N"}));
    EXPECT_FALSE(elapse(1980, false));
    EXPECT_NE(w, active());
    EXPECT_TRUE(elapse(20));
    EXPECT_EQ(w, active());
    w->dialLocation(100);
    EXPECT_EQ(rows(), "Error! Phone    |book location   |100 is empty.   ");
    press('5');  // any key closes it and goes no further
    EXPECT_EQ(w, active());
}

TEST_F(DialWindowTest, HookKeyOnTheEmptyLocationNoticeActsOnTheDialWindow)
{
    press(kMemKey, BN_MEM);  // on the idle screen
    type("42");
    ASSERT_NE(idle, active());
    press('=');  // the speaker key: the notice closes and the idle screen opens the dialing screen
    EXPECT_EQ(take(), (Out {"mem Y", "mem N", "hook BN_SPEAKER -"}));
    EXPECT_NE(idle, active());
}

TEST_F(DialWindowTest, RedialKeySendsTheSpecialExtensionOrOpensTheList)
{
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().redial_btn_normal = false;
        KXConfigManager::instance()->sip_config().redial_special_ext = "500";
    }
    auto* w = openDial();
    press(0, BN_REDIAL);
    EXPECT_EQ(take(), (Out {"hook BN_REDIAL 500"}));
    EXPECT_EQ(w, active());
}

TEST_F(DialWindowTest, RedialKeyOpensTheListWhenItIsTheNormalRedialKey)
{
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().redial_special_ext = "500";
    }
    openDial();
    press(0, BN_REDIAL);
    EXPECT_NE(nullptr, dynamic_cast<KX::RedialWindow*>(active()));
    EXPECT_TRUE(take().empty());
}

TEST_F(DialWindowTest, SecondDownKeyOpensTheAddressBookDialingList)
{
    setEntry(3, "Dan", "103");
    openDial();
    press(0, BN_DOWN2);
    EXPECT_NE(nullptr, dynamic_cast<KX::AddressBookDial*>(active()));
}

TEST_F(DialWindowTest, ProgressShowsTheProceedingScreenOnlyInFront)
{
    auto* w = openDial();
    auto* cover = new KX::DialWindow<KX::UIWindow>(screen);
    cover->push();
    pump();
    TelephonyEvent progress(KX_Tel_Proceeding_Ev_Type, id(one), 0);
    EXPECT_FALSE(w->handleEvent(&progress));  // covered
    tel(KX_Tel_Proceeding_Ev_Type, &one);
    EXPECT_NE(nullptr, dynamic_cast<KX::ProceedingWindow*>(active()));
}

TEST_F(DialWindowTest, CoveringTheWindowEndsMemoryMode)
{
    auto* w = openDial();
    press(kMemKey, BN_MEM);
    auto* cover = new KX::DialWindow<KX::UIWindow>(screen);
    cover->push();
    pump();
    EXPECT_FALSE(w->memoryMode());
    EXPECT_EQ(take(), (Out {"mem Y", "mem N"}));
}

TEST_F(DialWindowTest, MemButtonEventTextSaysYesOrNo)
{
    EXPECT_STREQ("MemButtonEvent: active=Y", KX::MemButtonEvent(true).print().c_str());
    EXPECT_STREQ("MemButtonEvent: active=N", KX::MemButtonEvent(false).print().c_str());
}

}  // namespace
