// Redial button: the extension editor's matrix (login × field × key) and the protected menu.
#include "settings/redial_button.h"

#include <gtest/gtest.h>

#include "config/section_guards.h"
#include "settings/settings_test_support.h"
#include "ui/psetting_user_mode.h"

namespace {

class RedialButton : public SettingsTest {
protected:
    void TearDown() override
    {
        KX::PSettingUserMode::instance()->SetLoggedIn(false);
        SettingsTest::TearDown();
    }
    void store(bool normal, const char* ext)
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().redial_btn_normal = normal;
        KXConfigManager::instance()->sip_config().redial_special_ext = ext;
    }
    std::pair<bool, std::string> stored()
    {
        sip_config_RA guard;
        const sip_config& sip = KXConfigManager::instance()->sip_config();
        return {sip.redial_btn_normal, sip.redial_special_ext.c_str()};
    }
};

TEST_F(RedialButton, ExtensionEditorMatrix)
{
    struct Row {
        bool login;
        const char* field;
        int tkey;
        int button;
        bool normal;
        const char* ext;
    } cases[] = {
        {true, "", 13, BN_ENTER, true, ""},
        {true, "200", 13, BN_ENTER, false, "200"},
        {true, "", 27, BN_ESC, true, ""},
        {true, "200", 27, BN_ESC, true, "200"},
        {true, "200", 274, BN_MENU, true, "200"},
        {false, "", 13, BN_ENTER, true, ""},
        {false, "200", 13, BN_ENTER, true, "200"},
        {false, "200", 27, BN_ESC, true, "200"},
        {false, "200", 274, BN_MENU, true, "200"},
    };
    for (const Row& r : cases) {
        KX::PSettingUserMode::instance()->SetLoggedIn(r.login);
        store(true, r.field);
        auto* w = new KX::RedialExt(base);
        open(w);
        EXPECT_EQ(rows(*w),
            std::string("Redial button   |Dial extension: |\x8a") + r.field +
                std::string(15 - std::string(r.field).size(), ' '));
        key(r.tkey, r.button);
        EXPECT_EQ(screen->getActiveWindow(), base);
        EXPECT_EQ(stored(), std::make_pair(r.normal, std::string(r.ext)))
            << r.login << " '" << r.field << "' " << r.tkey;
    }
}

TEST_F(RedialButton, MenuIsProtectedAndNormalStores)
{
    store(false, "200");
    auto* menu = new KX::RedialSpecialFunc(base);
    open(menu);
    ASSERT_NE(menu->currentSubMenu(), nullptr);
    EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 1);
    key(259, BN_UP);
    key('*', BN_STAR);
    EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 1) << "no login: the highlight stays";
    key(27, BN_ESC);
    KX::PSettingUserMode::instance()->SetLoggedIn(true);
    menu = new KX::RedialSpecialFunc(base);
    open(menu);
    key(259, BN_UP);
    key(13, BN_ENTER);
    EXPECT_EQ(screen->getActiveWindow(), base);
    EXPECT_EQ(stored(), std::make_pair(true, std::string("200")));
}

}  // namespace
