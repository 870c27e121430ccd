// SIP settings page and form: every field at its edges, the password placeholder, the restart matrix.
#include "web/web_sip_page.h"

#include <gtest/gtest.h>

#include "web/page_data.h"
#include "web/web_session_test_env.h"

namespace {

class SipPage : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        config_ports::install(&app_);
        login();
        output();
    }
    void TearDown() override
    {
        config_ports::install(static_cast<ConfigAppPort*>(nullptr));
        WebSessionTest::TearDown();
    }
    // A complete submission of the page as the browser sends it, the stored values unchanged.
    std::map<std::string, std::string> unchanged()
    {
        sip_config_RA g;
        const sip_config& s = m_->sip_config();
        auto yn = [](bool b) { return b ? "Yes" : "No"; };
        auto n = [](int v) { return std::to_string(v); };
        return {{"form", "PSettings_SIP"}, {"Save", "Update"}, {"proxy_addr", s.proxy_addr.c_str()},
            {"proxy_port", n(s.proxy_port)}, {"register_w_proxy", yn(s.register_w_proxy)},
            {"auth_password", s.auth_password.empty() ? "" : "********"}, {"use_dns_srv", yn(s.use_dns_srv)},
            {"registration_expires", n(s.registration_expires)}, {"subscription_expires", n(s.subscription_expires)},
            {"backup_proxy_addr", s.backup_proxy_addr.c_str()}, {"backup_proxy_port", n(s.backup_proxy_port)},
            {"register_w_backup_proxy", yn(s.register_w_backup_proxy)}, {"backup_reg_expires", n(s.backup_reg_expires)},
            {"registrar_addr", s.registrar_addr.c_str()}, {"registrar_port", n(s.registrar_port)},
            {"phone_sip_port", n(s.phone_sip_port)}, {"rtp_start_port", n(s.rtp_start_port)},
            {"dtmf_payload", n(s.dtmf_payload())}, {"transport_protocol", "0"},
            {"sip_invite_retrans", n(s.sip_invite_retrans)}, {"sip_non_invite_retrans", n(s.sip_non_invite_retrans)},
            {"validate_sip_msg", yn(s.validate_sip_msg)}};
    }
    WebFakeApp app_;
};

// Every numeric field at its edges: value posted ("-" absent) and the number then stored.
TEST_F(SipPage, NumbersAtTheirEdges)
{
    struct Row {
        const char* field;
        const char* posted;
        long stored;
    };
    const Row rows[] = {
        // Ports 1 to 65535; an empty field or other text is refused, the stored value kept.
        {"proxy_port", "65535", 65535},
        {"proxy_port", "65536", 65535},
        {"proxy_port", "", 65535},
        {"proxy_port", "1", 1},
        {"proxy_port", "0", 1},
        {"proxy_port", "-1", 1},
        {"proxy_port", "12abc", 1},
        {"proxy_port", "-", 5060},  // not on the page: the default
        {"backup_proxy_port", "7000", 7000},
        {"backup_proxy_port", "", 7000},
        {"registrar_port", "5070", 5070},
        {"registrar_port", "0", 5070},
        {"phone_sip_port", "5062", 5062},
        {"phone_sip_port", "", 5062},
        {"phone_sip_port", "0", 5062},
        {"phone_sip_port", "12abc", 5062},
        // RTP's pairs and their encrypted ones (1000 higher) all below 65536.
        {"rtp_start_port", "40000", 40000},
        {"rtp_start_port", "64528", 64528},
        {"rtp_start_port", "64529", 64528},
        {"rtp_start_port", "1", 1},
        {"rtp_start_port", "0", 1},
        {"rtp_start_port", "70000", 1},
        {"rtp_start_port", "", 1},
        // Expiry times of a minute at least.
        {"registration_expires", "60", 60},
        {"registration_expires", "59", 60},
        {"registration_expires", "0", 60},
        {"registration_expires", "", 60},
        {"subscription_expires", "120", 120},
        {"subscription_expires", "59", 120},
        {"backup_reg_expires", "90", 90},
        {"backup_reg_expires", "1", 90},
        {"sip_invite_retrans", "3", 3},
        {"sip_invite_retrans", "", 3},
        {"sip_non_invite_retrans", "4", 4},
        {"sip_non_invite_retrans", "4x", 4},
        {"dtmf_payload", "96", 96},
        {"dtmf_payload", "95", 96},
        {"dtmf_payload", "127", 127},
        {"dtmf_payload", "128", 127},
        {"dtmf_payload", "abc", 127},
        {"dtmf_payload", "-", 127},
        {"dtmf_payload", "65637", 127},
        {"dtmf_payload", "101", 101},
    };
    for (const Row& row : rows) {
        auto vars = unchanged();
        if (std::string(row.posted) == "-")
            vars.erase(row.field);
        else
            vars[row.field] = row.posted;
        EXPECT_TRUE(goesTo(post(vars), "PSettings_SIP"));
        sip_config_RA g;
        const sip_config& s = m_->sip_config();
        const std::map<std::string, long> got = {
            {"proxy_port", s.proxy_port},
            {"backup_proxy_port", s.backup_proxy_port},
            {"registrar_port", s.registrar_port},
            {"phone_sip_port", s.phone_sip_port},
            {"rtp_start_port", s.rtp_start_port},
            {"registration_expires", s.registration_expires},
            {"subscription_expires", s.subscription_expires},
            {"backup_reg_expires", s.backup_reg_expires},
            {"sip_invite_retrans", s.sip_invite_retrans},
            {"sip_non_invite_retrans", s.sip_non_invite_retrans},
            {"dtmf_payload", s.dtmf_payload()},
        };
        EXPECT_EQ(got.at(row.field), row.stored) << row.field << "=" << row.posted;
    }
}

TEST_F(SipPage, TextsAndFlags)
{
    struct Row {
        const char* yes;  // the posted value of every flag ("-": absent)
        const char* backup;
        bool flag;
        bool backupFlag;
    };
    const Row rows[] = {
        {"Yes", "backup.example", true, true},
        {"Yes", "", true, false},
        {"yes", "backup.example", false, false},
        {"-", "backup.example", false, false},
    };
    for (const Row& row : rows) {
        auto vars = unchanged();
        for (const char* f : {"register_w_proxy", "use_dns_srv", "register_w_backup_proxy", "validate_sip_msg"}) {
            if (std::string(row.yes) == "-")
                vars.erase(f);
            else
                vars[f] = row.yes;
        }
        vars["proxy_addr"] = "proxy.example";
        vars["backup_proxy_addr"] = row.backup;
        vars["registrar_addr"] = "";
        vars["transport_protocol"] = "1";
        post(vars);
        sip_config_RA g;
        const sip_config& s = m_->sip_config();
        EXPECT_EQ(s.register_w_proxy, row.flag) << row.yes;
        EXPECT_EQ(s.use_dns_srv, row.flag);
        EXPECT_EQ(s.validate_sip_msg, row.flag);
        EXPECT_EQ(s.register_w_backup_proxy, row.backupFlag) << row.yes << " " << row.backup;
        EXPECT_STREQ(s.proxy_addr.c_str(), "proxy.example");
        EXPECT_STREQ(s.backup_proxy_addr.c_str(), row.backup);
        EXPECT_STREQ(s.registrar_addr.c_str(), "");
    }
    auto vars = unchanged();
    vars["Save"] = "update";
    vars["proxy_addr"] = "other";
    post(vars);
    sip_config_RA g;
    EXPECT_STREQ(m_->sip_config().proxy_addr.c_str(), "proxy.example");
}

TEST_F(SipPage, PasswordNeverReachesTheBrowser)
{
    EXPECT_TRUE(has(page("PSettings_SIP"),
        "<input type='password' name='auth_password' id='auth_password' maxlength='64' size='15'>"));
    const struct {
        const char* posted;
        const char* stored;
    } rows[] = {{"s3cret", "s3cret"}, {"********", "s3cret"}, {"", ""}, {"********", ""}, {"n3w", "n3w"}};
    for (const auto& row : rows) {
        auto vars = unchanged();
        vars["auth_password"] = row.posted;
        post(vars);
        {
            sip_config_RA g;
            EXPECT_STREQ(m_->sip_config().auth_password.c_str(), row.stored) << row.posted;
        }
        WebAnswer a = page("PSettings_SIP");
        if (*row.stored) {
            EXPECT_FALSE(has(a, row.stored));
            EXPECT_TRUE(has(a,
                "<input type='password' name='auth_password' id='auth_password' value='********' "
                "maxlength='64' size='15'>"));
        }
    }
    webs().settings().max_level = 3;
    auto vars = unchanged();
    vars["auth_password"] = "leak";
    RecordingHTTP http;
    http.query = "form=PSettings_SIP&auth_password=leak";
    traceFormQuery("formPSettings_SIP", &http);
    EXPECT_EQ(output().find("leak"), std::string::npos);
}

TEST_F(SipPage, PageShowsEveryField)
{
    {
        sip_config_WA g;
        sip_config& s = m_->sip_config();
        s.proxy_addr = "p'x";
        s.proxy_port = 5071;
        s.register_w_proxy = true;
        s.use_dns_srv = false;
        s.backup_proxy_addr = "b.example";
        s.registrar_port = 5072;
        s.set_dtmf_payload(127);
    }
    m_->CheckReboot();
    WebAnswer a = page("PSettings_SIP");
    const char* expected[] = {
        "<input type='text' name='proxy_addr' id='proxy_addr' value='p&#39;x' maxlength='128' size='32' "
        "onBlur='proxy_addr_changed(0);'>",
        "<input type='text' name='proxy_port' id='proxy_port' value='5071' maxlength='24' size='5'>",
        "<select size='1' name='register_w_proxy' id='register_w_proxy'>\r\n<option value='Yes' SELECTED>Yes</option>",
        "<select size='1' name='use_dns_srv' id='use_dns_srv'>\r\n<option value='Yes'>Yes</option>\r\n"
        "<option value='No' SELECTED>No</option>",
        "<input type='text' name='backup_proxy_addr' id='backup_proxy_addr' value='b.example' maxlength='128' "
        "size='32' onBlur='proxy_addr_changed(1);'>",
        "<input type='text' name='registrar_port' id='registrar_port' value='5072' maxlength='24' size='5'>",
        "<option value='126'>126</option>\r\n<option value='127' SELECTED>127</option>\r\n</select>",
        "<select size='1' name='transport_protocol' id='transport_protocol'>\r\n<option value='0' SELECTED>UDP"
        "</option>\r\n</select>",
        "name='sip_invite_retrans'",
        "name='sip_non_invite_retrans'",
        "name='validate_sip_msg'",
        "name='registration_expires'",
        "name='subscription_expires'",
        "name='backup_reg_expires'",
        "name='register_w_backup_proxy'",
        "name='registrar_addr'",
        "name='phone_sip_port'",
        "name='rtp_start_port'",
        "<input type='submit' id='Save' name='Save' value='Update'>",
    };
    for (const char* e : expected)
        EXPECT_TRUE(has(a, e)) << e;
    EXPECT_FALSE(has(a, ">?")) << a.out;
    SipConfigTemplateData data;
    EXPECT_STREQ(data.getVar("transport").c_str(), "?transport");
}

TEST_F(SipPage, RestartMatrix)
{
    const struct {
        const char* field;
        const char* value;
        bool restart;
    } rows[] = {
        {"proxy_addr", "p2.example", true},
        {"proxy_port", "5080", true},
        {"register_w_proxy", "No", true},
        {"use_dns_srv", "Yes", true},
        {"registrar_addr", "r.example", true},
        {"registrar_port", "5081", true},
        {"backup_proxy_addr", "b2", true},
        {"backup_proxy_port", "5082", true},
        {"phone_sip_port", "5083", true},
        {"rtp_start_port", "34000", true},
        {"sip_invite_retrans", "2", true},
        {"sip_non_invite_retrans", "3", true},
        {"dtmf_payload", "120", true},
        {"registration_expires", "300", false},
        {"subscription_expires", "301", false},
        {"backup_reg_expires", "302", false},
        {"auth_password", "pw", false},
        {"validate_sip_msg", "No", false},
        {"transport_protocol", "7", false},
    };
    for (const auto& row : rows) {
        auto vars = unchanged();
        ASSERT_NE(vars[row.field], row.value) << row.field;
        vars[row.field] = row.value;
        webUserMode()->rebootPending_ = false;
        post(vars);
        EXPECT_EQ(webUserMode()->rebootPending_, row.restart) << row.field;
    }
}

}  // namespace
