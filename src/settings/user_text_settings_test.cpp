// Device ID, voice mail and domain editors: trimmed on Enter, unchanged on Esc and Menu, read-only
// without the login, the digits-only form of the voice mail number.
#include "settings/user_text_settings.h"

#include <gtest/gtest.h>

#include "config/party_record.h"
#include "config/section_guards.h"
#include "settings/settings_test_support.h"
#include "ui/psetting_user_mode.h"

namespace {

class UserTextSettings : public SettingsTest {
protected:
    void TearDown() override
    {
        KX::PSettingUserMode::instance()->SetLoggedIn(false);
        SettingsTest::TearDown();
    }
    std::string deviceId()
    {
        sip_config_RA guard;
        return KXConfigManager::instance()->sip_config().device_id.c_str();
    }
};

TEST_F(UserTextSettings, DeviceIdStoredTrimmedOnEnterOnly)
{
    KX::PSettingUserMode::instance()->SetLoggedIn(true);
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().device_id = "  alice  ";
    }
    auto* w = new KX::DeviceNumber(base);
    open(w);
    EXPECT_EQ(row(*w, 1), "Device ID       ");
    EXPECT_EQ(row(*w, 2), "\x8a  alice        ");
    key(27, BN_ESC);
    EXPECT_EQ(deviceId(), "  alice  ");
    open(new KX::DeviceNumber(base));
    key(274, BN_MENU);
    EXPECT_EQ(deviceId(), "  alice  ");
    EXPECT_EQ(base->buttons, std::vector<int> {BN_MENU});
    open(new KX::DeviceNumber(base));
    key(13, BN_ENTER);
    EXPECT_EQ(screen->getActiveWindow(), base);
    EXPECT_EQ(deviceId(), "alice");
}

TEST_F(UserTextSettings, ReadOnlyWithoutLoginTypingChangesNothing)
{
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().device_id = "bob";
    }
    auto* w = new KX::DeviceNumber(base);
    open(w);
    EXPECT_TRUE(w->isReadOnly());
    key('7', BN_SEVEN);
    key(13, BN_ENTER);
    EXPECT_EQ(deviceId(), "bob");
}

TEST_F(UserTextSettings, VoiceMailKeepsItsDigitsAndDomainIsStored)
{
    KX::PSettingUserMode::instance()->SetLoggedIn(true);
    {
        address_book_WA guard;
        KXConfigManager::instance()->address_book().entries[0].set_number(" 555-1234");
        net_config_WA net;
        KXConfigManager::instance()->net_config().domain = "example.org ";
    }
    open(new KX::VoiceMailNumber(base));
    key(13, BN_ENTER);
    open(new KX::DomainName(base));
    key(13, BN_ENTER);
    address_book_RA guard;
    const PartyRecord& entry = KXConfigManager::instance()->address_book().entries[0];
    EXPECT_EQ(std::string(entry.number().c_str()), "555-1234");
    EXPECT_EQ(std::string(entry.digits().c_str()), "5551234");
    net_config_RA net;
    EXPECT_EQ(std::string(KXConfigManager::instance()->net_config().domain.c_str()), "example.org");
}

}  // namespace
