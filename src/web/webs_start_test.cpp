// The whole web server path over loopback: start-up, home redirect, raw login, byte-exact writes,
// internal errors, uploads only from the login, stop.
#include "web/webs_start.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "hxl/hxl_exception.h"
#include "runtime/kx_exception.h"
#include "web/mparser.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_session_test_env.h"
#include "webserver/webs_test_client.h"

namespace {

std::string uploaded;

class WebServer : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        uploaded.clear();
        WebServerSettings s;
        s.port = 0;
        s.webDirName = web_dir_.c_str();
        s.uploadLimit = 100000;
        setWebServerSettings(s);
        thread_ = std::thread([this] { result_ = runWebServer(htonl(INADDR_LOOPBACK)); });
        for (int i = 0; i < 5000 && webServerPort() <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        port_ = webServerPort();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override
    {
        stopWebServer();
        thread_.join();
        EXPECT_EQ(result_, 0);
        EXPECT_EQ(webServerPort(), -1);
        setWebServerSettings(WebServerSettings());
        WebSessionTest::TearDown();
    }
    std::string cookieHeader() { return std::string("Cookie: kx7session=") + webUserMode()->sessionId().c_str() + "\r\n"; }
    std::string loginRaw() { return httpPost(port_, "/kx7config", "form=Login&Save=Login&password=secret"); }

    std::thread thread_;
    int result_ = -1;
    int port_ = -1;
};

TEST_F(WebServer, HomeRedirectsToTheMainPage)
{
    std::string a = httpGet(port_, "/");
    EXPECT_EQ(a.compare(0, 12, "HTTP/1.1 302"), 0) << a;
    EXPECT_NE(a.find("Location: /kx7config?action=main\r\n"), std::string::npos) << a;
    EXPECT_EQ(httpGet(port_, "/?x=1").compare(0, 12, "HTTP/1.1 404"), 0);
    std::system(("echo body > " + web_dir_ + "/style.css").c_str());
    std::string file = httpGet(port_, "/style.css");
    EXPECT_EQ(file.compare(0, 12, "HTTP/1.1 200"), 0);
    EXPECT_NE(file.find("Content-Type: text/css"), std::string::npos);
    EXPECT_EQ(httpBody(file), "body\n");
    // The templates reach the pages but lie outside the served folder (a link out of it).
    EXPECT_EQ(httpGet(port_, "/template/Busy.html").compare(0, 12, "HTTP/1.1 404"), 0);
}

TEST_F(WebServer, RawLoginFlow)
{
    EXPECT_NE(httpGet(port_, "/kx7config?action=main").find("name=\"password\""), std::string::npos);
    output();
    std::string a = loginRaw();
    EXPECT_NE(a.find("Set-Cookie: kx7session="), std::string::npos) << a;
    const std::string log = output();
    EXPECT_NE(log.find("KX7configHandler(127.0.0.1):form=Login&Save=Login&password=********"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_NE(a.find("HttpOnly; SameSite=Strict"), std::string::npos);
    EXPECT_NE(a.find("Server: GoAhead-Webs"), std::string::npos);
    std::string main = httpGet(port_, "/kx7config?action=main", cookieHeader());
    EXPECT_NE(main.find("Protected Settings"), std::string::npos) << main;
    EXPECT_NE(httpGet(port_, "/kx7configuration?action=main", cookieHeader()).find("Protected Settings"),
              std::string::npos);
    EXPECT_NE(httpGet(port_, "/kx7config?action=main").find("Another administrator"), std::string::npos);
    // A changing form by GET is refused.
    EXPECT_EQ(httpGet(port_, "/kx7config?form=PSettings_Net&token=" + std::string(webUserMode()->token().c_str()),
                      cookieHeader()).compare(0, 12, "HTTP/1.1 403"), 0);
}

TEST_F(WebServer, WritesAreByteExact)
{
    webSetHandler("pageInfo_Times", [](HTTP* http) {
        http->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
        http->write(HXL_String(std::string(1200, '%').c_str()));
        http->write("|100% done %d %s %n|");
        http->write(HXL_String(std::string(1001, 'x').c_str()));
        http->write("");
    });
    loginRaw();
    std::string a = httpGet(port_, "/kx7config?action=Info_Times", cookieHeader());
    webSetHandler("pageInfo_Times", nullptr);
    EXPECT_EQ(httpBody(a), std::string(1200, '%') + "|100% done %d %s %n|" + std::string(1001, 'x'));
}

TEST_F(WebServer, HandlerFaultsEndOnTheErrorPage)
{
    const struct {
        WebHandler handler;
        const char* text;
    } rows[] = {
        {[](HTTP*) { throw HXL_Exception("boom <b>%d</b>", 7); }, "HXL_Exception &#39;boom &lt;b&gt;7&lt;/b&gt;&#39;"},
        {[](HTTP*) { throw std::runtime_error("std"); }, "std::exception : std"},
        {[](HTTP*) { throw 42; }, "Unknown exception"},
        {[](HTTP*) { throw HXL_Out_Of_Memory(); }, "HXL_Out_Of_Memory"},
        {[](HTTP*) { throw KX::KXException("kx"); }, "KXException : kx"},
        {[](HTTP* h) { h->write(getCommonVar("sidemenu", "Maint_FWupd")); },
         "HXL_Exception &#39;SideMenu: action &#39;Maint_FWupd&#39; not found&#39;"},
        {[](HTTP* h) { redirectNext(h); }, "NotFoundException : redirectNext: NEITHER"},
    };
    loginRaw();
    for (const auto& row : rows) {
        webSetHandler("pageInfo_Comm", row.handler);
        std::string a = httpGet(port_, "/kx7config?action=Info_Comm", cookieHeader());
        EXPECT_NE(a.find("window.location = 'kx7config?action=IntError'"), std::string::npos) << a;
        std::string page = httpGet(port_, "/kx7config?action=IntError", cookieHeader());
        EXPECT_NE(page.find(row.text), std::string::npos) << page;
    }
    webSetHandler("pageInfo_Comm", nullptr);
    EXPECT_TRUE(webUserMode()->loggedIn());
}

TEST_F(WebServer, UploadsOnlyFromTheLogin)
{
    const std::string boundary = "XyZ";
    const std::string content(5000, 'q');
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"fname\"; filename=\"a\"\r\n\r\n" +
                             content + "\r\n--" + boundary + "--\r\n";
    std::string token = "00";
    auto post = [&](const std::string& extra) {
        return httpExchange(port_, "POST /kx7upload?form=Maint_RestCfg&token=" + token + " HTTP/1.1\r\nHost: p\r\nConnection: close\r\n"
                                   "Content-Type: multipart/form-data; boundary=" + boundary +
                                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" +
                                       body);
    };
    auto collect = [](const char* data, int length) {
        uploaded.append(data, static_cast<size_t>(length));
        return 1;
    };
    ASSERT_TRUE(webUploadParser().Init("fname", collect));
    post("");
    EXPECT_EQ(uploaded, "");
    loginRaw();
    post("Cookie: kx7session=0123\r\n");
    EXPECT_EQ(uploaded, "");
    // The session without the form's token.
    post(cookieHeader());
    EXPECT_EQ(uploaded, "");
    token = webUserMode()->token().c_str();
    post(cookieHeader());
    EXPECT_EQ(uploaded, content);
    EXPECT_TRUE(webUploadParser().Complete());
    webUploadParser().Fini();
    EXPECT_EQ(httpExchange(port_, "POST /kx7upload HTTP/1.1\r\nHost: p\r\nConnection: close\r\nContent-Length: 100001\r\n\r\n")
                  .compare(0, 12, "HTTP/1.1 413"), 0);
}

}  // namespace
