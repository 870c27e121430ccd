// Tests of the call list: the joined order and its numbering, the titles, the dial keys, the empty
// list, the time-out and the hand-over to the entry editor.
#include "screens/redial_window.h"

#include <gtest/gtest.h>

#include "screens/address_book_editor.h"
#include "screens/dialing_test_support.h"

namespace {

// Each test fills the two call lists in the shared configuration manager through received() and
// dialed(), opens the window over them and reads its rows after every key. The lists must be
// filled before open(), which pushes the window and pumps the queued events so that it is active
// and drawn when a check runs. Rows are compared as full 16-column strings, padding included.
// TearDown empties both lists, because they outlive the fixture and a leftover entry would shift
// the numbering in the next test.
class RedialWindowTest : public DialingTest {
protected:
    void TearDown() override
    {
        {
            dialed_numbers_WA guard;
            KXConfigManager::instance()->dialed_numbers().calls.clear();
        }
        {
            recved_numbers_WA guard;
            KXConfigManager::instance()->recved_numbers().calls.clear();
        }
        DialingTest::TearDown();
    }
    // Every record gets the same time, so the order the tests expect rests on the order of the add
    // calls alone.
    void received(const char* number, int type, const char* name = "")
    {
        recved_numbers_WA guard;
        timeval t {1700000000, 0};
        KXConfigManager::instance()->recved_numbers().add(PartyRecord(&t, number, type, name));
    }
    void dialed(const char* number, const char* name = "")
    {
        dialed_numbers_WA guard;
        timeval t {1700000000, 0};
        KXConfigManager::instance()->dialed_numbers().add(PartyRecord(&t, number, PartyRecord::CT_DIALED, name));
    }
    KX::RedialWindow* open()
    {
        auto* w = new KX::RedialWindow(screen);
        w->push();
        pump();
        return w;
    }
    std::string top() { return row(*active(), 0); }
};

TEST_F(RedialWindowTest, ReceivedOldestFirstThenDialedNewestFirstStartingOnTheNewestDialed)
{
    received("201", PartyRecord::CT_RECEIVED);  // oldest
    received("202", PartyRecord::CT_RECEIVED);
    received("203", PartyRecord::CT_RECEIVED);  // newest
    dialed("301");
    dialed("302");  // newest
    auto* w = open();
    // Indexes 0 to 2 are the received calls 201, 202 and 203; 302 is at 3 and 301 at 4, so the
    // window opens on the first dialed entry.
    EXPECT_EQ(3, w->index());
    EXPECT_EQ(top(), "Redial 01:      ");
    EXPECT_EQ(row(*w, 1), "302             ");
    // Down walks towards index 0, and received calls are numbered from the newest: 203 is 01, 202
    // is 02 and 201 is 03. The fourth press finds index 0 already reached and changes nothing.
    const char* down[] = {"In 01:          ", "In 02:          ", "In 03:          ", "In 03:          "};
    for (const char* expected : down) {
        press(0, BN_DOWN);
        EXPECT_EQ(top(), expected);
    }
    EXPECT_EQ(row(*w, 1), "201             ");
    // Four steps up lead from index 0 to index 4, the oldest dialed number, which carries the
    // highest Redial number.
    for (int i = 0; i < 4; ++i)
        press(0, BN_UP2);
    EXPECT_EQ(top(), "Redial 02:      ");
    press(0, BN_UP);  // the last position holds
    EXPECT_EQ(top(), "Redial 02:      ");
    EXPECT_EQ(row(*w, 1), "301             ");
}

TEST_F(RedialWindowTest, TitleOfEachCallTypeAndNameBeforeNumber)
{
    struct Row {
        int type;
        const char* title;
    };
    // The longest title, the rejected one, fills the 16 columns exactly. Types 5 and 9 have no
    // title of their own and share the Unknown one.
    const Row rows[] = {{0, "In 01 (missed): "}, {1, "In 01:          "}, {3, "In 01 (reject.):"},
        {4, "In 01 (parked): "}, {5, "Unknown 01:     "}, {9, "Unknown 01:     "}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        {
            // The inner block gives up the write guard before received() takes its own.
            recved_numbers_WA guard;
            KXConfigManager::instance()->recved_numbers().calls.clear();
        }
        received("555", r.type, "Eve");
        auto* w = open();
        EXPECT_EQ(top(), r.title);
        EXPECT_EQ(row(*w, 1), "Eve             ");
        w->close();
        pump();
    }
}

TEST_F(RedialWindowTest, DateAndTimeFollowTheConfiguredOrder)
{
    dialed("301");
    KX::String date, time;
    ui->GetDateTime(date, time, 1700000000);
    for (int order : {0, 1}) {
        {
            general_info_WA guard;
            KXConfigManager::instance()->general_info().set_date_time_order(order);
        }
        auto* w = open();
        const std::string first = order == 0 ? time.c_str() : date.c_str();
        const std::string second = order == 0 ? date.c_str() : time.c_str();
        const std::string r2 = row(*w, 2);
        EXPECT_EQ(first, r2.substr(0, first.size()));
        // The second field ends at the last column: with five characters it starts at column 11.
        EXPECT_EQ(second, r2.substr(16 - second.size()));
        w->close();
        pump();
    }
}

TEST_F(RedialWindowTest, DialKeysSendTheShownNumber)
{
    struct Row {
        int tkey;
        int button;
        const char* hook;
    };
    const Row rows[] = {{0, BN_CALL2, "hook BN_CALL2 301"}, {13, BN_ENTER, "hook BN_SEND 301"},
        {'#', BN_POUND, "hook BN_SEND 301"}, {0, BN_REDIAL, "hook BN_SEND 301"}, {0, BN_HOOK, "hook BN_HOOK 301"}};
    dialed("301");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hook);
        auto* w = open();
        // Starting from a state other than 3 shows that the 3 checked below was set by the key.
        ui->SetUIState(8);
        press(r.tkey, r.button);
        EXPECT_EQ(take(), (Out {r.hook}));
        EXPECT_EQ(states.back(), 3);
        // Only the pointer value is compared, since the window may be gone by now.
        EXPECT_NE(w, active());
    }
}

TEST_F(RedialWindowTest, EmptyListShowsTheNoticeAndDialsNothing)
{
    auto* w = open();
    EXPECT_EQ(rows(), "                |Numbers list    |is empty.       ");
    press(0, BN_UP);
    // The key goes straight to the window, so its answer can be checked: with no entry to hand
    // over, it is not taken.
    KX::KeyEvent mem(282, BN_MEM);
    EXPECT_FALSE(w->handleEvent(&mem));
    press(0, BN_SEND);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(idle, active());
}

TEST_F(RedialWindowTest, TenSecondsWithoutAKeyCloseItUnlessCovered)
{
    dialed("301");
    auto* w = open();
    elapse(5000, false);
    press(0, BN_DOWN);  // a key restarts the time
    // By now 14980 ms have passed since opening but only 9980 since the key; the next 20 complete
    // the ten seconds.
    EXPECT_FALSE(elapse(9980, false));
    EXPECT_TRUE(elapse(20));
    EXPECT_EQ(idle, active());

    w = open();
    auto* cover = new Opener(screen);
    cover->push();
    pump();
    elapse(10000);  // covered: the expiry is not taken
    cover->close();
    pump();
    EXPECT_EQ(w, active());  // and each activation restarts the time
    EXPECT_FALSE(elapse(9980, false));
    EXPECT_TRUE(elapse(20));
    EXPECT_EQ(idle, active());
}

TEST_F(RedialWindowTest, RingAndConnectAreLeftToTheDefaultHandling)
{
    auto* w = open();
    TelephonyEvent ring(KX_Tel_Ringing_Ev_Type, nullptr, 0), up(KX_Tel_Connected_Ev_Type, nullptr, 0),
        line(KX_Tel_Line_Activated_Ev_Type, nullptr, 0);
    EXPECT_FALSE(w->handleEvent(&ring));
    EXPECT_FALSE(w->handleEvent(&up));
    // The line event is taken even though the list is empty here, unlike the ring and the connect.
    EXPECT_TRUE(w->handleEvent(&line));
}

TEST_F(RedialWindowTest, MemoryKeyOpensTheEditorFilledWithTheEntry)
{
    received("555", PartyRecord::CT_MISSED, "Eve");
    open();
    press(282, BN_MEM);
    auto* editor = dynamic_cast<KX::EditAddressBook*>(active());
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ(1, editor->state());
    EXPECT_EQ(row(*editor, 0).substr(0, 5), "Name:");
    // The mark and the name stay separate literals because the E of the name would otherwise be
    // read as part of the hex escape.
    EXPECT_EQ(row(*editor, 1), std::string("\x8A") + "Eve            ");
    press(13, BN_ENTER);
    EXPECT_EQ(row(*editor, 1).substr(0, 4), std::string("\x8A") + "555");
}

}  // namespace
