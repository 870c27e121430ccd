// Tests of the conference call screen: parties leaving, the conference stopping, far-end hang-ups,
// line keys, volume keys and the resource error, in front and covered.
#include "screens/conference_window.h"

#include <gtest/gtest.h>

#include "screens/call_screens_test_support.h"
#include "screens/encrypt_window.h"
#include "screens/park_window.h"
#include "ui/window_events.h"
#include "screens/msg_window.h"
#include "screens/volume_window.h"

namespace {

// Drives the conference screen with call events and keys, then checks the window in front, the
// listed calls and what was posted or sent to call control. The fixture's conference() opens the
// screen with one call and joins the second through a start event, so the tests that use it begin
// with two calls listed. Tests of the covered screen put a plain window on top, dispatch events
// and close the cover again to see what the conference made of them.
class ConferenceTest : public CallScreensTest {
protected:
    KX::ConferenceWindow* conference()
    {
        auto* c = new KX::ConferenceWindow(base, id(one));
        open(c);
        EXPECT_TRUE(offer(KX_Tel_Conf_Started_Ev_Type, two));
        EXPECT_EQ(2, c->sessionCount());
        EXPECT_EQ(11, ui->GetUIState());
        return c;
    }
};

TEST_F(ConferenceTest, OneLeavesThenTheConferenceStops)
{
    // One pass with an ordinary status and one with 11, the status isConferenceHeld() looks for.
    for (int held : {0, 1}) {
        SCOPED_TRACE(held);
        // Cleared so that the second pass does not see the first pass's events.
        posted.clear();
        status = held ? 11 : 0;
        auto* c = conference();
        // The stop event is taken, yet acts only when exactly one call is left.
        EXPECT_TRUE(offer(KX_Tel_Conf_Stopped_Ev_Type, one));  // two calls left: nothing happens
        EXPECT_EQ(c, active());
        EXPECT_EQ(2, c->sessionCount());
        EXPECT_TRUE(offer(KX_Tel_Disconnected_Ev_Type, two));
        EXPECT_EQ(c, active());
        EXPECT_EQ(1, c->sessionCount());
        EXPECT_EQ(&one, c->activeSession());
        // A party leaving posts nothing by itself; the hand-over waits for the stop event.
        EXPECT_TRUE(posted.empty());
        EXPECT_TRUE(offer(KX_Tel_Conf_Stopped_Ev_Type, one));
        EXPECT_EQ(base, active());
        // The vectors compare in order, so OnHold must come after Connected.
        if (held)
            EXPECT_EQ(posted, (std::vector<int> {KX_Tel_Connected_Ev_Type, KX_Tel_OnHold_Ev_Type}));
        else
            EXPECT_EQ(posted, (std::vector<int> {KX_Tel_Connected_Ev_Type}));
    }
}

TEST_F(ConferenceTest, LastPartyDisconnectedClosesIt)
{
    auto* c = conference();
    EXPECT_TRUE(offer(KX_Tel_Disconnected_Ev_Type, one));
    EXPECT_EQ(c, active());
    // The remaining call becomes the active one, and the screen stays for it.
    EXPECT_EQ(&two, c->activeSession());
    EXPECT_TRUE(offer(KX_Tel_Disconnected_Ev_Type, two));
    EXPECT_EQ(base, active());
}

TEST_F(ConferenceTest, LastFarEndHangUpShowsTheCallEndedScreen)
{
    auto* c = conference();
    // A far-end hang-up of a call that is not the active one is the line view's to handle.
    offer(KX_Tel_FarEndDisconnect_Ev_Type, two);
    EXPECT_EQ(c, active());
    // Leaves just one call listed, the count at which the next far-end hang-up brings the notice.
    EXPECT_TRUE(offer(KX_Tel_Disconnected_Ev_Type, two));
    EXPECT_TRUE(offer(KX_Tel_FarEndDisconnect_Ev_Type, one));
    KX::Window* ended = active();
    EXPECT_NE(ended, c);
    EXPECT_NE(dynamic_cast<KX::DisconnectWindow*>(ended), nullptr);
    // The call is dropped as soon as the notice is pushed, so the conference waits underneath with
    // an empty list.
    EXPECT_EQ(0, c->sessionCount());
    ended->close();
    drain();
    EXPECT_EQ(base, active());  // empty: the conference closed itself on activation
}

TEST_F(ConferenceTest, LineKeysOfConferenceLinesGoToCallControl)
{
    conference();
    EXPECT_TRUE(key(0, BN_CALL2));
    EXPECT_TRUE(key(0, BN_CALL1));
    // Both keys are sent on, in the order pressed, whichever call is active.
    EXPECT_EQ(hooks, (std::vector<int> {BN_CALL2, BN_CALL1}));
    key(0, BN_CALL3);  // not a conference line: left to the line view
    EXPECT_EQ(hooks.size(), 2u);
}

TEST_F(ConferenceTest, VolumeKeysOpenTheVolumeScreen)
{
    auto* c = conference();
    // The volume check comes before the line view's own key handling, so Up does not reach the
    // list.
    EXPECT_TRUE(key(0, BN_UP));
    EXPECT_NE(dynamic_cast<KX::VolumeWindow*>(active()), nullptr);
    EXPECT_NE(c, active());
}

TEST_F(ConferenceTest, ResourceErrorOnlyInFront)
{
    auto* c = conference();
    auto* cover = new BaseWindow(screen);
    open(cover);
    // No message may come up over another window, so the cover must stay in front.
    dispatch(KX_Tel_Resource_Temporary_Unavailable, one);
    EXPECT_EQ(cover, active());
    cover->close();
    drain();
    EXPECT_EQ(c, active());
    EXPECT_TRUE(offer(KX_Tel_Resource_Temporary_Unavailable, one));
    EXPECT_NE(dynamic_cast<KX::MsgWindow*>(active()), nullptr);
    // Each row is padded to 16 columns and rows are joined by a bar.
    EXPECT_EQ("Error: resource |is temporary    |unavailable     ", rows(*active()));
}

TEST_F(ConferenceTest, CoveredKeepsItsListInStep)
{
    auto* c = conference();
    auto* cover = new BaseWindow(screen);
    open(cover);
    dispatch(KX_Tel_Disconnected_Ev_Type, one);
    dispatch(KX_Tel_Disconnected_Ev_Type, two);
    // Both calls are gone from the list, but the screen must not close while something lies over
    // it.
    EXPECT_EQ(0, c->sessionCount());
    EXPECT_EQ(cover, active());
    cover->close();
    drain();
    // Uncovered with nothing listed, the conference closes in activate() and the base window
    // returns.
    EXPECT_EQ(base, active());
}

}  // namespace

namespace {

// The default handling opens the conference, park and encryption screens through the screens' port.
TEST_F(ConferenceTest, DefaultHandlingOpensTheFeatureScreens)
{
    KX::ScreensHandlerPort port;
    KX::SetDefaultHandlerPort(&port);
    // No conference is in front yet, so the default handling has to create one.
    dispatch(KX_Tel_Conf_Started_Ev_Type, one);
    auto* c = dynamic_cast<KX::ConferenceWindow*>(active());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(port.isConferenceWindow(c));
    dispatch(KX_Tel_Conf_Started_Ev_Type, two);  // the conference in front takes the next party
    EXPECT_EQ(c, active());
    EXPECT_EQ(2, c->sessionCount());

    auto* park = new ParkEvent(id(one), "701", false, 0);
    ui->HandleEvent(park);
    // Gives up the test's own reference once the event has been handed over.
    park->release();
    run();
    EXPECT_NE(dynamic_cast<KX::ParkWindow*>(active()), nullptr);
    EXPECT_EQ("Park on 701     |Alice           |                ", rows(*active()));
    key(27, BN_ESC);

    auto* warning = new KX::EncryptEvent("Warning:\nEncryption off\nby far end.");
    ui->HandleEvent(warning);
    warning->release();
    run();
    EXPECT_NE(dynamic_cast<KX::EncryptWindow*>(active()), nullptr);
    key(27, BN_ESC);
    // The same conference is back after both escapes: the park and encryption screens lay over it
    // and did not replace it.
    EXPECT_EQ(c, active());
    // The port is a local object, so the global pointer to it must be reset before the test
    // returns.
    KX::SetDefaultHandlerPort(nullptr);
}

}  // namespace
