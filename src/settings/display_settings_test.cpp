// Display settings: the contrast bar, the levels the driver gets while adjusting and on leaving, and
// the greeting's length and stored text.
#include "settings/display_settings.h"

#include <gtest/gtest.h>

#include "config/section_guards.h"
#include "settings/settings_test_support.h"

namespace {

class DisplaySettings : public SettingsTest {
protected:
    void setContrast(int level)
    {
        hw_config_WA guard;
        KXConfigManager::instance()->hw_config().lcd_contrast = level;
    }
    int storedContrast()
    {
        hw_config_RA guard;
        return KXConfigManager::instance()->hw_config().lcd_contrast;
    }
};

TEST_F(DisplaySettings, ContrastBar)
{
    const int table[][2] = {{1, 1}, {5, 4}, {10, 8}, {11, 9}, {15, 12}, {19, 15}, {20, 16}};
    for (const auto& row : table)
        EXPECT_EQ(KX::contrastBarCells(row[0]), row[1]) << row[0];
}

TEST_F(DisplaySettings, ContrastStepsReachTheDriverEnterKeeps)
{
    setContrast(11);
    auto* w = new KX::LCD_Contrast(base);
    open(w);
    EXPECT_EQ(rows(*w), "Contrast        |11              |" + std::string(9, '\x8b') + std::string(7, ' '));
    for (int i = 0; i < 3; ++i)
        key(259, BN_UP);
    EXPECT_EQ(board.contrasts, (std::vector<int> {11, 12, 13}));
    key(13, BN_ENTER);
    EXPECT_EQ(storedContrast(), 14);
    EXPECT_EQ(board.contrasts.size(), 3u);
}

TEST_F(DisplaySettings, ContrastEscAndMenuPutTheStoredLevelBack)
{
    setContrast(11);
    auto* w = new KX::LCD_Contrast(base);
    open(w);
    key(258, BN_DOWN);
    key(27, BN_ESC);
    EXPECT_EQ(board.contrasts, (std::vector<int> {9, 10}));
    EXPECT_EQ(storedContrast(), 11);
    setContrast(25);
    board.contrasts.clear();
    w = new KX::LCD_Contrast(base);
    open(w);
    EXPECT_EQ(w->level(), 20) << "a stored 25 opens at 20";
    key(275, 0);
    EXPECT_EQ(w->level(), 20);
    key(274, BN_MENU);
    EXPECT_EQ(base->buttons, std::vector<int> {BN_MENU});
    EXPECT_EQ(board.contrasts, (std::vector<int> {19, 19}));
    EXPECT_EQ(storedContrast(), 25);
    setContrast(1);
    w = new KX::LCD_Contrast(base);
    open(w);
    key(276, 0);
    EXPECT_EQ(w->level(), 1) << "at least 1";
    key(13, BN_ENTER);
}

TEST_F(DisplaySettings, GreetingCutToSixteenAndStoredTrimmedOnEnter)
{
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().greeting_message = "Welcome to the office";
    }
    auto* w = new KX::GreetingMsg(base);
    open(w);
    EXPECT_EQ(row(*w, 1), "Greeting Message");
    EXPECT_EQ(row(*w, 2), "Welcome to the o");
    key(27, BN_ESC);
    {
        general_info_RA guard;
        EXPECT_EQ(
            std::string(KXConfigManager::instance()->general_info().greeting_message.c_str()), "Welcome to the office")
            << "Esc stores nothing";
    }
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().greeting_message = "  Hi  ";
    }
    w = new KX::GreetingMsg(base);
    open(w);
    key(13, BN_ENTER);
    general_info_RA guard;
    EXPECT_EQ(std::string(KXConfigManager::instance()->general_info().greeting_message.c_str()), "Hi");
}

}  // namespace

namespace {

class TimerSettings : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        KX::SetBeepPort([this](unsigned ms) { beeps.push_back(int(ms)); });
    }
    void TearDown() override
    {
        KX::SetBeepPort(nullptr);
        SettingsTest::TearDown();
    }
    std::vector<int> beeps;
};

TEST_F(TimerSettings, EventTimerAboveTheBoundIsCorrectedNotStored)
{
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().display_events = 12000;
    }
    auto* w = new KX::SettingsDisplayEvents(base);
    open(w);
    EXPECT_EQ(rows(*w),
        "Event Timer     |seconds (2..10) |\x8a"
        "12             ");
    key(13, BN_ENTER);
    EXPECT_EQ(beeps, std::vector<int> {90});
    EXPECT_EQ(screen->getActiveWindow(), w);
    EXPECT_EQ(row(*w, 2),
        "\x8a"
        "10             ");
    key(13, BN_ENTER);
    EXPECT_EQ(screen->getActiveWindow(), base);
    general_info_RA guard;
    EXPECT_EQ(KXConfigManager::instance()->general_info().display_events, 10000);
}

TEST_F(TimerSettings, DialTimeoutBelowTheBoundAndEsc)
{
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().digits_timeout = 0;
    }
    auto* w = new KX::SettingsDigitsTimeout(base);
    open(w);
    EXPECT_EQ(row(*w, 1), "seconds (1..30) ");
    key(0, BN_MENU);
    EXPECT_EQ(beeps, std::vector<int> {90}) << "Menu is checked too";
    EXPECT_EQ(row(*w, 2),
        "\x8a"
        "1              ");
    key(27, BN_ESC);
    EXPECT_EQ(screen->getActiveWindow(), base);
    general_info_RA guard;
    EXPECT_EQ(KXConfigManager::instance()->general_info().digits_timeout, 0) << "Esc stores nothing";
}

}  // namespace
