// Network settings page and form: DHCP and TFTP rules, numbers at their edges, refused ports, restart matrix.
#include "web/web_net_page.h"

#include <gtest/gtest.h>

#include "web/page_data.h"
#include "web/web_session_test_env.h"

namespace {

class NetPage : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        config_ports::install(&app_);
        resetNetPageState();
        resetPageMemories();
        login();
        output();
    }
    void TearDown() override
    {
        config_ports::install(static_cast<ConfigAppPort*>(nullptr));
        resetNetPageState();
        resetPageMemories();
        WebSessionTest::TearDown();
    }
    void setModes(bool dhcp, bool tftpFixed, const char* tftp)
    {
        net_config_WA g;
        net_config& n = m_->net_config();
        n.set_use_DHCP(true);
        n.tftp_server_addr = tftp;
        n.set_tftp_addr_fixed(tftpFixed);
        n.set_use_DHCP(dhcp);
        n.ip_addr = "10.0.0.5";
        n.subnet_mask = "255.0.0.0";
        n.default_gateway = "10.0.0.1";
    }
    std::map<std::string, std::string> form(std::map<std::string, std::string> extra)
    {
        std::map<std::string, std::string> vars = {{"form", "PSettings_Net"}, {"Save", "Update"}};
        for (auto& [k, v] : extra)
            vars[k] = v;
        return vars;
    }
    void stored(net_config& out)
    {
        net_config_RA g;
        out = m_->net_config();
    }
    WebFakeApp app_;
};

TEST_F(NetPage, DhcpAndTftpRules)
{
    const struct {
        const char* useDhcp;  // "-": absent
        const char* tftpFixed;
        bool dhcp;
        bool fixed;
        const char* ip;
        const char* tftp;
        bool tftpChanged;
    } rows[] = {
        {"0", "1", true, true, "10.0.0.5", "new.tftp", true}, {"0", "0", true, false, "10.0.0.5", "", false},
        {"0", "-", true, false, "10.0.0.5", "", false}, {"1", "0", false, true, "192.0.2.7", "new.tftp", true},
        {"-", "0", false, true, "192.0.2.7", "new.tftp", true},
        {"1", "1", false, true, "192.0.2.7", "old.tftp", false},  // the same server: no change
    };
    for (const auto& row : rows) {
        setModes(true, true, "old.tftp");
        app_.calls.clear();
        auto vars = form({{"ip_addr", "192.0.2.7"}, {"subnet_mask", "255.255.255.0"}, {"default_gateway", "192.0.2.1"},
            {"primary_dns", "192.0.2.53"}, {"secondary_dns", ""},
            {"tftp_server_addr", row.tftpChanged ? "new.tftp" : "old.tftp"}});
        if (std::string(row.useDhcp) != "-")
            vars["use_dhcp"] = row.useDhcp;
        if (std::string(row.tftpFixed) != "-")
            vars["tftp_addr_fixed"] = row.tftpFixed;
        EXPECT_TRUE(goesTo(post(vars), "PSettings_Net"));
        net_config n;
        stored(n);
        const std::string at = std::string(row.useDhcp) + "/" + row.tftpFixed;
        EXPECT_EQ(n.use_DHCP(), row.dhcp) << at;
        EXPECT_EQ(n.tftp_addr_fixed(), row.fixed) << at;
        EXPECT_STREQ(n.ip_addr.c_str(), row.ip) << at;
        EXPECT_STREQ(n.subnet_mask.c_str(), row.dhcp ? "255.0.0.0" : "255.255.255.0");
        EXPECT_STREQ(n.primary_dns.c_str(), "192.0.2.53");
        EXPECT_STREQ(n.tftp_server_addr.c_str(), row.tftp) << at;
        EXPECT_EQ(app_.calls, row.tftpChanged ? std::vector<std::string> {"tftp"} : std::vector<std::string> {}) << at;
    }
}

TEST_F(NetPage, NumbersAndRefusedPorts)
{
    const struct {
        const char* field;
        const char* posted;  // "-": absent
        int stored;
        bool refused;
    } rows[] = {
        {"stun_srv_port", "-", 3478, false},
        {"stun_srv_port", "65535", 65535, false},
        {"stun_srv_port", "70000", 65535, true},
        {"stun_srv_port", "65536", 65535, true},
        {"stun_srv_port", "1", 1, false},
        {"stun_srv_port", "", 1, true},
        {"stun_srv_port", "abc", 1, true},
        {"stun_srv_port", "0", 1, true},
        {"stun_srv_port", "-1", 1, true},
        {"syslog_port", "-", 514, false},
        {"syslog_port", "0", 0, false},
        {"syslog_port", "65536", 0, true},
        {"syslog_port", "x", 0, true},
        {"syslog_port", "", 0, true},
        {"DSCP_setting", "-", 0, false},
        {"DSCP_setting", "46", 46, false},
        {"DSCP_setting", "ef", 46, true},
    };
    for (const auto& row : rows) {
        auto vars = form({{"use_dhcp", "0"}});
        if (std::string(row.posted) != "-")
            vars[row.field] = row.posted;
        post(vars);
        net_config n;
        stored(n);
        const std::map<std::string, int> got = {{"stun_srv_port", n.stun_server_port},
            {"syslog_port", n.syslog_srv_port}, {"DSCP_setting", n.dscp_setting}};
        EXPECT_EQ(got.at(row.field), row.stored) << row.field << "=" << row.posted;
        const std::string html = page("PSettings_Net").out;
        EXPECT_EQ(html.find(" is not a number from ") != std::string::npos, row.refused)
            << row.field << "=" << row.posted;
        EXPECT_EQ(html.find("; it was kept.") != std::string::npos, row.refused) << row.field << "=" << row.posted;
    }
    // The message is shown once.
    EXPECT_FALSE(has(page("PSettings_Net"), "it was kept"));
}

TEST_F(NetPage, PageShowsTheModes)
{
    setModes(true, false, "");
    {
        net_config_WA g;
        m_->net_config().syslog_srv_port = 0;
        m_->net_config().stun_server_port = 0;
        m_->net_config().sntp_server_addr = "ntp.example";
    }
    m_->CheckReboot();
    WebAnswer a = page("PSettings_Net");
    const char* dhcpOn[] = {
        "<select size='1' name='use_dhcp' id='use_dhcp' onChange='useDHCP_changed();'>\r\n"
        "<option value='0' SELECTED>From DHCP</option>\r\n<option value='1'>Fixed address</option>\r\n</select>",
        "<input type='text' name='ip_addr' id='ip_addr' disabled value='10.0.0.5' maxlength='15' size='15'>",
        "<input type='text' name='subnet_mask' id='subnet_mask' disabled value='255.0.0.0' maxlength='15'",
        "<input type='text' name='default_gateway' id='default_gateway' disabled value='10.0.0.1'",
        "<select size='1' name='use_dhcp_dns' id='use_dhcp_dns' DISABLED onChange='useDHCP_DNS_changed();'>\r\n"
        "<option value='0'>From DHCP</option>\r\n<option value='1' SELECTED>Fixed address</option>",
        "<select size='1' name='tftp_addr_fixed' id='tftp_addr_fixed' onChange='tftp_fixed_changed();'>\r\n"
        "<option value='0' SELECTED>From DHCP</option>",
        "<input type='text' name='tftp_server_addr' id='tftp_server_addr' disabled maxlength='128' size='32'>",
        "<input type='text' name='sntp_server_addr' id='sntp_server_addr' value='ntp.example' maxlength='128' "
        "size='32'>",
        "<input type='text' name='syslog_port' id='syslog_port' value='514' maxlength='24' size='5'>",
        "<input type='text' name='stun_srv_port' id='stun_srv_port' value='0' maxlength='24' size='5'>",
        "<input type='text' name='DSCP_setting' id='DSCP_setting' value='",
        "name='primary_dns'",
        "name='secondary_dns'",
        "name='stun_srv_ip'",
        "name='syslog_addr'",
        "<input type='submit' id='Save' name='Save' value='Update'>",
    };
    for (const char* e : dhcpOn)
        EXPECT_TRUE(has(a, e)) << e;
    EXPECT_FALSE(has(a, ">?"));
    EXPECT_EQ(pageMemories().pSettings, 0);

    post(form({{"use_dhcp", "1"}, {"ip_addr", "192.0.2.9"}, {"tftp_server_addr", "t"}}));
    a = page("PSettings_Net");
    EXPECT_TRUE(has(a, "<input type='text' name='ip_addr' id='ip_addr' value='192.0.2.9' maxlength='15' size='15'>"));
    EXPECT_TRUE(has(a,
        "<select size='1' name='tftp_addr_fixed' id='tftp_addr_fixed' DISABLED "
        "onChange='tftp_fixed_changed();'>\r\n<option value='0'>From DHCP</option>\r\n"
        "<option value='1' SELECTED>Fixed address</option>"));
    EXPECT_TRUE(has(a, "<input type='text' name='tftp_server_addr' id='tftp_server_addr' value='t' maxlength='128'"));
    NetTemplateData data;
    EXPECT_STREQ(data.getVar("host_name").c_str(), "?host_name");
}

TEST_F(NetPage, RestartMatrix)
{
    const struct {
        const char* field;
        const char* value;
        bool restart;
    } rows[] = {
        {"use_dhcp", "1", true},
        {"primary_dns", "192.0.2.2", true},
        {"secondary_dns", "192.0.2.3", true},
        {"sntp_server_addr", "ntp2", true},
        {"DSCP_setting", "10", true},
        {"syslog_addr", "192.0.2.4", true},
        {"syslog_port", "515", true},
        {"stun_srv_ip", "stun.example", true},
        {"stun_srv_ip", "stun2.example", false},
        {"stun_srv_port", "3479", false},
        {"use_dhcp_dns", "0", false},
        {"tftp_addr_fixed", "1", true},
    };
    std::map<std::string, std::string> base = {{"use_dhcp", "0"}, {"syslog_port", "514"}};
    post(form(base));
    for (const auto& row : rows) {
        webUserMode()->rebootPending_ = false;
        auto vars = form(base);
        vars[row.field] = row.value;
        post(vars);
        EXPECT_EQ(webUserMode()->rebootPending_, row.restart) << row.field << "=" << row.value;
        if (std::string(row.field) == "stun_srv_ip")
            base[row.field] = row.value;
    }
}

}  // namespace
