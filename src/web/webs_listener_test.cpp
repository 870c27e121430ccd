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
    const std::string login = httpPost(port_, "/kx7config", "form=Login&Save=Login&password=secret");
    const size_t at = login.find("Set-Cookie: ");
    ASSERT_NE(at, std::string::npos) << login;
    const std::string cookie = login.substr(at + 12, login.find_first_of(";\r", at) - at - 12);
    const std::string jar = "Cookie: " + cookie + "\r\n";
    httpPost(port_, "/kx7config",
        "form=PSettings_Audio&Save=Update&sound_url=ab%00cd&token=" + std::string(webUserMode()->token().c_str()), jar);
    {
        audio_info_RA guard;
        EXPECT_STREQ(m_->audio_info().sound_url.c_str(), "http://tones/");
    }
    const std::string page = httpGet(port_, "/kx7config?action=PSettings_Audio", jar);
    EXPECT_NE(page.find("SOUND_URL holds a control character; it was kept."), std::string::npos) << page;
}

}  // namespace
