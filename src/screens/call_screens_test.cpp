// Tests of the ringing and call-ended screens: their line lists, the listener path while covered,
// the finished flag and the volume keys.
#include "screens/call_screens.h"

#include <gtest/gtest.h>

#include <map>

#include "runtime/events.h"
#include "screens/call_screens_test_support.h"
#include "screens/screens_test_support.h"
#include "config/section_guards.h"
#include "screens/msg_window.h"
#include "screens/volume_window.h"
#include "ui/window_events.h"
#include "ui/line_session_test_support.h"

namespace {

// offer passes an event straight to the front window's handleEvent, so the subscription plays no
// part here. The list grows with a second ring, shrinks when a caller gives up, and losing the
// last entry closes the window.
TEST_F(CallScreensTest, RingingInFront)
{
    auto* r = new KX::RingingWindow(base, id(one));
    open(r);
    EXPECT_EQ(1, r->sessionCount());
    EXPECT_EQ(&one, r->getSession());
    EXPECT_TRUE(offer(KX_Tel_Ringing_Ev_Type, two));
    EXPECT_EQ(2, r->sessionCount());
    EXPECT_TRUE(offer(KX_Tel_Disconnected_Ev_Type, one));  // the caller gave up: one line left
    EXPECT_EQ(r, active());
    EXPECT_EQ(&two, r->getSession());
    EXPECT_TRUE(offer(KX_Tel_Disconnected_Ev_Type, two));
    EXPECT_EQ(base, active());
}

// The result false matters: the ringing screen updates its own state but leaves the event to the
// default handling, which offer does not run. An answered call therefore marks the window finished
// and leaves it in front.
TEST_F(CallScreensTest, RingingAnsweredOrJoinedLeavesItToTheDefaultHandling)
{
    auto* r = new KX::RingingWindow(base, id(one));
    open(r);
    EXPECT_FALSE(offer(KX_Tel_Connected_Ev_Type, one));
    EXPECT_TRUE(r->isHandled());
    EXPECT_EQ(r, active());  // the in-call screen will cover it

    r = new KX::RingingWindow(base, id(two));
    open(r);
    EXPECT_FALSE(offer(KX_Tel_Conf_Started_Ev_Type, two));
    EXPECT_NE(r, active());
    // offer addresses whatever window is in front, so this event no longer goes to r, which has
    // left.
    EXPECT_FALSE(offer(KX_Tel_Idle_Ev_Type, two));
}

// dispatch runs the listeners before the front window, so a covered ringing screen still hears
// about its calls. It does not close while covered; it keeps a finished flag and acts on it when
// it comes forward.
TEST_F(CallScreensTest, RingingCoveredFollowsThroughItsSubscription)
{
    auto* r = new KX::RingingWindow(base, id(one));
    open(r);
    auto* cover = new BaseWindow(screen);
    open(cover);
    dispatch(KX_Tel_Connected_Ev_Type, one);
    EXPECT_TRUE(r->isHandled());
    dispatch(KX_Tel_Ringing_Ev_Type, two);  // a new ring clears the finished flag
    EXPECT_FALSE(r->isHandled());
    // One entry after two rings: the answered call was dropped from the list.
    EXPECT_EQ(1, r->sessionCount());
    cover->close();
    drain();
    EXPECT_EQ(r, active());  // still ringing: it comes back

    cover = new BaseWindow(screen);
    open(cover);
    dispatch(KX_Tel_Disconnected_Ev_Type, two);
    EXPECT_TRUE(r->isHandled());
    EXPECT_EQ(cover, active());
    cover->close();
    drain();
    EXPECT_EQ(base, active());  // finished: it closed itself on activation
}

// Leaves the volume screen by both of its exits: the 2000 ms time-out over the ringing screen and
// the escape key over the call-ended screen.
TEST_F(CallScreensTest, VolumeKeysOpenTheVolumeScreen)
{
    for (int button : {BN_UP, BN_DOWN}) {
        SCOPED_TRACE(button);
        auto* r = new KX::RingingWindow(base, id(one));
        open(r);
        EXPECT_TRUE(key(0, button));
        EXPECT_NE(nullptr, dynamic_cast<KX::VolumeWindow*>(active()));
        EXPECT_TRUE(elapse(2000));
        EXPECT_EQ(r, active());
        EXPECT_EQ(1, r->sessionCount());
        EXPECT_FALSE(key(0, BN_HOOK));  // hook keys go on to the default handling
        offer(KX_Tel_Disconnected_Ev_Type, one);

        auto* d = new KX::DisconnectWindow(base, id(two));
        open(d);
        EXPECT_TRUE(key(0, button));
        EXPECT_NE(nullptr, dynamic_cast<KX::VolumeWindow*>(active()));
        key(27, BN_ESC);
        EXPECT_EQ(d, active());
        offer(KX_Tel_Disconnected_Ev_Type, two);
        EXPECT_EQ(base, active());
    }
}

TEST_F(CallScreensTest, DisconnectClosesOnItsOwnRelease)
{
    two.state = 4;
    auto* d = new KX::DisconnectWindow(base, id(two));
    open(d);
    EXPECT_EQ(0, d->sessionCount());  // shown, not listed
    EXPECT_EQ(&two, d->activeSession());
    EXPECT_FALSE(offer(KX_Tel_Disconnected_Ev_Type, one));
    EXPECT_FALSE(offer(KX_Tel_Connected_Ev_Type, two));
    EXPECT_EQ(d, active());
    EXPECT_TRUE(offer(KX_Tel_Disconnected_Ev_Type, two));
    EXPECT_EQ(base, active());
}

TEST_F(CallScreensTest, DisconnectReleasedWhileCovered)
{
    two.state = 4;
    auto* d = new KX::DisconnectWindow(base, id(two));
    open(d);
    // The volume screen opened by this key is the cover, so the release arrives through the
    // subscription and sets the finished flag instead of closing the window.
    key(0, BN_UP);
    dispatch(KX_Tel_Disconnected_Ev_Type, two);
    EXPECT_TRUE(d->isHandled());
    EXPECT_NE(d, active());
    EXPECT_TRUE(elapse(2000));  // the volume screen ends; the call-ended screen follows it
    EXPECT_EQ(base, active());
}

using ProceedingTest = CallScreensTest;

// The event lives on this function's stack and is gone when the caller gets the window, so the
// constructor has to take the session and code out of it.
KX::ProceedingWindow* proceeding(KX::Window* parent, KXbaseSession* s, int code)
{
    TelephonyEvent e(KX_Tel_Proceeding_Ev_Type, s, code);
    return new KX::ProceedingWindow(parent, &e);
}

TEST_F(ProceedingTest, NotPlacedShowsThenEmulatesTheLineKeyOnce)
{
    struct Case {
        bool byKey;
        int line;
    };
    for (const Case c : {Case {false, 1}, Case {true, 2}}) {
        SCOPED_TRACE(c.byKey);
        RecordedCall& call = c.line == 1 ? one : two;
        hooks.clear();
        auto* p = proceeding(base, id(call), 5);
        open(p);
        EXPECT_TRUE(p->resultShown());
        if (c.byKey) {
            EXPECT_FALSE(key(0, BN_HOOK));  // a hook key goes on to call control and does not finish
            EXPECT_TRUE(hooks.empty());
            key('7', BN_SEVEN);
        } else {
            // 1980 ms is still short of the 2000 ms display time set in SetUp; the next 20 ms
            // complete it, so the key goes out at the limit and not before.
            EXPECT_FALSE(elapse(1980, false));
            EXPECT_TRUE(hooks.empty());
            EXPECT_TRUE(elapse(20));
        }
        EXPECT_EQ(std::vector<int> {c.line == 1 ? BN_CALL1 : BN_CALL2}, hooks);
        // Finishing is done once: a further key adds no second hook.
        key('8', BN_EIGHT);
        EXPECT_EQ(1u, hooks.size());
        EXPECT_EQ(p, active());  // waits for the call's end
        EXPECT_TRUE(offer(KX_Tel_Disconnected_Ev_Type, call));
        EXPECT_EQ(base, active());
    }
}

TEST_F(ProceedingTest, FailedHoldOrResumeClosesAndPostsTheHoldEvent)
{
    const int cases[][2] = {{9, KX_Tel_OffHold_Ev_Type}, {10, KX_Tel_OnHold_Ev_Type}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        posted.clear();
        // Unlike code 5, codes 9 and 10 close the window when the display time is over, without
        // waiting for the call's end and without sending a line key.
        open(proceeding(base, id(one), c[0]));
        EXPECT_TRUE(elapse(2000));
        EXPECT_EQ(base, active());
        EXPECT_TRUE(hooks.empty());
        EXPECT_EQ(std::vector<int> {c[1]}, posted);
    }
    // Another line ended meanwhile: no finishing and no hold event.
    posted.clear();
    auto* p = proceeding(base, id(one), 9);
    open(p);
    EXPECT_TRUE(offer(KX_Tel_Disconnected_Ev_Type, two));
    EXPECT_TRUE(p->callEnded());
    EXPECT_EQ(p, active());
    EXPECT_TRUE(elapse(2000));
    EXPECT_EQ(p, active());
    p->close();
    run();
    EXPECT_TRUE(posted.empty());
}

TEST_F(ProceedingTest, SetUpWaitsAndHandsOver)
{
    // Neither 0 nor 486 counts as a result: no display time runs, so neither a digit key nor a
    // full minute finishes the window or sends a hook.
    for (int code : {0, 486}) {
        SCOPED_TRACE(code);
        auto* p = proceeding(base, id(one), code);
        open(p);
        EXPECT_FALSE(p->resultShown());
        key('5', BN_FIVE);
        EXPECT_FALSE(elapse(60000, false));
        EXPECT_TRUE(hooks.empty());
        EXPECT_FALSE(offer(KX_Tel_Ringing_Ev_Type, two));
        KX::EncryptEvent encrypt("x");
        EXPECT_TRUE(p->handleEvent(&encrypt));
        EXPECT_TRUE(offer(KX_Tel_Encrypt_Rejected_Ev_Type, one));
        EXPECT_FALSE(offer(KX_Tel_Connected_Ev_Type, one));
        EXPECT_TRUE(p->isHandled());
        // A cover is opened and closed just to activate the finished window again, since that is
        // when it acts on its flag.
        auto* cover = new BaseWindow(screen);
        open(cover);
        cover->close();
        run();
        EXPECT_EQ(base, active());  // finished: closed on activation
    }
}

TEST_F(ProceedingTest, LaterProceedingCodeFiveStartsTheResult)
{
    auto* p = proceeding(base, id(one), 0);
    open(p);
    // offer builds its events with code 0, which starts no result, so the event with code 5 is
    // made by hand.
    EXPECT_TRUE(offer(KX_Tel_Proceeding_Ev_Type, one) && !p->resultShown());
    TelephonyEvent failed(KX_Tel_Proceeding_Ev_Type, id(one), 5);
    EXPECT_TRUE(p->handleEvent(&failed));
    EXPECT_TRUE(p->resultShown());
    EXPECT_TRUE(elapse(2000));
    EXPECT_EQ(std::vector<int> {BN_CALL1}, hooks);
    offer(KX_Tel_Disconnected_Ev_Type, one);
}

// When its own call is hung up, the window closes and posts the same event type again, so that the
// screen then in front can handle it. Another call's hang-up is swallowed without effect.
TEST_F(ProceedingTest, FarEndHangUpIsHandledAgainByTheNextScreen)
{
    auto* p = proceeding(base, id(one), 0);
    open(p);
    EXPECT_TRUE(offer(KX_Tel_FarEndDisconnect_Ev_Type, two));  // another call: nothing happens
    EXPECT_EQ(p, active());
    posted.clear();
    EXPECT_TRUE(offer(KX_Tel_FarEndDisconnect_Ev_Type, one));
    EXPECT_EQ(base, active());
    EXPECT_EQ(std::vector<int> {KX_Tel_FarEndDisconnect_Ev_Type}, posted);
}

using InCallTest = CallScreensTest;

// A newly connected or resumed call becomes the active one while the other stays listed. Events
// for a session that has left the list are refused, and losing the last entry closes the window.
TEST_F(InCallTest, CallsComeAndGo)
{
    one.state = two.state = 3;
    auto* w = new KX::InCallWindow(base, id(one));
    open(w);
    EXPECT_TRUE(offer(KX_Tel_Connected_Ev_Type, two));
    EXPECT_EQ(2, w->sessionCount());
    EXPECT_EQ(&two, w->activeSession());
    EXPECT_TRUE(offer(KX_Tel_OffHold_Ev_Type, one));
    EXPECT_EQ(&one, w->activeSession());
    EXPECT_TRUE(offer(KX_Tel_Disconnected_Ev_Type, two));
    EXPECT_EQ(1, w->sessionCount());
    EXPECT_FALSE(offer(KX_Tel_Disconnected_Ev_Type, two));  // no longer listed
    EXPECT_FALSE(offer(KX_Tel_OffHold_Ev_Type, two));
    EXPECT_FALSE(offer(KX_Tel_FarEndDisconnect_Ev_Type, two));
    EXPECT_FALSE(offer(KX_Tel_Ringing_Ev_Type, two));
    EXPECT_EQ(w, active());
    EXPECT_TRUE(offer(KX_Tel_Disconnected_Ev_Type, one));
    EXPECT_EQ(base, active());
}

TEST_F(InCallTest, FarEndHangUpOpensTheCallEndedScreen)
{
    one.state = two.state = 3;
    auto* w = new KX::InCallWindow(base, id(one));
    open(w);
    offer(KX_Tel_Connected_Ev_Type, two);
    offer(KX_Tel_OffHold_Ev_Type, one);
    EXPECT_FALSE(offer(KX_Tel_FarEndDisconnect_Ev_Type, two));  // not the active call
    EXPECT_EQ(2, w->sessionCount());
    EXPECT_TRUE(offer(KX_Tel_FarEndDisconnect_Ev_Type, one));
    EXPECT_NE(nullptr, dynamic_cast<KX::DisconnectWindow*>(active()));
    EXPECT_FALSE(w->hasSession(&one));
    offer(KX_Tel_Disconnected_Ev_Type, one);
    EXPECT_EQ(w, active());  // the other line is left
    offer(KX_Tel_Disconnected_Ev_Type, two);
    EXPECT_EQ(base, active());
}

// While covered, the window opens nothing: a hang-up leaves its call listed, and no call-ended,
// proceeding or message screen comes up. The release is what removes the entry.
TEST_F(InCallTest, CoveredKeepsItsListThroughTheSubscription)
{
    one.state = 3;
    auto* w = new KX::InCallWindow(base, id(one));
    open(w);
    auto* cover = new BaseWindow(screen);
    open(cover);
    dispatch(KX_Tel_FarEndDisconnect_Ev_Type, one);
    EXPECT_TRUE(w->hasSession(&one));
    EXPECT_EQ(cover, active());
    // handleEvent is called directly because offer would pass these events to the cover.
    for (int type : {KX_Tel_Proceeding_Ev_Type, KX_Tel_Resource_Temporary_Unavailable}) {
        TelephonyEvent e(type, id(one), 0);
        EXPECT_FALSE(w->handleEvent(&e));
    }
    EXPECT_EQ(cover, active());
    dispatch(KX_Tel_Disconnected_Ev_Type, one);
    EXPECT_EQ(0, w->sessionCount());
    cover->close();
    run();
    EXPECT_EQ(base, active());  // nothing left: closed on activation
}

TEST_F(InCallTest, WindowsOpenedInFront)
{
    one.state = 3;
    auto* w = new KX::InCallWindow(base, id(one));
    open(w);
    EXPECT_TRUE(offer(KX_Tel_Resource_Temporary_Unavailable, one));
    KX::Window* msg = active();
    ASSERT_NE(nullptr, dynamic_cast<KX::MsgWindow*>(msg));
    // Rows are joined by a bar and padded to 16 columns: the last one is 11 letters and 5 blanks.
    EXPECT_EQ("Error: resource |is temporary    |unavailable     ", rows(*msg));
    EXPECT_TRUE(elapse(2000));
    EXPECT_EQ(w, active());
    EXPECT_TRUE(offer(KX_Tel_Proceeding_Ev_Type, two));
    EXPECT_NE(nullptr, dynamic_cast<KX::ProceedingWindow*>(active()));
    offer(KX_Tel_Disconnected_Ev_Type, two);
    EXPECT_EQ(w, active());
    EXPECT_TRUE(key(0, BN_UP));
    EXPECT_NE(nullptr, dynamic_cast<KX::VolumeWindow*>(active()));
    key(27, BN_ESC);
    EXPECT_EQ(w, active());
}

TEST_F(InCallTest, ConferenceAndPickup)
{
    one.state = 3;
    auto* w = new KX::InCallWindow(base, id(one));
    open(w);
    status = 3;
    EXPECT_TRUE(key(0, BN_PICKUP));  // swallowed during an ordinary call
    status = 11;
    EXPECT_FALSE(key(0, BN_PICKUP));  // a held leg: on to the default handling
    // The window closes when the conference starts but returns false, so the event can go on to
    // the default handling.
    EXPECT_FALSE(offer(KX_Tel_Conf_Started_Ev_Type, one));
    EXPECT_EQ(base, active());
}

// The default handling opens the screens through the screens' port.
struct PhoneHandlerPort : KX::ScreensHandlerPort {
    // With 0 a ring opens its screen in front; the next test sets 1, and the ring then waits
    // behind the in-call screen.
    int firstActiveLine() override { return activeLine; }
    int activeLine = 0;
};

// The port is a local object, so it has to be uninstalled before the test returns; the default
// handling would otherwise keep a pointer to a dead object.
TEST_F(CallScreensTest, DefaultHandlingOpensTheScreens)
{
    PhoneHandlerPort port;
    KX::SetDefaultHandlerPort(&port);
    one.state = 3;
    dispatch(KX_Tel_Connected_Ev_Type, one);
    auto* inCall = dynamic_cast<KX::InCallWindow*>(active());
    ASSERT_NE(nullptr, inCall);
    EXPECT_TRUE(port.isInCallWindow(inCall));
    EXPECT_TRUE(port.windowHasSession(inCall, id(one)));
    EXPECT_FALSE(port.windowHasSession(inCall, id(two)));

    port.activeLine = 1;  // a second call during the call waits behind the in-call screen
    dispatch(KX_Tel_Ringing_Ev_Type, two);
    EXPECT_EQ(inCall, active());
    // The waiting window is not in front, so it is searched for through the UI manager instead of
    // active().
    KX::ringing_comp ringing;
    auto* waiting = dynamic_cast<KX::RingingWindow*>(ui->FindWindow(ringing));
    ASSERT_NE(nullptr, waiting);
    EXPECT_EQ(id(two), port.ringingSession(waiting));
    EXPECT_FALSE(port.isProceedingWindow(waiting));

    dispatch(KX_Tel_Disconnected_Ev_Type, one);  // the call ends: the ringing screen comes forward
    EXPECT_EQ(waiting, active());
    dispatch(KX_Tel_Disconnected_Ev_Type, two);
    KX::SetDefaultHandlerPort(nullptr);
}

TEST_F(CallScreensTest, RingOfACallAlreadyEndedOpensNoScreen)
{
    PhoneHandlerPort port;
    KX::SetDefaultHandlerPort(&port);
    // With state 0 newRingingWindow returns null, so the ring opens nothing and the later release
    // finds no screen to close.
    one.state = 0;  // the caller gave up before the UI thread took the ring from its queue
    dispatch(KX_Tel_Ringing_Ev_Type, one);
    EXPECT_EQ(base, active());
    KX::ringing_comp ringing;
    EXPECT_EQ(nullptr, ui->FindWindow(ringing));
    EXPECT_EQ(nullptr, port.newRingingWindow(id(one)));
    dispatch(KX_Tel_Disconnected_Ev_Type, one);
    EXPECT_EQ(base, active());

    one.state = 9;  // the next call on the line rings in front
    dispatch(KX_Tel_Ringing_Ev_Type, one);
    auto* r = dynamic_cast<KX::RingingWindow*>(active());
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(id(one), port.ringingSession(r));
    one.state = 0;
    dispatch(KX_Tel_Disconnected_Ev_Type, one);
    EXPECT_EQ(base, active());
    KX::SetDefaultHandlerPort(nullptr);
}

}  // namespace
