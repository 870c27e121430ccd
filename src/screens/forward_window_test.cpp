// Tests of the call-forward menu and destination form: the stored mode preselected, off, a mode
// with a destination, an empty entry, escape, MENU and the memory keys.
#include "screens/forward_window.h"

#include <gtest/gtest.h>

#include <memory>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "screens/call_screens.h"
#include "screens/screens_test_support.h"
#include "ui/window_events.h"

namespace {

class ForwardTest : public ScreensTest, public KX::ScreenSessionPort {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        def = std::make_unique<KX::DefKeyTranslator>();
        ui->SetDefaultKeyTranslator(def.get());
        KX::SetScreenSessionPort(this);
        store(2, "4711");
    }
    void TearDown() override
    {
        ScreensTest::TearDown();  // the UI manager goes with the runtime
        def.reset();
        KX::SetScreenSessionPort(nullptr);
    }
    void postToCallControl(KXEvent* e) override
    {
        if (auto* b = dynamic_cast<ButtonEvent*>(e)) {
            pressed.push_back({b->GetButton(), b->GetState()});
            front_when_pressed = screen->getActiveWindow();
        }
        e->release();
    }
    static void store(int condition, const char* address)
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().fwd_condition = condition;
        KXConfigManager::instance()->sip_config().fwd_address = address;
    }
    static int condition()
    {
        sip_config_RA guard;
        return KXConfigManager::instance()->sip_config().fwd_condition;
    }
    static std::string address()
    {
        sip_config_RA guard;
        return KXConfigManager::instance()->sip_config().fwd_address.c_str();
    }
    KX::ForwardWindow* menu()
    {
        auto* f = new KX::ForwardWindow(base);
        open(f);
        return f;
    }
    // Chooses the item of the menu in front.
    void choose(KX::ForwardWindow* f, int index)
    {
        f->currentSubMenu()->selectItem(index);
        key(13, BN_ENTER);
    }
    ForwardForm* form() { return dynamic_cast<ForwardForm*>(screen->getActiveWindow()); }
    void typeDigits(const char* digits)
    {
        for (const char* d = digits; *d; ++d)
            key(*d, *d == '0' ? BN_ZERO : BN_ONE + (*d - '1'));
    }
    std::vector<std::pair<int, int>> pressed;
    KX::Window* front_when_pressed = nullptr;  // the window in front when call control was told
    std::unique_ptr<KX::DefKeyTranslator> def;
};

TEST_F(ForwardTest, OpensOnTheStoredMode)
{
    auto* f = menu();
    EXPECT_EQ(2, f->currentSubMenu()->currentIndex());
    EXPECT_EQ("Forward         ", row(*f->currentSubMenu(), 0));
    // The forward key again closes it without a change.
    EXPECT_TRUE(key(0, BN_FWD));
    run();
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_TRUE(pressed.empty());
}

// Call control is told while the menu is still in front: a call that comes once the idle screen is
// back finds the change in force.
TEST_F(ForwardTest, OffStoresZeroAndKeepsTheDestination)
{
    auto* m = menu();
    choose(m, 0);
    EXPECT_EQ(0, condition());
    EXPECT_EQ("4711", address());
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_EQ(pressed, (std::vector<std::pair<int, int>> {{BN_FWD, -1}}));
    EXPECT_EQ(m, front_when_pressed);
}

TEST_F(ForwardTest, WhenBusyWithANumber)
{
    store(0, "");
    choose(menu(), 3);
    ForwardForm* f = form();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(3, f->condition());
    EXPECT_EQ("Forward         |when busy       ", row(*f, 0) + "|" + row(*f, 1));
    typeDigits("2002");
    EXPECT_TRUE(key(13, BN_ENTER));
    EXPECT_EQ(3, condition());
    EXPECT_EQ("2002", address());
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_EQ(pressed, (std::vector<std::pair<int, int>> {{BN_FWD, -1}}));
    EXPECT_EQ(f, front_when_pressed);  // told before the form and the menu closed
}

TEST_F(ForwardTest, EmptyEnterStoresTheModeOnly)
{
    store(0, "");
    choose(menu(), 1);
    ForwardForm* f = form();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(key(13, BN_ENTER));
    EXPECT_EQ(1, condition());
    EXPECT_EQ(f, screen->getActiveWindow());
    EXPECT_TRUE(pressed.empty());
    key(27, BN_ESC);
    key(0, BN_FWD);
    run();
    EXPECT_EQ(base, screen->getActiveWindow());
}

TEST_F(ForwardTest, EscapeReturnsToTheMenuUnchanged)
{
    auto* m = menu();
    choose(m, 3);
    ASSERT_NE(form(), nullptr);
    typeDigits("99");
    EXPECT_TRUE(key(27, BN_ESC));
    EXPECT_EQ(m, screen->getActiveWindow());
    EXPECT_EQ(2, condition());
    EXPECT_EQ("4711", address());
    EXPECT_TRUE(pressed.empty());
    key(0, BN_FWD);
    run();
    EXPECT_EQ(base, screen->getActiveWindow());
}

TEST_F(ForwardTest, MemoryKeyFillsTheFieldWithoutDialling)
{
    {
        address_book_WA guard;
        timeval t {};
        KXConfigManager::instance()->address_book().set_entry(3, PartyRecord(&t, "5551234", 0, "Carol"));
    }
    choose(menu(), 1);
    ForwardForm* f = form();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(key(0, BN_M03));
    EXPECT_EQ("5551234", std::string(f->getFieldText(-1).c_str()));
    EXPECT_TRUE(key(13, BN_ENTER));
    EXPECT_EQ(1, condition());
    EXPECT_EQ("5551234", address());
}

TEST_F(ForwardTest, MenuKeyClosesFormAndMenu)
{
    choose(menu(), 2);
    ASSERT_NE(form(), nullptr);
    EXPECT_TRUE(key(274, BN_MENU));
    run();
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_EQ(2, condition());
    EXPECT_TRUE(pressed.empty());
}

// The field shows 15 columns and takes a destination of up to 64 characters.
TEST_F(ForwardTest, LongDestinationUpToSixtyFourCharacters)
{
    store(0, "");
    choose(menu(), 1);
    ASSERT_NE(form(), nullptr);
    const std::string twenty = "12345678901234567890";
    const std::string full = (twenty + twenty + twenty + twenty).substr(0, 64);
    typeDigits(full.c_str());
    EXPECT_EQ(full, std::string(form()->getFieldText(-1).c_str()));
    typeDigits("5");  // no room for a 65th character
    EXPECT_EQ(64u, std::string(form()->getFieldText(-1).c_str()).size());
    EXPECT_TRUE(key(13, BN_ENTER));
    EXPECT_EQ(64u, address().size());
    EXPECT_EQ(full.substr(0, 63), address().substr(0, 63));
}

TEST_F(ForwardTest, LocationFillsTheField)
{
    choose(menu(), 1);
    ForwardForm* f = form();
    ASSERT_NE(f, nullptr);
    timeval t {};
    KX::DialLocationEvent location(PartyRecord(&t, "sip:300@pbx", 0, "Desk"), BN_M01);
    EXPECT_TRUE(f->handleEvent(&location));
    EXPECT_EQ("sip:300@pbx", std::string(f->getFieldText(-1).c_str()));
    key(27, BN_ESC);
    key(0, BN_FWD);
    run();
}

}  // namespace
