// The pages' text fields against the setting rules: every input a page shows is bounded by the rule
// of the setting it edits, and a value at the rule's length is shown and saved unchanged.
#include "web/web_fields.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "config/setting_rules.h"
#include "web/page_data.h"
#include "web/web_session_test_env.h"

namespace {

class WebFields : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        resetPageMemories();
        config_ports::install(&app_);
        login();
    }
    void TearDown() override
    {
        resetPageMemories();
        config_ports::install(static_cast<ConfigAppPort*>(nullptr));
        WebSessionTest::TearDown();
    }
    WebFakeApp app_;
};

// The bound a field must have: its setting's rule, or its own length for a field of no setting.
unsigned ruleLength(const WebField& field)
{
    if (!field.section)
        return field.length;
    const setting_rule* rule = find_setting_rule(field.section, field.key);
    return rule ? rule->max_length : 0;
}

// Every text and password input of a page's HTML with its maxlength (-1 when it sets none).
std::map<std::string, int> inputsOf(const std::string& html)
{
    std::map<std::string, int> inputs;
    static const std::regex input("<input([^>]*)>", std::regex::icase);
    static const std::regex type("type=['\"](text|password)['\"]", std::regex::icase);
    static const std::regex name("name=['\"]([^'\"]+)['\"]");
    static const std::regex maxlength("maxlength=['\"]([0-9]+)['\"]");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), input); it != std::sregex_iterator(); ++it) {
        const std::string attributes = (*it)[1];
        std::smatch m;
        if (!std::regex_search(attributes, m, type) || !std::regex_search(attributes, m, name))
            continue;
        const std::string field = m[1];
        inputs[field] = std::regex_search(attributes, m, maxlength) ? std::stoi(m[1]) : -1;
    }
    return inputs;
}

TEST_F(WebFields, EveryPageBoundsEveryFieldByItsSettingsRule)
{
    size_t count = 0;
    const WebField* fields = webFields(&count);
    std::map<std::string, const WebField*> byName;
    for (size_t i = 0; i < count; ++i) {
        byName[fields[i].name] = &fields[i];
        // A field of a setting names a setting that has a rule.
        if (fields[i].section) {
            EXPECT_NE(find_setting_rule(fields[i].section, fields[i].key), nullptr) << fields[i].name;
        }
        EXPECT_EQ(webFieldLength(fields[i].name), ruleLength(fields[i])) << fields[i].name;
    }
    EXPECT_EQ(webFieldLength("no_such_field"), 0u);

    std::set<std::string> seen;
    const char* const pages[] = {"PSettings_Net", "PSettings_VLAN", "PSettings_SIP", "PSettings_Names",
        "PSettings_Audio", "USettings_General", "USettings_DateTime", "USettings_Audio", "USettings_Regional",
        "PhoneBook", "PhoneBook_Add", "PhoneBook_Edit", "PhoneBook_Edit1", "PhoneBook_Delete", "Maint_ChangePwd",
        "Maint_RestCfg", "Maint_BackCfg", "Maint_FWupd", "Info_Times", "Info_Comm", "Info_Manuf", "Info_Logs",
        "USettings_Restart", "USettings_FD", "main"};
    std::map<std::string, std::string> html;
    for (const char* p : pages)
        html[p] = page(p).out;
    html["/syslog"] = dispatch({}, kA, "/syslog", "GET", webUserMode()->sessionId().c_str()).out;
    webSetLoggedIn(false);
    html["Login"] = page("Login").out;
    for (const auto& [where, text] : html) {
        for (const auto& [field, max] : inputsOf(text)) {
            seen.insert(field);
            const auto it = byName.find(field);
            if (it == byName.end()) {
                ADD_FAILURE() << where << ": field " << field << " has no entry of its setting";
                continue;
            }
            EXPECT_EQ(max, int(ruleLength(*it->second))) << where << ": " << field;
        }
    }
    // The walk reached the pages of the fields the issue of each door is about.
    for (const char* field : {"stun_srv_ip", "sntp_server_addr", "redial_ext", "auth_password", "voice_mail", "name",
             "addr", "id0", "greeting_message", "sound_url", "password", "password1", "term_cmd"})
        EXPECT_TRUE(seen.count(field)) << field;
}

// The longest value each setting's rule takes passes the form's length check on every page that
// posts it; one character more is refused whole.
TEST_F(WebFields, TheFormTakesWhatTheRuleTakes)
{
    const struct {
        const char* form;
        const char* field;
        const char* section;
        const char* key;
        std::string longest;
    } rows[] = {
        {"PSettings_Net", "stun_srv_ip", "NET_CONFIG", "STUN_SERVER",
            std::string(63, 'a') + "." + std::string(61, 'b') + ".c_"},
        {"PSettings_Net", "sntp_server_addr", "NET_CONFIG", "SNTP_SERVER_ADDR",
            std::string(63, 'a') + "." + std::string(61, 'b') + ".c_"},
        {"PSettings_Names", "redial_ext", "SIP_CONFIG", "REDIAL_SPECIAL_EXT", std::string(64, '7')},
        {"PSettings_Names", "voice_mail", "ADDRESS_BOOK", "NUMBER00", std::string(256, '8')},
        {"PSettings_SIP", "auth_password", "SIP_CONFIG", "AUTH_PASSWORD", std::string(64, 'p')},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(r.longest.size(), find_setting_rule(r.section, r.key)->max_length) << r.key;
        ASSERT_STREQ(setting_refusal(r.section, r.key, r.longest.c_str()).c_str(), "") << r.key;
        WebAnswer a = post({{"form", r.form}, {r.field, r.longest}});
        EXPECT_EQ(a.out.find("400 Bad Request"), std::string::npos) << r.field;
        a = post({{"form", r.form}, {r.field, r.longest + "9"}});
        EXPECT_EQ(a.out.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << r.field;
    }
}

// A STUN server name of 64 characters (a restore or the keypad can store it) is shown on the Network
// page as it is, and the page saved unchanged keeps it.
TEST_F(WebFields, ALongStunServerIsShownAndSavedUnchanged)
{
    const std::string stun = std::string(31, 's') + "." + std::string(32, 't');
    {
        net_config_WA g;
        m_->net_config().stun_server = stun.c_str();
    }
    const std::string html = page("PSettings_Net").out;
    ASSERT_NE(html.find("value='" + stun + "'"), std::string::npos);
    // The browser posts every field as shown.
    std::map<std::string, std::string> posted = {{"form", "PSettings_Net"}, {"Save", "Update"}};
    static const std::regex value("<input[^>]*name='([^']+)'[^>]*value='([^']*)'");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), value); it != std::sregex_iterator(); ++it)
        posted[(*it)[1]] = (*it)[2];
    posted["use_dhcp"] = "0";
    ASSERT_EQ(posted["stun_srv_ip"], stun);
    const WebAnswer a = post(posted);
    EXPECT_EQ(a.out.find("400 Bad Request"), std::string::npos) << a.out.substr(0, 300);
    net_config_RA g;
    EXPECT_STREQ(m_->net_config().stun_server.c_str(), stun.c_str());
}

}  // namespace
