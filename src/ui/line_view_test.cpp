// Tests of the call line view: attaching sessions, the Enter cycle, the overview and its row texts.
#include "ui/line_view.h"

#include <gtest/gtest.h>
#include <ncurses.h>

#include <string>

#include "runtime/button_codes.h"
#include "ui/line_session_test_support.h"
#include "ui/ui_test_terminal.h"

namespace {

using Recorded = RecordedCall;

constexpr long kNow = 100000;

class LineViewTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // The clock stands still, so texts computed twice in a test cannot differ by a second.
        KX::LineView::SetClock([] { return timeval {kNow, 0}; });
        KX::SetLineTable([this](int line) -> KX::LineSession* { return line == 1 ? one : line == 2 ? two : nullptr; });
    }
    void TearDown() override
    {
        // The lookup captures this and must not outlive the fixture.
        KX::SetLineTable(nullptr);
        KX::LineView::SetClock(nullptr);
        ScreenTest::TearDown();
    }
    void enter(KX::LineView& view)
    {
        KX::KeyEvent key(0, BN_ENTER);
        EXPECT_TRUE(view.handleEvent(&key));
    }
    Recorded* one = nullptr;
    Recorded* two = nullptr;
};

TEST_F(LineViewTest, RowTexts)
{
    Recorded s(1, 3, "Alice Longname");
    struct Row {
        int state;
        long connectAgo;
        long holdAgo;
        bool withKey;
        bool encrypted;
        const char* text;
    };
    // A timer leaves seven characters of the name; without one, as in state 1, thirteen fit. 187 s
    // shows as minutes and seconds, 3720 s as hours and minutes, 01:02. The key replaces name and
    // timer only when it is asked for and the call is encrypted. Its literal is split so that \x90
    // does not take the digits after it as part of the escape.
    const Row rows[] = {
        {3, 187, 5, false, false, "1. Alice L 03:07"},
        {13, 3720, 5, false, false, "1. Alice L 01:02"},
        {11, 187, 59, false, false, "1. Alice L 00:59"},  // held: counts from the hold time
        {12, 187, 3599, false, false, "1. Alice L 59:59"},
        {1, 187, 5, false, false, "1. Alice Longnam"},
        {3, 187, 5, true, false, "1. Alice L 03:07"},
        {3, 187, 5, false, true, "1. Alice L 03:07"},
        {3, 187, 5, true, true,
            "1.\x90"
            "0123456789ABC"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        s.state = r.state;
        s.connect = timeval {kNow - r.connectAgo, 0};
        s.hold = timeval {kNow - r.holdAgo, 0};
        s.encrypted = r.encrypted;
        EXPECT_STREQ(r.text, KX::LineView::rowText(&s, r.withKey).c_str());
    }
}

// Left on its own clock, the row's timer counts on the monotonic clock the sessions' times are taken on:
// a call connected 19 s ago shows 00:19 whatever the time of day says.
TEST_F(LineViewTest, RowTimerOnTheDefaultClockIsMonotonic)
{
    KX::LineView::SetClock(nullptr);
    Recorded s(1, 3, "Alice");
    s.state = 3;
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds are cut to the microseconds a timeval holds.
    s.connect = timeval {ts.tv_sec - 19, static_cast<suseconds_t>(ts.tv_nsec / 1000)};
    const std::string row = KX::LineView::rowText(&s, false).c_str();
    EXPECT_TRUE(row == "1. Alice   00:19" || row == "1. Alice   00:20") << row;  // a second may pass meanwhile
}

TEST_F(LineViewTest, StateTexts)
{
    // Each pair is the short and the long text for the code at the same index in codes. 16 and -1
    // lie outside the known states and both read as unknown.
    const char* const expected[][2] = {{"Idle", "Idle "}, {"Call", "Calling"}, {"Call", "Calling"},
        {"Cnct", "Connected"}, {"Disc", "Disconnected"}, {"Busy", "Far end busy"}, {"NwBz", "Network busy"},
        {"Rejc", "Call Rejected"}, {"Prgr", "Progress"}, {"Ring", "Ringing"}, {"FrRn", "Ringing"}, {"Hold", "Hold "},
        {"Trns", "Transfer"}, {"Conf", "Conference"}, {"Page", "Paging"}, {"Err", "Error"}, {"Unkn", "Unknown"},
        {"Unkn", "Unknown"}};
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, -1};
    for (int i = 0; i < 18; ++i) {
        SCOPED_TRACE(codes[i]);
        EXPECT_STREQ(expected[i][0], KX::stateText(codes[i], true).c_str());
        EXPECT_STREQ(expected[i][1], KX::stateText(codes[i], false).c_str());
    }
    Recorded l2(2, 11, "Two");
    two = &l2;
    EXPECT_STREQ("Hold", KX::lineStateText(2, true).c_str());
    EXPECT_STREQ("", KX::lineStateText(1, false).c_str());
}

TEST_F(LineViewTest, AttachAndDetach)
{
    Recorded a(2, 3, "A"), b(1, 3, "B");
    KX::LineView view(screen);
    view.addSession(&a);
    // The first session attached becomes the current one and stays so when b is added.
    EXPECT_EQ(&a, view.getSession());
    view.addSession(&b);
    view.addSession(&b);  // again: one entry, in line order
    EXPECT_TRUE(view.hasLine(1));
    EXPECT_TRUE(view.hasLine(2));
    // -1 means that no quality has been measured yet.
    EXPECT_EQ(-1, view.quality(1));
    view.removeSession(&a);  // the active and current one: the other takes over
    EXPECT_EQ(&b, view.activeSession());
    EXPECT_EQ(&b, view.getSession());
    EXPECT_FALSE(view.hasSession(&a));
    view.removeSession(&a);  // not attached: nothing
    EXPECT_TRUE(view.hasSession(&b));
}

TEST_F(LineViewTest, EnterCyclesThroughLinesAndOverview)
{
    Recorded l1(1, 3, "One"), l2(2, 11, "Two");
    one = &l1;
    two = &l2;
    KX::LineView view(screen);
    // Only l1 is attached; the view reaches l2 through the line table, as nextSession() shows.
    view.addSession(&l1);
    view.show();
    drain();
    // No wrapping: there is nothing before the first line.
    EXPECT_EQ(nullptr, view.prevSession(&l1));
    EXPECT_EQ(&l2, view.nextSession(&l1));
    enter(view);
    EXPECT_EQ(&l2, view.getSession());
    // Mode 0 shows a single line, 2 the overview of the lines; 3 follows 2 only when a line is
    // encrypted.
    EXPECT_EQ(0, view.viewMode());
    enter(view);  // after the last line: the overview, line 1 on row 0
    EXPECT_EQ(2, view.viewMode());
    EXPECT_EQ(&l1, view.getSession());
    EXPECT_EQ(std::string(KX::LineView::rowText(&l1, false).c_str()), row(view, 0));
    EXPECT_EQ(std::string(KX::LineView::rowText(&l2, false).c_str()), row(view, 1));
    enter(view);  // nothing encrypted: straight back
    EXPECT_EQ(0, view.viewMode());
    // One encrypted line is enough for the further step: the two Enters go to l2 and the overview,
    // the next to mode 3 and the last back to 0.
    l2.encrypted = true;
    enter(view);
    enter(view);
    EXPECT_EQ(2, view.viewMode());
    enter(view);
    EXPECT_EQ(3, view.viewMode());
    EXPECT_EQ("2.", row(view, 1).substr(0, 2));
    enter(view);
    EXPECT_EQ(0, view.viewMode());
    KX::TimeEvent tick("", "");
    // A time tick and the Up key are reported as not handled.
    EXPECT_FALSE(view.handleEvent(&tick));
    KX::KeyEvent other(0, BN_UP);
    EXPECT_FALSE(view.handleEvent(&other));
    // The view is on the stack, so it is taken off ui and pending work is drained while it still
    // exists.
    ui->SetScreen(nullptr);
    drain();
}

TEST_F(LineViewTest, OneLineOverviewAndIdleCurrent)
{
    Recorded l1(1, 0, "One"), l2(2, 3, "Two");
    one = &l1;
    two = &l2;
    struct Idle : KX::Window {
        explicit Idle(KX::Screen* s)
            : Window(s, 0, 0, 16, 3)
        {
        }
        // The window lives on the stack, so destroy() must not free it.
        void destroy() override { }
    } idle(screen);
    // The base window is what remains active once the view has closed itself.
    ui->SetBaseWindow(&idle);
    auto* owned = new KX::LineView(screen);  // closed screens go to the garbage collector
    KX::LineView& view = *owned;
    view.addSession(&l1);
    view.show();
    drain();
    enter(view);  // line 1 is idle: the only active line is 2, and the overview follows
    EXPECT_EQ(2, view.viewMode());
    EXPECT_EQ(&l2, view.getSession());
    EXPECT_EQ(std::string(KX::LineView::rowText(&l2, false).c_str()), row(view, 0));
    // Only one line is active, so the second row is blank.
    EXPECT_EQ(std::string(16, ' '), row(view, 1));
    l2.state = 0;
    enter(view);  // nothing active any more: the view closes itself
    drain();
    EXPECT_EQ(&idle, screen->getActiveWindow());
    KX::GarbageCollector::instance()->stop();
    // Collects the closed view here, while the sessions it was given still exist.
    while (KX::GarbageCollector::instance()->collectOne()) { }
}

}  // namespace
