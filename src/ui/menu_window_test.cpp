// Tests of the menu window: levels from item paths, scrolling, star and pound, letter search, Esc and Menu.
#include "ui/menu_window.h"

#include <gtest/gtest.h>
#include <menu.h>

#include <string>
#include <vector>

#include "runtime/button_codes.h"
#include "runtime/runtime_test_library.h"
#include "ui/ui_manager_impl.h"
#include "ui/ui_test_terminal.h"

namespace {

class MenuTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        idle = new Idle(screen);
        ui->SetBaseWindow(idle);
        idle->show();
    }
    void TearDown() override
    {
        drain();
        KX::GarbageCollector::instance()->stop();
        while (KX::GarbageCollector::instance()->collectOne()) { }
        delete idle;  // before the screen closes
        ScreenTest::TearDown();
    }
    // Opens a menu of the given items (each "path", "label", key, "title") and shows it.
    KX::MenuWindow* open(const std::vector<std::vector<const char*>>& rows, const char* start)
    {
        KX::MenuItems items;
        for (const auto& r : rows)
            KX::addMenuItem(items, r[0], r[1], r[2], r[3]);
        auto* menu = new KX::MenuWindow(screen, start);
        menu->addItems(items, "$_");
        menu->push();
        drain();
        return menu;
    }
    void key(KX::MenuWindow* menu, int button)
    {
        KX::KeyEvent event(0, button);
        EXPECT_TRUE(menu->handleEvent(&event));
    }
    struct Idle : KX::Window {
        explicit Idle(KX::Screen* s)
            : Window(s, 0, 0, 16, 3)
        {
        }
        void destroy() override { }
    };
    Idle* idle = nullptr;
};

TEST_F(MenuTest, LevelsComeFromPaths)
{
    KX::MenuWindow* menu = open({{"Menu", "", "", "Menu"}, {"Menu|A", "x", "kx", ""}, {"Menu|A", "y", "ky", ""},
                                    {"Menu|B|C", "z", "book_srch", ""}},
        "Menu");
    KX::MenuItems other;
    KX::addMenuItem(other, "Menu", "never", "", "");
    menu->addItems(other, "$_");  // the first list under a name stays
    KX::SubMenu* top = menu->currentSubMenu();
    EXPECT_STREQ("Menu", top->title().c_str());
    ASSERT_EQ(2, top->itemCount());
    EXPECT_STREQ("A", top->label(0));
    EXPECT_STREQ("B", top->label(1));
    EXPECT_EQ(nullptr, top->label(2));
    EXPECT_EQ(nullptr, top->key(-1));
    key(menu, BN_DOWN);
    key(menu, BN_ENTER);
    EXPECT_STREQ("Menu|B", menu->currentSubMenu()->menuName());
    EXPECT_TRUE(menu->currentSubMenu()->title().empty());
    EXPECT_STREQ("C", menu->currentSubMenu()->label(0));
    key(menu, BN_ENTER);
    EXPECT_STREQ("z", menu->currentSubMenu()->label(0));
    EXPECT_STREQ("book_srch", menu->currentSubMenu()->key(0));
    output();
    key(menu, BN_ENTER);  // a command: run on the UI thread from the front of the queue
    drain();
    EXPECT_NE(std::string::npos, output().find("Unhandled menu command: book_srch"));
    EXPECT_EQ(3u, menu->openLevels());
    key(menu, BN_ESC);
    EXPECT_STREQ("Menu|B", menu->currentSubMenu()->menuName());
    menu->addRef();  // held while it is read: the collector frees a closed window that nothing holds
    key(menu, BN_MENU);  // closes every level and the menu
    EXPECT_TRUE(menu->isClosed());
    menu->release();
    EXPECT_EQ(idle, screen->getActiveWindow());
}

TEST_F(MenuTest, ArrowsWrapAndScroll)
{
    KX::MenuWindow* menu = open(
        {{"M", "i0", "", ""}, {"M", "i1", "", ""}, {"M", "i2", "", ""}, {"M", "i3", "", ""}, {"M", "i4", "", ""}}, "M");
    KX::SubMenu* level = menu->currentSubMenu();
    EXPECT_EQ(0, level->currentIndex());
    key(menu, BN_DOWN);
    key(menu, BN_DOWN2);
    EXPECT_EQ(0, level->topRow());
    key(menu, BN_DOWN);
    EXPECT_EQ(3, level->currentIndex());
    EXPECT_EQ(1, level->topRow());
    key(menu, BN_STAR);
    EXPECT_EQ(0, level->currentIndex());
    EXPECT_EQ(0, level->topRow());
    key(menu, BN_UP);  // wraps to the last item, showing the last rows
    EXPECT_EQ(4, level->currentIndex());
    EXPECT_EQ(2, level->topRow());
    key(menu, BN_UP2);
    EXPECT_EQ(3, level->currentIndex());
    key(menu, BN_POUND);
    EXPECT_EQ(4, level->currentIndex());
    // selectItem clamps and brings the item into view.
    EXPECT_EQ(0, level->selectItem(-3));
    EXPECT_EQ(0, level->topRow());
    EXPECT_EQ(4, level->selectItem(9));
    EXPECT_EQ(2, level->topRow());
    EXPECT_EQ(3, level->selectItem(3));
    EXPECT_EQ(2, level->topRow());
    menu->addRef();
    key(menu, BN_ESC);
    EXPECT_TRUE(menu->isClosed());
    menu->release();
}

TEST_F(MenuTest, SingleItemPoundAndTitleRows)
{
    KX::MenuWindow* menu = open({{"T", "", "", "Title"}, {"T", "only one label long", "", ""}}, "T");
    KX::SubMenu* level = menu->currentSubMenu();
    key(menu, BN_POUND);
    EXPECT_EQ(0, level->currentIndex());
    EXPECT_STREQ("Title", level->title().c_str());
    EXPECT_STREQ("only one label long", level->label(0));
    KX::KeyEvent other(0, BN_HOLD);
    EXPECT_FALSE(menu->handleEvent(&other));
    key(menu, BN_MENU);
}

// Star and pound go to the first and the last item, and the arrows wrap, in a menu of every size:
// one item, two (the last is the second), three.
TEST_F(MenuTest, StarPoundAndArrowsInMenusOfOneTwoAndThreeItems)
{
    const struct {
        int button;
        int from;
        int expected[3];  // in menus of 1, 2 and 3 items
    } rows[] = {
        {BN_POUND, 0, {0, 1, 2}},
        {BN_STAR, 2, {0, 0, 0}},
        {BN_UP, 0, {0, 1, 2}},
        {BN_DOWN, 2, {0, 0, 0}},
        {BN_DOWN, 0, {0, 1, 1}},
    };
    for (int size = 1; size <= 3; ++size) {
        std::vector<std::vector<const char*>> items;
        const char* const labels[] = {"i0", "i1", "i2"};
        for (int i = 0; i < size; ++i)
            items.push_back({"M", labels[i], "", ""});
        KX::MenuWindow* menu = open(items, "M");
        KX::SubMenu* level = menu->currentSubMenu();
        for (const auto& row : rows) {
            level->selectItem(row.from);
            key(menu, row.button);
            EXPECT_EQ(level->currentIndex(), row.expected[size - 1])
                << "button " << row.button << " from " << row.from << " in " << size << " items";
        }
        menu->addRef();
        key(menu, BN_ESC);
        menu->release();
        drain();
    }
}

TEST_F(MenuTest, LetterKeysStepThroughMatches)
{
    KX::MenuWindow* menu = open({{"L", "Alarm", "", ""}, {"L", "Clock", "", ""}, {"L", "Beep", "", ""},
                                    {"L", "Date", "", ""}, {"L", " -2nd line", "", ""}, {"L", "...mute", "", ""},
                                    {"L", "zoom", "", ""}, {"L", "sound", "", ""}, {"L", "Speed", "", ""}},
        "L");
    KX::SubMenu* level = menu->currentSubMenu();
    const int expected[] = {1, 2, 4, 0, 1};
    for (int index : expected) {
        key(menu, BN_TWO);
        EXPECT_EQ(index, level->currentIndex());
    }
    key(menu, BN_SIX);  // by its first letter after punctuation
    EXPECT_EQ(5, level->currentIndex());
    key(menu, BN_SIX);  // the only match stays
    EXPECT_EQ(5, level->currentIndex());
    key(menu, BN_EIGHT);  // no match: the selection stays
    EXPECT_EQ(5, level->currentIndex());
    EXPECT_EQ(3, level->findItem(0, "Date", true));
    EXPECT_EQ(1, level->findItem(2, "c", false));  // wraps to the top, upper-cased
    EXPECT_EQ(3, level->findItem(0, "E", false));  // nearest first character
    EXPECT_EQ(5, level->findItem(0, "cl", false));  // neither match nor near enough: the current one
    key(menu, BN_NINE);  // the last letter key
    EXPECT_EQ(6, level->currentIndex());
    key(menu, BN_SEVEN);  // by the fourth letter of its key, in either case
    EXPECT_EQ(7, level->currentIndex());
    key(menu, BN_SEVEN);
    EXPECT_EQ(8, level->currentIndex());
    key(menu, BN_MENU);
}

// A menu closed from outside with two levels open frees them with it (the leak check of the test
// program finds them otherwise).
TEST_F(MenuTest, ClosedWithLevelsOpenFreesThem)
{
    KX::MenuWindow* menu = open({{"Menu", "", "", "Menu"}, {"Menu|A", "x", "kx", ""}}, "Menu");
    key(menu, BN_ENTER);
    ASSERT_EQ(2u, menu->openLevels());
    menu->close();
    menu->destroy();
    drain();
    EXPECT_EQ(idle, ui->GetActiveWindow());
}

// The rows of the menu's window, and whether any of its cells carries an attribute.
std::string shown(KX::SubMenu* level, bool* attributes)
{
    std::string text;
    *attributes = false;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 16; ++x) {
            const chtype cell = mvwinch(level->cursesWindow(), y, x);
            text += static_cast<char>(cell & A_CHARTEXT);
            if ((cell & A_ATTRIBUTES) != 0)
                *attributes = true;
        }
        if (y < 2)
            text += '|';
    }
    return text;
}

// The arrow mark stands in column 0 before the current item, the other rows have a blank there, the
// labels take columns 1 to 15; it follows the highlight and the scrolling; the padlock replaces it.
// On a console the mark is the arrow's stand-in, '>'.
struct MarkCase {
    bool phoneGlyphs;
    const char* first;  // three rows as shown at the start
    const char* second;  // after Down
    const char* scrolled;  // after Down (the third item, scrolled into the second row)
    const char* locked;  // after the padlock mark was set
    const char* top;  // back at the first item, padlock kept
};

class MenuMarkTest : public MenuTest, public ::testing::WithParamInterface<MarkCase> {
protected:
    void SetUp() override
    {
        terminal.phoneGlyphs = GetParam().phoneGlyphs;
        MenuTest::SetUp();
    }
};

TEST_P(MenuMarkTest, MarkBeforeTheCurrentItemInOneColumn)
{
    const MarkCase& c = GetParam();
    KX::MenuWindow* menu = open({{"Menu", "Phone Book", "pb", "Menu"}, {"Menu", "Information", "info", "Menu"},
                                    {"Menu", "User Settings and more", "us", "Menu"}},
        "Menu");
    KX::SubMenu* level = menu->currentSubMenu();
    bool attributes = true;
    EXPECT_EQ(c.first, shown(level, &attributes));
    EXPECT_FALSE(attributes);
    key(menu, BN_DOWN);
    EXPECT_EQ(c.second, shown(level, &attributes));
    key(menu, BN_DOWN);
    EXPECT_EQ(c.scrolled, shown(level, &attributes));
    EXPECT_EQ(E_OK, level->setMark("\x90"));
    EXPECT_EQ(c.locked, shown(level, &attributes));
    EXPECT_FALSE(attributes);
    level->selectItem(0);
    EXPECT_EQ(c.top, shown(level, &attributes));
    key(menu, BN_MENU);
}

INSTANTIATE_TEST_SUITE_P(Terminals, MenuMarkTest,
    ::testing::Values(MarkCase {true, "Menu            |\x8aPhone Book     | Information    ",
                          "Menu            | Phone Book     |\x8aInformation    ",
                          "Menu            | Information    |\x8aUser Settings a",
                          "Menu            | Information    |\x90User Settings a",
                          "Menu            |\x90Phone Book     | Information    "},
        MarkCase {false, "Menu            |>Phone Book     | Information    ",
            "Menu            | Phone Book     |>Information    ", "Menu            | Information    |>User Settings a",
            "Menu            | Information    |@User Settings a",
            "Menu            |@Phone Book     | Information    "}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return info.param.phoneGlyphs ? "Display" : "Console"; });

}  // namespace
