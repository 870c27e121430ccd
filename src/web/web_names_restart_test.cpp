// Names-and-numbers page and form, restart-pending matrix, restart and factory-defaults confirmations.
#include "web/web_names_restart.h"

#include <gtest/gtest.h>

#include "web/page_data.h"
#include "web/web_session_test_env.h"

namespace {

class SettingsPages : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        config_ports::install(&app_);
        resetPageMemories();
        login();
        output();
    }
    void TearDown() override
    {
        config_ports::install(static_cast<ConfigAppPort*>(nullptr));
        resetPageMemories();
        WebSessionTest::TearDown();
    }
    void setRedial(bool normal, const char* ext)
    {
        sip_config_WA g;
        m_->sip_config().redial_btn_normal = normal;
        m_->sip_config().redial_special_ext = ext;
    }
    WebFakeApp app_;
};

TEST_F(SettingsPages, NamesPageShowsTheStoredValues)
{
    {
        sip_config_WA s;
        net_config_WA n;
        address_book_WA b;
        m_->sip_config().device_id = "desk<1>";
        m_->net_config().domain = "example.org";
        m_->address_book().entries[0].set_number("*87");
    }
    setRedial(true, "600");
    m_->CheckReboot();
    WebAnswer a = page("PSettings_Names");
    EXPECT_TRUE(
        has(a, "<input type='text' name='device_id' id='device_id' value='desk&lt;1&gt;' maxlength='64' size='32'>"))
        << a.out;
    EXPECT_TRUE(has(a, "<input type='text' name='domain' id='domain' value='example.org' maxlength='128' size='32'>"));
    EXPECT_TRUE(has(a, "<input type='text' name='voice_mail' id='voice_mail' value='*87' maxlength='256' size='32'>"));
    EXPECT_TRUE(has(a,
        "<select size='1' name='normal_mode' id='normal_mode' onChange='redial_mode_changed();'>\r\n"
        "<option value='0' SELECTED>Normal mode</option>\r\n"
        "<option value='1'>Dial extension</option>\r\n</select>"));
    EXPECT_TRUE(has(a,
        "<input type='text' name='redial_ext' id='redial_ext' disabled value='600' maxlength='64' "
        "size='32'>"));
    EXPECT_TRUE(has(a, "<input type='submit' id='Save' name='Save' value='Update'>"));
    EXPECT_EQ(pageMemories().pSettings, 4);

    setRedial(false, "");
    m_->CheckReboot();
    a = page("PSettings_Names");
    EXPECT_TRUE(has(a, "<option value='0'>Normal mode</option>\r\n<option value='1' SELECTED>Dial extension"));
    EXPECT_TRUE(has(a, "<input type='text' name='redial_ext' id='redial_ext' maxlength='64' size='32'>"));
    NNTemplateData data;
    EXPECT_STREQ(data.getVar("voicemail").c_str(), "?voicemail");
}

TEST_F(SettingsPages, NamesFormStoresEveryField)
{
    const struct {
        const char* normal;  // null: the field is absent
        const char* ext;
        bool storedNormal;
        const char* storedExt;
    } rows[] = {
        {"0", "600", true, "600"},
        {"1", "601", false, "601"},
        {nullptr, "602", false, "602"},
        {"00", "", false, ""},
        {"0", nullptr, true, ""},
    };
    for (const auto& row : rows) {
        std::map<std::string, std::string> vars = {{"form", "PSettings_Names"}, {"Save", "Update"}, {"device_id", ""},
            {"domain", "d.example"}, {"voice_mail", "sip:99@vm"}};
        if (row.normal)
            vars["normal_mode"] = row.normal;
        if (row.ext)
            vars["redial_ext"] = row.ext;
        setRedial(!row.storedNormal, "old");
        EXPECT_TRUE(goesTo(post(vars), "PSettings_Names"));
        sip_config_RA s;
        EXPECT_EQ(m_->sip_config().redial_btn_normal, row.storedNormal) << (row.normal ? row.normal : "absent");
        EXPECT_STREQ(m_->sip_config().redial_special_ext.c_str(), row.storedExt);
        EXPECT_STREQ(m_->sip_config().device_id.c_str(), "");
        EXPECT_STREQ(m_->net_config().domain.c_str(), "d.example");
        EXPECT_STREQ(m_->address_book().entries[0].number().c_str(), "sip:99@vm");
        EXPECT_STREQ(m_->address_book().entries[0].digits().c_str(), "99");
        EXPECT_STREQ(m_->address_book().entries[0].name_.c_str(), "Voice mail");
    }
    // Without Save=Update nothing is stored.
    post({{"form", "PSettings_Names"}, {"Save", "update"}, {"domain", "other"}});
    net_config_RA n;
    EXPECT_STREQ(m_->net_config().domain.c_str(), "d.example");
}

TEST_F(SettingsPages, OnlyDeviceIdAndDomainAskForARestart)
{
    const struct {
        const char* field;
        bool restart;
    } rows[] = {
        {"device_id", true},
        {"domain", true},
        {"voice_mail", false},
        {"normal_mode", false},
        {"redial_ext", false},
    };
    for (const auto& row : rows) {
        webUserMode()->rebootPending_ = false;
        std::map<std::string, std::string> vars;
        {
            sip_config_RA s;
            vars = {{"form", "PSettings_Names"}, {"Save", "Update"}, {"nextAction", "main"},
                {"device_id", m_->sip_config().device_id.c_str()}, {"domain", m_->net_config().domain.c_str()},
                {"voice_mail", m_->address_book().entries[0].number().c_str()},
                {"normal_mode", m_->sip_config().redial_btn_normal ? "0" : "1"},
                {"redial_ext", m_->sip_config().redial_special_ext.c_str()}};
        }
        vars[row.field] =
            row.field == std::string("normal_mode") ? (vars[row.field] == "0" ? "1" : "0") : vars[row.field] + "x";
        EXPECT_TRUE(goesTo(post(vars), "main"));
        const std::string menu = page("main").out;
        EXPECT_EQ(menu.find("action=Reboot") != std::string::npos, row.restart) << row.field;
        EXPECT_EQ(webUserMode()->rebootPending_, row.restart) << row.field;
    }
}

TEST_F(SettingsPages, RestartAndFactoryDefaultsNeedExactlyYes)
{
    const struct {
        const char* form;
        const char* reboot;  // null: absent
        const char* next;
        const char* goes;
        bool reset;
    } rows[] = {
        {"USettings_Restart", "Yes", "main", "Reboot", false},
        {"USettings_Restart", "yes", "main", "main", false},
        {"USettings_Restart", nullptr, "", "USettings_Restart", false},
        {"USettings_FD", "Yes", "", "Reboot", true},
        {"USettings_FD", "No", "", "USettings_FD", false},
        {"USettings_FD", "YES", "main", "main", false},
    };
    for (const auto& row : rows) {
        app_.calls.clear();
        std::map<std::string, std::string> vars = {{"form", row.form}};
        if (row.reboot)
            vars["reboot"] = row.reboot;
        if (*row.next)
            vars["nextAction"] = row.next;
        EXPECT_TRUE(goesTo(post(vars), row.goes)) << row.form << " " << (row.reboot ? row.reboot : "-");
        // The form itself never restarts: the browser asks for the restart page.
        EXPECT_EQ(app_.calls, row.reset ? std::vector<std::string> {"reset"} : std::vector<std::string> {}) << row.form;
    }
    // The restart itself: a GET with the cookie alone gets the confirmation page and restarts nothing.
    app_.calls.clear();
    EXPECT_TRUE(has(page("Reboot"), "id=\"USettings_Restart\""));
    EXPECT_TRUE(has(asAdmin({{"action", "Reboot"}, {"closing", "yes"}}), "id=\"USettings_Restart\""));
    EXPECT_TRUE(has(asAdmin({{"action", "Reboot"}, {"token", "00"}}, "POST"), "id=\"USettings_Restart\""));
    EXPECT_TRUE(app_.calls.empty());
    // The page a confirmed form sends the browser to restarts; only as the very next request.
    post({{"form", "USettings_Restart"}, {"reboot", "Yes"}});
    page("main");
    page("Reboot");
    EXPECT_TRUE(app_.calls.empty());
    post({{"form", "USettings_Restart"}, {"reboot", "Yes"}});
    page("Reboot");
    EXPECT_EQ(app_.calls, std::vector<std::string> {"reboot"});
    // A POST with the session's token restarts.
    app_.calls.clear();
    post({{"action", "Reboot"}});
    EXPECT_EQ(app_.calls, std::vector<std::string> {"reboot"});
}

TEST_F(SettingsPages, RestartPagesShowTheFrameAndSetTheMemory)
{
    WebAnswer a = page("USettings_Restart");
    EXPECT_TRUE(has(a, "name=\"reboot\"") && has(a, "value=\"Yes\"")) << a.out;
    EXPECT_TRUE(has(a, "<h3>Restart phone</h3>"));
    EXPECT_EQ(pageMemories().userSettings, 4);
    a = page("USettings_FD");
    EXPECT_TRUE(has(a, "value=\"USettings_FD\""));
    EXPECT_EQ(pageMemories().userSettings, 5);
    RestartPhoneData r;
    FactoryDefaultsTemplateData f;
    EXPECT_STREQ(r.getVar("Update").c_str(), "?Update");
    EXPECT_STREQ(f.getVar("x").c_str(), "?x");
    EXPECT_STREQ(f.getVar("actLogout").c_str(), "Logout");
}

}  // namespace
