// Tests of the parameter editors and the login: address test, range test, key filters, read-only rule,
// Menu through the stack, login, password change and the automatic logout.
#include "admin/parameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "admin/admin_menus.h"
#include "admin/editors.h"
#include "admin/ip_menu.h"
#include "admin/login.h"
#include "admin/admin_test_support.h"
#include "admin/vlan.h"
#include "config/setting_edge_cases.h"
#include "config/setting_rules.h"
#include "screens/error_window.h"

namespace {

TEST(IpParameter, AddressTable)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {{"192.168.1.10", true}, {"192.168.1", false}, {"0.0.0.0", false}, {"255.255.255.255", false},
        {"192.168.1.256", false}, {"10.0.0.300", false}, {"1.2.3.255", true}, {"", false}, {"-1.2.3.4", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, KX::IP_Parameter::IsValidAddress(c.text)) << c.text;
}

// The range stays beside the head while the row holds 16 columns, else it takes a row of its own.
TEST_F(AdminTest, RangeErrorRowsOfTheErrorBox)
{
    const struct {
        const char* head;
        const char* format;
        long minimum, maximum;
        const char* text;
    } cases[] = {
        {"Incorrect value\nshould be:", " %ld..%ld", 1, 6, "Incorrect value\nshould be: 1..6"},
        {"Incorrect value\nshould be:", " %ld..%ld", 0, 65535, "Incorrect value\nshould be:\n0..65535"},
        {"Incorrect value\nshould be:\n", "%ld..%ld", 96, 127, "Incorrect value\nshould be:\n96..127"},
        {"should be:", " %ld..%ld", 1, 99, "should be: 1..99"},  // 16 columns: the last that fits
        {"should be:", " %ld..%ld", 1, 999, "should be:\n1..999"},  // 17
        {"", "%ld..%ld", 0, 65535, "0..65535"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.text, KX::rangeError(c.head, c.format, c.minimum, c.maximum).c_str()) << c.text;
}

TEST_F(AdminTest, RangeCheckIsInclusiveAndEmptyCountsAsZero)
{
    auto* editor = new SIP_InvRetrans(main);
    open(editor);
    for (auto [text, valid] :
        std::vector<std::pair<const char*, bool>> {{"1", true}, {"6", true}, {"0", false}, {"7", false}, {"", false}}) {
        editor->setFieldText(text, -1);
        EXPECT_EQ(valid, editor->IsValid()) << text;
    }
}

// Which keys reach the field: per editor kind and login state.
TEST_F(AdminTest, KeyFilterPerEditorAndLogin)
{
    struct Case {
        bool logged_in;
        bool star_dot_refused;  // the DSCP editor refuses them, the address editors take them
        int key;
        bool changes;
    };
    const Case cases[] = {
        {false, false, '5', false},
        {true, false, '5', true},
        {true, false, '*', true},
        {true, false, '.', true},
        {true, true, '*', false},
        {true, true, '.', false},
        {true, false, 'a', false},
        {true, true, 260, true},
        {true, true, 258, true},
        {true, true, 263, true},
        {false, true, 263, false},
        {true, false, 261, false},
        {false, false, '.', false},
        {true, true, '7', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.logged_in << " " << c.star_dot_refused << " " << c.key);
        login(c.logged_in);
        KX::Window* editor =
            c.star_dot_refused ? static_cast<KX::Window*>(new KX::PhonePortDSCP(main)) : new SubnetMask(main);
        open(editor);
        auto* form = dynamic_cast<KX::FormWindow*>(editor);
        const KX::String before = form->getFieldText(-1);
        type(c.key);
        EXPECT_EQ(c.changes, !(form->getFieldText(-1) == before));
        type(27);
        EXPECT_EQ(main, active());
    }
}

// Backspace and Left delete the character before the cursor as Down does, in every numeric editor.
TEST_F(AdminTest, BackspaceAndLeftDeleteInNumbers)
{
    login(true);
    for (int key : {263, 260, 258}) {
        SCOPED_TRACE(key);
        {
            sip_config_WA guard;
            sip().proxy_port = 5070;
        }
        auto* editor = new SIP_proxy_Port(main);
        open(editor);
        type(key);
        type(key);
        typeText("8");
        EXPECT_EQ("508", std::string(editor->getFieldText(-1).c_str()));
        type(13);
        sip_config_RA guard;
        EXPECT_EQ(508, static_cast<long>(sip().proxy_port));
    }
}

TEST_F(AdminTest, ReadOnlyEditorShowsValueAndEnterStoresNothingNew)
{
    {
        net_config_WA guard;
        net().subnet_mask = "255.255.0.0";
    }
    net().clear_reboot();
    open(new SubnetMask(main));
    EXPECT_EQ(pad("PSettings | IP") + "|" + pad("Subnet mask") + "|" + pad(kArrow + "255.255.0.0"), shown());
    typeText("1");
    type(13);
    EXPECT_EQ(main, active());
    net_config_RA guard;
    EXPECT_STREQ("255.255.0.0", net().subnet_mask.c_str());
    EXPECT_FALSE(net().need_reboot());
}

// What is typed into an address editor is a dotted quad, also where the setting takes a host name
// as well (a STUN server): a wrong quad gets the editor's own message and is not stored.
TEST_F(AdminTest, AddressEditorRefusesWrongQuadsAndStoresGoodOrEmpty)
{
    login(true);
    struct Case {
        const char* text;
        bool stored;
    };
    const Case cases[] = {
        {"192.168.1.10", true}, {"192.168.1", false}, {"255.255.255.255", false}, {"0.0.0.0", false}, {"", true}};
    const struct {
        const char* name;
        std::function<KX::FormWindow*(KX::Window*)> make;
        KX::String net_config::*setting;
    } editors[] = {
        {"gateway", [](KX::Window* o) -> KX::FormWindow* { return new DefaultGW(o); }, &net_config::default_gateway},
        {"STUN server", [](KX::Window* o) -> KX::FormWindow* { return new StunAddress(o); }, &net_config::stun_server},
    };
    for (const auto& e : editors) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(e.name) + " " + c.text);
            {
                net_config_WA guard;
                net().*e.setting = "10.1.1.1";
            }
            KX::FormWindow* editor = e.make(main);
            open(editor);
            editor->setFieldText(c.text, -1);
            type(13);
            if (!c.stored) {
                ASSERT_NE(nullptr, dynamic_cast<KX::ErrorWindow*>(active()));
                EXPECT_EQ(pad("Incorrect") + "|" + pad("IP address") + "|" + pad(""), shown());
                type(27);  // the box goes; the editor is back with the text as typed
                ASSERT_EQ(editor, active());
                EXPECT_STREQ(c.text, editor->getFieldText(-1).c_str());
                type(27);
            }
            EXPECT_EQ(main, active());
            net_config_RA guard;
            EXPECT_STREQ(c.stored ? c.text : "10.1.1.1", (net().*e.setting).c_str());
        }
    }
}

TEST_F(AdminTest, MenuTwoMenusDeepClosesEverythingToTheMainMenu)
{
    login(true);
    auto* sipMenu = new KX::PSettingsSIPMenu(main);
    open(sipMenu);
    sipMenu->onCommand("backup_mnu");
    run();
    auto* backup = dynamic_cast<KX::MenuWindow*>(active());
    ASSERT_NE(nullptr, backup);
    backup->onCommand("sip_back_proxy_port");
    run();
    typeText("7");
    main->addRef();  // held while it is read: the collector frees a closed window that nothing holds
    type(274);
    EXPECT_EQ(base, active());  // the main menu got Menu too and closed
    EXPECT_TRUE(main->isClosed());
    main->release();
    sip_config_RA guard;
    EXPECT_EQ(5060, sip().backup_proxy_port);
}

// Each port editor takes what its setting's rule takes: 1 to 65535 (RTP's start port leaving room for
// its pairs and their encrypted ones below 65536); 0 and an empty field are refused with the range.
TEST_F(AdminTest, PortEditorsTakeWhatTheirRulesTake)
{
    login(true);
    struct Case {
        const char* text;
        long stored;  // -1: refused
    };
    const Case cases[] = {{"65535", 65535}, {"65536", -1}, {"", -1}, {"0", -1}, {"1", 1}, {"5070", 5070}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        {
            sip_config_WA guard;
            sip().proxy_port = 5070;
        }
        auto* editor = new SIP_proxy_Port(main);
        open(editor);
        editor->setFieldText(c.text, -1);
        type(13);
        if (c.stored < 0) {
            ASSERT_NE(nullptr, dynamic_cast<KX::ErrorWindow*>(active()));
            // The range goes to a row of its own rather than being broken inside a number.
            EXPECT_EQ(pad("Incorrect value") + "|" + pad("should be:") + "|" + pad("1..65535"), shown());
            type(27);
            type(27);
        }
        EXPECT_EQ(main, active());
        sip_config_RA guard;
        EXPECT_EQ(c.stored < 0 ? 5070 : c.stored, static_cast<long>(sip().proxy_port));
    }
    const Case rtp[] = {{"64528", 64528}, {"64529", -1}, {"0", -1}};
    for (const Case& c : rtp) {
        SCOPED_TRACE(c.text);
        auto* editor = new RTPStartPort(main);
        open(editor);
        editor->setFieldText(c.text, -1);
        type(13);
        if (c.stored < 0) {
            EXPECT_EQ(pad("Incorrect value") + "|" + pad("should be:") + "|" + pad("1..64528"), shown());
            type(27);
            type(27);
        }
        sip_config_RA guard;
        EXPECT_EQ(c.stored < 0 ? 64528 : c.stored, static_cast<long>(sip().rtp_start_port));
    }
}

// The keypad editors' door: every setting at the last value its rule takes and the first one it
// refuses; a refusal shows over the editor's opener.
TEST_F(AdminTest, EverySettingsEdgesThroughTheKeypadRule)
{
    login(true);
    for (const setting_edge& e : setting_edges()) {
        SCOPED_TRACE(std::string(e.section) + " " + e.key);
        KX::SettingRuleCheck check;
        check.setRule(e.section, e.key);
        EXPECT_TRUE(check.ruleAccepts(main, KX::String(e.last_valid.c_str())));
        EXPECT_EQ(main, active());
        EXPECT_FALSE(check.ruleAccepts(main, KX::String(e.first_invalid.c_str())));
        run();
        EXPECT_NE(nullptr, dynamic_cast<KX::ErrorWindow*>(active()));
        type(27);
        EXPECT_EQ(main, active());
    }
}

// The address editors ask their settings' rules on Enter: a mask that is not contiguous and a host
// name with an empty label are refused with the rule, the stored value kept.
TEST_F(AdminTest, AddressEditorsAskTheirRules)
{
    login(true);
    {
        net_config_WA n;
        net().subnet_mask = "255.255.255.0";
        sip_config_WA s;
        sip().proxy_addr = "pbx.example.com";
    }
    auto* mask = new SubnetMask(main);
    open(mask);
    mask->setFieldText("255.0.255.0", -1);
    type(13);
    ASSERT_NE(nullptr, dynamic_cast<KX::ErrorWindow*>(active()));
    type(27);
    type(27);
    {
        net_config_RA n;
        EXPECT_STREQ(net().subnet_mask.c_str(), "255.255.255.0");
    }
    auto* proxy = new SIP_Proxy(main);
    open(proxy);
    proxy->setFieldText("a..b", -1);
    type(13);
    ASSERT_NE(nullptr, dynamic_cast<KX::ErrorWindow*>(active()));
    type(27);
    type(27);
    {
        sip_config_RA s;
        EXPECT_STREQ(sip().proxy_addr.c_str(), "pbx.example.com");
    }
    // What the rules take is stored: an SRV-style name.
    proxy = new SIP_Proxy(main);
    open(proxy);
    proxy->setFieldText("_sip._udp.example.com", -1);
    type(13);
    EXPECT_EQ(main, active());
    sip_config_RA s;
    EXPECT_STREQ(sip().proxy_addr.c_str(), "_sip._udp.example.com");
}

class LoginTest : public AdminTest {
protected:
    void SetUp() override
    {
        AdminTest::SetUp();
        general_info_WA guard;
        KXConfigManager::instance()->general_info().password = "4711";
    }
    KX::PSettingsPassword* openLogin(bool change = false)
    {
        auto* form = new KX::PSettingsPassword(main, change);
        open(form);
        return form;
    }
};

TEST_F(LoginTest, RightPasswordShowsLogOutAndChange)
{
    openLogin();
    EXPECT_EQ(pad("PSettings | Pswd") + "|" + pad(kArrow + "Enter password") + "|" + pad(""), shown());
    typeText("47");
    EXPECT_EQ(pad("**"), shown().substr(34));
    typeText("11");
    EXPECT_EQ(pad("****"), shown().substr(34));
    EXPECT_EQ(std::string::npos, shown().find("4711"));
    type(13);
    EXPECT_TRUE(KX::PSettingUserMode::instance()->IsLoggedIn());
    auto* menu = dynamic_cast<PasswordMenu*>(active());
    ASSERT_NE(nullptr, menu);
    EXPECT_EQ(pad("PSettings | Pswd"), shown().substr(0, 16));
    EXPECT_STREQ("Log out", menu->currentSubMenu()->label(0));
    EXPECT_STREQ("Change", menu->currentSubMenu()->label(1));
    EXPECT_EQ(std::string::npos, output().find("4711"));
    type(27);
    EXPECT_EQ(main, active());
    // Logged in, "Password" leads straight to the menu; "Log out" returns to the main menu.
    openLogin();
    menu = dynamic_cast<PasswordMenu*>(active());
    ASSERT_NE(nullptr, menu);
    menu->onCommand("logout");
    run();
    EXPECT_FALSE(KX::PSettingUserMode::instance()->IsLoggedIn());
    KX::Window* now = active();
    EXPECT_EQ(main, now) << typeid(*now).name();
}

TEST_F(LoginTest, WrongPasswordEmptiesTheFieldAndThreeCharactersDoNothing)
{
    login(true);
    auto* form = openLogin();
    ASSERT_NE(nullptr, dynamic_cast<PasswordMenu*>(active()));  // already logged in
    type(27);
    login(false);
    form = openLogin();
    typeText("471");
    type(13);
    EXPECT_EQ(form, active());
    EXPECT_STREQ("471", form->getFieldText(-1).c_str());
    typeText("2");
    type(13);
    EXPECT_EQ(form, active());
    EXPECT_FALSE(KX::PSettingUserMode::instance()->IsLoggedIn());
    EXPECT_STREQ("", form->getFieldText(-1).c_str());
    EXPECT_EQ(pad(""), shown().substr(34));
    typeText("47111");  // a longer text is wrong too
    type(13);
    EXPECT_FALSE(KX::PSettingUserMode::instance()->IsLoggedIn());
    KX::Window* now = active();
    EXPECT_EQ(form, now) << typeid(*now).name();
    type(274);
    EXPECT_EQ(base, active());
}

TEST_F(LoginTest, ChangeAsksTwiceAndAMismatchStartsAgain)
{
    login(true);
    auto* form = openLogin(true);
    EXPECT_EQ(pad(kArrow + "New password"), shown().substr(17, 16));
    typeText("1234");
    type(13);
    EXPECT_EQ(pad(kArrow + "Repeat"), shown().substr(17, 16));
    typeText("1235");
    type(13);
    EXPECT_EQ(form, active());
    EXPECT_EQ(pad(kArrow + "New password"), shown().substr(17, 16));
    typeText("1234");
    type(13);
    typeText("1234");
    type(13);
    EXPECT_EQ(main, active());
    EXPECT_TRUE(KX::PSettingUserMode::instance()->IsLoggedIn());
    {
        general_info_RA guard;
        EXPECT_STREQ("1234", KXConfigManager::instance()->general_info().password.c_str());
    }
    login(false);
    openLogin();
    typeText("4711");
    type(13);
    EXPECT_FALSE(KX::PSettingUserMode::instance()->IsLoggedIn());
}

// The administrator password's rule (4 to 32 digits) at the keypad: a password of any length it takes,
// stored as the web's Change Password stores it, is typed whole (the field scrolls, a star for each
// digit in view) and logs in; the same with one digit wrong or missing does not.
TEST_F(LoginTest, EveryPasswordTheRuleTakesLogsIn)
{
    const struct {
        size_t length;
        size_t stars;  // in view once all are typed: the cursor after the last digit, at the 15th column at most
    } rows[] = {{4, 4}, {14, 14}, {15, 14}, {16, 14}, {20, 14}, {31, 14}, {32, 15}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        std::string p;
        for (size_t i = 0; i < r.length; ++i)
            p += static_cast<char>('0' + (i * 3 + 1) % 10);
        ASSERT_STREQ("", setting_refusal("GENERAL_INFO", "PASSWORD", p.c_str(), p.size()).c_str());
        {
            general_info_WA guard;
            KXConfigManager::instance()->general_info().password = p.c_str();
        }
        login(false);
        auto* form = openLogin();
        std::string wrong = p;
        wrong.back() = wrong.back() == '9' ? '0' : '9';
        typeText(wrong);
        type(13);
        EXPECT_FALSE(KX::PSettingUserMode::instance()->IsLoggedIn());
        if (r.length > 4) {
            typeText(p.substr(0, r.length - 1));
            type(13);
            EXPECT_FALSE(KX::PSettingUserMode::instance()->IsLoggedIn());
        }
        EXPECT_EQ(form, active());
        typeText(p);
        EXPECT_EQ(pad(std::string(r.stars, '*')), shown().substr(34));
        type(13);
        EXPECT_TRUE(KX::PSettingUserMode::instance()->IsLoggedIn());
        EXPECT_NE(nullptr, dynamic_cast<PasswordMenu*>(active()));
        type(27);
        EXPECT_EQ(main, active());
        EXPECT_EQ(std::string::npos, output().find(p));
    }
    // One digit more is what the rule refuses at every door that takes a password.
    const std::string longer(33, '7');
    EXPECT_STRNE("", setting_refusal("GENERAL_INFO", "PASSWORD", longer.c_str(), longer.size()).c_str());
}

// A new password follows the same rule: 32 digits are taken whole and a 33rd finds no room; what the
// rule refuses is said and nothing is stored.
TEST_F(LoginTest, ChangeTakesWhatTheRuleTakesAndSaysWhatItRefuses)
{
    login(true);
    std::string p;
    for (int i = 0; i < 32; ++i)
        p += static_cast<char>('0' + (i * 7 + 3) % 10);
    auto* form = openLogin(true);
    beeps.clear();
    typeText(p + "5");
    EXPECT_EQ(std::vector<unsigned> {90}, beeps);
    type(13);
    EXPECT_TRUE(form->repeatStage());
    typeText(p);
    type(13);
    EXPECT_EQ(main, active());
    {
        general_info_RA guard;
        EXPECT_EQ(p, std::string(KXConfigManager::instance()->general_info().password.c_str()));
    }
    login(false);
    openLogin();
    typeText(p);
    type(13);
    EXPECT_TRUE(KX::PSettingUserMode::instance()->IsLoggedIn());
    type(27);
    EXPECT_EQ(main, active());

    for (const char* refused : {"12*4", "1234#"}) {
        SCOPED_TRACE(refused);
        form = openLogin(true);
        typeText(refused);
        type(13);
        run();
        ASSERT_NE(nullptr, dynamic_cast<KX::ErrorWindow*>(active()));
        EXPECT_NE(std::string::npos, shown().find("PASSWORD")) << shown();
        // The rule's own words, from row 0 on.
        std::string words = shown();
        words.erase(std::remove(words.begin(), words.end(), '|'), words.end());
        EXPECT_EQ("PASSWORD must consist of digits only", words.substr(0, words.find_last_not_of(' ') + 1));
        type(27);
        EXPECT_EQ(form, active());
        EXPECT_FALSE(form->repeatStage());
        type(27);
        EXPECT_EQ(main, active());
        general_info_RA guard;
        EXPECT_EQ(p, std::string(KXConfigManager::instance()->general_info().password.c_str()));
    }
}

TEST_F(LoginTest, AutomaticLogoutMakesAnOpenEditorReadOnly)
{
    login(true);
    KX::PSettingUserMode::instance()->StartLogoutTimer();
    auto* editor = new SubnetMask(main);
    open(editor);
    EXPECT_FALSE(editor->isReadOnly());
    elapse(599990, false);  // the service fires what is due within less than 10 ms
    EXPECT_TRUE(KX::PSettingUserMode::instance()->IsLoggedIn());
    elapse(10, false);
    // The logout runs on a timer worker: wait for it (bounded).
    for (int i = 0; i < 5000 && KX::PSettingUserMode::instance()->IsLoggedIn(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(KX::PSettingUserMode::instance()->IsLoggedIn());
    EXPECT_TRUE(editor->isReadOnly());
}

TEST(SecretsEqual, WholeStringsOnly)
{
    EXPECT_TRUE(KX::secretsEqual("4711", "4711"));
    EXPECT_FALSE(KX::secretsEqual("4711", "47110"));
    EXPECT_FALSE(KX::secretsEqual("47110", "4711"));
    EXPECT_FALSE(KX::secretsEqual("4711", "4712"));
    EXPECT_FALSE(KX::secretsEqual("", "4711"));
    EXPECT_TRUE(KX::secretsEqual("", ""));
}

}  // namespace
