// Tests of the park result window: its rows, further results, and calls that ring or connect
// before and after its display time.
#include "screens/park_window.h"

#include <gtest/gtest.h>

#include "screens/call_screens_test_support.h"
#include "ui/default_handler.h"

namespace {

class ParkTest : public CallScreensTest {
protected:
    void SetUp() override
    {
        CallScreensTest::SetUp();
        KX::SetDefaultHandlerPort(&screens);
    }
    void TearDown() override
    {
        KX::SetDefaultHandlerPort(nullptr);
        CallScreensTest::TearDown();
    }
    KX::ParkWindow* park(const char* id, bool conference = false, int failure = 0)
    {
        ParkEvent e(id_of(one), id, conference, failure);
        auto* w = new KX::ParkWindow(base, &e);
        open(w);
        return w;
    }
    KXbaseSession* id_of(RecordedCall& call) { return id(call); }
    KX::ScreensHandlerPort screens;
};

TEST_F(ParkTest, RowsOfASingleCall)
{
    struct Case {
        const char* id;
        int failure;
        const char* name;
        const char* rows;
    } cases[] = {
        {" 701 ", 0, "Alice", "Park on 701     |Alice           |                "},
        {"701", 0, "Abcdefghij Klmnopqrs", "Park on 701     |Abcdefghij      |Klmnopqrs       "},
        {"701", 0, "Abcdefghij Klmnopqrstuvwxyz", "Park on 701     |Abcdefghij      |Klmnopqrstuvwxyz"},
        {"", 5, "Alice", "Failure to park |Alice           |                "},
    };
    for (const Case& c : cases) {
        one.name = c.name;
        auto* w = park(c.id, false, c.failure);
        EXPECT_EQ(c.rows, rows(*w));
        EXPECT_EQ(c.failure != 0, w->failed());
        key(27, BN_ESC);
        EXPECT_EQ(base, active());
    }
}

// The call has ended (and its session been cleared) before the park result is shown: the name the
// event carries fills the rows.
TEST_F(ParkTest, NameCarriedByTheEventOutlivesTheSession)
{
    one.name = "";
    ParkEvent e(id(one), "701", false, 0, "Abcdefghij Klmnopqrs");
    auto* w = new KX::ParkWindow(base, &e);
    open(w);
    EXPECT_EQ("Park on 701     |Abcdefghij      |Klmnopqrs       ", rows(*w));
}

TEST_F(ParkTest, ConferenceLegsAddUp)
{
    auto* w = park("701", true);
    EXPECT_EQ("Park on 701     |Conference call |                ", rows(*w));
    ParkEvent second(id(two), " 702", false, 3);
    EXPECT_TRUE(w->handleEvent(&second));
    EXPECT_TRUE(w->conference());
    EXPECT_EQ("Park on 701 702 |Conference call |Failure to park ", rows(*w));
    // A later success does not clear the failure.
    ParkEvent third(id(two), "703", false, 0);
    w->handleEvent(&third);
    EXPECT_TRUE(w->failed());
}

TEST_F(ParkTest, RingingDuringTheDisplayTimeShowsAfterIt)
{
    auto* w = park("701");
    EXPECT_FALSE(elapse(1000, false));
    EXPECT_TRUE(offer(KX_Tel_Ringing_Ev_Type, two));
    EXPECT_EQ(w, active());
    KX::ringing_comp ringing;
    KX::Window* r = ui->FindWindow(ringing);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(offer(KX_Tel_Ringing_Ev_Type, two));  // one ringing screen only
    EXPECT_TRUE(elapse(1000));
    EXPECT_EQ(r, active());
}

TEST_F(ParkTest, ConnectedDuringTheDisplayTimeIsPreparedBehind)
{
    auto* w = park("701");
    EXPECT_TRUE(offer(KX_Tel_Connected_Ev_Type, two));
    EXPECT_EQ(w, active());
    KX::in_call_comp inCall(nullptr);
    KX::Window* c = ui->FindWindow(inCall);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(offer(KX_Tel_Connected_Ev_Type, one));  // the same screen moves up again
    EXPECT_EQ(c, ui->FindWindow(inCall));
    EXPECT_TRUE(elapse(2000));
    EXPECT_EQ(w, active());  // no ringing: the result stays until a key
    EXPECT_FALSE(key('5', BN_FIVE));
    EXPECT_EQ(c, active());
}

TEST_F(ParkTest, AfterTheDisplayTimeCallsTakeOverAtOnce)
{
    for (int type : {KX_Tel_Ringing_Ev_Type, KX_Tel_Connected_Ev_Type}) {
        auto* w = park("701");
        EXPECT_TRUE(elapse(2000));
        EXPECT_TRUE(w->timedOut());
        EXPECT_EQ(w, active());
        EXPECT_FALSE(offer(type, two));
        EXPECT_TRUE(w->isHandled());
        // Covered by the call screen, it closes once it is in front again.
        auto* cover = new BaseWindow(screen);
        open(cover);
        cover->close();
        drain();
        EXPECT_EQ(base, active());
    }
}

TEST_F(ParkTest, KeyClosesAndGoesOn)
{
    park("701");
    EXPECT_FALSE(key('5', BN_FIVE));
    EXPECT_EQ(base, active());
    EXPECT_FALSE(elapse(3000, false));  // the timer stopped with the window
}

}  // namespace
