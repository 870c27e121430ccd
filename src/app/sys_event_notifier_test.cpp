// Tests of the system event notifier: busy states, repost order, held-back reports and status texts.
#include "app/sys_event_notifier.h"

#include <gtest/gtest.h>

#include "app/app_test_support.h"

namespace {

// The tests feed reason numbers to a notifier and compare them with what posted() returns, which
// is what reached the UI since the previous call. The table covers filtering and reposts with no
// window open; the other tests cover the end of start-up, the queue behind an open window,
// destruction with reports still held, and the texts. window_ stands for the open user window, and
// changing it delivers nothing until onNotify is called.
class NotifierTest : public App_Test { };

using Reasons = std::vector<int>;

// One row of the table; reports are posted in order to a fresh notifier, and delivered includes
// the reposts mixed in between.
struct Case {
    const char* name;
    bool starting_up;
    Reasons reports;
    Reasons delivered;
};

// Each row: reports posted with no user window open, and what reached the UI in order.
TEST_F(NotifierTest, ReportsTable)
{
    // A traced row: 15 makes the mask 0x04 and adds nothing; 17 makes it 0x0c and reposts 15; 16
    // leaves 0x08 and reposts 17; 18 leaves 0 and adds ready, 30.
    const Case cases[] = {
        {"DHCP lookup twice: the second changes nothing", false, {13, 13}, {13}},
        {"DHCP found alone: already so", false, {14}, {}},
        {"DHCP lookup then found: ready follows", false, {13, 14}, {13, 14, 30}},
        {"STUN lookup, wrong NAT, lookup, up", false, {22, 24, 22, 23}, {22, 24, 22, 23, 30}},
        {"Registration during start-up: no ready", true, {8, 9}, {8, 9}},
        {"Registration on, DHCP lost and found: registration reposted", false, {8, 13, 14}, {8, 13, 8, 14, 8}},
        {"Ready while registering is dropped", false, {8, 30}, {8}},
        {"Ready with nothing busy passes", false, {30}, {30}},
        {"Other reasons pass unchanged, twice", false, {2, 2}, {2, 2}},
        {"PPPoE and the unnamed state", false, {15, 17, 16, 18}, {15, 17, 15, 16, 17, 18, 30}},
        {"DHCP before STUN in the repost order", false, {22, 13, 8, 23}, {22, 13, 22, 8, 13, 23, 13}},
        {"Wrong NAT before the unnamed state", false, {17, 24, 8, 9}, {17, 24, 17, 8, 24, 9, 24}},
    };
    for (const Case& c : cases) {
        // A new notifier for each row, so every row starts with an empty mask and outside the
        // start-up.
        KXSysEventNotifier n;
        if (c.starting_up)
            n.BeginStartUp();
        for (int r : c.reports)
            n.PostEvent(r);
        // Reading posted() also empties it for the next row.
        EXPECT_EQ(posted(), c.delivered) << c.name;
    }
}

TEST_F(NotifierTest, EndOfStartUpAnnouncesReadyOnlyWhenNothingIsBusy)
{
    {
        KXSysEventNotifier n;
        n.BeginStartUp();
        n.PostEvent(8);
        n.PostEvent(9);
        // Reason 9 left nothing busy but was followed by no ready because of the start-up, so the
        // 30 comes from this call.
        n.EndStartUp();
        EXPECT_EQ(posted(), (Reasons {8, 9, 30}));
    }
    {
        KXSysEventNotifier n;
        n.BeginStartUp();
        n.PostEvent(8);
        // Registration is still on, so nothing is announced here; the ready is left to the report
        // that clears the last bit.
        n.EndStartUp();
        EXPECT_EQ(posted(), (Reasons {8}));
        n.PostEvent(9);  // the last busy state ends after the start-up
        EXPECT_EQ(posted(), (Reasons {9, 30}));
    }
}

TEST_F(NotifierTest, ReportsWaitWhileAUserWindowIsOpen)
{
    KXSysEventNotifier n;
    window_ = true;
    n.PostEvent(13);
    // Queued like the first one, since the duplicate check is not reached while the window is
    // open.
    n.PostEvent(13);
    n.PostEvent(8);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(n.PendingCount(), 3u);
    n.onNotify(nullptr);  // a window change while the window is still open: nothing yet
    EXPECT_TRUE(posted().empty());
    window_ = false;
    n.onNotify(nullptr);
    // Held reports are delivered even when they change nothing, each followed by its repost.
    EXPECT_EQ(posted(), (Reasons {13, 13, 8, 13}));
    EXPECT_EQ(n.PendingCount(), 0u);
    // The mask is built during delivery: 13 sets 0x02, the second 13 changes nothing, and 8 makes
    // it 0x03, which is why 13 is reposted last.
    EXPECT_EQ(n.Busy(), KXSysEventNotifier::BUSY_REG | KXSysEventNotifier::BUSY_DHCP);
}

TEST_F(NotifierTest, HeldReportsAreFreedWithTheNotifier)
{
    window_ = true;
    {
        KXSysEventNotifier n;
        n.PostEvent(2);
        // Nothing is busy yet, so ready is not dropped but held like the 2 before it; both are
        // still queued when the notifier is destroyed.
        n.PostEvent(30);
    }
    EXPECT_TRUE(posted().empty());
}

TEST_F(NotifierTest, StatusTextsAndLogLines)
{
    EXPECT_STREQ(KXSysEventNotifier::StatusText(0).c_str(),
        "Registering: No; Dhcp lookup: No; PPPoE lookup: No; Stun lookup: No; ");
    EXPECT_STREQ(KXSysEventNotifier::StatusText(0x01).c_str(),
        "Registering: Yes; Dhcp lookup: No; PPPoE lookup: No; Stun lookup: No; ");
    EXPECT_STREQ(KXSysEventNotifier::StatusText(0x02).c_str(),
        "Registering: No; Dhcp lookup: Yes; PPPoE lookup: No; Stun lookup: No; ");
    EXPECT_STREQ(KXSysEventNotifier::StatusText(0x04).c_str(),
        "Registering: No; Dhcp lookup: No; PPPoE lookup: Yes; Stun lookup: No; ");
    // The unnamed state counts as busy but does not show in the text.
    EXPECT_STREQ(KXSysEventNotifier::StatusText(0x08).c_str(),
        "Registering: No; Dhcp lookup: No; PPPoE lookup: No; Stun lookup: No; ");
    EXPECT_STREQ(KXSysEventNotifier::StatusText(0x10).c_str(),
        "Registering: No; Dhcp lookup: No; PPPoE lookup: No; Stun lookup: Yes; ");
    EXPECT_STREQ(KXSysEventNotifier::StatusText(0x20).c_str(),
        "Registering: No; Dhcp lookup: No; PPPoE lookup: No; Stun lookup: Yes; ");

    KXSysEventNotifier n;
    // Discards what was logged so far, so that the searches below see only the output of the three
    // posts.
    output();
    n.PostEvent(8);
    // Registration is on by now, so this takes the dropping branch, which also logs the status
    // text.
    n.PostEvent(30);
    n.PostEvent(8);
    std::string log = output();
    EXPECT_NE(log.find("Post event: SystemEvent: reason=SIP_registration"), std::string::npos) << log;
    EXPECT_NE(log.find("Ignoring ready event: system is busy."), std::string::npos);
    EXPECT_NE(log.find("Registering: Yes; Dhcp lookup: No; PPPoE lookup: No; Stun lookup: No; "), std::string::npos);
    EXPECT_NE(log.find("Ignored event 8. System has this state already."), std::string::npos);
}

}  // namespace
