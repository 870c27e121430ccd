// Information and log pages: every variable from its source, link texts, moments before and after the
// clock is set, page memories, RTP rows, syslog header removal and the system log form.
#include "web/web_info_pages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "web/page_data.h"
#include "web/web_session_test_env.h"
#include "web/web_sources.h"
#include "web/web_vlan_page.h"

namespace {

class FakeSources : public WebSources {
public:
    int utcOffsetMinutes() override { return offset; }
    bool isTimeSet() override { return timeSet; }
    time_t now() override { return nowT; }
    time_t moment(Moment which, bool elapsed) override
    {
        asked.push_back(elapsed);
        return elapsed ? nowT - moments[which] : moments[which];
    }
    int talkTime() override { return talk; }
    void dateTime(KX::String& date, KX::String& time, time_t t) override
    {
        date = KX::String::format("D%ld", long(t));
        time = KX::String::format("T%ld", long(t));
    }
    KX::String tftpServer() override { return tftp.c_str(); }
    KX::String tftpStatus() override { return "OK"; }
    uint32_t localAddress() override { return 0x7F000102; }
    void macAddress(unsigned char m[6]) override
    {
        for (int i = 0; i < 6; ++i)
            m[i] = mac[i];
    }
    std::vector<KX::RtpInfo> currentStreams() override
    {
        if (throwRtp)
            throw KX::RTPException("no line %d", 2);
        return current;
    }
    std::vector<KX::RtpInfo> rtpHistory() override { return history; }
    void clearRtpHistory() override { history.clear(); }
    bool logRunning() override { return running; }
    KX::String logLines(int& count) override
    {
        count = 0;
        for (char c : log)
            count += c == '\n';
        return log.c_str();
    }
    void clearLog() override { log.clear(); }
    bool runTerminalCommand(const char* command) override
    {
        commands.push_back(command);
        return hasTerminal;
    }

    int offset = 0;
    bool timeSet = false;
    time_t nowT = 1000000;
    time_t moments[3] = {1000000 - 420, 1000000, 999000};
    int talk = 0;
    std::vector<bool> asked;
    std::string tftp = "not specified";
    unsigned char mac[6] = {0x00, 0x1a, 0xe8, 0x0b, 0xc3, 0xff};
    bool throwRtp = false;
    std::vector<KX::RtpInfo> current, history;
    bool running = true;
    std::string log;
    std::vector<std::string> commands;
    bool hasTerminal = true;
};

class FakeSwitchBoard : public WebVlanBoard {
public:
    bool supports_vlan() override { return true; }
    int eth_ports() override { return 2; }
    int switch_ports() override { return 3; }
    void update_config() override { }
    int model() override { return modelIndex; }
    bool portStatus(int port, PortStatus& s) override
    {
        if (port < 0 || port > 1 || !readable)
            return false;
        s = ports[port];
        return true;
    }
    int modelIndex = 3;
    bool readable = true;
    PortStatus ports[2] = {{1, 1, 1}, {1, 0, 0}};
};

KX::RtpInfo record(uint16_t line, uint16_t remotePort, int32_t lost)
{
    KX::RtpInfo r {};
    r.line = line;
    r.jitter = 11;
    r.jitter_max = 12;
    r.received = 13;
    r.sent = 14;
    r.overflow = 15;
    r.underflow = 16;
    r.lost = lost;
    r.start.tv_sec = 1000000 - 65;
    r.timestamp.tv_sec = 1000000 - 5;
    r.remote.sin_addr.s_addr = htonl(0x0A000203);
    r.remote.sin_port = htons(remotePort);
    r.remote_jitter = 17;
    r.remote_lost = 18;
    r.local_port = 33000;
    return r;
}

class InfoPages : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        resetPageMemories();
        webInstallSources(&src_);
        webInstallVlanBoard(&board_);
        login();
        output();
    }
    void TearDown() override
    {
        webInstallSources(nullptr);
        webInstallVlanBoard(nullptr);
        resetPageMemories();
        WebSessionTest::TearDown();
    }
    // The text of the element with this id in the page.
    static std::string cell(const WebAnswer& a, const std::string& id)
    {
        size_t p = a.out.find("id=\"" + id + "\">");
        if (p == std::string::npos)
            return "<missing>";
        p += id.size() + 6;
        return a.out.substr(p, a.out.find('<', p) - p);
    }
    static int count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }
    FakeSources src_;
    FakeSwitchBoard board_;
};

TEST_F(InfoPages, TimesPageBeforeTheClockIsSet)
{
    src_.offset = -210;
    src_.talk = 3725;
    WebAnswer a = page("Info_Times");
    EXPECT_EQ(cell(a, "timezone"), "-03:30");
    EXPECT_EQ(cell(a, "sel_location"), "[None]");
    EXPECT_EQ(cell(a, "power_on"), "0 d 00 h 07 m ago");
    EXPECT_EQ(cell(a, "connected"), "0 d 00 h 00 m ago");
    EXPECT_EQ(cell(a, "registered"), "0 d 00 h 16 m ago");
    EXPECT_EQ(cell(a, "talk_time"), "0 d 01 h 02 m 05 s");
    for (bool elapsed : src_.asked)
        EXPECT_TRUE(elapsed);
}

TEST_F(InfoPages, TimesPageOnceTheClockIsSet)
{
    src_.timeSet = true;
    {
        general_info_WA g;
        m_->general_info().sel_location = "Main <St>";
        m_->general_info().set_date_time_order(1);
    }
    WebAnswer a = page("Info_Times");
    EXPECT_EQ(cell(a, "timezone"), "+00:00");
    EXPECT_EQ(cell(a, "sel_location"), "Main &lt;St&gt;");
    EXPECT_EQ(cell(a, "power_on"), "D999580 T999580");
    EXPECT_EQ(cell(a, "talk_time"), "0 d 00 h 00 m 00 s");
    {
        general_info_WA g;
        m_->general_info().set_date_time_order(0);
    }
    EXPECT_EQ(cell(page("Info_Times"), "registered"), "T999000 D999000");
    for (bool elapsed : src_.asked)
        EXPECT_FALSE(elapsed);
}

TEST_F(InfoPages, CommunicationsLinkTextsAndTemplateByModel)
{
    WebAnswer a = page("Info_Comm");
    EXPECT_TRUE(has(a, "<pre>100F</pre>"));  // LAN, port 0
    EXPECT_TRUE(has(a, "<pre> 10H</pre>"));  // PC, port 1
    EXPECT_TRUE(has(a, "id=\"P1\""));
    EXPECT_EQ(cell(a, "tftp_addr"), "not specified");
    EXPECT_EQ(cell(a, "config_file"), "OK");
    board_.ports[0] = {0, 1, 1};
    board_.ports[1] = {1, 1, 0};
    a = page("Info_Comm");
    EXPECT_TRUE(has(a, "<pre>----</pre>"));
    EXPECT_TRUE(has(a, "<pre>100H</pre>"));
    board_.ports[1] = {1, 0, 1};
    EXPECT_TRUE(has(page("Info_Comm"), "<pre> 10F</pre>"));
    board_.readable = false;
    EXPECT_EQ(count(page("Info_Comm").out, "<pre>----</pre>"), 2);
    // Every model but the QelWren gets the one-port template.
    for (int model : {2, 4, 0}) {
        board_.modelIndex = model;
        a = page("Info_Comm");
        EXPECT_TRUE(has(a, "id=\"PL\"")) << model;
        EXPECT_FALSE(has(a, "id=\"P1\"")) << model;
    }
}

TEST_F(InfoPages, ManufacturingPage)
{
    WebAnswer a = page("Info_Manuf");
    EXPECT_EQ(cell(a, "mac_address"), "00-1A-E8-0B-C3-FF");
    EXPECT_EQ(cell(a, "sw_version"), std::string(m_->GetSoftwareVersion().c_str()));
    EXPECT_EQ(cell(a, "boot_version"), std::string(m_->GetBootVersion().c_str()));
    EXPECT_EQ(cell(a, "hw_version"), std::string(m_->GetHardwareVersion().c_str()));
    EXPECT_EQ(cell(a, "manuf_date"), std::string(m_->GetManufDate().c_str()));
    ITimesTemplateData times;
    EXPECT_EQ(std::string(times.getVar("nothing").c_str()), "?nothing");
}

TEST_F(InfoPages, SectionMemories)
{
    EXPECT_TRUE(has(page("Info"), "id=\"timezone\""));
    page("Info_Manuf");
    EXPECT_TRUE(has(page("Info"), "id=\"mac_address\""));
    // A log page reached directly leaves the information memory alone.
    page("Info_Logs_RTPhist");
    EXPECT_TRUE(has(page("Info"), "id=\"mac_address\""));
    // Through "Info_Logs": the log page shown last (the history now), and "Info" reopens the logs.
    EXPECT_TRUE(has(page("Info_Logs"), "name=\"Clear\""));
    EXPECT_TRUE(has(page("Info"), "name=\"Clear\""));
    page("Info_Logs_RTPcurr");
    EXPECT_FALSE(has(page("Info_Logs"), "name=\"Clear\""));
    page("Info_Comm");
    EXPECT_TRUE(has(page("Info"), "id=\"tftp_addr\""));
}

TEST_F(InfoPages, CurrentStreamsRowsAndEmptyBlock)
{
    WebAnswer a = page("Info_Logs_RTPcurr");
    EXPECT_EQ(count(a.out, "id=\"none\""), 1);
    EXPECT_EQ(count(a.out, "class=\"row\""), 0);
    EXPECT_EQ(cell(a, "loc_addr"), "127.0.1.2");
    src_.current = {record(1, 5004, -3), record(2, 40000, 7)};
    a = page("Info_Logs_RTPcurr");
    EXPECT_EQ(count(a.out, "id=\"none\""), 0);
    const std::string row1 =
        "<tr class=\"row\"><td>1</td><td>0 d 00 h 01 m 05 s ago</td><td>0 d 00 h 00 m 05 s ago</td>"
        "<td>33000</td><td>10.0.2.3:5004</td><td>14</td><td>13</td><td>-3</td><td>18</td>"
        "<td>11</td><td>12</td><td>17</td><td>15</td><td>16</td></tr>";
    EXPECT_TRUE(has(a, row1)) << a.out;
    EXPECT_LT(a.out.find(row1), a.out.find("<td>2</td>"));
    EXPECT_TRUE(has(a, ":40000</td>"));
    EXPECT_EQ(count(a.out, "class=\"row\""), 2);
    // Once the clock is set: ctime texts.
    src_.timeSet = true;
    time_t t = 1000000 - 65;
    char buffer[32];
    EXPECT_TRUE(has(page("Info_Logs_RTPcurr"), std::string("<td>") + ctime_r(&t, buffer) + "</td>"));
    // A failing collection shows the empty block.
    src_.throwRtp = true;
    EXPECT_EQ(count(page("Info_Logs_RTPcurr").out, "id=\"none\""), 1);
}

TEST_F(InfoPages, HistoryClear)
{
    src_.history = {record(1, 5004, 0)};
    EXPECT_EQ(count(page("Info_Logs_RTPhist").out, "class=\"row\""), 1);
    WebAnswer a = post({{"form", "Info_Logs_RTPhist"}, {"Clear", "nope"}});
    EXPECT_EQ(src_.history.size(), 1u);
    EXPECT_TRUE(goesTo(a, "Info_Logs_RTPhist"));
    post({{"form", "Info_Logs_RTPhist"}, {"Clear", "Clear"}});
    EXPECT_TRUE(src_.history.empty());
    EXPECT_EQ(count(page("Info_Logs_RTPhist").out, "id=\"none\""), 1);
}

class SyslogHeaders : public Runtime_Test { };

TEST_F(SyslogHeaders, Removal)
{
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"<13>Jan  5 12:00:01 kx7: hello\n", "12:00:01 kx7: hello\n"},
        {"<13>jan 5\tx\n", "x\n"},
        {"<0>DEC 31 a\n<191>Feb 1 b\nplain <13>Jan 5 c\n", "a\nb\nplain <13>Jan 5 c\n"},
        {"<13>Jan5 x\n", "<13>Jan5 x\n"},  // no blank between month and day
        {"13>Jan 5 x\n", "13>Jan 5 x\n"},  // no priority
        {"<13>Jan 5\n", "<13>Jan 5\n"},  // nothing follows the day
        {"<x>Jan 5 y\n", "<x>Jan 5 y\n"},
        {"", ""},
    };
    for (const auto& r : rows) {
        int lines = 0;
        for (const char* p = r.in; *p; ++p)
            lines += *p == '\n';
        EXPECT_EQ(std::string(removeSyslogHeaders(r.in, lines).c_str()), r.out) << r.in;
    }
    // At most one removal per line counted.
    EXPECT_EQ(std::string(removeSyslogHeaders("<1>Jan 1 <2>Feb 2 x\n", 1).c_str()), "<2>Feb 2 x\n");
}

TEST_F(InfoPages, SystemLogPage)
{
    src_.log = "<13>Jan  5 12:00:01 a<b>\nsecond\n";
    WebAnswer a = dispatch({}, kA, "/syslog", "GET", webUserMode()->sessionId().c_str());
    EXPECT_TRUE(has(a, "<pre id=\"log\">12:00:01 a&lt;b&gt;\nsecond\n</pre>")) << a.out;
    EXPECT_TRUE(has(a, "name='syslog_port'"));
    EXPECT_TRUE(has(a, "value='514'"));
    EXPECT_FALSE(has(a, "id=\"sidemenu\""));
    src_.running = false;
    a = dispatch({}, kA, "/syslog", "GET", webUserMode()->sessionId().c_str());
    EXPECT_TRUE(has(a, "<pre id=\"log\">!Log file is not available!</pre>"));
}

class SystemLogForm : public InfoPages {
protected:
    WebAnswer postLog(std::map<std::string, std::string> vars)
    {
        vars["form"] = "Info_Logs_System";
        vars["token"] = webUserMode()->token().c_str();
        return dispatch(vars, kA, "/syslog", "POST", webUserMode()->sessionId().c_str());
    }
    std::pair<std::string, int> syslog()
    {
        net_config_RA g;
        return {m_->net_config().syslog_srv_ip.c_str(), m_->net_config().syslog_srv_port};
    }
};

TEST_F(SystemLogForm, UpdateRunsTheCommandAndStoresTheServer)
{
    src_.log = "x\n";
    WebAnswer a = postLog(
        {{"Save", "Update"}, {"term_cmd", "level 3 webs"}, {"syslog_addr", "10.0.0.9"}, {"syslog_port", "1514"}});
    EXPECT_TRUE(has(a, "window.location = 'syslog'"));
    ASSERT_EQ(src_.commands.size(), 1u);
    EXPECT_EQ(src_.commands[0], "dg level 3 webs");
    EXPECT_EQ(syslog(), std::make_pair(std::string("10.0.0.9"), 1514));
    EXPECT_EQ(src_.log, "x\n");
    // Port absent: 514; out of range: kept; empty address: empties it and keeps the port.
    postLog({{"Save", "Update"}, {"syslog_addr", "10.0.0.8"}});
    EXPECT_EQ(syslog(), std::make_pair(std::string("10.0.0.8"), 514));
    postLog({{"Save", "Update"}, {"syslog_addr", "10.0.0.8"}, {"syslog_port", "65536"}});
    EXPECT_EQ(syslog().second, 514);
    postLog({{"Save", "Update"}, {"syslog_addr", "10.0.0.8"}, {"syslog_port", "65535"}});
    EXPECT_EQ(syslog().second, 65535);
    postLog({{"Save", "Update"}, {"syslog_addr", ""}, {"syslog_port", "99"}});
    EXPECT_EQ(syslog(), std::make_pair(std::string(""), 65535));
    EXPECT_EQ(src_.commands.size(), 1u);
}

TEST_F(SystemLogForm, ClearOtherSaveValuesAndRefusedCommands)
{
    src_.log = "x\n";
    postLog({{"Save", "Clear"}, {"term_cmd", "level 3 webs"}, {"syslog_addr", "1.2.3.4"}});
    EXPECT_EQ(src_.log, "");
    EXPECT_TRUE(src_.commands.empty());
    EXPECT_EQ(syslog().first, "");
    WebAnswer a = postLog({{"Save", "update"}, {"term_cmd", "level 3 webs"}, {"syslog_addr", "1.2.3.4"}});
    EXPECT_TRUE(has(a, "window.location = 'syslog'"));
    EXPECT_TRUE(src_.commands.empty());
    EXPECT_EQ(syslog().first, "");
    // A second line or any control character never reaches the terminal.
    for (const char* bad : {"webs 3\nreboot", "webs 3\r", "a\tb", "x\x7f"})
        postLog({{"Save", "Update"}, {"term_cmd", bad}});
    EXPECT_TRUE(src_.commands.empty());
    // Without a terminal the command is skipped (the form still stores the server).
    src_.hasTerminal = false;
    postLog({{"Save", "Update"}, {"term_cmd", "webs 3"}, {"syslog_addr", "1.2.3.5"}});
    EXPECT_EQ(syslog().first, "1.2.3.5");
}

TEST_F(InfoPages, LoginAndErrorPageData)
{
    LoginTemplateData login;
    EXPECT_EQ(std::string(login.getVar("password").c_str()), "");
    EXPECT_EQ(std::string(login.getVar("other").c_str()), "?other");
    IntErrorTemplateData error;
    webUserMode()->errorText_ = "SideMenu: action '<x>' not found";
    EXPECT_EQ(std::string(error.getVar("msg").c_str()), "SideMenu: action &#39;&lt;x&gt;&#39; not found");
    EXPECT_EQ(std::string(error.getVar("message").c_str()), "?message");
}

}  // namespace
