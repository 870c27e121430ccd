// Progress windows: the elapsed-time row, stopping, and the name-resolution window's events and keys.
#include "screens/progress_window.h"

#include <gtest/gtest.h>

#include "runtime/button_codes.h"
#include "screens/screens_port_test_support.h"
#include "screens/screens_test_support.h"
#include "sip/dn_resolver.h"

namespace {

// Drives the progress windows with a simulated clock and a recording port, and checks the drawn
// rows, the ticks and the ways a lookup ends. The fixture installs the port for the length of a
// test, and deliver() imitates the event path of listeners first, then the active window. Tests
// that only look at rows draw directly and destroy the window; the others open it and let time or
// events act on it.
class ProgressTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        KX::SetSystemScreensPort(&port);
    }
    void TearDown() override
    {
        ScreensTest::TearDown();
        KX::SetSystemScreensPort(nullptr);
    }
    // Offers an event to the active window as the UI manager would (listeners first).
    bool deliver(KXEvent* event)
    {
        ui->NotifyListeners(event);
        const bool taken = screen->getActiveWindow()->handleEvent(event);
        run();
        return taken;
    }
    TestSystemPort port;
};

std::string markers(int n) { return std::string(n, static_cast<char>(0x8B)); }

TEST_F(ProgressTest, ElapsedRowGrowsWrapsAndShowsHours)
{
    struct Case {
        long at_ms;  // since construction
        std::string row2;
    };
    // Each expected row fills 16 columns: at 7 seconds, 7 markers, 4 spaces and the 5 characters
    // of "00:07".
    const Case cases[] = {
        {0, "           00:00"}, {7000, markers(7) + "    00:07"}, {10999, markers(10) + " 00:10"},
        {11000, "           00:11"},  // markers start again from none
        {65000, markers(5) + "      01:05"},  // the seconds of the minute give the markers
        {3600000, "        01:00:00"},
        {3600000 + 9000, markers(8) + "01:00:09"},  // the time text covers the markers that reach it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at_ms);
        // A new window per case takes its start time from the current clock, so earlier advances
        // do not add to at_ms.
        auto* w = new KX::ProgressWindow(base, "Wait\nfor it", false);
        clock.advance(c.at_ms);
        // The constructor has already drawn 00:00 and drawProgress() does not clear, so old
        // characters could otherwise remain in the row.
        w->clear();
        w->drawProgress();
        EXPECT_EQ("Wait            |for it          |" + c.row2, rows(*w));
        w->destroy();
    }
}

TEST_F(ProgressTest, TicksEverySecondUntilStopped)
{
    auto* w = new KX::ProgressWindow(base, "Wait", false);
    open(w);
    // The tick is due at 1000 ms: nothing is taken at 990, and the next 10 complete the second.
    EXPECT_FALSE(elapse(990, false));
    EXPECT_TRUE(elapse(10));
    EXPECT_EQ(markers(1) + "          00:01", row(*w, 2));
    EXPECT_TRUE(elapse(1000));
    EXPECT_EQ(markers(2) + "         00:02", row(*w, 2));
    w->stop();
    EXPECT_FALSE(elapse(5000, false));
    EXPECT_EQ(markers(2) + "         00:02", row(*w, 2));  // frozen
    EXPECT_EQ(w, screen->getActiveWindow());
}

// A tick whose work ends the wait (the subclass stops the window) arms no further tick: an armed
// timer holds the window, which the collector then never frees.
TEST_F(ProgressTest, TickThatStopsArmsNoFurtherTick)
{
    // Ends the wait from inside the tick, the one moment when handleEvent() could still arm the
    // timer after stop().
    struct Stopping : KX::ProgressWindow {
        explicit Stopping(KX::Window* parent)
            : KX::ProgressWindow(parent, "Wait", false)
        {
        }
        void onTick() override { stop(); }
    };
    auto* w = new Stopping(base);
    open(w);
    EXPECT_TRUE(elapse(1000));
    EXPECT_TRUE(w->isStopped());
    EXPECT_EQ(0, w->useCount()) << "no tick armed";
    EXPECT_FALSE(elapse(5000, false));
}

TEST_F(ProgressTest, HostCutToFifteenCharacters)
{
    // The limit is tried from both sides: 15 characters stay whole, the sixteenth is dropped, and
    // a short name is left as it is.
    const struct {
        const char* host;
        const char* row1;
    } cases[] = {
        {"abcdefghijklmno", "abcdefghijklmno "}, {"abcdefghijklmnop", "abcdefghijklmno "}, {"pbx", "pbx             "}};
    for (const auto& c : cases) {
        auto* w = new KX::TDnProgressWindow(base, c.host, 7);
        w->clear();
        w->drawProgress();
        EXPECT_EQ("Resolving       ", row(*w, 0));
        EXPECT_EQ(c.row1, row(*w, 1));
        w->destroy();
    }
}

TEST_F(ProgressTest, ResolveWindowEndsOnItsOwnCompletionOnly)
{
    auto* w = new KX::TDnProgressWindow(base, "pbx.example", 7);
    open(w);
    // Three notices in turn: another request's end (8), this request still running (status 1), and
    // this request's end (7 with status 0). The first two are taken but leave the window open.
    DnResolveEvent other("", 8, 0), running("pbx.example", 7, 1), done("", 7, 0);
    EXPECT_TRUE(deliver(&other));
    EXPECT_TRUE(deliver(&running));
    EXPECT_EQ(w, screen->getActiveWindow());
    EXPECT_TRUE(deliver(&done));
    EXPECT_EQ(base, screen->getActiveWindow());
    // A lookup that ended by itself must not be aborted as well.
    EXPECT_TRUE(port.aborted.empty());
}

TEST_F(ProgressTest, EscapeAbortsTheLookup)
{
    open(new KX::TDnProgressWindow(base, "pbx", 9));
    EXPECT_TRUE(key(27, BN_ESC));
    // Exactly one abort is recorded, and it carries the window's own request ID.
    EXPECT_EQ(std::vector<int> {9}, port.aborted);
    EXPECT_EQ(base, screen->getActiveWindow());
}

TEST_F(ProgressTest, CompletionWhileCoveredClosesOnReturn)
{
    auto* w = new KX::TDnProgressWindow(base, "pbx", 5);
    open(w);
    auto* cover = new BaseWindow(screen);
    open(cover);
    DnResolveEvent other("", 6, 0), done("", 5, 0);
    // Only listeners are told here, so the covered window can learn of the result through
    // onNotify() alone. Request 6 must leave it unmarked.
    ui->NotifyListeners(&other);
    EXPECT_FALSE(w->isHandled());
    ui->NotifyListeners(&done);
    EXPECT_TRUE(w->isHandled());
    EXPECT_TRUE(w->isStopped());
    // Closing the cover activates the marked window, which then closes itself and leaves the base
    // in front.
    cover->close();
    run();
    EXPECT_EQ(base, screen->getActiveWindow());
}

}  // namespace
