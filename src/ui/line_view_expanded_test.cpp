// Tests of the expanded call line: each layout's rows, end reasons, timers and the quality meter.
#include <gtest/gtest.h>
#include <ncurses.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/kx_locale.h"
#include "ui/line_view.h"
#include "ui/line_session_test_support.h"
#include "ui/ui_test_terminal.h"

namespace {

using Call = RecordedCall;

constexpr long kNow = 100000;
const std::string kLock = "\x90";

// Runs the view on a simulated clock, line table and stream source. The callbacks read now, one,
// two and streams at each call, so a test changes the scene by assigning these members.
class ExpandedTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        KX::LineView::SetClock([this] { return now; });
        KX::SetLineTable([this](int line) -> KX::LineSession* { return line == 1 ? one : line == 2 ? two : nullptr; });
        KX::SetRtpStreamSource([this] { return streams; });
        view = new KX::LineView(screen);
    }
    void TearDown() override
    {
        // The view goes while its callbacks still work. They capture this, so they are cleared
        // before the fixture ends.
        delete view;
        KX::SetRtpStreamSource(nullptr);
        KX::SetLineTable(nullptr);
        KX::LineView::SetClock(nullptr);
        ScreenTest::TearDown();
    }
    // The three rows of the view after drawing the expanded form of the first session's state.
    std::vector<std::string> draw(Call* current)
    {
        // A session attached earlier stays current, so tests detach it before drawing another one.
        if (!view->hasSession(current))
            view->addSession(current);
        // printExpanded() leaves rows it does not write untouched, so text of the previous draw
        // would otherwise show through.
        view->clear();
        view->printExpanded(current->state);
        return {row(*view, 0), row(*view, 1), row(*view, 2)};
    }
    static std::string pad(const std::string& s)
    {
        return s.size() >= 16 ? s.substr(0, 16) : s + std::string(16 - s.size(), ' ');
    }
    timeval now {kNow, 0};
    std::vector<KX::RtpStreamRecord> streams;
    KX::LineView* view = nullptr;
    Call* one = nullptr;
    Call* two = nullptr;
};

TEST_F(ExpandedTest, ConnectedPlainEncryptedChangingAndHeld)
{
    Call c(1, 3, "Alice");
    c.connect = {kNow - 64, 0};
    one = &c;
    streams = {{2, 50}, {1, 0}};
    now.tv_sec += 1;  // the first measurement falls due
    EXPECT_EQ(
        (std::vector<std::string> {pad("1. Connected"), pad("Alice"), "\x99\x9a\x9b\x9c\x9d\x9e  00:01:05"}), draw(&c));
    c.encrypted = true;
    EXPECT_EQ("1.Connect" + kLock + "012345", draw(&c)[0]);
    c.encrypted = false;
    c.sessionState = 15;  // changing encryption: 1 to 6 dots, one more each second, then none
    // The edges of (seconds + 1) % 7: 999 ms still shows one dot, 1000 ms two, and 6000 ms none,
    // leaving the final d of "Connected" visible beside the padlock.
    const long agoMs[] = {0, 999, 1000, 4999, 5000, 5999, 6000};
    const char* const dots[] = {".", ".", "..", ".....", "......", "......", "d"};  // none: "Connected" shows
    for (size_t i = 0; i < 7; ++i) {
        // Subtracts with a borrowed second: for 999 ms the time is one second back plus 1000
        // microseconds.
        c.encryptTime = {
            now.tv_sec - agoMs[i] / 1000 - 1, static_cast<suseconds_t>(1000000 - (agoMs[i] % 1000) * 1000)};
        // Whole seconds leave 1000000 microseconds, which is out of range for a timeval, so the
        // borrowed second is given back.
        if (c.encryptTime.tv_usec == 1000000)
            c.encryptTime = {c.encryptTime.tv_sec + 1, 0};
        EXPECT_EQ(pad("1.Connect" + kLock + dots[i]).substr(0, 16), draw(&c)[0].substr(0, 16)) << agoMs[i];
    }
    c.sessionState = 8;
    // Held: the timer now counts from hold, not from connect, and the title keeps its blank
    // because the state is not 3.
    c.state = 11;
    c.hold = {now.tv_sec - 30, 0};
    const std::vector<std::string> held = draw(&c);
    EXPECT_EQ(pad("1. Hold"), held[0]);
    EXPECT_EQ("00:00:30", held[2].substr(8));
    // A long name: its second line, cut to 7, under the meter's place.
    Call longName(1, 3, "Alexandra Fernandez Montoya");
    longName.connect = {now.tv_sec, 0};
    one = &longName;
    view->removeSession(&c);
    streams.clear();
    now.tv_sec += 3;  // a new measurement finds no stream: no meter
    EXPECT_EQ((std::vector<std::string> {pad("1. Connected"), pad("Alexandra"), "Fernand 00:00:03"}), draw(&longName));
}

TEST_F(ExpandedTest, RingingNamesAndNumbers)
{
    Call c(2, 9, "Carol Smith");
    c.local = "Front Desk Phone";
    c.digits = "5551234";
    two = &c;
    EXPECT_EQ((std::vector<std::string> {pad("2. To Front Desk"), pad("Carol Smith"), pad("5551234")}), draw(&c));
    c.name = c.digits = "sip:123456789012345678@pbx";
    c.digits = "123456789012345678";
    // Name and digits are equal now, so the digits row is dropped and the name wraps; with no
    // blank to break at, 18 characters split into 16 and 2.
    c.name = "123456789012345678";
    EXPECT_EQ((std::vector<std::string> {pad("2. To Front Desk"), pad("1234567890123456"), pad("78")}), draw(&c));
}

TEST_F(ExpandedTest, AttemptEndReasons)
{
    Call c(1, 5, "Dave");
    c.attempt = 3665000;  // milliseconds: minutes mod 60
    one = &c;
    // No reason is set, so the title is the text of state 5 and the timer is drawn.
    EXPECT_EQ((std::vector<std::string> {pad("1. Far end busy"), pad("Dave"), pad("            1:05")}), draw(&c));
    const struct {
        int reason;
        const char* row0;
    } rows[] = {{1, "1. Far end busy"}, {2, "1. Network busy"}, {3, "1. Network busy"}, {13, "1. Network busy"},
        {5, "1. Bad Address"}, {8, "1. Call Rejected"}, {9, "1. Hold Failed"}, {10, "1. Hold Failed"},
        {11, "1. Transfer Failed"}, {4, "1. Unknown state"}, {7, "1. Unknown state"}, {14, "1. Unknown state"},
        {12, "Can't encrypt line 1"}};
    for (const auto& r : rows) {
        c.reason = r.reason;
        EXPECT_EQ((std::vector<std::string> {pad(r.row0), pad("Dave"), pad("")}), draw(&c)) << r.reason;
    }
    // The reason is still 12 from the last table row, so being encrypted selects the other
    // wording.
    c.encrypted = true;
    // The row ends after 16 columns at "Can't turn encry"; the added p brings it up to the 17
    // characters of the expected text.
    EXPECT_EQ("Can't turn encryp", draw(&c)[0].substr(0, 16) + "p");
    c.reason = 6;
    EXPECT_EQ((std::vector<std::string> {pad("1. Unable To"), pad("communicate with"), pad("SIP device")}), draw(&c));
    c.state = 2;  // no layout: nothing drawn, a warning
    output();
    EXPECT_EQ((std::vector<std::string> {pad(""), pad(""), pad("")}), draw(&c));
    EXPECT_NE(std::string::npos, output().find("LineView::printExpanded() - unexpected state: 2 line: 1"));
}

// The session's durations are milliseconds; both timers show whole seconds at the edges of a minute
// and an hour (the attempt timer drops the hours).
TEST_F(ExpandedTest, TimersAtMinuteAndHourEdges)
{
    const struct {
        long ms;
        const char* call;
        const char* attempt;
    } rows[] = {{0, "0:00:00", "0:00"}, {999, "0:00:00", "0:00"}, {59000, "0:00:59", "0:59"},
        {59999, "0:00:59", "0:59"}, {60000, "0:01:00", "1:00"}, {3599000, "0:59:59", "59:59"},
        {3600000, "1:00:00", "0:00"}, {3661000, "1:01:01", "1:01"}, {36000000, "10:00:00", "0:00"}};
    // One session for each timer: state 4 shows the call duration with hours, state 1 the attempt
    // duration without.
    Call ended(1, 4, "Eve"), calling(2, 1, "Gus");
    for (const auto& r : rows) {
        ended.duration = r.ms;
        one = &ended;
        EXPECT_EQ(std::string(16 - std::strlen(r.call), ' ') + r.call, draw(&ended)[2]) << r.ms;
        view->removeSession(&ended);
        calling.attempt = r.ms;
        two = &calling;
        EXPECT_EQ(std::string(16 - std::strlen(r.attempt), ' ') + r.attempt, draw(&calling)[2]) << r.ms;
        view->removeSession(&calling);
    }
}

TEST_F(ExpandedTest, DisconnectedAndConference)
{
    Call a(1, 4, "Eve"), b(2, 13, "Frank");
    a.duration = 151000;
    one = &a;
    // 151000 ms is 2 minutes 31 seconds. This layout writes no name, so row 1 is blank.
    EXPECT_EQ((std::vector<std::string> {pad("1. Disconnected"), pad(""), pad("         0:02:31")}), draw(&a));
    view->removeSession(&a);
    a.state = 13;
    a.connect = {kNow - 10, 0};
    // Being in the line table makes b a partner without attaching it to the view.
    two = &b;
    EXPECT_EQ((std::vector<std::string> {pad("1. Conf with 2"), pad("Eve"), pad("        00:00:10")}), draw(&a));
    b.sessionState = 6;  // still being set up
    // 100007 % 4 is 3, hence three dots.
    now = {kNow + 7, 0};
    EXPECT_EQ(pad("Establishing..."), draw(&a)[0]);
    a.encrypted = true;
    EXPECT_EQ(pad("Establishing" + kLock + "..."), draw(&a)[0]);
    EXPECT_EQ(kLock + "012345", draw(&a)[2].substr(0, 7));
}

TEST_F(ExpandedTest, QualityLevelsFromLossSinceLastMeasurement)
{
    Call c(1, 3, "Alice");
    c.connect = {kNow, 0};
    one = &c;
    view->addSession(&c);
    // Cumulative lost counts and the level each measurement (2 s apart) gives.
    const struct {
        long lost;
        int level;
    } rows[] = {{4, 4}, {9, 3}, {18, 3}, {28, 2}, {42, 2}, {57, 1}, {76, 1}, {96, 0}, {96, 4}, {108, 2}};
    // The differences are what count: 9 to 18 is 9 lost and level 3, 18 to 28 is 10 and level 2.
    // The steps hit both sides of each threshold, and an unchanged 96 brings level 4 back.
    for (const auto& r : rows) {
        // Three seconds, because a measurement needs strictly more than the 2 s interval.
        now.tv_sec += 3;
        streams = {{1, r.lost}};
        view->printQualityMeter(1);
        EXPECT_EQ(r.level, view->quality(1)) << r.lost;
        const std::string meter = row(*view, 2).substr(0, 7);
        EXPECT_EQ(std::string("\x99\x9a\x9b\x9c\x9d\x9e").substr(0, static_cast<size_t>(r.level + 2)) +
                std::string(static_cast<size_t>(5 - r.level), ' '),
            meter);
    }
    // Within 2 s nothing is measured again.
    streams = {{1, 500}};
    // Measured now, 392 more lost packets would give level 0; staying at 2 shows that the old
    // level is reused.
    view->printQualityMeter(1);
    EXPECT_EQ(2, view->quality(1));
}

}  // namespace

namespace {

// A language whose catalogue holds one given translation.
class OneTranslation : public KX::Locale {
public:
    // Stores the pointers only, so both texts must outlive the object.
    OneTranslation(const char* from, const char* to)
        : from_(from)
        , to_(to)
    {
    }
    // Other texts come back unchanged, which checkedFormat() takes as untranslated.
    KX::String translate(const char* text) override { return std::strcmp(text, from_) == 0 ? to_ : text; }

private:
    const char* from_;
    const char* to_;
};

}  // namespace

// A translated format is used only when it asks for the original's conversions, in order.
TEST_F(ExpandedTest, TranslatedFormatWithOtherConversionsFallsBackToTheOriginal)
{
    const char* original = "%d. To %-10.10s";
    struct Case {
        const char* translation;
        const char* used;
    } const cases[] = {
        {original, original},  // untranslated
        {"%d. Nach %-10.10s", "%d. Nach %-10.10s"},
        {"%d%%. An %-10.10s", "%d%%. An %-10.10s"},  // a literal percent sign asks for nothing
        {"An %-10.10s (%d)", original},  // swapped
        {"%d. Nach", original},  // one missing
        {"%d. Nach %s", original},  // another conversion
        {"%d. Nach %-10.10s %d", original},  // one more
    };
    for (const Case& c : cases) {
        OneTranslation language(original, c.translation);
        // The swapped case yields "%-10.10s|%d|" against "%d|%-10.10s|": the same conversions in
        // another order, so the original is used.
        EXPECT_STREQ(c.used, KX::checkedFormat(original).c_str()) << c.translation;
    }
}
