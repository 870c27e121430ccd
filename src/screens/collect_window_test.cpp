// Tests of the dialing screen: off-hook and pre-dialing, the digit time-out, send and pound keys,
// line keys, the transfer consultation and the entry's length.
#include "screens/collect_window.h"

#include <gtest/gtest.h>

#include "screens/dialing_test_support.h"
#include "screens/volume_window.h"

namespace {

constexpr int kHookKey = 262;
constexpr int kSpeakerKey = '=';

class CollectWindowTest : public DialingTest {
protected:
    KX::CollectWindow* collect() { return dynamic_cast<KX::CollectWindow*>(active()); }
    // A dialing screen for a line, opened by a key with its button set.
    KX::CollectWindow* openOn(int line, int tkey, int button)
    {
        KX::KeyEvent key(tkey, button);
        auto* w = new KX::CollectWindow(screen, &key, line);
        w->show();
        pump();
        return w;
    }
};

TEST_F(CollectWindowTest, OffHookDigitsGoOutAfterTheDigitTimeout)
{
    press(kHookKey);  // handset lifted on the idle screen
    ASSERT_NE(nullptr, collect());
    EXPECT_EQ(take(), (Out {"hook BN_HOOK -"}));
    type("123");
    EXPECT_FALSE(elapse(2980, false));
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(elapse(20));
    EXPECT_EQ(take(), (Out {"key 35 BN_SEND", "hook BN_SEND 123"}));
    press(kHookKey);  // hanging up after the number went out: no text
    EXPECT_EQ(take(), (Out {"hook BN_HOOK -"}));
}

// Digits typed at once after lifting the handset come before call control's echo of the seized line
// (a soft hook key) and its line activation: the time-out still sends them.
TEST_F(CollectWindowTest, DigitsTypedBeforeTheLineIsSeizedStillGoOutAfterTheTimeout)
{
    press(kHookKey);
    EXPECT_EQ(take(), (Out {"hook BN_HOOK -"}));
    type("2002");
    elapse(1000, false);
    press(0, BN_SOFT_HOOK);
    tel(KX_Tel_Line_Activated_Ev_Type, &one);
    press(0, BN_SOFT_HOOK);
    ASSERT_NE(nullptr, collect());
    EXPECT_EQ("2002", row(*active(), 1).substr(0, 4));
    EXPECT_TRUE(take().empty());
    // The time-out runs from the last digit, not from the echo.
    EXPECT_FALSE(elapse(1980, false));
    EXPECT_TRUE(elapse(20));
    EXPECT_EQ(take(), (Out {"key 35 BN_SEND", "hook BN_SEND 2002"}));
}

// The handset was lifted while the start-up screen held the hook key back: call control learns it when
// that screen closes and echoes the seized line, which can come after the first digits already opened
// the screen for pre-dialing. The line is seized now, so the digits dial as off-hook ones do: the
// time-out runs from the echo and from each later digit, and sends them all.
TEST_F(CollectWindowTest, DigitsTypedBeforeAnEchoOfALineSeizedElsewhereGoOutAfterTheTimeout)
{
    type("2");
    ASSERT_NE(nullptr, collect());
    ASSERT_FALSE(collect()->dialing());
    elapse(1000, false);
    press(0, BN_SOFT_HOOK);
    EXPECT_TRUE(collect()->dialing());
    EXPECT_TRUE(take().empty());  // nothing posted for the echo
    EXPECT_FALSE(elapse(2980, false));
    type("002");
    EXPECT_FALSE(elapse(2980, false));
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(elapse(20));
    EXPECT_EQ(take(), (Out {"key 35 BN_SEND", "hook BN_SEND 2002"}));
}

TEST_F(CollectWindowTest, PreDialedDigitsTravelWithTheSpeakerKey)
{
    type("456");  // on hook: the first digit opens the dialing screen
    ASSERT_NE(nullptr, collect());
    EXPECT_EQ("1. Call", row(*active(), 0).substr(0, 7));
    EXPECT_EQ("456", row(*active(), 1).substr(0, 3));
    EXPECT_FALSE(elapse(10000, false));  // no time-out before a line is seized
    press(kSpeakerKey);
    EXPECT_EQ(take(), (Out {"hook BN_SPEAKER 456"}));
}

TEST_F(CollectWindowTest, SpeakerWithAnEmptyFieldSeizesTheLineThenDigitsRestartTheTimeout)
{
    press(kSpeakerKey);
    EXPECT_EQ(take(), (Out {"hook BN_SPEAKER -"}));
    ASSERT_NE(nullptr, collect());
    EXPECT_TRUE(collect()->dialing());
    type("7");
    elapse(2000, false);
    type("8");
    EXPECT_FALSE(elapse(2980, false));
    EXPECT_TRUE(elapse(20));
    EXPECT_EQ(take(), (Out {"key 35 BN_SEND", "hook BN_SEND 78"}));
}

TEST_F(CollectWindowTest, EnterIsTheSendKey)
{
    type("12");
    press(13, BN_ENTER);
    EXPECT_EQ(take(), (Out {"hook BN_SEND 12"}));
}

TEST_F(CollectWindowTest, SendFirstIsIgnoredAndASecondSendPostsNothing)
{
    openOn(0, '#', BN_SEND);
    EXPECT_TRUE(take().empty());
    type("55");
    press('#', BN_SEND);
    press('#', BN_SEND);
    EXPECT_EQ(take(), (Out {"hook BN_SEND 55"}));
}

TEST_F(CollectWindowTest, EscapeIsSwallowedOnceALineIsSeized)
{
    press(kSpeakerKey);
    type("9");
    EXPECT_EQ(take(), (Out {"hook BN_SPEAKER -"}));
    auto* w = collect();
    ASSERT_NE(nullptr, w);
    KX::KeyEvent esc(27, BN_ESC);
    EXPECT_TRUE(w->processKey(&esc));
    EXPECT_EQ(w, active());
    EXPECT_EQ("9", std::string(w->getNumber().c_str()));
}

TEST_F(CollectWindowTest, UpOpensTheVolumeScreenOnlyBeforeTheFirstDigit)
{
    press(kHookKey);
    press(259);  // Up
    EXPECT_NE(nullptr, dynamic_cast<KX::VolumeWindow*>(active()));
    active()->close();
    pump();
    openOn(1, kHookKey, BN_HOOK);
    take();
    type("3");
    EXPECT_EQ(take(), (Out {"dialing 1"}));
    press(259);
    EXPECT_NE(nullptr, collect());
}

TEST_F(CollectWindowTest, TransferConsultationWaitsForTheTransferKey)
{
    consult = id(one);
    openOn(1, kHookKey, BN_HOOK);
    EXPECT_EQ(take(), (Out {"hook BN_HOOK -"}));
    type("123");
    take();
    EXPECT_TRUE(elapse(3000));
    EXPECT_TRUE(take().empty());
    press('&');  // the transfer key
    EXPECT_EQ(take(), (Out {"hook BN_TRANS 123"}));
}

TEST_F(CollectWindowTest, HeaderShowsTheSessionsLine)
{
    openOn(2, kHookKey, BN_HOOK);
    EXPECT_EQ("2. Call", row(*active(), 0).substr(0, 7));
}

TEST_F(CollectWindowTest, AFreeLineKeyMovesTheDialingToThatLine)
{
    openOn(1, kHookKey, BN_HOOK);
    type("12");
    status2 = 0;
    press(270);  // line 2 while line 2 is free: the field is cleared and the number goes with the key
    EXPECT_EQ(collect()->session(), id(two));
    EXPECT_EQ("", std::string(collect()->getNumber().c_str()));
}

TEST_F(CollectWindowTest, TheEntryTakesAtMostSixtyFourCharacters)
{
    type("1");
    for (int i = 0; i < 70; ++i)
        press('5');
    EXPECT_EQ(64u, collect()->getNumber().length());
}

TEST_F(CollectWindowTest, MenuKeyIsNotConsumed)
{
    auto* w = openOn(0, '1', BN_NONE);
    KX::KeyEvent menu(274, BN_MENU);
    EXPECT_FALSE(w->handleEvent(&menu));
}

TEST_F(CollectWindowTest, SessionEndCloses)
{
    openOn(1, kHookKey, BN_HOOK);
    tel(KX_Tel_Disconnected_Ev_Type, &two);  // another line: stays
    EXPECT_NE(nullptr, collect());
    tel(KX_Tel_Disconnected_Ev_Type, &one);
    EXPECT_EQ(idle, active());
}

}  // namespace

namespace {

TEST_F(CollectWindowTest, InTextEntryOnePoundStepsTheLetterCaseAndTwoQuickOnesSend)
{
    type("12");
    press(331);  // text entry on
    auto* w = collect();
    ASSERT_TRUE(w->isFuncMode());
    press('#');
    EXPECT_EQ(2, w->inputMode());
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(elapse(400));  // the pound window passes: the next pound steps again
    press('#');
    EXPECT_EQ(1, w->inputMode());
    press('#');  // within 400 ms: send
    EXPECT_EQ(take(), (Out {"hook BN_SEND 12"}));
}

}  // namespace
