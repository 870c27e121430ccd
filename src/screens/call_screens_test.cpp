// Tests of the ringing and call-ended screens: their line lists, the listener path while covered,
// the finished flag and the volume keys.
#include "screens/call_screens.h"

#include <gtest/gtest.h>

#include <map>

#include "runtime/events.h"
#include "screens/screens_test_support.h"
#include "screens/volume_window.h"
#include "ui/line_session_test_support.h"

namespace {

class CallScreensTest : public ScreensTest, public KX::ScreenSessionPort {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    KX::SetScreenSessionPort(this);
    KX::SetLineTable([this](int line) -> KX::LineSession* { return line == 1 ? &one : line == 2 ? &two : nullptr; });
  }
  void TearDown() override {
    ScreensTest::TearDown();
    KX::SetLineTable(nullptr);
    KX::SetScreenSessionPort(nullptr);
  }
  KX::LineSession* lineSession(KXbaseSession* s) override {
    return s == id(one) ? static_cast<KX::LineSession*>(&one) : s == id(two) ? &two : nullptr;
  }
  // Call control's session of a recorded call (an opaque handle for the screens).
  static KXbaseSession* id(RecordedCall& call) { return reinterpret_cast<KXbaseSession*>(&call); }
  // The event as the active window sees it.
  bool offer(int type, RecordedCall& call) {
    TelephonyEvent e(type, id(call), 0);
    const bool taken = screen->getActiveWindow()->handleEvent(&e);
    drain();
    return taken;
  }
  // The event as the UI thread runs it: listeners first, then the active window.
  void dispatch(int type, RecordedCall& call) {
    auto* e = new TelephonyEvent(type, id(call), 0);
    ui->HandleEvent(e);
    e->release();
    drain();
  }
  KX::Window* active() { return screen->getActiveWindow(); }
  RecordedCall one{1, 9, "Alice"};
  RecordedCall two{2, 9, "Bob"};
};

TEST_F(CallScreensTest, RingingInFront) {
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

TEST_F(CallScreensTest, RingingAnsweredOrJoinedLeavesItToTheDefaultHandling) {
  auto* r = new KX::RingingWindow(base, id(one));
  open(r);
  EXPECT_FALSE(offer(KX_Tel_Connected_Ev_Type, one));
  EXPECT_TRUE(r->isHandled());
  EXPECT_EQ(r, active());  // the in-call screen will cover it

  r = new KX::RingingWindow(base, id(two));
  open(r);
  EXPECT_FALSE(offer(KX_Tel_Conf_Started_Ev_Type, two));
  EXPECT_NE(r, active());
  EXPECT_FALSE(offer(KX_Tel_Idle_Ev_Type, two));
}

TEST_F(CallScreensTest, RingingCoveredFollowsThroughItsSubscription) {
  auto* r = new KX::RingingWindow(base, id(one));
  open(r);
  auto* cover = new BaseWindow(screen);
  open(cover);
  dispatch(KX_Tel_Connected_Ev_Type, one);
  EXPECT_TRUE(r->isHandled());
  dispatch(KX_Tel_Ringing_Ev_Type, two);  // a new ring clears the finished flag
  EXPECT_FALSE(r->isHandled());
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

TEST_F(CallScreensTest, VolumeKeysOpenTheVolumeScreen) {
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

TEST_F(CallScreensTest, DisconnectClosesOnItsOwnRelease) {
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

TEST_F(CallScreensTest, DisconnectReleasedWhileCovered) {
  two.state = 4;
  auto* d = new KX::DisconnectWindow(base, id(two));
  open(d);
  key(0, BN_UP);
  dispatch(KX_Tel_Disconnected_Ev_Type, two);
  EXPECT_TRUE(d->isHandled());
  EXPECT_NE(d, active());
  EXPECT_TRUE(elapse(2000));  // the volume screen ends; the call-ended screen follows it
  EXPECT_EQ(base, active());
}

}  // namespace
