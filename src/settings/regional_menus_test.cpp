// Regional menus: the date layouts' labels on a given day, the highlight of the stored layout (the
// first of two equal labels), the time format and order highlights and what Enter stores.
#include "settings/regional_menus.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/section_guards.h"
#include "net/time_service.h"
#include "settings/settings_test_support.h"

namespace {

class RegionalMenus : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    // The time service's clock at noon UTC of the day.
    void today(int year, int month, int day)
    {
        tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 12;
        timeval tv {timegm(&t), 0};
        KX::TimeService::instance()->SetTime(tv, KX::TIME_SOURCE_USER);
    }
    std::vector<std::string> labels(KX::MenuWindow* menu)
    {
        std::vector<std::string> out;
        for (int i = 0; i < menu->currentSubMenu()->itemCount(); ++i)
            out.push_back(menu->currentSubMenu()->label(i));
        return out;
    }
};

TEST_F(RegionalMenus, DateLayoutsOnTheFifthOfMarch)
{
    today(2026, 3, 5);
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().set_date_fmt("%d-%m-%Y");
    }
    auto* menu = new KX::DateFormatMenu(base);
    open(menu);
    EXPECT_EQ(labels(menu),
        (std::vector<std::string> {"03/5/2026", "03-5-2026", "05/03/2026", "05-03-2026", "2026/03/05", "2026-03-05"}));
    EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 3);
    EXPECT_EQ(std::string(menu->currentSubMenu()->title().c_str()), "Set | Date Frmt");
    key(258, BN_DOWN);
    key(13, BN_ENTER);
    EXPECT_EQ(screen->getActiveWindow(), base);
    general_info_RA guard;
    EXPECT_EQ(std::string(KXConfigManager::instance()->general_info().date_fmt().c_str()), "%Y/%m/%d");
}

TEST_F(RegionalMenus, EqualLabelsHighlightTheFirst)
{
    today(2026, 12, 12);
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().set_date_fmt("%d/%m/%Y");
    }
    auto* menu = new KX::DateFormatMenu(base);
    open(menu);
    EXPECT_EQ(labels(menu)[0], "12/12/2026");
    EXPECT_EQ(labels(menu)[2], "12/12/2026");
    EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 0);
    key(27, BN_ESC);
}

TEST_F(RegionalMenus, TimeFormatAndOrder)
{
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().set_time_fmt("%l:%M%f");
        KXConfigManager::instance()->general_info().set_date_time_order(0);
    }
    auto* time = new KX::TimeFormatMenu(base);
    open(time);
    EXPECT_EQ(time->currentSubMenu()->currentIndex(), 1);
    key(259, BN_UP);
    key(13, BN_ENTER);
    auto* order = new KX::DateTimeOrderMenu(base);
    open(order);
    EXPECT_EQ(order->currentSubMenu()->currentIndex(), 1) << "time first";
    key(259, BN_UP);
    key(13, BN_ENTER);
    general_info_RA guard;
    EXPECT_EQ(std::string(KXConfigManager::instance()->general_info().time_fmt().c_str()), "%H:%M");
    EXPECT_FALSE(KXConfigManager::instance()->general_info().isTimeFirst());
}

}  // namespace

namespace {

// The country and language menus over tables of the test's own: labels sorted byte-wise (upper case
// first, equal labels in insertion order), the current value highlighted (the last entry when unknown).
class CountryLanguageMenus : public RegionalMenus {
protected:
    void TearDown() override
    {
        {
            country_info_WA guard;
            KXConfigManager::instance()->country_info().build_country_table();
        }
        {
            language_info_WA guard;
            KXConfigManager::instance()->language_info().build_language_table();
        }
        RegionalMenus::TearDown();
    }
    void countries(std::initializer_list<std::pair<const char*, const char*>> rows, const char* current)
    {
        {
            country_info_WA guard;
            auto& table = KXConfigManager::instance()->country_info().countries;
            table.clear();
            int tone = 1;
            for (const auto& row : rows)
                table[row.first] = country_entry {tone++, row.second};
        }
        general_info_WA guard;
        KXConfigManager::instance()->general_info().set_country(current);
    }
    std::vector<std::string> keys(KX::MenuWindow* menu)
    {
        std::vector<std::string> out;
        for (int i = 0; i < menu->currentSubMenu()->itemCount(); ++i)
            out.push_back(menu->currentSubMenu()->key(i));
        return out;
    }
    std::string country()
    {
        general_info_RA guard;
        return KXConfigManager::instance()->general_info().country().c_str();
    }
};

TEST_F(CountryLanguageMenus, CountriesSortedByLabelCurrentHighlightedEnterStores)
{
    countries({{"k1", "beta"}, {"k2", "alpha"}, {"k3", "Alpha"}, {"k4", "beta"}, {"k5", "Zulu"}}, "k2");
    auto* menu = new KX::CountryMenu(base);
    open(menu);
    EXPECT_EQ(labels(menu), (std::vector<std::string> {"Alpha", "Zulu", "alpha", "beta", "beta"}));
    EXPECT_EQ(keys(menu), (std::vector<std::string> {"k3", "k5", "k2", "k1", "k4"}));
    EXPECT_EQ(std::string(menu->currentSubMenu()->title().c_str()), "Set | Country");
    EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 2);
    key(258, BN_DOWN);
    key(13, BN_ENTER);
    EXPECT_EQ(screen->getActiveWindow(), base);
    EXPECT_EQ(country(), "k1");
    EXPECT_TRUE(base->buttons.empty()) << "only the language closes the whole stack";
}

TEST_F(CountryLanguageMenus, UnknownCountryOpensOnTheLastEntryEscStoresNothing)
{
    countries({{"k1", "one"}, {"k2", "two"}, {"k3", "three"}}, "k1");
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().set_country("k2");
    }
    {
        country_info_WA guard;
        KXConfigManager::instance()->country_info().countries.erase("k2");
    }
    auto* menu = new KX::CountryMenu(base);
    open(menu);
    EXPECT_EQ(labels(menu), (std::vector<std::string> {"one", "three"}));
    EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 1);
    key(259, BN_UP);
    key(27, BN_ESC);
    EXPECT_EQ(screen->getActiveWindow(), base);
    EXPECT_EQ(country(), "k2");
}

TEST_F(CountryLanguageMenus, LanguageStoresTheLocaleAndLeavesEveryMenu)
{
    std::string before;
    {
        general_info_RA guard;
        before = KXConfigManager::instance()->general_info().language().c_str();
    }
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().set_language("fr_FR.iso88591");
    }
    while (KXEvent* e = ui->GetEvent(0))
        e->release();  // the change's announcement
    {
        language_info_WA guard;
        auto& table = KXConfigManager::instance()->language_info().languages;
        table.clear();
        table["English"] = language_entry {"en_US.iso88591", "English"};
        table["French"] = language_entry {"fr_FR.iso88591", "Francais"};
        table["German"] = language_entry {"de_DE.iso88591", "Deutsch"};
    }
    auto* menu = new KX::LanguageMenu(base);
    open(menu);
    EXPECT_EQ(labels(menu), (std::vector<std::string> {"Deutsch", "English", "Francais"}));
    EXPECT_EQ(keys(menu), (std::vector<std::string> {"de_DE.iso88591", "en_US.iso88591", "fr_FR.iso88591"}));
    EXPECT_EQ(std::string(menu->currentSubMenu()->title().c_str()), "Set | Language");
    EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 2);
    press(259, BN_UP);
    press(13, BN_ENTER);
    std::vector<int> menuKeys;
    while (KXEvent* e = ui->GetEvent(0)) {
        if (auto* own = dynamic_cast<KX::NonDispatchEvent*>(e))
            own->handle();
        if (auto* k = dynamic_cast<KX::KeyEvent*>(e))
            menuKeys.push_back(k->key() * 100 + k->getButton());
        e->release();
    }
    EXPECT_EQ(menuKeys, std::vector<int> {274 * 100 + BN_MENU}) << "one Menu key for the windows below";
    EXPECT_EQ(screen->getActiveWindow(), base);
    general_info_WA guard;
    EXPECT_EQ(std::string(KXConfigManager::instance()->general_info().language().c_str()), "en_US.iso88591");
    KXConfigManager::instance()->general_info().set_language(before.c_str());
}

}  // namespace
