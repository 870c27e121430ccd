// Every keypad entry of a stored text against the value another door stored at the longest its
// setting's rule allows: shown and confirmed unchanged it stays byte for byte, and typing never makes
// it longer than the entry may.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/admin_menus.h"
#include "admin/audio_menu.h"
#include "admin/ip_menu.h"
#include "config/party_record.h"
#include "config/section_guards.h"
#include "config/setting_rules.h"
#include "screens/address_book_editor.h"
#include "screens/call_screens.h"
#include "screens/forward_window.h"
#include "settings/display_settings.h"
#include "settings/redial_button.h"
#include "settings/self_tests.h"
#include "settings/settings_test_support.h"
#include "settings/user_text_settings.h"
#include "ui/menu_window.h"
#include "ui/psetting_user_mode.h"

namespace {

KXConfigManager* config() { return KXConfigManager::instance(); }
std::string text(const KX::String& s) { return std::string(s.c_str(), s.length()); }

// A host name of 128 characters, every label at most 63.
const std::string kHost128 = std::string(63, 'a') + "." + std::string(62, 'b') + ".c";

struct Entry {
    const char* name;
    // The door: a restored backup's text of store 0 ("[SECTION]\nKEY=" then the value), or, for the
    // number lists' store, the setting written as the configuration code writes it.
    const char* section;
    const char* key;
    std::string value;
    const char* more;  // further lines of the backup the entry needs (a server fixed, DHCP off)
    std::function<void(KX::Window* opener)> open;
    std::function<std::string()> stored;
    // The keys that confirm the entry and leave it (Enter, and what follows an editor's Enter).
    std::vector<std::pair<int, int>> confirm;
    // The length a full entry keeps when one more character is typed at its end.
    size_t typed;
    int typedKey = '9';  // a character that leaves the value one its rule takes
    bool startsAtEnd = true;  // the cursor stands after the text when the entry opens
    bool shown = true;  // the entry shows the stored value (a password is never shown)
};

class KeypadEntries : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        KX::SetScreenSessionPort(&calls);
        KX::PSettingUserMode::instance()->SetLoggedIn(true);
    }
    void TearDown() override
    {
        KX::PSettingUserMode::instance()->SetLoggedIn(false);
        SettingsTest::TearDown();
        KX::SetScreenSessionPort(nullptr);
    }
    void store(const Entry& e)
    {
        if (std::string(e.section) == "MISC_CONFIG") {
            ASSERT_STREQ(setting_refusal(e.section, e.key, e.value.c_str()).c_str(), "");
            misc_config_WA guard;
            config()->misc_config().ping_address = e.value.c_str();
            return;
        }
        const std::string backup = std::string("[").append(e.section).append("]\n") + e.key + "=" + e.value + "\n" +
            e.more + "[KX7_CONFIG]\nSERIAL_NO=1\n";
        ASSERT_STREQ(config_text_problem(backup.data(), backup.size(), config_door::restore).c_str(), "");
        config()->ApplyMainStoreText(backup.data(), static_cast<int>(backup.size()));
    }
    void confirm(const Entry& e)
    {
        for (const auto& [code, button] : e.confirm)
            key(code, button);
    }
    // Closes what a row left open, down to the base window (a refused value leaves its editor and
    // the refusal).
    void back()
    {
        for (KX::Window* w = screen->getActiveWindow(); w != nullptr && w != base; w = screen->getActiveWindow()) {
            if (auto* menu = dynamic_cast<KX::MenuWindow*>(w); menu != nullptr && menu->openLevels() > 0) {
                while (menu->openLevels() > 0)
                    menu->closeSubMenu();
            } else {
                w->close();
            }
            run();
        }
    }
    // The book's editor on its only entry, at its name.
    void editEntry(KX::Window* opener)
    {
        open(new KX::EditAddressBook(opener, false, nullptr));
        key(13, BN_ENTER);  // the whole list
        key(13, BN_ENTER);  // its entry
    }
    KX::ScreenSessionPort calls;
};

TEST_F(KeypadEntries, AStoredValueAtItsLongestIsKeptAndTypingStaysWithinTheRule)
{
    const std::pair<int, int> enter {13, BN_ENTER};
    auto user = [this](auto make) { return [this, make](KX::Window* o) { open(make(o)); }; };
    auto sip = [](KX::String sip_config::*f) {
        return [f] {
            sip_config_RA g;
            return text(config()->sip_config().*f);
        };
    };
    auto net = [](KX::String net_config::*f) {
        return [f] {
            net_config_RA g;
            return text(config()->net_config().*f);
        };
    };
    auto book = [](int index, bool name) {
        return [index, name] {
            address_book_RA g;
            const PartyRecord& p = config()->address_book().entries[index];
            return text(name ? p.name_ : p.number());
        };
    };
    const std::string address = "192.168.100.200";  // as long as a dotted quad gets
    const Entry rows[] = {
        {"device ID", "SIP_CONFIG", "DEVICE_ID", std::string(64, 'd'), "",
            user([](KX::Window* o) { return new KX::DeviceNumber(o); }), sip(&sip_config::device_id), {enter}, 64},
        {"voice mail", "ADDRESS_BOOK", "NUMBER00", std::string(256, '8'), "",
            user([](KX::Window* o) { return new KX::VoiceMailNumber(o); }), book(0, false), {enter}, 256},
        {"domain", "NET_CONFIG", "DOMAIN", kHost128, "", user([](KX::Window* o) { return new KX::DomainName(o); }),
            net(&net_config::domain), {enter}, 128},
        {"outbound proxy", "SIP_CONFIG", "PROXY_ADDR", kHost128, "",
            user([](KX::Window* o) { return new SIP_Proxy(o); }), sip(&sip_config::proxy_addr), {enter}, 128, '9', false},
        {"backup proxy", "SIP_CONFIG", "BACKUP_PROXY_ADDR", kHost128, "",
            user([](KX::Window* o) { return new SIP_BackupProxy(o); }), sip(&sip_config::backup_proxy_addr), {enter},
            128, '9', false},
        {"registrar", "SIP_CONFIG", "REGISTRAR_ADDR", kHost128, "",
            user([](KX::Window* o) { return new SIP_Registrar(o); }), sip(&sip_config::registrar_addr), {enter}, 128,
            '9', false},
        {"proxy password", "SIP_CONFIG", "AUTH_PASSWORD", std::string(64, 'p'), "",
            user([](KX::Window* o) { return new SIP_ProxyPassword(o); }), sip(&sip_config::auth_password), {enter},
            64, '9', true, false},
        {"NTP server", "NET_CONFIG", "SNTP_SERVER_ADDR", kHost128, "",
            user([](KX::Window* o) { return new SNTPServer(o); }), net(&net_config::sntp_server_addr), {enter}, 128,
            '9', false},
        {"TFTP server", "NET_CONFIG", "TFTP_SERVER_ADDR", kHost128, "TFTP_ADDR_FIXED=Yes\n",
            user([](KX::Window* o) { return new TFTPServer(o); }), net(&net_config::tftp_server_addr), {enter}, 128,
            '9', false},
        {"STUN server", "NET_CONFIG", "STUN_SERVER", kHost128, "",
            user([](KX::Window* o) { return new StunAddress(o); }), net(&net_config::stun_server), {enter}, 128},
        {"syslog server", "NET_CONFIG", "SYSLOG_SRV_IP", address, "",
            user([](KX::Window* o) { return new SyslogAddress(o); }), net(&net_config::syslog_srv_ip), {enter}, 15},
        {"phone address", "NET_CONFIG", "IP_ADDR", address, "USE_DHCP=No\n",
            user([](KX::Window* o) { return new PhoneAddress(o); }), net(&net_config::ip_addr), {enter}, 15},
        {"subnet mask", "NET_CONFIG", "SUBNET_MASK", "255.255.255.252", "",
            user([](KX::Window* o) { return new SubnetMask(o); }), net(&net_config::subnet_mask), {enter}, 15, '4'},
        {"gateway", "NET_CONFIG", "DEFAULT_GATEWAY", address, "",
            user([](KX::Window* o) { return new DefaultGW(o); }), net(&net_config::default_gateway), {enter}, 15},
        {"primary DNS", "NET_CONFIG", "PRIMARY_DNS", address, "",
            user([](KX::Window* o) { return new PrimaryDNS(o); }), net(&net_config::primary_dns), {enter}, 15},
        {"secondary DNS", "NET_CONFIG", "SECONDARY_DNS", address, "",
            user([](KX::Window* o) { return new SecondaryDNS(o); }), net(&net_config::secondary_dns), {enter}, 15},
        {"redial extension", "SIP_CONFIG", "REDIAL_SPECIAL_EXT", std::string(64, '5'), "",
            user([](KX::Window* o) { return new KX::RedialExt(o); }), sip(&sip_config::redial_special_ext), {enter},
            64},
        {"sound URL", "AUDIO_INFO", "SOUND_URL", "http://" + std::string(121, 's'), "",
            user([](KX::Window* o) { return new SoundURL(o); }),
            [] {
                audio_info_RA g;
                return text(config()->audio_info().sound_url);
            },
            {enter}, 128, '9', false},
        {"ping address", "MISC_CONFIG", "PING_ADDRESS", kHost128, "",
            user([](KX::Window* o) { return new KX::GetAddress(o); }),
            [] {
                misc_config_RA g;
                return text(config()->misc_config().ping_address);
            },
            {enter}, 128},
        // The display shows 16 characters of the greeting: 16 are typed, a longer one is kept.
        {"greeting", "GENERAL_INFO", "GREETING_MESSAGE", "Welcome to KX7 desk!", "",
            user([](KX::Window* o) { return new KX::GreetingMsg(o); }),
            [] {
                general_info_RA g;
                return text(config()->general_info().greeting_message);
            },
            {enter}, 16},
        {"forward destination", "SIP_CONFIG", "FWD_ADDRESS", std::string(64, '3'), "FWD_CONDITION=1\n",
            [this](KX::Window* o) {
                auto* menu = new KX::ForwardWindow(o);
                open(menu);
                menu->currentSubMenu()->selectItem(1);
                key(13, BN_ENTER);
            },
            sip(&sip_config::fwd_address), {enter}, 64, '9', false},
        // An entry of the book through its editor: the name, the number, its own location, the
        // confirmation.
        {"book name", "ADDRESS_BOOK", "NAME07", std::string(128, 'n'), "NUMBER07=107\n",
            [this](KX::Window* o) { editEntry(o); }, book(7, true), {enter, enter, enter, enter}, 128},
        {"book number", "ADDRESS_BOOK", "NUMBER07", std::string(256, '7'), "NAME07=Carol\n",
            [this](KX::Window* o) {
                editEntry(o);
                key(13, BN_ENTER);  // the name as it is
            },
            book(7, false), {enter, enter, enter}, 256},
    };
    for (const Entry& e : rows) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(e.value.size(), setting_max_length(e.section, e.key));
        ASSERT_NO_FATAL_FAILURE(store(e));
        ASSERT_EQ(e.stored(), e.value);
        e.open(base);
        ASSERT_NE(screen->getActiveWindow(), base);
        confirm(e);
        EXPECT_EQ(screen->getActiveWindow(), base);
        EXPECT_EQ(e.stored(), e.value);
        back();
        // One character more at the end of a full entry (any character typed into an empty one).
        e.open(base);
        if (!e.startsAtEnd)
            key(258, BN_DOWN);
        for (size_t typed = 0; typed < (e.shown ? 1 : e.typed + 1); ++typed)
            key(e.typedKey, e.typedKey == '4' ? BN_FOUR : BN_NINE);
        confirm(e);
        EXPECT_EQ(screen->getActiveWindow(), base);
        EXPECT_EQ(e.stored().size(), e.typed);
        back();
    }
}

// Typing past the end of a full entry stops at its end, as the UI thread takes keys (translated by the
// entry): 260 digits typed into a new contact's number, which holds 256, store the first 256.
TEST_F(KeypadEntries, TypingPastAFullEntryStopsAtItsEnd)
{
    auto typed = [this](int tkey, int button) {
        ui->Post(new KX::KeyEvent(tkey, button), false);
        while (KXEvent* e = ui->GetEvent(0)) {
            ui->HandleEvent(e);
            e->release();
        }
    };
    std::string digits;
    for (int i = 0; i < 260; ++i)
        digits += static_cast<char>('0' + (i * 7) % 10);
    ASSERT_EQ(256u, setting_max_length("ADDRESS_BOOK", "NUMBER01"));
    open(new KX::EditAddressBook(base, true, nullptr));
    typed('2', BN_TWO);  // the name "2" (the fixture's translator has no letters)
    typed(13, BN_ENTER);
    for (char c : digits)
        typed(c, c == '0' ? BN_ZERO : BN_ONE + (c - '1'));
    typed(13, BN_ENTER);  // the number
    for (int i = 0; i < 4 && screen->getActiveWindow() != base; ++i)
        typed(13, BN_ENTER);  // the location offered, then the confirmation
    EXPECT_EQ(screen->getActiveWindow(), base);
    address_book_RA guard;
    std::string stored;
    for (const PartyRecord& p : config()->address_book().entries) {
        if (text(p.name_) == "2")
            stored = text(p.number());
    }
    EXPECT_EQ(stored, digits.substr(0, 256));
}

}  // namespace
