// The whole web server path over loopback: start-up, home redirect, raw login, byte-exact writes,
// internal errors, uploads only from the login, stop.
#include "web/webs_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "hxl/hxl_exception.h"
#include "runtime/kx_exception.h"
#include "sim/sim_board.h"
#include "sim/sim_fwu.h"
#include "web/mparser.h"
#include "web/web_firmware_page.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_session_test_env.h"
#include "web/web_uploads.h"
#include "webserver/webs_test_client.h"

namespace {

// Runs the real server loop on a thread of its own, sends it raw HTTP over loopback sockets and
// checks both the answers and the program state behind them. The WebServer fixture starts the
// server on a free port before a test, then stops and joins it; the stop test runs its threads
// itself. Tests that need a session log in over HTTP, then read the session id and token straight
// from webUserMode() to build later requests. Settings, page handlers and upload entries outlive a
// single request, so a test that replaces one puts it back.
std::string uploaded;
// Atomic because a test polls it while the server thread is still receiving. The plain string
// beside it is read once the answer has come or the parser has been freed.
std::atomic<size_t> uploadedBytes {0};

// An upload that collects the file, in place of a page's.
const WebUpload kCollected = {"fname",
    [](const char* data, int length) {
        uploaded.append(data, static_cast<size_t>(length));
        // Raised after the append, so a count seen by a test stands for bytes already collected.
        uploadedBytes += static_cast<size_t>(length);
        return 1;
    },
    [] {
        // Drops what has been collected: the half-way test finds the string empty after its
        // connection closes, while a completed upload keeps its content for the test to compare.
        uploaded.clear();
        uploadedBytes = 0;
    }};

// Checks every millisecond, for up to 20 s, until done answers true.
bool eventually(const std::function<bool()>& done)
{
    // The steady clock keeps the limit at 20 s even when the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asked once more, so a condition that comes true during the last sleep still counts. It also
    // runs again after a success: a condition that consumes its input must keep what it has read.
    return done();
}

class WebServer : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        uploaded.clear();
        // The settings must be in place before the thread starts, as startWebServer copies them
        // once. They hold web_dir_ as a bare pointer, so that string has to stay unchanged while
        // the server may read it.
        WebServerSettings s;
        s.port = 0;
        s.webDirName = web_dir_.c_str();
        // Small enough to test the limit cheaply: a declared length of 100001 is one byte over and
        // gets 413.
        s.uploadLimit = 100000;
        setWebServerSettings(s);
        // result_ is written on the server thread without a lock; TearDown reads it after the
        // join, which orders the two.
        thread_ = std::thread([this] { result_ = runWebServer(htonl(INADDR_LOOPBACK)); });
        // Waits about 5 s at least for the port, which stays -1 until the server has opened. The
        // port is published before the URL handlers are registered, but requests are handled in
        // the loop that follows, so an early connection just waits.
        for (int i = 0; i < 5000 && webServerPort() <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        port_ = webServerPort();
        // A failure here still leads to TearDown, which stops and joins the thread; destroying a
        // joinable std::thread would end the whole program.
        ASSERT_GT(port_, 0);
    }
    void TearDown() override
    {
        // The order matters: stop, join, then read the result. Without the stop the join would
        // wait for ever, since the loop has no fixed wake-up.
        stopWebServer();
        thread_.join();
        EXPECT_EQ(result_, 0);
        // runWebServer takes the port back after its loop, so -1 shows it went through its closing
        // steps.
        EXPECT_EQ(webServerPort(), -1);
        // Also removes the pointer into web_dir_ from the global settings before the fixture goes.
        setWebServerSettings(WebServerSettings());
        WebSessionTest::TearDown();
    }
    std::string cookieHeader()
    {
        // Reads the id at the moment of the call, so it belongs after the login. The trailing line
        // break lets the result stand as a whole header line in a request head.
        return std::string("Cookie: kx7session=") + webUserMode()->sessionId().c_str() + "\r\n";
    }
    // Returns the answer with its headers, where the session cookie is found.
    std::string loginRaw() { return httpPost(port_, "/kx7config", "form=Login&Save=Login&password=secret"); }

    std::thread thread_;
    // Starts at the value that also means a failed start-up, so only a run that ended normally
    // gives the 0 TearDown expects.
    int result_ = -1;
    int port_ = -1;
};

// A stop asked before the server's thread begins is kept: the thread ends at once instead of waiting
// for a connection.
class WebServerStop : public WebSessionTest { };

// The flag is already 1 when the loop condition is first tested: start-up runs in full, the loop
// body is skipped, the flag goes back to 0 and the result is 0.
TEST_F(WebServerStop, AStopAskedBeforeTheThreadBeginsIsKept)
{
    WebServerSettings s;
    s.port = 0;
    s.webDirName = web_dir_.c_str();
    setWebServerSettings(s);
    stopWebServer();
    // A join has no time limit, so the result travels through a promise whose future can be waited
    // on for 5 s.
    std::promise<int> ended;
    std::thread thread([&ended] { ended.set_value(runWebServer(htonl(INADDR_LOOPBACK))); });
    std::future<int> result = ended.get_future();
    const bool inTime = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!inTime)
        stopWebServer();  // the test fails, without waiting for ever
    // Joined before the checks, so a failed expectation can't leave a running thread behind.
    thread.join();
    EXPECT_TRUE(inTime);
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(webServerPort(), -1);
    // Used up: the next run serves until it is stopped.
    std::thread next([] { runWebServer(htonl(INADDR_LOOPBACK)); });
    EXPECT_TRUE(eventually([] { return webServerPort() > 0; }));
    // Needed again because the first run cleared the flag; without it this second loop would go on
    // and the join would hang.
    stopWebServer();
    next.join();
    EXPECT_EQ(webServerPort(), -1);
    setWebServerSettings(WebServerSettings());
}

TEST_F(WebServer, HomeRedirectsToTheMainPage)
{
    std::string a = httpGet(port_, "/");
    EXPECT_EQ(a.compare(0, 12, "HTTP/1.1 302"), 0) << a;
    EXPECT_NE(a.find("Location: /kx7config?action=main\r\n"), std::string::npos) << a;
    // homePageHandler takes an empty url or exactly "/", so a query behind the slash isn't
    // redirected.
    EXPECT_EQ(httpGet(port_, "/?x=1").compare(0, 12, "HTTP/1.1 404"), 0);
    std::system(("echo body > " + web_dir_ + "/style.css").c_str());
    std::string file = httpGet(port_, "/style.css");
    EXPECT_EQ(file.compare(0, 12, "HTTP/1.1 200"), 0);
    EXPECT_NE(file.find("Content-Type: text/css"), std::string::npos);
    // The newline comes from echo, so the file is served with its last byte.
    EXPECT_EQ(httpBody(file), "body\n");
    // The templates reach the pages but lie outside the served folder (a link out of it).
    EXPECT_EQ(httpGet(port_, "/template/Busy.html").compare(0, 12, "HTTP/1.1 404"), 0);
}

TEST_F(WebServer, RawLoginFlow)
{
    EXPECT_NE(httpGet(port_, "/kx7config?action=main").find("name=\"password\""), std::string::npos);
    // Empties the captured log, so the next read holds what the login itself wrote.
    output();
    std::string a = loginRaw();
    EXPECT_NE(a.find("Set-Cookie: kx7session="), std::string::npos) << a;
    const std::string log = output();
    EXPECT_NE(log.find("KX7configHandler(127.0.0.1):form=Login&Save=Login&password=********"), std::string::npos)
        << log;
    // The password may not appear anywhere in the log, not just in the masked form line.
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_NE(a.find("HttpOnly; SameSite=Strict"), std::string::npos);
    EXPECT_NE(a.find("Server: GoAhead-Webs"), std::string::npos);
    std::string main = httpGet(port_, "/kx7config?action=main", cookieHeader());
    EXPECT_NE(main.find("Protected Settings"), std::string::npos) << main;
    // The handler is registered for the prefix "/kx7config", so a longer path that begins with it
    // reaches the same pages.
    EXPECT_NE(
        httpGet(port_, "/kx7configuration?action=main", cookieHeader()).find("Protected Settings"), std::string::npos);
    // Without the cookie the session's own address is offered the login; another gets the Busy page.
    EXPECT_NE(httpGet(port_, "/kx7config?action=main").find("name=\"password\""), std::string::npos);
    EXPECT_NE(
        httpExchange(port_, "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n", 0x7F000002)
            .find("Another administrator is logged in. Try again later."),
        std::string::npos);
    // A changing form by GET is refused.
    EXPECT_EQ(httpGet(port_, "/kx7config?form=PSettings_Net&token=" + std::string(webUserMode()->token().c_str()),
                  cookieHeader())
                  .compare(0, 12, "HTTP/1.1 403"),
        0);
}

TEST_F(WebServer, WritesAreByteExact)
{
    // Stands in for a real page to send text that would be harmful as a printf format.
    webSetHandler("pageInfo_Times", [](HTTP* http) {
        http->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
        // webWrite folds each "%%" into one '%': 1200 signs passed to it without doubling would
        // arrive as 600.
        http->write(HXL_String(std::string(1200, '%').c_str()));
        // With no arguments behind them, %d, %s and %n have to come out as plain characters; read
        // as conversions they would use values that were not passed.
        http->write("|100% done %d %s %n|");
        http->write(HXL_String(std::string(1001, 'x').c_str()));
        // An empty write must neither add a byte nor end the answer early.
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
        // What the error page must hold, as HTML: in the first row %d has become 7, and the quotes
        // and the <b> tags arrive as entities instead of markup.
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
    // Each fault takes two requests: the failing page answers with a script that leads to
    // IntError, and that page then shows the text kept from the fault.
    for (const auto& row : rows) {
        webSetHandler("pageInfo_Comm", row.handler);
        std::string a = httpGet(port_, "/kx7config?action=Info_Comm", cookieHeader());
        EXPECT_NE(a.find("window.location = 'kx7config?action=IntError'"), std::string::npos) << a;
        std::string page = httpGet(port_, "/kx7config?action=IntError", cookieHeader());
        EXPECT_NE(page.find(row.text), std::string::npos) << page;
        EXPECT_NE(page.find("<h2>Internal error</h2>"), std::string::npos) << page;
    }
    webSetHandler("pageInfo_Comm", nullptr);
    // Seven faults in a row must not cost the administrator the session.
    EXPECT_TRUE(webUserMode()->loggedIn());
}

TEST_F(WebServer, UploadsOnlyFromTheLogin)
{
    const std::string boundary = "XyZ";
    const std::string content(5000, 'q');
    const std::string body = "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"fname\"; filename=\"a\"\r\n\r\n" + content + "\r\n--" + boundary +
        "--\r\n";
    // A wrong token at first. The lambda below captures it by reference, so the later assignment
    // changes what post sends.
    std::string token = "00";
    auto post = [&](const std::string& extra) {
        return httpExchange(port_,
            "POST /kx7upload?form=Maint_RestCfg&token=" + token +
                " HTTP/1.1\r\nHost: p\r\nConnection: close\r\n"
                "Content-Type: multipart/form-data; boundary=" +
                boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body);
    };
    webSetUpload("Maint_RestCfg", &kCollected);
    post("");
    EXPECT_EQ(uploaded, "");
    loginRaw();
    // A cookie with the right name but another id counts no more than none: webUploadSink judges
    // the first block and passes nothing to the hook.
    post("Cookie: kx7session=0123\r\n");
    EXPECT_EQ(uploaded, "");
    // The session without the form's token.
    post(cookieHeader());
    EXPECT_EQ(uploaded, "");
    token = webUserMode()->token().c_str();
    post(cookieHeader());
    EXPECT_EQ(uploaded, content);
    // The parser's state can still be read after the answer, since the request has ended with the
    // whole body taken.
    EXPECT_TRUE(webUploadParser().Complete());
    webSetUpload("Maint_RestCfg", nullptr);
    // No body is sent: the server has to refuse on the declared length alone.
    EXPECT_EQ(httpExchange(
                  port_, "POST /kx7upload HTTP/1.1\r\nHost: p\r\nConnection: close\r\nContent-Length: 100001\r\n\r\n")
                  .compare(0, 12, "HTTP/1.1 413"),
        0);
}

// A multipart body with the file in the field "fname", and its request head for the upload path.
std::string multipart(const std::string& content)
{
    // The boundary is written out again in uploadHead and has to be the same there, or the parser
    // finds no part. The content must not hold the boundary line itself.
    return "--XyZ\r\nContent-Disposition: form-data; name=\"fname\"; filename=\"a\"\r\n\r\n" + content +
        "\r\n--XyZ--\r\n";
}

std::string uploadHead(const std::string& target, size_t length, const std::string& extra)
{
    // length must be that of the whole multipart body, not of the file. extra is either empty or
    // complete header lines, each with its line break.
    return "POST " + target +
        " HTTP/1.1\r\nHost: p\r\nConnection: close\r\nContent-Type: multipart/form-data; "
        "boundary=XyZ\r\nContent-Length: " +
        std::to_string(length) + "\r\n" + extra + "\r\n";
}

// A restore arriving in pieces while the restore page is opened in another tab and a second upload
// comes: the page leaves it alone, the second upload and an upload form posted from another request
// are answered busy and take nothing, another form is served, and the restore is stored whole.
TEST_F(WebServer, AnUploadUnderWayKeepsItsStateWhateverComesBeside)
{
    loginRaw();
    const std::string token = webUserMode()->token().c_str();
    const std::string target = "/kx7upload?form=Maint_RestCfg&token=" + token;
    // Blank lines make the file longer than a few blocks.
    std::string blank;
    // 2000 lines of three bytes make 6000 bytes of filler.
    for (int i = 0; i < 2000; ++i)
        blank += " \r\n";
    const std::string file = "\r\n[SIP_CONFIG]\r\nDEVICE_ID=pieces\r\n" + blank;
    const std::string body = multipart(file);
    WebFakeApp app;
    config_ports::install(&app);
    // The cuts are the worst places to split: after the first byte, between "DEVICE_ID=" and its
    // value, and before the very last byte.
    for (const size_t cut : {size_t(1), body.find("pieces"), body.size() - 1}) {
        SCOPED_TRACE(cut);
        // Cleared each round, so the text of the round before can't pass for this one's.
        storage_.saved[0].clear();
        const int fd = httpConnect(port_);
        ASSERT_TRUE(httpSend(fd, uploadHead(target, body.size(), cookieHeader()) + body.substr(0, cut)));
        // Waits until the restore holds the parser. Otherwise one of the requests below could
        // arrive first and take it.
        ASSERT_TRUE(eventually([] { return webUploadParser().Initialized(); }));
        const std::string page = httpGet(port_, "/kx7config?action=Maint_RestCfg", cookieHeader());
        EXPECT_NE(page.find("name=\"fname\""), std::string::npos) << page;
        for (const char* form : {"Maint_RestCfg", "Maint_FWupd"}) {
            const std::string other = multipart("\n[SIP_CONFIG]\nDEVICE_ID=other\n");
            // A different DEVICE_ID, so any mixing of the two uploads would show in the stored
            // text.
            const std::string busy = httpExchange(port_,
                uploadHead(std::string("/kx7upload?form=") + form + "&token=" + token, other.size(), cookieHeader()) +
                    other);
            EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy.substr(0, 200);
            // The form posted from another request without a file is answered busy as well: it never
            // reaches the upload under way.
            const std::string posted = httpPost(
                port_, "/kx7config", std::string("form=") + form + "&Save=Update&token=" + token, cookieHeader());
            EXPECT_EQ(posted.rfind("HTTP/1.1 503", 0), 0u) << posted.substr(0, 200);
            // A caller without the session's cookie is not told that an upload is under way: it gets the
            // login page as at any other time.
            const std::string stranger =
                httpPost(port_, "/kx7config", std::string("form=") + form + "&Save=Update&token=" + token);
            EXPECT_NE(stranger.rfind("HTTP/1.1 503", 0), 0u) << stranger.substr(0, 200);
            EXPECT_EQ(stranger.find("upload"), std::string::npos) << stranger.substr(0, 200);
        }
        // A form that takes no upload is served beside it (posted without Save, it stores nothing).
        const std::string names =
            httpPost(port_, "/kx7config", "form=PSettings_Names&device_id=beside&token=" + token, cookieHeader());
        EXPECT_NE(names.find("action=PSettings_Names"), std::string::npos) << names.substr(0, 300);
        // The held connection gets the rest only now, after every rival request has been answered.
        ASSERT_TRUE(httpSend(fd, body.substr(cut)));
        const std::string answer = httpReadAll(fd);
        close(fd);
        EXPECT_NE(answer.find("action=Reboot"), std::string::npos) << answer.substr(0, 300);
        EXPECT_EQ(storage_.saved[0].find("DEVICE_ID=other"), std::string::npos);
        std::string stored;
        // The stored filler has two bytes a line: the "\r\n" of the upload is saved as "\n".
        for (int i = 0; i < 2000; ++i)
            stored += " \n";
        // rfind with position 0 compares the start only. The uploaded text must stand there
        // unbroken, followed directly by the next section.
        EXPECT_EQ(storage_.saved[0].rfind("\n[SIP_CONFIG]\nDEVICE_ID=pieces\n" + stored + "\n[KX7_CONFIG]\n", 0), 0u);
        // The parser may be freed slightly after the answer has been read, and the next round
        // needs it free to know its own upload by it.
        ASSERT_TRUE(eventually([] { return !webUploadParser().Initialized(); }));
    }
    // The fake is a local object, so it has to be taken out before the test returns.
    config_ports::install(static_cast<ConfigAppPort*>(nullptr));
}

// An upload whose connection closes half-way is dropped as it ends: the next one starts from nothing.
TEST_F(WebServer, AnUploadGoneHalfWayIsDroppedAndTheNextTakesTheParser)
{
    webSetUpload("Maint_RestCfg", &kCollected);
    loginRaw();
    const std::string target = std::string("/kx7upload?form=Maint_RestCfg&token=") + webUserMode()->token().c_str();
    const std::string first = multipart(std::string(6000, 'f'));
    const int gone = httpConnect(port_);
    // The multipart head takes 69 bytes, so these 3000 carry 2931 bytes of the file, and the
    // declared length stays unmet.
    ASSERT_TRUE(httpSend(gone, uploadHead(target, first.size(), cookieHeader()) + first.substr(0, 3000)));
    ASSERT_TRUE(eventually([] { return uploadedBytes > 1000; }));
    close(gone);
    // The server learns of the loss from the closed connection; webUploadEnd then frees the
    // parser.
    ASSERT_TRUE(eventually([] { return !webUploadParser().Initialized(); }));
    EXPECT_EQ(uploaded, "");
    const std::string second = multipart(std::string(5000, 's'));
    httpExchange(port_, uploadHead(target, second.size(), cookieHeader()) + second);
    // Exactly the second file: a leftover of the first would show as leading 'f' characters.
    EXPECT_EQ(uploaded, std::string(5000, 's'));
    EXPECT_TRUE(webUploadParser().Complete());
    webSetUpload("Maint_RestCfg", nullptr);
}

// An upload that comes while another is arriving is answered busy and takes nothing, also when the
// other ends before it does; one to a form that takes no upload is answered as an unknown form is.
TEST_F(WebServer, AnUploadIsBusyWhenAnotherWasArrivingAtItsStart)
{
    webSetUpload("Maint_RestCfg", &kCollected);
    loginRaw();
    const std::string token = webUserMode()->token().c_str();
    const std::string nope = multipart("n");
    const std::string unknown =
        httpExchange(port_, uploadHead("/kx7upload?form=Nope&token=" + token, nope.size(), cookieHeader()) + nope);
    // An unknown form is told apart from a busy one: 404, not 503, and the collector receives
    // nothing.
    EXPECT_EQ(unknown.rfind("HTTP/1.1 404", 0), 0u) << unknown.substr(0, 200);
    EXPECT_EQ(uploaded, "");
    const std::string target = "/kx7upload?form=Maint_RestCfg&token=" + token;
    const std::string first = multipart(std::string(6000, 'f'));
    const std::string second = multipart(std::string(6000, 's'));
    const int holder = httpConnect(port_);
    ASSERT_TRUE(httpSend(holder, uploadHead(target, first.size(), cookieHeader()) + first.substr(0, 3000)));
    ASSERT_TRUE(eventually([] { return uploadedBytes > 0; }));
    // Empties the log, so the message awaited below can come only from the later upload.
    output();
    const int later = httpConnect(port_);
    ASSERT_TRUE(httpSend(later, uploadHead(target, second.size(), cookieHeader()) + second.substr(0, 3000)));
    // The later one's first block has been judged.
    std::string log;
    // Each output() call takes what has been logged so far, so the pieces are gathered; a message
    // split between two reads is still found.
    ASSERT_TRUE(eventually([&log] {
        log += output();
        return log.find("another upload is under way") != std::string::npos;
    }));
    ASSERT_TRUE(httpSend(holder, first.substr(3000)));
    // Reads until the server closes the connection, so the first upload has ended before the later
    // one sends its rest.
    httpReadAll(holder);
    close(holder);
    EXPECT_EQ(uploaded, std::string(6000, 'f'));
    ASSERT_TRUE(httpSend(later, second.substr(3000)));
    const std::string busy = httpReadAll(later);
    close(later);
    // The parser is free by now, yet the answer stays busy: the verdict was stored with the
    // request at its first block and isn't taken again.
    EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy.substr(0, 200);
    EXPECT_NE(busy.find("\r\nRetry-After: "), std::string::npos) << busy.substr(0, 200);
    EXPECT_EQ(uploaded, std::string(6000, 'f'));
    webSetUpload("Maint_RestCfg", nullptr);
}

TEST_F(WebServer, ARefusedFirmwareUploadWritesNothingAndArmsNoTimer)
{
    const std::string root = web_dir_ + "_board";
    std::system(("mkdir -p " + root).c_str());
    sim::set_board_root(root.c_str());
    // With a device present, a package let through by mistake would be seen, so the zero counts
    // below mean something.
    ASSERT_TRUE(sim::add_firmware_device());
    loginRaw();
    const std::string token = webUserMode()->token().c_str();
    httpGet(port_, "/kx7config?action=Maint_FWupd", cookieHeader());
    std::vector<uint8_t> package = sim::firmware_package(std::string(9000, 'p'));
    const std::string body = multipart(std::string(package.begin(), package.end()));
    const struct {
        const char* what;
        std::string target;
        std::string method;
        std::string cookie;
    } rows[] = {
        {"no token", "/kx7upload?form=Maint_FWupd", "POST", cookieHeader()},
        {"wrong token", "/kx7upload?form=Maint_FWupd&token=0123", "POST", cookieHeader()},
        {"no session", "/kx7upload?form=Maint_FWupd&token=" + token, "POST", ""},
        {"PUT", "/kx7upload?form=Maint_FWupd&token=" + token, "PUT", cookieHeader()},
    };
    for (const auto& row : rows) {
        std::string head = uploadHead(row.target, body.size(), row.cookie);
        // Replaces the four letters of "POST" at the start of the head; the other rows put the
        // same word back.
        head.replace(0, 4, row.method);
        const std::string a = httpExchange(port_, head + body);
        // The kind of refusal depends on the row, so a 403, the login page and the busy page are
        // all accepted; the checks after it are the same for every row.
        EXPECT_TRUE(a.rfind("HTTP/1.1 403", 0) == 0 || a.find("name=\"password\"") != std::string::npos ||
            a.find("Another administrator") != std::string::npos)
            << row.what << "\n"
            << a.substr(0, 300);
        // Not even opened, which is stricter than nothing written.
        EXPECT_EQ(sim::fwu_open_count(), 0) << row.what;
        EXPECT_TRUE(sim::fwu_received().empty()) << row.what;
        EXPECT_FALSE(firmwareWatchdog().Armed()) << row.what;
    }
    EXPECT_EQ(sim::fwu_commits(), 0);
    sim::set_board_root("board");
    std::system(("rm -rf " + root).c_str());
}

// A login form posted from the source address (host order), with the cookie header when given.
std::string loginFrom(int port, uint32_t source, const std::string& password, const std::string& cookie = "")
{
    const std::string body = "form=Login&Save=Login&password=" + password;
    return httpExchange(port,
        "POST /kx7config HTTP/1.1\r\nHost: p\r\nConnection: close\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n" + cookie + "\r\n" + body,
        source);
}

TEST_F(WebServer, AWrongLoginBesideTheSessionGetsNoSession)
{
    ASSERT_NE(loginRaw().find("Set-Cookie: kx7session="), std::string::npos);
    // A copy from before the attempts: an attempt that renewed the session would change the id
    // even if it set no cookie.
    const std::string session = webUserMode()->sessionId().c_str();
    // The last row has the right password: from another address it still may not take over a
    // running session.
    const struct {
        uint32_t source;
        const char* password;
        bool withCookie;
    } rows[] = {{0x7F000001, "wrong", false}, {0x7F000001, "", false}, {0x7F000001, "wrong", true},
        {0x7F000002, "wrong", false}, {0x7F000002, "", false}, {0x7F000002, "secret", false}};
    for (const auto& row : rows) {
        const std::string a = loginFrom(port_, row.source, row.password, row.withCookie ? cookieHeader() : "");
        EXPECT_EQ(a.find("Set-Cookie"), std::string::npos) << row.source << " '" << row.password << "'\n" << a;
        EXPECT_EQ(webUserMode()->sessionId().c_str(), session);
        // The running session still works; the backup stays behind it.
        EXPECT_NE(
            httpGet(port_, "/kx7config?action=main", cookieHeader()).find("Protected Settings"), std::string::npos);
    }
    // Asked without a cookie, the backup address must not give out the stored settings.
    EXPECT_EQ(httpGet(port_, "/kx7_flash.cfg").find("PASSWORD"), std::string::npos);
}

TEST_F(WebServer, FailedLoginsLockOnlyTheirOwnAddress)
{
    // Five failures reach the limit, so the sixth attempt is refused although its password is
    // right.
    for (int i = 0; i < 5; ++i)
        loginFrom(port_, 0x7F000002, "wrong");
    EXPECT_EQ(loginFrom(port_, 0x7F000002, "secret").find("Set-Cookie"), std::string::npos);
    EXPECT_NE(output().find("Logins from 127.0.0.2 locked for 60 s after 5 failures"), std::string::npos);
    // The administrator at another address logs in.
    EXPECT_NE(loginFrom(port_, 0x7F000001, "secret").find("Set-Cookie: kx7session="), std::string::npos);
    EXPECT_TRUE(webUserMode()->loggedIn());
}

TEST_F(WebServer, RestartNeedsThePostWithTheToken)
{
    // Records the calls made to it, so a restart shows up as an entry in the list.
    WebFakeApp app;
    config_ports::install(&app);
    loginRaw();
    const std::string token = webUserMode()->token().c_str();
    // The cookie alone, by GET, gets the confirmation page.
    const std::string a = httpGet(port_, "/kx7config?action=Reboot", cookieHeader());
    EXPECT_NE(a.find("id=\"USettings_Restart\""), std::string::npos) << a;
    EXPECT_EQ(
        httpPost(port_, "/kx7config", "action=Reboot&token=00", cookieHeader()).find("Restarting"), std::string::npos);
    // Neither the GET nor the post with a wrong token may have reached the application.
    EXPECT_TRUE(app.calls.empty());
    EXPECT_NE(httpPost(port_, "/kx7config", "action=Reboot&token=" + token, cookieHeader()).find("Restarting"),
        std::string::npos);
    // Compares the whole list, so a second restart would fail the test as well.
    EXPECT_EQ(app.calls, std::vector<std::string> {"reboot"});
    config_ports::install(static_cast<ConfigAppPort*>(nullptr));
}

TEST_F(WebServer, TemplatesAreNotServedAndUnknownActionsGetTheErrorPage)
{
    // The templates as they lie beside the program: a folder of the web directory.
    std::string source = std::getenv("KX_SOURCE_DIR") ? std::getenv("KX_SOURCE_DIR") : ".";
    // Removes the link itself, not the folder it leads to; the copy then puts a real folder in its
    // place.
    std::filesystem::remove(web_dir_ + "/template");
    std::filesystem::copy(
        source + "/src/web/templates", web_dir_ + "/template", std::filesystem::copy_options::recursive);
    std::system(("echo body > " + web_dir_ + "/style.css").c_str());
    // Shows that ordinary files are still served, so the 404s below come from the template folder
    // and not from a server that serves nothing.
    EXPECT_EQ(httpBody(httpGet(port_, "/style.css")), "body\n");
    // Different spellings of one place: a doubled slash, "/./", %74 for the letter t, the bare
    // folder, and a way out and back in. The guard compares resolved paths, so the spelling makes
    // no difference to it.
    for (const char* path : {"/template/Login.html", "//template/Login.html", "/./template/Busy.html",
             "/%74emplate/Login.html", "/template/", "/template", "/template/../template/Login.html"}) {
        const std::string a = httpGet(port_, path);
        EXPECT_EQ(a.rfind("HTTP/1.1 404", 0), 0u) << path << "\n" << a.substr(0, 200);
        EXPECT_EQ(a.find("[%"), std::string::npos) << path;
    }
    loginRaw();
    const std::string a = httpGet(port_, "/kx7config?action=Nope", cookieHeader());
    EXPECT_EQ(a.rfind("HTTP/1.1 404", 0), 0u) << a;
    EXPECT_NE(a.find("Action not implemented: Nope"), std::string::npos) << a;
}

TEST_F(WebServer, TheBackupIsNotCachedAndNamesItsFile)
{
    loginRaw();
    const std::string a = httpGet(port_, "/kx7_flash.cfg", cookieHeader());
    EXPECT_EQ(a.rfind("HTTP/1.1 200", 0), 0u) << a;
    EXPECT_NE(a.find("Cache-Control: no-store\r\n"), std::string::npos) << a;
    // The answer must carry one caching rule, not a general page header beside its own.
    EXPECT_EQ(a.find("Cache-Control: no-cache"), std::string::npos);
    EXPECT_NE(a.find("Content-Disposition: attachment; filename=\"kx7_flash.cfg\"\r\n"), std::string::npos) << a;
}

TEST_F(WebServer, AnOverlongPhoneBookNameIsRefusedAndLaterSavesWork)
{
    loginRaw();
    const std::string token = webUserMode()->token().c_str();
    // The name comes last, so each post can simply append its value.
    const std::string form = "form=PhoneBook_Add&Save=Update&loc=3&addr=123&token=" + token + "&name=";
    // 64000 characters and the other fields stay under the default form limit of 65536 bytes, so
    // the request gets through and the field's own limit of 128 has to refuse it.
    const std::string a = httpPost(port_, "/kx7config", form + std::string(64000, 'n'), cookieHeader());
    EXPECT_EQ(a.rfind("HTTP/1.1 400", 0), 0u) << a.substr(0, 200);
    EXPECT_NE(a.find("The field name holds at most 128 characters; nothing was changed"), std::string::npos);
    // Titled as the refusal it is.
    EXPECT_NE(a.find(" - Not accepted</title>"), std::string::npos) << a;
    EXPECT_NE(a.find("<h2>Not accepted</h2>"), std::string::npos) << a;
    EXPECT_EQ(a.find("Internal error"), std::string::npos) << a;
    {
        // The inner block ends the read access before the next post, which makes the server thread
        // change the same book.
        address_book_RA book;
        EXPECT_TRUE(m_->address_book().is_free(3));
    }
    // The same form with a name that fits: the refusal must not have left anything that blocks the
    // entry or the save.
    httpPost(port_, "/kx7config", form + std::string(19, 'n'), cookieHeader());
    ASSERT_TRUE(m_->write_config_text(0));
    EXPECT_NE(storage_.saved[0].find(std::string(19, 'n')), std::string::npos);
}

}  // namespace
