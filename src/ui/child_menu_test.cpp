// Tests of the child menu base: Menu leaves the whole stack, Esc only the child, sorted inserts, header rows.
#include "ui/child_menu.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "runtime/button_codes.h"
#include "ui/ui_test_terminal.h"

namespace {

// A child menu that records the keys it was given.
struct Recorder : KX::ChildMenu {
    // Only the first entry carries a title, "Head". Each label is also its entry's key, so chosen
    // ends up holding the labels that were picked.
    Recorder(KX::Window* owner, const std::vector<const char*>& labels)
        : ChildMenu(owner, "Menu")
    {
        KX::MenuItems items;
        bool first = true;
        for (const char* l : labels) {
            KX::addMenuItem(items, "Menu", l, l, first ? "Head" : "");
            first = false;
        }
        addItems(items, "$_");
    }
    void onCommand(const char* key) override { chosen.push_back(key); }
    std::vector<std::string> chosen;
};

class ChildMenuTest : public ScreenTest {
protected:
    // Builds the stack that the tests close again: the idle window as the base and the main menu
    // above it.
    void SetUp() override
    {
        ScreenTest::SetUp();
        idle = new Idle(screen);
        ui->SetBaseWindow(idle);
        idle->show();
        main = new KX::MenuWindow(screen, "Menu");
        KX::MenuItems items;
        KX::addMenuItem(items, "Menu", "Settings", "set", "Menu");
        main->addItems(items, "$_");
        main->push();
        drain();
    }
    // The collector is stopped and then emptied by hand, so closed windows are gone before the
    // idle window and the screen are.
    void TearDown() override
    {
        drain();
        KX::GarbageCollector::instance()->stop();
        while (KX::GarbageCollector::instance()->collectOne()) { }
        delete idle;
        ScreenTest::TearDown();
    }
    Recorder* child(const std::vector<const char*>& labels)
    {
        auto* c = new Recorder(main, labels);
        c->push();
        drain();
        return c;
    }
    // Hands the event straight to the window, then drains what the press queued. A press that
    // closes w may leave the pointer dangling, so callers do not use it afterwards.
    bool key(KX::Window* w, int button)
    {
        KX::KeyEvent event(0, button);
        const bool taken = w->handleEvent(&event);
        drain();
        return taken;
    }
    std::string text(KX::Window& w) { return row(w, 0) + "|" + row(w, 1) + "|" + row(w, 2); }
    struct Idle : KX::Window {
        explicit Idle(KX::Screen* s)
            : Window(s, 0, 0, 16, 3)
        {
        }
        // Does nothing, because TearDown deletes this window itself.
        void destroy() override { }
    };
    Idle* idle = nullptr;
    KX::MenuWindow* main = nullptr;
};

TEST_F(ChildMenuTest, MenuClosesChildAndOwnerEscOnlyTheChild)
{
    Recorder* c = child({"One", "Two"});
    // Going through Window* makes this a runtime cross-cast to the tag, as for code that knows
    // only the window.
    EXPECT_NE(nullptr, dynamic_cast<KX::MenuTag*>(static_cast<KX::Window*>(c)));
    EXPECT_TRUE(key(c, BN_ESC));
    EXPECT_EQ(main, screen->getActiveWindow());
    c = child({"One", "Two"});
    main->addRef();  // held while it is read: the collector frees a closed window that nothing holds
    EXPECT_TRUE(key(c, BN_MENU));
    EXPECT_EQ(idle, screen->getActiveWindow());
    EXPECT_TRUE(main->isClosed());
    main->release();
}

TEST_F(ChildMenuTest, HeaderTakesRowZeroAndScrollingReachesEveryEntry)
{
    Recorder* c = child({"One", "", "Two", "Three"});  // an empty label is never shown
    KX::SubMenu* list = c->currentSubMenu();
    // Four labels give three items, because the empty one is not counted.
    ASSERT_EQ(3, list->itemCount());
    // Of the three rows the header takes the first, which leaves two for One and Two; Three needs
    // scrolling.
    const std::string shown = text(*list);
    EXPECT_EQ("Head", shown.substr(0, 4));
    EXPECT_NE(std::string::npos, shown.find("One"));
    EXPECT_NE(std::string::npos, shown.find("Two"));
    EXPECT_EQ(std::string::npos, shown.find("Three"));
    // Two steps down from One select Three, which Enter then has to report.
    key(c, BN_DOWN);
    key(c, BN_DOWN);
    EXPECT_NE(std::string::npos, text(*list).find("Three"));
    key(c, BN_ENTER);
    ASSERT_EQ(1u, c->chosen.size());
    EXPECT_EQ("Three", c->chosen[0]);
}

using AddMenuItemSorted = Runtime_Test;  // the labels are strings of the support library

TEST_F(AddMenuItemSorted, AscendingByteOrderEqualLabelsKeepTheirOrder)
{
    KX::MenuItems items;
    // A list never moves its strings, so the pointers from c_str() stay good as more are added; a
    // growing vector could move short ones.
    std::list<std::string> keys;  // the entries keep the key pointers
    int n = 0;
    // The number after '#' is the order of arrival: alpha#2 has to stay ahead of alpha#4. Capitals
    // sort before small letters, and the empty label comes first.
    for (const char* k : {"b", "Zulu", "alpha", "Alpha", "alpha", "", "Beta"}) {
        keys.push_back(std::string(k) + "#" + std::to_string(n++));
        KX::addMenuItemSorted(items, "Menu", k, keys.back().c_str(), "");
    }
    std::vector<std::string> got;
    for (const auto& i : items)
        got.push_back(i.key);
    EXPECT_EQ((std::vector<std::string> {"#5", "Alpha#3", "Beta#6", "Zulu#1", "alpha#2", "alpha#4", "b#0"}), got);
}

}  // namespace
