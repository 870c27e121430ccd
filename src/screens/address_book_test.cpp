// Tests of the address book lists and search forms: order, the circle, letter and pattern search,
// choosing and dialing, and the ways out of a menu chain.
#include "screens/address_book.h"

#include <gtest/gtest.h>

#include "screens/dialing_test_support.h"

namespace {

class AddressBookTest : public DialingTest {
protected:
    template <class T> T* openList(const char* text = "")
    {
        auto* w = new T(screen, KX::String(text));
        w->push();
        pump();
        return w;
    }
    std::string current(KX::AddressBook* w) { return w->currentEntry().name_.c_str(); }
    std::vector<std::string> labels(KX::AddressBook* w)
    {
        std::vector<std::string> r;
        KX::SubMenu* m = w->currentSubMenu();
        for (int i = 0; i < m->itemCount(); ++i)
            r.push_back(m->label(i));
        return r;
    }
    void four()
    {
        setEntry(1, "Bob", "101");
        setEntry(2, "Jim", "102");
        setEntry(3, "john", "103");
        setEntry(4, "Joe", "104");
    }
};

TEST_F(AddressBookTest, NamesInByteOrderWithoutTheVoiceMailEntry)
{
    setEntry(0, "Voice mail", "*86");
    setEntry(5, "bob", "105");
    setEntry(7, "Alice", "107");
    setEntry(3, "Bob", "103");
    setEntry(9, "", "109");  // no name: not listed
    auto* w = openList<KX::AddressBook>();
    EXPECT_EQ(labels(w), (std::vector<std::string> {"Alice", "Bob", "bob"}));
    EXPECT_EQ("Alice", current(w));
    press(0, BN_DOWN);  // three entries: the menu's own movement
    EXPECT_EQ("Bob", current(w));
    EXPECT_EQ(3, w->currentIndex());
}

TEST_F(AddressBookTest, AnEmptyBookClosesAtOnce)
{
    setEntry(0, "Voice mail", "*86");
    openList<KX::AddressBook>();
    EXPECT_EQ(idle, active());
}

TEST_F(AddressBookTest, FourOrMoreGoRoundInACircle)
{
    four();
    auto* w = openList<KX::AddressBook>();
    EXPECT_EQ(12, w->currentSubMenu()->itemCount());
    EXPECT_EQ(4, w->currentSubMenu()->currentIndex());
    EXPECT_EQ("Bob", current(w));
    press(0, BN_UP);
    EXPECT_EQ("john", current(w));  // the last entry above the first
    press(0, BN_DOWN2);
    press(0, BN_DOWN);
    press(0, BN_DOWN);
    press(0, BN_DOWN);
    EXPECT_EQ("john", current(w));
    press(0, BN_DOWN);
    EXPECT_EQ("Bob", current(w));  // and the first below the last
    for (int i = 0; i < 9; ++i)
        press(0, BN_DOWN);
    EXPECT_EQ("Jim", current(w));
    int item = w->currentSubMenu()->currentIndex();
    EXPECT_GE(item, 2);
    EXPECT_LE(item, 9);
}

TEST_F(AddressBookTest, OneKeyStepsThroughItsLettersThenStartsAgainAfterASecond)
{
    setEntry(1, "anna", "1");
    setEntry(2, "bert", "2");
    setEntry(3, "carl", "3");
    setEntry(4, "dora", "4");
    auto* w = openList<KX::AddressBook>();
    const char expected[] = {'a', 'b', 'c', '2'};
    for (char c : expected) {
        press('2');
        EXPECT_EQ(c, w->tapChar());
        EXPECT_EQ(std::string(1, c), w->searchText().c_str());
    }
    EXPECT_EQ("carl", current(w));  // nothing begins with 2 (or is near it): the cursor stays
    EXPECT_TRUE(elapse(1000));
    EXPECT_EQ(0, w->tapChar());
    press('2');
    EXPECT_EQ('a', w->tapChar());
    EXPECT_EQ("anna", current(w));
}

TEST_F(AddressBookTest, TheLastLetterKeyReachesItsLastLetter)
{
    setEntry(1, "anna", "1");
    setEntry(2, "wendy", "2");
    setEntry(3, "zoe", "3");
    auto* w = openList<KX::AddressBook>();
    press('9');
    EXPECT_EQ('w', w->tapChar());
    EXPECT_EQ("wendy", current(w));
    for (int i = 0; i < 3; ++i)
        press('9');
    EXPECT_EQ('z', w->tapChar());
    EXPECT_EQ("zoe", current(w));
}

TEST_F(AddressBookTest, PatternFindsTheFirstNameBeginningWithItInAnyCase)
{
    four();
    auto* w = openList<KX::AddressBook>("(^jo)");
    EXPECT_EQ("Joe", current(w));
    auto* bad = openList<KX::AddressBook>("(^[jo");  // does not compile: the cursor stays
    EXPECT_EQ("Bob", current(bad));
}

TEST_F(AddressBookTest, EnterChoosesTheEntryAsIndexAndCopy)
{
    four();
    auto* w = openList<KX::AddressBook>();
    w->addRef();
    press(0, BN_DOWN);
    press(13, BN_ENTER);
    EXPECT_EQ(idle, active());
    EXPECT_TRUE(w->isHandled());
    ASSERT_NE(nullptr, w->selected());
    EXPECT_STREQ("Jim", w->selected()->name_.c_str());
    EXPECT_EQ(2, w->selectedIndex());
    w->release();
}

TEST_F(AddressBookTest, DialListDialsOnPoundEnterAndHookKeys)
{
    four();
    struct Row {
        int tkey;
        int button;
        const char* dial;
    };
    const Row rows[] = {{'#', BN_POUND, "dial 101 BN_SEND"}, {13, BN_ENTER, "dial 101 BN_SEND"},
        {0, BN_CALL2, "dial 101 BN_CALL2"}, {'=', BN_NONE, "dial 101 BN_SPEAKER"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dial);
        openList<KX::AddressBookDial>();
        ui->SetUIState(8);
        press(r.tkey, r.button);
        EXPECT_EQ(take(), (Out {r.dial}));
        EXPECT_EQ(idle, active());
    }
    auto* w = openList<KX::AddressBookDial>();
    KX::KeyEvent menu(274, BN_MENU);
    EXPECT_FALSE(w->handleEvent(&menu));
}

class SearchFormTest : public AddressBookTest {
protected:
    void SetUp() override
    {
        AddressBookTest::SetUp();
        four();
        opener = new Opener(screen);
        opener->push();
        pump();
    }
    Opener* opener = nullptr;
};

TEST_F(SearchFormTest, EscapeInThePickingListClosesListAndForm)
{
    auto* form = new KX::SearchAddressBook(opener, KX::String(""));
    form->push();
    pump();
    EXPECT_EQ(row(*form, 0), "Search     F:abc");  // text entry starts switched on
    press(13, BN_ENTER);
    ASSERT_NE(nullptr, dynamic_cast<KX::AddressBookFromMenu*>(active()));
    press(27, BN_ESC);
    EXPECT_EQ(opener, active());
    EXPECT_EQ(0, opener->menus);
}

TEST_F(SearchFormTest, ChosenEntryIsLeftForTheOpener)
{
    auto* form = new KX::SearchAddressBook(opener, KX::String("Pick"));
    form->addRef();
    form->push();
    pump();
    type("5");  // j in text entry
    elapse(1000);
    type("666");  // o
    elapse(1000);
    press(13, BN_ENTER);
    EXPECT_EQ("Joe", current(dynamic_cast<KX::AddressBook*>(active())));
    press(13, BN_ENTER);
    EXPECT_EQ(opener, active());
    EXPECT_TRUE(form->isHandled());
    ASSERT_NE(nullptr, form->selected());
    EXPECT_EQ(4, form->selectedIndex());
    form->release();
}

TEST_F(SearchFormTest, MenuSearchStaysAfterEscapeAndOpensTheWholeListOnAnArrow)
{
    auto* form = new KX::SearchAddressBookFromMenu(opener);
    form->push();
    pump();
    press(258, BN_DOWN);  // empty field: the whole list
    auto* list = dynamic_cast<KX::AddressBookDialFromMenu*>(active());
    ASSERT_NE(nullptr, list);
    EXPECT_EQ("Bob", current(list));
    press(27, BN_ESC);
    EXPECT_EQ(form, active());
    type("5");
    press(258, BN_DOWN);  // with text the arrow edits
    EXPECT_EQ(form, active());
}

TEST_F(SearchFormTest, MenuInTheListUnwindsToTheOpener)
{
    auto* form = new KX::SearchAddressBookFromMenu(opener);
    form->push();
    pump();
    press(13, BN_ENTER);
    press(274, BN_MENU);
    EXPECT_EQ(opener, active());
    EXPECT_EQ(1, opener->menus);
}

TEST_F(SearchFormTest, DialingFromTheMenuSearchLeavesTheMenu)
{
    auto* form = new KX::SearchAddressBookFromMenu(opener);
    form->push();
    pump();
    press(13, BN_ENTER);
    press(0, BN_SEND);
    EXPECT_EQ(take(), (Out {"dial 101 BN_SEND"}));
    EXPECT_EQ(opener, active());
    EXPECT_EQ(1, opener->menus);
}

}  // namespace
