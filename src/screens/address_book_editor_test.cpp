// Tests of the address-book entry editor: new and changed entries, the location list, the full book,
// the confirmation, the ways out, and a location filled by another writer meanwhile.
#include "screens/address_book_editor.h"

#include <gtest/gtest.h>

#include "screens/address_book.h"
#include "screens/dialing_test_support.h"
#include "ui/menu_commands.h"

namespace {

class EditorTest : public DialingTest {
protected:
    void SetUp() override
    {
        DialingTest::SetUp();
        opener = new Opener(screen);
        opener->push();
        pump();
    }
    KX::EditAddressBook* edit(bool add, const PartyRecord* record = nullptr)
    {
        auto* e = new KX::EditAddressBook(opener, add, record);
        e->push();
        pump();
        return e;
    }
    PartyRecord entry(int i)
    {
        address_book_RA guard;
        PartyRecord r;
        KXConfigManager::instance()->address_book().get_entry(r, i);
        return r;
    }
    std::string name(int i) { return entry(i).name_.c_str(); }
    std::string number(int i) { return entry(i).number().c_str(); }
    KX::SelectLocation* locations() { return dynamic_cast<KX::SelectLocation*>(active()); }
    std::string chosenLabel()
    {
        KX::SubMenu* m = locations()->currentSubMenu();
        return m->label(m->currentIndex());
    }
    // Moves the location list's cursor to the item with this label.
    void pickLocation(const char* label)
    {
        for (int i = 0; i < 100 && chosenLabel() != label; ++i)
            press(0, BN_DOWN);
        press(13, BN_ENTER);
    }
    Opener* opener = nullptr;
};

TEST_F(EditorTest, NewEntryWithoutANameIsSavedUnderItsNumber)
{
    setEntry(1, "Ann", "101");
    auto* e = edit(true);
    EXPECT_EQ(1, e->state());
    EXPECT_EQ(row(*e, 0).substr(0, 5), "Name:");
    press(13, BN_ENTER);  // empty name
    EXPECT_EQ(row(*e, 0).substr(0, 8), "Address:");
    press(13, BN_ENTER);  // an empty address is refused
    EXPECT_EQ(2, e->state());
    type("4711");
    press(13, BN_ENTER);
    ASSERT_NE(nullptr, locations());
    EXPECT_EQ(row(*locations()->currentSubMenu(), 0), "Select location ");
    EXPECT_EQ("02", chosenLabel());  // the lowest free location
    press(13, BN_ENTER);
    EXPECT_EQ("4711", name(2));
    EXPECT_EQ("4711", number(2));
    EXPECT_EQ(rows(),
        "Saved         02|4711            |\x8A"
        "4711           ");
}

TEST_F(EditorTest, MovingAnEntryEmptiesItsOldLocationAndItsOwnIsMarked)
{
    setEntry(7, "Carol", "107");
    setEntry(12, "", "");
    auto* e = edit(false);
    ASSERT_NE(nullptr, dynamic_cast<KX::SearchAddressBook*>(active()));
    EXPECT_EQ(row(*active(), 0), "Edit       F:abc");
    press(13, BN_ENTER);  // the whole list
    press(13, BN_ENTER);  // Carol
    EXPECT_EQ(e, active());
    EXPECT_EQ(1, e->state());
    EXPECT_EQ(7, e->location());
    press(13, BN_ENTER);
    press(13, BN_ENTER);
    EXPECT_EQ("07 *", chosenLabel());  // an edit starts on its own location
    pickLocation("12");
    EXPECT_EQ("Carol", name(12));
    EXPECT_EQ("107", number(12));
    EXPECT_EQ("", name(7));
    EXPECT_EQ("", number(7));
}

TEST_F(EditorTest, ChoosingItsOwnLocationRewritesInPlace)
{
    setEntry(7, "Carol", "107");
    PartyRecord carol = entry(7);
    auto* e = edit(false);
    press(13, BN_ENTER);
    press(13, BN_ENTER);
    ASSERT_EQ(e, active());
    press(0, BN_DOWN);  // the name field: delete the last character
    press(13, BN_ENTER);
    press(13, BN_ENTER);
    press(13, BN_ENTER);  // 07 *
    EXPECT_EQ("Caro", name(7));
    (void)carol;
}

TEST_F(EditorTest, AFullBookShowsTheNoticeButAnEditStillWorks)
{
    for (int i = 1; i < 100; ++i)
        setEntry(i, "X", "1");
    edit(true);
    EXPECT_EQ(rows(), "Address book is |full            |                ");
    press(274, BN_MENU);
    EXPECT_EQ(opener, active());
    EXPECT_EQ(1, opener->menus);
    edit(false);
    EXPECT_NE(nullptr, dynamic_cast<KX::SearchAddressBook*>(active()));
}

TEST_F(EditorTest, EscapeInTheLocationListWritesNothing)
{
    auto* e = edit(true);
    type("2");
    press(13, BN_ENTER);
    type("9");
    press(13, BN_ENTER);
    ASSERT_NE(nullptr, locations());
    press(27, BN_ESC);
    EXPECT_EQ(opener, active());
    EXPECT_EQ("", name(1));
    (void)e;
}

TEST_F(EditorTest, MenuInAnyStateClosesAndGoesToTheOpener)
{
    edit(true);
    press(274, BN_MENU);  // name
    EXPECT_EQ(opener, active());
    EXPECT_EQ(1, opener->menus);
    edit(true);
    press(13, BN_ENTER);
    type("9");
    press(13, BN_ENTER);
    press(274, BN_MENU);  // location list: it closes, then the editor
    EXPECT_EQ(opener, active());
    EXPECT_EQ(2, opener->menus);  // the list hands MENU to the editor, the editor to its opener
    EXPECT_EQ("", name(1));
}

TEST_F(EditorTest, StateEventAfterTheEditorClosedDoesNothing)
{
    setEntry(7, "Carol", "107");
    auto* e = new KX::EditAddressBook(opener, false, nullptr);
    e->push();  // the first paint queues the state that opens the search
    press(27, BN_ESC);  // closed before the queued state is handled
    EXPECT_EQ(opener, active());  // no search list over the opener
}

TEST_F(EditorTest, ALocationFilledMeanwhileOpensTheListAgain)
{
    auto* e = edit(true);
    type("2");
    press(13, BN_ENTER);
    type("9");
    press(13, BN_ENTER);
    ASSERT_EQ("01", chosenLabel());
    setEntry(1, "Web", "555");  // the web pages fill location 01 meanwhile
    press(13, BN_ENTER);
    ASSERT_NE(nullptr, locations());  // asked again; 01 is no longer offered
    EXPECT_EQ("02", chosenLabel());
    EXPECT_EQ("Web", name(1));
    press(13, BN_ENTER);
    EXPECT_EQ("a", name(2));
    (void)e;
}

TEST_F(EditorTest, HookKeyOnTheConfirmationDialsAndLeavesTheMenus)
{
    auto* e = edit(true);
    type("2");
    press(13, BN_ENTER);
    type("9");
    press(13, BN_ENTER);
    press(13, BN_ENTER);
    auto* saved = dynamic_cast<KX::SavedWindow*>(active());
    ASSERT_NE(nullptr, saved);
    press('5');  // swallowed
    EXPECT_EQ(saved, active());
    press(262);
    EXPECT_EQ(take(), (Out {"hook BN_HOOK 9"}));
    EXPECT_EQ(1, opener->menus);
    (void)e;
}

TEST_F(EditorTest, TheMenuCommandsOpenTheSearchAndTheEditor)
{
    KX::registerAddressBookCommands();
    KX::Window* w = KX::findMenuCommandMaker("book_srch")(opener);
    EXPECT_NE(nullptr, dynamic_cast<KX::SearchAddressBookFromMenu*>(w));
    EXPECT_EQ(w, active());
    w->close();
    pump();
    w = KX::findMenuCommandMaker("book_add")(opener);
    EXPECT_NE(nullptr, dynamic_cast<KX::EditAddressBook*>(w));
    pump();
    EXPECT_EQ(1, dynamic_cast<KX::EditAddressBook*>(w)->state());
    w->close();
    pump();
    w = KX::findMenuCommandMaker("book_edit")(opener);
    pump();
    EXPECT_NE(nullptr, dynamic_cast<KX::SearchAddressBook*>(active()));
    for (const char* key : {"book_srch", "book_add", "book_edit"})
        KX::clearMenuCommandMaker(key);
}

}  // namespace
