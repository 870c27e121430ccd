// Restart and factory-default confirmations (restart and reset counted on the application's fake)
// and the clear-settings menu.
#include "settings/confirm_windows.h"

#include <gtest/gtest.h>

#include "config/section_guards.h"
#include "settings/settings_test_support.h"

namespace {

class ConfirmWindows : public SettingsTest {
protected:
    // Opens the window, presses the buttons, and answers how many restarts and resets followed.
    std::pair<int, int> answer(bool factory, const std::vector<int>& buttons)
    {
        port.reboots = port.resets = 0;
        KX::Window* w = factory ? static_cast<KX::Window*>(new KX::FactoryDefaults(base))
                                : static_cast<KX::Window*>(new KX::RebootWindow(base));
        open(w);
        for (int b : buttons)
            key(0, b);
        EXPECT_EQ(screen->getActiveWindow(), base);
        return {port.reboots, port.resets};
    }
};

TEST_F(ConfirmWindows, RestartScreenStartsOnNo)
{
    auto* w = new KX::RebootWindow(base);
    open(w);
    EXPECT_EQ(rows(*w), "Restart required|Continue?       |\x8aNo      Yes    ");
    key(0, BN_UP);
    EXPECT_EQ(row(*w, 2), " No     \x8aYes    ");
    EXPECT_TRUE(key(0, BN_HOLD));
    EXPECT_TRUE(key('5', 0)) << "every event is the window's";
    key(0, BN_ESC);
}

TEST_F(ConfirmWindows, FactoryScreenStartsOnNo)
{
    auto* w = new KX::FactoryDefaults(base);
    open(w);
    EXPECT_EQ(rows(*w), "Restore factory |settings?       |\x8aNo     Yes     ");
    key(0, BN_DOWN2);
    EXPECT_EQ(row(*w, 2), " No    \x8aYes     ");
    key(0, BN_ESC);
}

TEST_F(ConfirmWindows, OnlyEnterOnYesRestarts)
{
    struct Row {
        std::vector<int> buttons;
        int restarts;
    } rows[] = {
        {{BN_ENTER}, 0},
        {{BN_UP, BN_ENTER}, 1},
        {{BN_UP, BN_UP, BN_ENTER}, 0},
        {{BN_DOWN, BN_ESC}, 0},
        {{BN_UP2, BN_MENU}, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(answer(false, r.buttons), std::make_pair(r.restarts, 0)) << r.buttons.size();
        EXPECT_EQ(answer(true, r.buttons), std::make_pair(r.restarts, r.restarts)) << r.buttons.size();
    }
    EXPECT_EQ(base->buttons, (std::vector<int> {BN_MENU, BN_MENU})) << "Menu goes on to the opener";
}

TEST_F(ConfirmWindows, RestartWithoutOwnerSwallowsMenu)
{
    auto* w = new KX::RebootWindow(base, nullptr);
    open(w);
    key(0, BN_MENU);
    EXPECT_EQ(screen->getActiveWindow(), w);
    EXPECT_TRUE(base->buttons.empty());
    key(0, BN_ESC);
}

TEST_F(ConfirmWindows, ClearSettingsOpensOnTheStoredValueAndStoresTheChoice)
{
    for (int stored : {2, 0, 7}) {
        {
            general_info_WA guard;
            KXConfigManager::instance()->general_info().clear_settings = stored;
        }
        auto* menu = new KX::ClearUserSettings(base);
        open(menu);
        ASSERT_NE(menu->currentSubMenu(), nullptr);
        EXPECT_EQ(menu->currentSubMenu()->currentIndex(), stored > 2 ? 2 : stored);
        key(0, BN_UP);
        key(13, BN_ENTER);
        EXPECT_EQ(screen->getActiveWindow(), base);
        general_info_RA guard;
        EXPECT_EQ(KXConfigManager::instance()->general_info().clear_settings,
            stored == 0 ? 2 : (stored > 2 ? 2 : stored) - 1);
    }
}

}  // namespace
