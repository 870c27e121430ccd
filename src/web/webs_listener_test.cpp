// Where the web server listens: the configured address, and loopback beside it on the same port when
// that address is neither loopback nor every address.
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

}  // namespace
