// Tests of the VLAN sequence: the mode screen, definitions (limits, duplicates, the order of screens),
// the membership table (exclusive untagged, movement, one- and four-port boards), CoS and DSCP limits.
#include "admin/vlan.h"

#include <gtest/gtest.h>

#include "admin/admin_test_support.h"

namespace {

// Drives the VLAN screens as a user would: each test opens a screen on the main window, sends
// keys, and compares the displayed rows, the active screen and the stored configuration. The
// fixture resets the shared VLAN configuration before every test, and ids() then sets the VLANs a
// case needs. Configuration is touched only under a scoped guard, which the tests release before
// they press further keys. Screens are created with new, handed to open() and never deleted by the
// tests, so a case has to close them with Enter or Escape until the main window is active again.
class VlanTest : public AdminTest {
protected:
    void SetUp() override
    {
        AdminTest::SetUp();
        vlan_config_WA guard;
        vlan().set_defaults();  // as the configuration reader leaves it
    }
    void ids(std::initializer_list<int> list)
    {
        vlan_config_WA guard;
        int i = 0;
        // Every slot gets a value, so nothing remains from an earlier case: {1, 2} gives 1, 2 and
        // then -1 up to the last slot, and an empty list marks all of them unused.
        for (int id : list)
            vlan().vlan_id[i++] = id;
        for (; i < vlan_config::SLOTS; ++i)
            vlan().vlan_id[i] = -1;
    }
    KX::VLANDefinition* definition(int index)
    {
        auto* d = new KX::VLANDefinition(main, index);
        open(d);
        return d;
    }
};

TEST_F(VlanTest, ModeScreenFlipsOnlyLoggedInAndOpensDefinitionA)
{
    auto* mode = new KX::VLAN_Mode(main);
    open(mode);
    // The expected text is three rows of 16 characters joined by a bar, so the second row starts
    // at offset 17 and the third at 34. Other tests cut rows out with these offsets.
    EXPECT_EQ(pad("VLAN support") + "|" + pad("") + "|" + kArrow + "Off     On     ", shown());
    button(BN_DOWN);
    // Without a login the key changes nothing; the same key flips the mode once login(true) has
    // run.
    EXPECT_EQ(0, mode->mode());
    login(true);
    button(BN_DOWN);
    EXPECT_EQ(" Off    " + kArrow + "On     ", shown().substr(34));
    button(BN_ENTER);
    EXPECT_NE(nullptr, dynamic_cast<KX::VLANDefinition*>(active()));
    EXPECT_EQ(pad("VLAN Definition") + "|" + pad("A:1") + "|" + pad("(1 to 4095;*=no)"), shown());
    {
        // The mode is already stored at this point, although the switch is programmed only when
        // the sequence closes.
        vlan_config_RA guard;
        EXPECT_EQ(1, vlan().mode);
    }
    int updates = 0;
    // Installed after Enter, so the count covers only what happens from here on: exactly one
    // update on closing.
    KX::setVlanSwitchUpdate([&] { ++updates; });
    type(27);  // the sequence ends: the accepted mode screen closes and programs the switch
    EXPECT_EQ(main, active());
    EXPECT_EQ(1, updates);
    // The callback holds a reference to the local counter, so it has to go before the test
    // returns.
    KX::setVlanSwitchUpdate(nullptr);
}

TEST_F(VlanTest, DefinitionLimitsAndDuplicatesOfAnyVlan)
{
    login(true);
    // G and H hold 77 and 88 behind unused slots, which makes the duplicate check look past the
    // gaps instead of stopping at the first -1.
    ids({10, -1, -1, -1, -1, -1, 77, 88});
    struct Case {
        int index;
        const char* typed;
        std::string field;  // what the field shows after Enter (empty: accepted)
    };
    // Out-of-range numbers are pulled to the nearest limit: 0 becomes 1, and 4096 and 5000 become
    // 4095. The H case finds a duplicate in an earlier slot, the B cases in earlier and later
    // ones. Only the last case is accepted.
    const Case cases[] = {{0, "0", "1"}, {0, "4096", "4095"}, {0, "5000", "4095"}, {1, "10", "10 (duplicate)"},
        {1, "77", "77 (duplicate)"}, {1, "88", "88 (duplicate)"}, {7, "10", "10 (duplicate)"}, {1, "4095", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        beeps.clear();
        auto* d = definition(c.index);
        d->setFieldText(c.typed, -1);
        type(13);
        if (c.field.empty()) {
            // Only the pointer is compared, since an accepted screen is no longer the active one.
            EXPECT_NE(d, active());
            EXPECT_TRUE(beeps.empty());
        } else {
            ASSERT_EQ(d, active());
            EXPECT_STREQ(c.field.c_str(), d->getFieldText(-1).c_str());
            // A refused entry beeps once and keeps its screen open with the corrected or marked
            // text, so Escape is needed to leave it.
            EXPECT_EQ((std::vector<unsigned> {90}), beeps);
            type(27);
        }
        while (active() != main)
            type(27);
    }
    vlan_config_RA guard;
    // A still has its 10: the three refused entries for it were escaped and stored nothing, while
    // B's accepted 4095 was.
    EXPECT_EQ(10, vlan().vlan_id[0]);
    EXPECT_EQ(4095, vlan().vlan_id[1]);
}

TEST_F(VlanTest, StarMeansNotUsedExceptForA)
{
    login(true);
    ids({1, 2});
    auto* a = definition(0);
    button(BN_STAR, '*');
    // A cannot be switched off, so the star leaves its number as it was.
    EXPECT_STREQ("1", a->getFieldText(-1).c_str());
    type(27);
    auto* b = definition(1);
    button(BN_STAR, '*');
    EXPECT_STREQ("* not used *", b->getFieldText(-1).c_str());
    type('5');  // a digit replaces the text
    EXPECT_STREQ("5", b->getFieldText(-1).c_str());
    button(BN_STAR, '*');
    type(13);  // B not used, nothing after it: the table opens
    EXPECT_NE(nullptr, dynamic_cast<KX::VLAN_Table*>(active()));
    vlan_config_RA guard;
    EXPECT_EQ(-1, vlan().vlan_id[1]);
}

// With A, B and D in use: which screen follows an accepted definition.
TEST_F(VlanTest, DefinitionSequence)
{
    struct Case {
        bool logged_in;
        int index;
        const char* value;  // nullptr: unchanged
        int next;  // the next definition, or -1 for the table
    };
    // The next screen is the next letter, not the next VLAN in use: B leads to the unused C
    // because D still follows. Logged in, giving D the value 40 also offers the empty E, whereas D
    // without a login, or D set to not used, goes to the table. F goes there even with 60 entered.
    const Case cases[] = {{true, 2, nullptr, 3}, {true, 3, "40", 4}, {true, 3, "* not used *", -1}, {true, 5, "60", -1},
        {false, 1, nullptr, 2}, {false, 3, nullptr, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << (c.value ? c.value : "-") << " " << c.logged_in);
        // Set again for each case, because an accepted definition changes the stored numbers: the
        // second case leaves D at 40.
        ids({1, 2, -1, 4});
        login(c.logged_in);
        auto* d = definition(c.index);
        if (c.value)
            d->setFieldText(c.value, -1);
        type(13);
        if (c.next < 0) {
            EXPECT_NE(nullptr, dynamic_cast<KX::VLAN_Table*>(active()));
        } else {
            auto* next = dynamic_cast<KX::VLANDefinition*>(active());
            ASSERT_NE(nullptr, next);
            // For next = 3 the expected label is "D:", read from the first two characters of the
            // second row.
            EXPECT_EQ(std::string(1, static_cast<char>('A' + c.next)) + ":", shown().substr(17, 2));
        }
        while (active() != main)
            type(27);
    }
}

class VlanTableTest : public VlanTest {
protected:
    KX::VLAN_Table* table()
    {
        auto* t = new KX::VLAN_Table(main);
        open(t);
        return t;
    }
};

TEST_F(VlanTableTest, UntaggedIsExclusiveAndEnterStoresEveryString)
{
    login(true);
    ids({1, 2});
    {
        vlan_config_WA guard;
        // A string belongs to one VLAN and each character to one port: the second is PC and the
        // third LAN. "ETTEE" therefore shows T for B in both rows.
        vlan().circuits[1] = "ETTEE";
    }
    KX::VLAN_Table* t = table();
    EXPECT_EQ(pad("VLAN A B") + "|" + pad("PC   U T") + "|" + pad("LAN  U T"), shown());
    button(BN_UP);  // to B in the PC row
    // The cursor starts on field 1, A in the PC row, so one step reaches field 2.
    EXPECT_EQ(2, t->currentField());
    button(BN_ONE);
    // A port can be untagged in one VLAN only, so setting U for B turns A's U in the same row into
    // E.
    EXPECT_EQ(pad("PC   E U"), shown().substr(17, 16));
    button(BN_TWO);
    button(BN_ONE);
    button(BN_FOUR);  // no other key changes a letter
    button(BN_ENTER);
    EXPECT_NE(nullptr, dynamic_cast<KX::PhonePortCOS*>(active()));
    {
        vlan_config_RA guard;
        // Only the second character, PC, differs from the values before: A went from U to E and B
        // from T to U. The LAN characters are untouched.
        EXPECT_STREQ("UEUUU", vlan().circuits[0].c_str());
        EXPECT_STREQ("EUTEE", vlan().circuits[1].c_str());
    }
    type(27);
}

TEST_F(VlanTableTest, MovementStopsAtTheEndsAndEscapeStoresNothing)
{
    login(true);
    ids({1, 2});
    KX::VLAN_Table* t = table();
    struct Step {
        int button;
        int field;
    };
    // Fields: 0 PC, 1 A, 2 B, 3 LAN, 4 A, 5 B.
    const Step steps[] = {{BN_DOWN, 1}, {BN_UP, 2}, {BN_UP, 4}, {BN_UP, 5}, {BN_UP, 5}, {BN_DOWN, 4}, {BN_DOWN, 2},
        {BN_DOWN2, 5}, {BN_UP2, 2}, {BN_UP2, 1}, {BN_DOWN2, 4}, {BN_DOWN2, 5}};
    for (const Step& s : steps) {
        button(s.button);
        EXPECT_EQ(s.field, t->currentField()) << s.button;
    }
    button(BN_THREE);
    EXPECT_STREQ("EEEEE", t->circuits(1).c_str());
    button(BN_ESC);
    EXPECT_EQ(main, active());
    vlan_config_RA guard;
    EXPECT_STREQ("EEEEE", vlan().circuits[1].c_str());
    EXPECT_STREQ("UUUUU", vlan().circuits[0].c_str());
}

TEST_F(VlanTableTest, BoardsAndEmptyTablesDoNotFail)
{
    struct Case {
        int ports;
        std::initializer_list<int> used;
        std::string rows;
    };
    // A one-port board has no PC row, so LAN moves up and the last row is blank; four ports show
    // the same two rows as two. With no VLAN in use only the labels remain.
    const Case cases[] = {{1, {1}, pad("VLAN A") + "|" + pad("LAN  U") + "|" + pad("")},
        {4, {1}, pad("VLAN A") + "|" + pad("PC   U") + "|" + pad("LAN  U")},
        {2, {}, pad("VLAN") + "|" + pad("PC") + "|" + pad("LAN")}};
    login(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ports);
        board.ports = c.ports;
        ids(c.used);
        KX::VLAN_Table* t = table();
        EXPECT_EQ(c.rows, shown());
        // Every kind of key is pressed even when there is no letter to move to or change; B is
        // unused in all cases, so its string must keep the default.
        for (int b : {BN_ONE, BN_UP, BN_DOWN, BN_DOWN2, BN_UP2, BN_THREE})
            button(b);
        EXPECT_STREQ("EEEEE", t->circuits(1).c_str());
        button(BN_ESC);
    }
}

TEST_F(VlanTest, CosAndDscpClampToTheirLimits)
{
    login(true);
    struct Case {
        bool dscp;
        const char* typed;
        const char* shown;  // nullptr: accepted
    };
    // COS ends at 7 and DSCP at 63, the largest values of 3 and 6 bits. An empty COS field is
    // accepted too, and the setting reads 0 afterwards.
    const Case cases[] = {{false, "8", "7"}, {false, "", nullptr}, {true, "64", "63"}, {true, "46", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Both branches need one common type, so the cast on the first lets the second convert to
        // the base class as well.
        KX::NumParameter* e =
            c.dscp ? static_cast<KX::NumParameter*>(new KX::PhonePortDSCP(main)) : new KX::PhonePortCOS(main);
        open(e);
        e->setFieldText(c.typed, -1);
        button(BN_DOWN2, 276);  // accepts like Enter
        if (c.shown) {
            // A clamped entry stays open with the limit in its field and needs Escape; an accepted
            // one has already returned to the main window.
            ASSERT_EQ(e, active());
            EXPECT_STREQ(c.shown, e->getFieldText(-1).c_str());
            type(27);
        }
        EXPECT_EQ(main, active());
    }
    {
        vlan_config_RA guard;
        EXPECT_EQ(0, vlan().cos_setting);
    }
    net_config_RA guard;
    EXPECT_EQ(46, net().dscp_setting);
}

}  // namespace
