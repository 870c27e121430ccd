// Tests of the window events: references they hold, their texts and what their handling does.
#include "ui/window_events.h"

#include <gtest/gtest.h>

#include "runtime/button_codes.h"
#include "runtime/runtime_test_library.h"
#include "ui/ui_manager_impl.h"
#include "ui/ui_test_support.h"
#include "ui/ui_test_terminal.h"
#include "ui/ui_window.h"

struct Shown : KX::UIWindow {
    explicit Shown(KX::Screen* s)
        : KX::UIWindow(s, 0, 0, 16, 3)
    {
    }
};

namespace {

using WindowEventsTest = Runtime_Test;

TEST_F(WindowEventsTest, PushAndWindowEventsHoldTheirWindow)
{
    RecordingWindow w;
    auto* push = new KX::PushWindowEvent(&w);
    EXPECT_EQ(1, w.useCount());
    EXPECT_EQ(std::string("PushWindowEvent: dest_win= ") + w.name(), push->print().c_str());
    delete push;
    EXPECT_EQ(0, w.useCount());

    auto* carried = new KX::KeyEvent('5', BN_FIVE);
    auto* deliver = new KX::WindowEvent(&w, carried);
    EXPECT_EQ(1, w.useCount());
    const std::string text = deliver->print().c_str();
    EXPECT_EQ(0u, text.find("WindowEvent: win="));
    EXPECT_NE(std::string::npos, text.find(", event=KeyEvent: tkey=53"));
    deliver->handle();
    ASSERT_EQ(1u, w.seen.size());
    EXPECT_EQ(carried, w.seen[0]);
    delete deliver;  // deletes the carried event (sanitizers catch a leak or a double delete)
    EXPECT_EQ(0, w.useCount());

    delete new KX::WindowEvent(&w, nullptr);  // nothing to delete but the window's use
    EXPECT_EQ(0, w.useCount());
}

TEST_F(WindowEventsTest, WindowChangedDropsItsUsesAtReleaseAndPrintsNull)
{
    RecordingWindow a, b;
    auto* first = new KX::WindowChangedEvent(nullptr, &b);
    EXPECT_EQ(1, b.useCount());
    const std::string text = first->print().c_str();
    EXPECT_EQ(0u, text.find("WindowChangedEvent (from null to "));
    EXPECT_EQ(')', text.back());
    first->incRef();  // queued
    first->decRef();  // taken by the UI thread
    first->release();
    EXPECT_EQ(0, b.useCount());

    auto* change = new KX::WindowChangedEvent(&a, &b);
    change->incRef();  // still counted by a queue: release keeps the event but drops the uses once
    change->release();
    EXPECT_EQ(0, a.useCount());
    EXPECT_EQ(0, b.useCount());
    change->decRef();
    change->release();
    EXPECT_EQ(0, a.useCount());
}

TEST_F(WindowEventsTest, DialLocationAndEncryptTexts)
{
    PartyRecord party(nullptr, "sip:200@pbx", PartyRecord::CT_PARKED, "Alice");
    KX::DialLocationEvent dial(party, BN_SEND);
    EXPECT_STREQ("DialLocationEvent: name=Alice number=sip:200@pbx", dial.print().c_str());
    EXPECT_EQ(BN_SEND, dial.button());
    EXPECT_EQ(PartyRecord::CT_PARKED, dial.party().call_type_);
    EXPECT_STREQ("EncryptEvent: Warning", KX::EncryptEvent("Warning").print().c_str());
}

using WindowEventsScreenTest = ScreenTest;

TEST_F(WindowEventsScreenTest, ShowPushAndDestroyThroughTheQueue)
{
    auto* first = new Shown(screen);
    first->show();
    // The first window ever shown: a change from null and no destroy event.
    EXPECT_EQ((std::vector<std::string> {"WindowChangedEvent"}), drain());
    first->show();  // already active: nothing
    EXPECT_TRUE(drain().empty());

    auto* second = new Shown(screen);
    ui->Post(new KX::PushWindowEvent(second), false);
    EXPECT_EQ(1, second->useCount());
    KXEvent* e = ui->GetEvent(0);
    ASSERT_NE(nullptr, e);
    static_cast<KX::NonDispatchEvent*>(e)->handle();
    EXPECT_EQ(second, ui->GetActiveWindow());
    EXPECT_EQ(2, first->useCount());  // the stack and the change event
    EXPECT_GE(second->useCount(), 2);  // the push event (not yet released) and the change event
    e->release();
    EXPECT_EQ((std::vector<std::string> {"WindowChangedEvent"}), drain());
    EXPECT_EQ(0, second->useCount());

    // Replacing the second by show: the destroy event hands it to the collector while it still
    // holds it; it lives until the event is released.
    KX::GarbageCollector::instance()->stop();
    auto* third = new Shown(screen);
    third->show();
    std::vector<KXEvent*> queued;
    while (KXEvent* q = ui->GetEvent(0))
        queued.push_back(q);
    ASSERT_EQ(2u, queued.size());
    EXPECT_EQ("DestroyWindowEvent: dest_win= Shown", std::string(queued[1]->print().c_str()));
    static_cast<KX::NonDispatchEvent*>(queued[1])->handle();
    EXPECT_EQ(1u, KX::GarbageCollector::instance()->pending());
    EXPECT_FALSE(KX::GarbageCollector::instance()->collectOne());  // still held by the event
    queued[1]->release();
    queued[0]->release();
    EXPECT_TRUE(KX::GarbageCollector::instance()->collectOne());
    third->close();  // the pushed one comes back
    drain();
    EXPECT_EQ(first, ui->GetActiveWindow());
    delete first;
}

}  // namespace
