// The message box and the address-book delete confirmation: keys, covering, display time, the entry
// shown and emptied.
#include "screens/error_window.h"

#include <gtest/gtest.h>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "screens/delete_address_book.h"
#include "screens/screens_port_test_support.h"
#include "screens/screens_test_support.h"

namespace {

// The address-book search as the delete window sees it: a window whose choice the test sets.
struct SearchWindow : KX::UIWindow {
    explicit SearchWindow(KX::Screen* s)
        : KX::UIWindow(s, 0, 0, 16, 3)
    {
    }
    bool handleEvent(KXEvent*) override { return false; }
};

struct SearchPort : TestSystemPort {
    KX::Window* newAddressSearch(KX::Window* opener, const KX::String& title) override
    {
        titles.push_back(title.c_str());
        search = new SearchWindow(opener->getScreen());
        return search;
    }
    int searchChoice(KX::Window* w) override { return w == search ? choice : -1; }
    std::vector<std::string> titles;
    SearchWindow* search = nullptr;
    int choice = -1;
};

class BoxTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        KX::SetSystemScreensPort(&port);
        general_info_WA guard;
        KXConfigManager::instance()->general_info().display_events = 2000;
    }
    void TearDown() override
    {
        ScreensTest::TearDown();
        KX::SetSystemScreensPort(nullptr);
    }
    // A key through the UI manager (listeners first, then the active window); true when a window took it.
    bool send(int tkey, int button)
    {
        auto* k = new KX::KeyEvent(tkey, button);
        ui->NotifyListeners(k);
        const bool taken = screen->getActiveWindow()->handleEvent(k);
        k->release();
        run();
        return taken;
    }
    static void setEntry(int index, const char* name, const char* number)
    {
        address_book_WA guard;
        PartyRecord& r = KXConfigManager::instance()->address_book().entries[index];
        r.name_ = name;
        r.set_number(number);
    }
    static PartyRecord entry(int index)
    {
        address_book_RA guard;
        return KXConfigManager::instance()->address_book().entries[index];
    }
    // Opens the delete window and chooses the entry in its search.
    KX::DeleteAddressBook* chooseForDelete(int index)
    {
        auto* d = new KX::DeleteAddressBook(base);
        open(d);
        EXPECT_EQ(port.search, screen->getActiveWindow());
        port.choice = index;
        port.search->markHandled(true);
        port.search->close();
        run();
        EXPECT_EQ(d, screen->getActiveWindow());
        return d;
    }
    SearchPort port;
};

TEST_F(BoxTest, TextRowsAndDisplayTime)
{
    auto* box = new KX::ErrorWindow(base, "Incorrect\nIP address");
    open(box);
    EXPECT_EQ("Incorrect       |IP address      |                ", rows(*box));
    EXPECT_FALSE(elapse(1990, false));
    EXPECT_EQ(box, screen->getActiveWindow());
    EXPECT_TRUE(elapse(10));
    EXPECT_EQ(base, screen->getActiveWindow());
}

TEST_F(BoxTest, DigitClosesAndGoesOnMenuGoesToTheOpener)
{
    open(new KX::ErrorWindow(base, "x"));
    EXPECT_FALSE(send('5', BN_FIVE));  // not taken: the default handling still acts on it
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_TRUE(base->buttons.empty());

    auto* opener = new BaseWindow(screen);
    open(new KX::ErrorWindow(opener, "x"));
    EXPECT_TRUE(send(274, BN_MENU));
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_EQ(std::vector<int> {BN_MENU}, opener->buttons);
    EXPECT_TRUE(base->buttons.empty());
    opener->destroy();
}

TEST_F(BoxTest, KeyOrTimeoutWhileCoveredClosesOnReturn)
{
    for (bool byKey : {true, false}) {
        SCOPED_TRACE(byKey);
        auto* box = new KX::ErrorWindow(base, "x");
        open(box);
        auto* cover = new BaseWindow(screen);
        open(cover);
        if (byKey) {
            EXPECT_TRUE(send('1', BN_ONE));
            EXPECT_EQ(std::vector<int> {BN_ONE}, cover->buttons);
        } else {
            EXPECT_TRUE(elapse(2000));
        }
        EXPECT_TRUE(box->isHandled());
        EXPECT_EQ(cover, screen->getActiveWindow());
        cover->close();
        run();
        EXPECT_EQ(base, screen->getActiveWindow());
    }
}

TEST_F(BoxTest, DeleteShowsTheNameWithNoPreselected)
{
    setEntry(5, "Alexander Maximilian Wolfgang Schmidt", "2005");
    auto* d = chooseForDelete(5);
    EXPECT_EQ(std::vector<std::string> {"Delete"}, port.titles);
    EXPECT_EQ("Alexander       |Maximilian      |Delete? \x8ANo  Yes", rows(*d));
    EXPECT_TRUE(send(258, BN_DOWN));
    EXPECT_EQ("Delete?  No \x8AYes", row(*d, 2));
    EXPECT_TRUE(send(259, BN_UP));
    EXPECT_TRUE(send('7', BN_SEVEN));  // swallowed
    EXPECT_EQ(d, screen->getActiveWindow());
    EXPECT_TRUE(send(13, BN_ENTER));  // No: nothing deleted
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_STREQ("2005", entry(5).number().c_str());
}

TEST_F(BoxTest, DeleteEmptiesTheEntryUnlessItChanged)
{
    setEntry(7, "Jo", "2007");
    chooseForDelete(7);
    EXPECT_TRUE(send(259, BN_UP2));
    EXPECT_TRUE(send(13, BN_ENTER));
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_STREQ("", entry(7).name_.c_str());
    EXPECT_STREQ("", entry(7).number().c_str());
    EXPECT_STREQ("", entry(7).digits().c_str());

    setEntry(8, "Jo", "2008");
    chooseForDelete(8);
    setEntry(8, "Jonas", "2008");  // the web pages changed it meanwhile
    EXPECT_TRUE(send(258, BN_DOWN2));
    EXPECT_TRUE(send(13, BN_ENTER));
    EXPECT_STREQ("Jonas", entry(8).name_.c_str());
}

TEST_F(BoxTest, DeleteLeftByEscapeOrMenu)
{
    // Escape in the search closes the delete window too.
    open(new KX::DeleteAddressBook(base));
    port.search->setExitKey(BN_ESC);
    port.search->close();
    run();
    EXPECT_EQ(base, screen->getActiveWindow());

    // MENU in the confirmation: closed, and MENU queued ahead of what is waiting.
    setEntry(9, "Jo", "2009");
    chooseForDelete(9);
    KX::postEvent(new KX::KeyEvent('1', BN_ONE), false);
    KX::KeyEvent key(274, BN_MENU);
    EXPECT_TRUE(screen->getActiveWindow()->handleEvent(&key));
    KXEvent* first = ui->GetEvent(0);
    auto* menu = dynamic_cast<KX::KeyEvent*>(first);
    ASSERT_NE(nullptr, menu);
    EXPECT_EQ(BN_MENU, menu->getButton());
    EXPECT_EQ(274, menu->key());
    first->release();
    run();
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_STREQ("Jo", entry(9).name_.c_str());
}

}  // namespace
