// The web server in the program: where it listens (the configured address, and loopback beside it
// on the same port when that address is neither loopback nor every address), and the posted values
// its pages get, every byte as it was sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>

#include "web/web_session_test_env.h"
#include "web/webs_start.h"
#include "webserver/webs_test_client.h"

namespace {

class WebListener : public WebSessionTest {
protected:
    void TearDown() override
    {
        stop();
        setWebServerSettings(WebServerSettings());
        WebSessionTest::TearDown();
    }
    void start(uint32_t address)
    {
        WebServerSettings s;
        s.port = 0;
        s.webDirName = web_dir_.c_str();
        setWebServerSettings(s);
        thread_ = std::thread([address] { runWebServer(htonl(address)); });
        for (int i = 0; i < 5000 && webServerPort() <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        port_ = webServerPort();
    }
    void stop()
    {
        if (!thread_.joinable())
            return;
        stopWebServer();
        thread_.join();
    }
    // Whether a page request to the address on the server's port is answered.
    bool answers(uint32_t address)
    {
        const int fd = httpConnect(port_, 0, address);
        if (fd < 0)
            return false;
        httpSend(fd, "GET / HTTP/1.1\r\nHost: phone\r\nConnection: close\r\n\r\n");
        const std::string a = httpReadAll(fd);
        close(fd);
        return a.rfind("HTTP/1.1 302", 0) == 0;
    }

    // The Cookie header line of a fresh login ("" when none was set).
    std::string loginCookie()
    {
        const std::string login = httpPost(port_, "/kx7config", "form=Login&Save=Login&password=secret");
        const size_t at = login.find("Set-Cookie: ");
        if (at == std::string::npos)
            return "";
        return "Cookie: " + login.substr(at + 12, login.find_first_of(";\r", at) - at - 12) + "\r\n";
    }

    std::thread thread_;
    int port_ = -1;
};

TEST_F(WebListener, LoopbackBesideAnotherAddressOnly)
{
    const uint32_t loopback = INADDR_LOOPBACK, other = INADDR_LOOPBACK + 1;
    const struct {
        const char* what;
        uint32_t address;
        bool on_loopback, on_other;
    } rows[] = {
        {"another address", other, true, true},
        {"loopback", loopback, true, false},
        {"every address", INADDR_ANY, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        output();
        start(row.address);
        ASSERT_GT(port_, 0);
        EXPECT_EQ(answers(loopback), row.on_loopback);
        EXPECT_EQ(answers(other), row.on_other);
        stop();
        // No second socket was tried where the first one already covers loopback.
        const std::string log = output();
        EXPECT_EQ(log.find("Couldn't open a second socket"), std::string::npos) << log;
    }
}

// A NUL in a posted field reaches the form as a byte of the value, which its setting's rule refuses
// as any control character: the stored value stays, and the page says why.
TEST_F(WebListener, APostedNulIsPartOfTheValueTheFormRefuses)
{
    {
        audio_info_WA guard;
        m_->audio_info().sound_url = "http://tones/";
    }
    start(INADDR_LOOPBACK);
    ASSERT_GT(port_, 0);
    const std::string jar = loginCookie();
    ASSERT_FALSE(jar.empty());
    httpPost(port_, "/kx7config",
        "form=PSettings_Audio&Save=Update&sound_url=ab%00cd&token=" + std::string(webUserMode()->token().c_str()), jar);
    {
        audio_info_RA guard;
        EXPECT_STREQ(m_->audio_info().sound_url.c_str(), "http://tones/");
    }
    const std::string page = httpGet(port_, "/kx7config?action=PSettings_Audio", jar);
    EXPECT_NE(page.find("SOUND_URL holds a control character; it was kept."), std::string::npos) << page;
}

// Every form says on its page what it refused, naming the setting, and keeps the stored value: the
// names-and-numbers form (each of its four text fields), the system log form and the General form,
// posted whole as a browser posts them with one field breaking its rule.
TEST_F(WebListener, EveryFormNamesTheSettingItRefused)
{
    {
        sip_config_WA s;
        net_config_WA n;
        address_book_WA b;
        hw_config_WA h;
        m_->sip_config().device_id = "desk1";
        m_->sip_config().redial_btn_normal = false;
        m_->sip_config().redial_special_ext = "600";
        m_->net_config().domain = "example.org";
        m_->net_config().syslog_srv_ip = "10.0.0.9";
        m_->net_config().syslog_srv_port = 1514;
        m_->address_book().entries[0].set_number("87");
        m_->hw_config().lcd_contrast = 7;
    }
    m_->CheckReboot();
    start(INADDR_LOOPBACK);
    ASSERT_GT(port_, 0);
    const std::string jar = loginCookie();
    ASSERT_FALSE(jar.empty());
    const auto stored = [this] {
        sip_config_RA s;
        net_config_RA n;
        address_book_RA b;
        hw_config_RA h;
        return std::string(m_->sip_config().device_id.c_str()) + "|" + m_->net_config().domain.c_str() + "|" +
            m_->address_book().entries[0].number().c_str() + "|" + m_->sip_config().redial_special_ext.c_str() + "|" +
            m_->net_config().syslog_srv_ip.c_str() + ":" + std::to_string(m_->net_config().syslog_srv_port) + "|" +
            std::to_string(m_->hw_config().lcd_contrast);
    };
    const std::string before = stored();
    ASSERT_EQ(before, "desk1|example.org|87|600|10.0.0.9:1514|7");
    const auto names = [](const std::string& id, const std::string& domain, const std::string& vm,
                           const std::string& ext) {
        return "form=PSettings_Names&device_id=" + id + "&domain=" + domain + "&voice_mail=" + vm +
            "&normal_mode=1&redial_ext=" + ext + "&Save=Update";
    };
    const auto syslog = [](const std::string& addr, const std::string& port) {
        return "form=Info_Logs_System&term_cmd=&syslog_addr=" + addr + "&syslog_port=" + port + "&Save=Update";
    };
    const auto general = [](const std::string& contrast) {
        return "form=USettings_General&lcd_contrast=" + contrast +
            "&greeting_message=&display_events=2&digits_timeout=1&clear_settings=0&Save=Update";
    };
    const struct {
        const char* path;  // where the form posts and its page is read
        std::string body;
        const char* page;
        const char* refused;  // the start of the page's line for it
    } rows[] = {
        {"/kx7config", names("desk%09one", "example.org", "87", "600"), "PSettings_Names", "DEVICE_ID holds"},
        {"/kx7config", names("desk1", "my..domain", "87", "600"), "PSettings_Names", "DOMAIN is"},
        {"/kx7config", names("desk1", "bad_domain%21", "87", "600"), "PSettings_Names", "DOMAIN is"},
        {"/kx7config", names("desk1", "example.org", "8%0A7", "600"), "PSettings_Names", "NUMBER00 holds"},
        {"/kx7config", names("desk1", "example.org", "87", "60%0D0"), "PSettings_Names", "REDIAL_SPECIAL_EXT holds"},
        {"/syslog", syslog("10.0.0.256", "1514"), "", "SYSLOG_SRV_IP is"},
        {"/syslog", syslog("10.0.0.9", "65536"), "", "SYSLOG_SRV_PORT is"},
        {"/syslog", syslog("10.0.0.9", "15x"), "", "SYSLOG_SRV_PORT is"},
        // The list's index 19 is level 20, the last; 20 would be level 21.
        {"/kx7config", general("20"), "USettings_General", "LCD_CONTRAST is"},
    };
    const std::string token = webUserMode()->token().c_str();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        httpPost(port_, row.path, row.body + "&token=" + token, jar);
        EXPECT_EQ(stored(), before);
        const std::string target = *row.page ? std::string(row.path) + "?action=" + row.page : row.path;
        const std::string page = httpGet(port_, target, jar);
        const size_t said = page.find(row.refused);
        if (said == std::string::npos) {
            ADD_FAILURE() << page;
            continue;
        }
        EXPECT_NE(page.find("; it was kept.", said), std::string::npos) << page;
        // Said once: the next visit of the page is quiet.
        EXPECT_EQ(httpGet(port_, target, jar).find(row.refused), std::string::npos);
    }
    // The same forms with every field within its rule store the values and say nothing.
    const struct {
        const char* path;
        std::string body;
        const char* page;
    } taken[] = {
        {"/kx7config", names("desk2", "my.domain", "88", "601"), "PSettings_Names"},
        {"/syslog", syslog("10.0.0.8", "65535"), ""},
        {"/kx7config", general("19"), "USettings_General"},
    };
    for (const auto& row : taken) {
        SCOPED_TRACE(row.body);
        httpPost(port_, row.path, row.body + "&token=" + token, jar);
        const std::string target = *row.page ? std::string(row.path) + "?action=" + row.page : row.path;
        EXPECT_EQ(httpGet(port_, target, jar).find("it was kept"), std::string::npos);
    }
    EXPECT_EQ(stored(), "desk2|my.domain|88|601|10.0.0.8:65535|20");
}

}  // namespace
