// Location menu: byte order of the names, the default highlighted, Enter, Esc and Menu all choosing,
// and the stored choice or a single location applied without a key.
#include "settings/location_menu.h"

#include <gtest/gtest.h>

#include "config/section_guards.h"
#include "settings/settings_test_support.h"

namespace {

class LocationMenuTest : public SettingsTest {
protected:
    void TearDown() override
    {
        provision({}, "", "");
        SettingsTest::TearDown();
    }
    void provision(
        std::initializer_list<std::pair<const char*, const char*>> rows, const char* def, const char* selected)
    {
        {
            locations_WA guard;
            auto& section = KXConfigManager::instance()->locations();
            section.loc_list.clear();
            for (const auto& row : rows)
                section.add_location(row.first, row.second);
            section.default_location = def;
        }
        general_info_WA guard;
        KXConfigManager::instance()->general_info().sel_location = selected;
    }
    KX::LocationMenu* openMenu()
    {
        auto* menu = new KX::LocationMenu(base);
        open(menu);
        return menu;
    }
    std::vector<std::string> labels(KX::LocationMenu* menu)
    {
        std::vector<std::string> out;
        for (int i = 0; i < menu->currentSubMenu()->itemCount(); ++i)
            out.push_back(menu->currentSubMenu()->label(i));
        return out;
    }
};

TEST_F(LocationMenuTest, EnterEscAndMenuChooseTheHighlightedLocation)
{
    struct Case {
        int downs;
        int key;
        int button;
        const char* chosen;
    };
    const Case cases[] = {{0, 13, BN_ENTER, "Zurich"}, {0, 27, BN_ESC, "Zurich"}, {0, 274, BN_MENU, "Zurich"},
        {1, 27, BN_ESC, "amsterdam"}};
    for (const Case& c : cases) {
        provision({{"Zurich", "CET-1"}, {"amsterdam", "CET-1"}, {"Berlin", "CET-1"}}, "Zurich", "");
        port.locations.clear();
        port.statusUpdates = 0;
        KX::LocationMenu* menu = openMenu();
        ASSERT_EQ(screen->getActiveWindow(), menu);
        EXPECT_EQ(labels(menu), (std::vector<std::string> {"Berlin", "Zurich", "amsterdam"}));
        EXPECT_EQ(std::string(menu->currentSubMenu()->title().c_str()), "Select location");
        EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 1) << "the default location";
        EXPECT_TRUE(port.locations.empty());
        for (int i = 0; i < c.downs; ++i)
            key(258, BN_DOWN);
        EXPECT_TRUE(key(c.key, c.button));
        EXPECT_EQ(port.locations, std::vector<std::string> {c.chosen}) << c.key;
        EXPECT_EQ(port.statusUpdates, 1);
        EXPECT_EQ(screen->getActiveWindow(), base);
        EXPECT_TRUE(base->buttons.empty()) << "Menu is not handed on";
    }
}

TEST_F(LocationMenuTest, UnknownDefaultHighlightsTheFirst)
{
    provision({{"Oslo", "CET-1"}, {"Lima", "PET5"}}, "Nowhere", "");
    KX::LocationMenu* menu = openMenu();
    EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 0);
    key(13, BN_ENTER);
    EXPECT_EQ(port.locations, std::vector<std::string> {"Lima"});
}

TEST_F(LocationMenuTest, StoredChoiceOrSingleLocationAppliedWithoutAKey)
{
    provision({{"Oslo", "CET-1"}, {"Lima", "PET5"}}, "Oslo", "Atlantis");
    openMenu();
    EXPECT_EQ(port.locations, std::vector<std::string> {"Atlantis"}) << "applied even when no longer provisioned";
    EXPECT_EQ(port.statusUpdates, 1);
    EXPECT_EQ(screen->getActiveWindow(), base);

    port.locations.clear();
    provision({{"Lima", "PET5"}}, "", "");
    openMenu();
    EXPECT_EQ(port.locations, std::vector<std::string> {"Lima"});
    EXPECT_EQ(port.statusUpdates, 2);
    EXPECT_EQ(screen->getActiveWindow(), base);
}

}  // namespace
