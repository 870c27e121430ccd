// The web interface against real clients: headless Chromium logs in and opens the main page; curl
// sends the raw cases (methods, missing token, oversized upload, boundary split over blocks).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include <algorithm>
#include <unistd.h>

#include "sim/sim_board.h"
#include "sim/sim_fwu.h"
#include "web/mparser.h"
#include "web/web_sources.h"
#include "web/page_frame.h"
#include "web/webs_start.h"
#include "web/web_session_test_env.h"
#include "web/web_uploads.h"

namespace {

// Runs a command and returns its standard output.
std::string run(const std::string& command)
{
    // The result is empty both when the command cannot be started and when it prints nothing. The
    // exit status from pclose is not passed on, so callers judge a command by its text alone: a
    // browser or curl that times out shows up as text that was not found.
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    // Appending by count, not as a C string, keeps NUL bytes in the output. The loop ends on the
    // first read of zero bytes, which is end of file or an error.
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

// A simulated board with the firmware update device under the folder, and the application as the
// configuration sees it, for the time of one test.
class FirmwareBoard {
public:
    // The order matters: the folder is made first, then set as the board's root, and then the
    // device is added under it. The application goes in last and stays installed until the
    // destructor runs, so a test keeps this object in scope for as long as it sends uploads.
    explicit FirmwareBoard(const std::string& root)
        : root_(root)
    {
        std::system(("mkdir -p " + root_).c_str());
        sim::set_board_root(root_.c_str());
        // A constructor cannot use ASSERT, so the outcome is kept here and each test asserts ok()
        // before it goes on.
        ok_ = sim::add_firmware_device();
        config_ports::install(&app_);
    }
    ~FirmwareBoard()
    {
        // app_ is a member and dies with this object, so the pointer installed by the constructor
        // is taken out before that happens.
        config_ports::install(static_cast<ConfigAppPort*>(nullptr));
        // The root moves back to "board" before the folder is deleted, so the simulation is not
        // left pointing at a folder that is gone.
        sim::set_board_root("board");
        std::system(("rm -rf " + root_).c_str());
    }
    bool ok() const { return ok_; }
    // This is a reference into app_, valid only while the board object lives.
    const std::vector<std::string>& calls() const { return app_.calls; }

private:
    std::string root_;
    bool ok_ = false;
    WebFakeApp app_;
};

// Each test gets its own server, running on a thread of the test process. Clients reach it over
// the loopback network, while the test reads the same state directly through webUserMode(), m_ and
// storage_. That lets a test check both what a client was shown and what was really stored.
class WebClients : public WebSessionTest {
protected:
    // A derived fixture that wants another upload limit must set uploadLimit_ before calling this,
    // because the value is copied into the settings here and the server starts right after.
    void SetUp() override
    {
        WebSessionTest::SetUp();
        // A failed assertion leaves SetUp at this point with no thread started. TearDown still
        // runs then, which is why it asks joinable() first.
        ASSERT_EQ(system("command -v chromium >/dev/null && command -v curl >/dev/null"), 0)
            << "chromium and curl are needed (scripts/packages-test.txt)";
        WebServerSettings s;
        // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
        // real number is known only once the server listens, and webServerPort() then reports it.
        s.port = 0;
        s.webDirName = web_dir_.c_str();
        s.uploadLimit = uploadLimit_;
        setWebServerSettings(s);
        // runWebServer keeps this thread busy until stopWebServer() is called. The address is
        // passed in network byte order, and loopback keeps the server unreachable from other
        // machines.
        thread_ = std::thread([] { runWebServer(htonl(INADDR_LOOPBACK)); });
        // The port stays at zero or below until the server is ready. The wait is 5000 steps of at
        // least 1 ms, so a server that fails to start costs about five seconds and then fails the
        // assertion below instead of hanging.
        for (int i = 0; i < 5000 && webServerPort() <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(webServerPort(), 0);
        base_ = "http://127.0.0.1:" + std::to_string(webServerPort());
        // The browser profile lies beside web_dir_, not inside it, so the server does not offer it
        // as a page and TearDown has to delete it separately.
        profile_ = web_dir_ + "_profile";
    }
    void TearDown() override
    {
        // The server is stopped and its thread joined before anything it uses is reset or deleted.
        // Without the join, destroying thread_ while it is still joinable would end the whole
        // process.
        stopWebServer();
        if (thread_.joinable())
            thread_.join();
        // Default settings go back in so that this test's port, folder and upload limit do not
        // carry over into the next one.
        setWebServerSettings(WebServerSettings());
        std::system(("rm -rf " + profile_).c_str());
        WebSessionTest::TearDown();
    }
    // Returns the DOM as text after the page's scripts have run. The virtual time budget gives
    // them 5000 ms of page time to finish their requests, and timeout ends a stuck browser after
    // 60 seconds. The url stands in single quotes for the shell, so it must not contain one
    // itself.
    std::string chromium(const std::string& url)
    {
        return run("timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                   "--no-first-run --user-data-dir=" +
            profile_ + " --virtual-time-budget=5000 --dump-dom '" + url + "' 2>/dev/null");
    }
    // The -i option puts the status line and headers in front of the body. Tests rely on that:
    // they compare the first 12 characters with text such as "HTTP/1.1 403" and look for
    // Set-Cookie in the same string. The arguments go through a shell, so callers quote anything
    // that holds an ampersand.
    std::string curl(const std::string& args) { return run("curl -s -i --max-time 20 " + args + " 2>/dev/null"); }

    std::thread thread_;
    std::string base_;
    std::string profile_;
    // Kept small so that a 30000-byte file is already too large, while the configuration backup
    // and the 9000-byte firmware payload still fit.
    size_t uploadLimit_ = 20000;
};

// The server with the phone's own upload limit.
class WebUploads : public WebClients {
protected:
    // The limit is taken from default-constructed settings and must be in place before the base
    // SetUp reads it. With the 20000 of WebClients, the one-megabyte package would be refused.
    void SetUp() override
    {
        uploadLimit_ = WebServerSettings().uploadLimit;
        WebClients::SetUp();
    }
};

TEST_F(WebClients, ChromiumMeetsTheLoginPage)
{
    // The profile is new, so the browser sends no session cookie and has to be shown the login
    // form.
    std::string dom = chromium(base_ + "/");
    EXPECT_NE(dom.find("Administrator password"), std::string::npos) << dom;
    // Merely looking at the login page must not open a session.
    EXPECT_FALSE(webUserMode()->loggedIn());
}

TEST_F(WebClients, ChromiumLogsInAndOpensTheMainPage)
{
    // A page that fills in the phone's login form and submits it, as a user would.
    const std::string page = web_dir_ + "_login.html";
    // The page is opened from a file, so its form needs the full address of the server. The script
    // clicks the button because form.submit() would leave out the button's own Save=Login field.
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the browser reads it.
    std::ofstream(page) << "<html><body><form method='POST' action='" << base_ << "/kx7config'>"
                        << "<input name='form' value='Login'><input name='password' value='secret'>"
                        << "<input type='submit' name='Save' value='Login'></form>"
                        << "<script>document.forms[0].Save.click()</script></body></html>";
    // The form submission navigates away from the local file, so the DOM that comes back is that
    // of the server's answer.
    std::string dom = chromium("file://" + page);
    std::remove(page.c_str());
    EXPECT_NE(dom.find("Protected Settings"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<a href=\"kx7config?action=Logout\">Log out</a>"), std::string::npos);
    EXPECT_TRUE(webUserMode()->loggedIn());
    EXPECT_EQ(webUserMode()->clientIP_, 0x7F000001u);
}

TEST_F(WebClients, ChromiumSubmitsAFormAndLogsOut)
{
    // A page of the phone's own site drives the browser: log in, open the main page, read the form token
    // from a settings page, submit the form, log out, and find the login page again.
    static int changes = 0;
    // The counter is static because the handler below captures nothing. It therefore outlives the
    // test body and is cleared here in case the test runs more than once in a process.
    changes = 0;
    // The handler name is "page" plus the action in the address, so kx7config?action=PSettings_Net
    // ends up here. The page writes the token in single quotes, exactly as the script's regular
    // expression expects to find it.
    webSetHandler("pagePSettings_Net", [](HTTP* h) {
        HXL_String form("<form method='POST' action='kx7config'><input type='hidden' name='token' value='");
        form.append(getCommonVar("token", "PSettings_Net"));
        form.append("'></form>");
        h->write(form);
    });
    // The name is "form" plus the value of the posted form field. The count shows that the post
    // with the token reached the handler, and that it did so once.
    webSetHandler("formPSettings_Net", [](HTTP* h) {
        ++changes;
        h->write("changed");
    });
    // The page is served from web_dir_, so it shares the server's origin: fetch sends the session
    // cookie by itself and the script may read the answers. Each step is awaited because the next
    // depends on it, the token on the login and the last check on the logout.
    std::ofstream(web_dir_ + "/drive.html")
        << "<html><body><pre id='log'></pre><script>\n"
           "const log = t => document.getElementById('log').textContent += t + '\\n';\n"
           "const form = b => ({method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: "
           "b});\n"
           "(async () => {\n"
           "  await fetch('kx7config', form('form=Login&Save=Login&password=secret'));\n"
           "  log('main:' + (await (await fetch('kx7config?action=main')).text()).includes('Protected Settings'));\n"
           "  const page = await (await fetch('kx7config?action=PSettings_Net')).text();\n"
           "  const token = page.match(/name='token' value='([0-9a-f]+)'/)[1];\n"
           "  log('form:' + await (await fetch('kx7config', form('form=PSettings_Net&token=' + token))).text());\n"
           "  log('logout:' + (await (await fetch('kx7config?action=Logout')).text()).includes('logged out'));\n"
           "  log('after:' + (await (await fetch('kx7config?action=main')).text()).includes('Administrator "
           "password'));\n"
           "})().catch(e => log('error:' + e));\n"
           "</script></body></html>\n";
    std::string dom = chromium(base_ + "/drive.html");
    // The handlers are removed before the checks, so they are gone whatever the checks find.
    webSetHandler("pagePSettings_Net", nullptr);
    webSetHandler("formPSettings_Net", nullptr);
    // The four lines are searched as one string, so a missing or reordered step fails. An
    // exception in the script appears as an "error:" line in the printed DOM.
    EXPECT_NE(dom.find("main:true\nform:changed\nlogout:true\nafter:true"), std::string::npos) << dom;
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(webUserMode()->loggedIn());
}

TEST_F(WebClients, CurlRawCases)
{
    // The -c option saves the session cookie to a jar file, and -b sends it back in later calls.
    // Each curl call is a process of its own, so the jar is all that ties them to one session.
    std::string login =
        curl("-c " + web_dir_ + "_jar -d 'form=Login&Save=Login&password=secret' " + base_ + "/kx7config");
    ASSERT_NE(login.find("Set-Cookie: kx7session="), std::string::npos) << login;
    const std::string jar = "-b " + web_dir_ + "_jar ";
    // The token is read straight from the server's session, which saves fetching and parsing a
    // page.
    const std::string token = webUserMode()->token().c_str();
    webSetHandler("formPSettings_Net", [](HTTP* h) { h->write("changed"); });
    // Missing token, wrong method, then the right form.
    EXPECT_EQ(curl(jar + "-d 'form=PSettings_Net' " + base_ + "/kx7config").compare(0, 12, "HTTP/1.1 403"), 0);
    // With -G curl moves the fields into the query string and sends a GET. The token is right and
    // the cookie is sent, so the 403 is down to the method alone.
    EXPECT_EQ(curl(jar + "-G -d 'form=PSettings_Net&token=" + token + "' " + base_ + "/kx7config")
                  .compare(0, 12, "HTTP/1.1 403"),
        0);
    // The same fields sent as a POST go through, which shows that the two refusals above were not
    // caused by the form or the token.
    EXPECT_NE(curl(jar + "-d 'form=PSettings_Net&token=" + token + "' " + base_ + "/kx7config").find("changed"),
        std::string::npos);
    webSetHandler("formPSettings_Net", nullptr);
    // Methods the interface has no use for change nothing and reach no form.
    EXPECT_EQ(curl(jar + "-X DELETE '" + base_ + "/kx7config?form=PSettings_Net&token=" + token + "'")
                  .compare(0, 12, "HTTP/1.1 403"),
        0);
    // A file over the upload limit.
    std::ofstream(web_dir_ + "_big") << std::string(30000, 'b');
    // The file has 30000 bytes against a limit of 20000. The request names no form and carries no
    // token, yet the expected answer is 413 and not 403, so the size has to be judged before
    // either of them.
    EXPECT_EQ(curl(jar + "-F fname=@" + web_dir_ + "_big " + base_ + "/kx7upload").compare(0, 12, "HTTP/1.1 413"), 0);
    // A file whose closing boundary lies near the end of the second 2048-byte block reaches the parser whole.
    static std::string got;
    // Static, because the callbacks below capture nothing, and so cleared at the start for a
    // repeated run.
    got.clear();
    // The registration takes the address of this object, so it is static and stays valid until it
    // is withdrawn below. "fname" is the field name that curl sends with -F.
    static const WebUpload collected = {"fname",
        [](const char* d, int n) {
            // Content may arrive in several pieces, so each one is appended by its length.
            got.append(d, static_cast<size_t>(n));
            return 1;
        },
        [] { got.clear(); }};
    webSetUpload("Maint_RestCfg", &collected);
    // Multipart framing of curl: boundary line, two header lines, blank line before the content.
    std::string content(4096 - 200, 'c');
    // The content is 3896 bytes, which leaves 200 of the two 2048-byte blocks for the part's
    // headers in front and the boundary behind. The closing boundary therefore falls near byte
    // 4096, where a parser that looks at one block at a time could miss it.
    std::ofstream(web_dir_ + "_small") << content;
    curl(jar + "-F 'fname=@" + web_dir_ + "_small;filename=k.cfg' '" + base_ +
        "/kx7upload?form=Maint_RestCfg&token=" + token + "'");
    // Equality catches both kinds of error: content lost at the block edge, and boundary bytes
    // taken for content.
    EXPECT_EQ(got, content);
    EXPECT_TRUE(webUploadParser().Complete());
    webSetUpload("Maint_RestCfg", nullptr);
    std::system(("rm -f " + web_dir_ + "_jar " + web_dir_ + "_big " + web_dir_ + "_small").c_str());
}

// A browser closed without logging out: the same address is offered the login again and its password
// takes the session over (the old cookie no longer opens pages); another address gets the Busy page.
TEST_F(WebClients, CurlLogsInAgainAfterTheBrowserClosed)
{
    // Two cookie jars stand for two browsers at the same address.
    const std::string first = web_dir_ + "_first", second = web_dir_ + "_second";
    ASSERT_NE(curl("-c " + first + " -d 'form=Login&Save=Login&password=secret' " + base_ + "/kx7config")
                  .find("Set-Cookie: kx7session="),
        std::string::npos);
    // The new browser has no cookie.
    const std::string again = curl(base_ + "/kx7config?action=main");
    // The login form is offered, not the Busy page, because the request comes from the address
    // that holds the session.
    EXPECT_NE(again.find("name=\"password\""), std::string::npos) << again;
    EXPECT_EQ(again.find("Another administrator"), std::string::npos);
    const std::string busy = "Another administrator is logged in. Try again later.";
    EXPECT_NE(curl("--interface 127.0.0.2 " + base_ + "/kx7config?action=main").find(busy), std::string::npos);
    // Even the right password opens no session from the other address while the first one is held.
    EXPECT_EQ(curl("--interface 127.0.0.2 -d 'form=Login&Save=Login&password=secret' " + base_ + "/kx7config")
                  .find("Set-Cookie"),
        std::string::npos);
    ASSERT_NE(curl("-c " + second + " -d 'form=Login&Save=Login&password=secret' " + base_ + "/kx7config")
                  .find("Set-Cookie: kx7session="),
        std::string::npos);
    // These two checks belong together: the second login's cookie opens the main page and the
    // first one's no longer does, so the session moved over and was not duplicated.
    EXPECT_NE(
        curl("-b " + second + " " + base_ + "/kx7config?action=main").find("Protected Settings"), std::string::npos);
    EXPECT_EQ(
        curl("-b " + first + " " + base_ + "/kx7config?action=main").find("Protected Settings"), std::string::npos);
    // The takeover must not free the session for others, so the other address is still turned
    // away.
    EXPECT_NE(curl("--interface 127.0.0.2 " + base_ + "/kx7config?action=main").find(busy), std::string::npos);
    std::system(("rm -f " + first + " " + second).c_str());
}

}  // namespace

namespace {

TEST_F(WebClients, ChromiumReadsTheInformationPagesAndSetsTheSyslogServer)
{
    // The script logs one named result per page, so a failure points at the page concerned. The
    // token is taken from the syslog page in double quotes, and the same token is then posted back
    // to the syslog address, not to kx7config.
    std::ofstream(web_dir_ + "/info.html")
        << "<html><body><pre id='log'></pre><script>\n"
           "const log = t => document.getElementById('log').textContent += t + '\\n';\n"
           "const form = b => ({method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: "
           "b});\n"
           "const get = async u => await (await fetch(u)).text();\n"
           "(async () => {\n"
           "  await fetch('kx7config', form('form=Login&Save=Login&password=secret'));\n"
           "  log('times:' + /id=\"talk_time\">0 d 00 h 00 m 00 s</.test(await get('kx7config?action=Info_Times')));\n"
           "  log('comm:' + /id=\"tftp_addr\">not specified</.test(await get('kx7config?action=Info_Comm')));\n"
           "  log('manuf:' + /id=\"mac_address\">[0-9A-F]{2}(-[0-9A-F]{2}){5}</.test(await "
           "get('kx7config?action=Info_Manuf')));\n"
           "  log('rtp:' + (await get('kx7config?action=Info_Logs')).includes('No RTP streams.'));\n"
           "  const sys = await get('syslog');\n"
           "  log('log:' + sys.includes('!Log file is not available!'));\n"
           "  const token = sys.match(/name=\"token\" value=\"([0-9a-f]+)\"/)[1];\n"
           "  await fetch('syslog', "
           "form('form=Info_Logs_System&Save=Update&syslog_addr=10.1.2.3&syslog_port=1514&token=' + token));\n"
           "  log('info:' + (await get('kx7config?action=Info')).includes('id=\"rtp\"'));\n"
           "})().catch(e => log('error:' + e));\n"
           "</script></body></html>\n";
    std::string dom = chromium(base_ + "/info.html");
    // Each line is looked for separately, so one wrong page does not hide the results of the
    // others.
    for (const char* line : {"times:true", "comm:true", "manuf:true", "rtp:true", "log:true", "info:true"})
        EXPECT_NE(dom.find(line), std::string::npos) << line << "\n" << dom;
    // This object is held while the settings are read through m_. The tests use the RA types
    // around reads and the WA types around writes, and keep them in the smallest scope that will
    // do.
    net_config_RA g;
    EXPECT_STREQ(m_->net_config().syslog_srv_ip.c_str(), "10.1.2.3");
    EXPECT_EQ(m_->net_config().syslog_srv_port, 1514);
}

}  // namespace

namespace {

TEST_F(WebClients, ChromiumChangesUserAndMaintenanceSettings)
{
    // In the posted time format %25 is an encoded percent sign, so the server receives %l:%M%f.
    // One token serves all the posts, including the ones after a setting has changed.
    std::ofstream(web_dir_ + "/user.html")
        << "<html><body><pre id='log'></pre><script>\n"
           "const log = t => document.getElementById('log').textContent += t + '\\n';\n"
           "const form = b => ({method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: "
           "b});\n"
           "const get = async u => await (await fetch(u)).text();\n"
           "const post = async b => await (await fetch('kx7config', form(b))).text();\n"
           "(async () => {\n"
           "  await post('form=Login&Save=Login&password=secret');\n"
           "  const t = (await get('kx7config?action=UserSettings')).match(/name=\"token\" "
           "value=\"([0-9a-f]+)\"/)[1];\n"
           "  await "
           "post('form=USettings_General&Save=Update&lcd_contrast=6&greeting_message=Hi&display_events=5&digits_"
           "timeout=7&clear_settings=1&token=' + t);\n"
           "  await post('form=USettings_DateTime&Save=Update&tz_shift=27&token=' + t);\n"
           "  await post('form=USettings_Regional&time_fmt=%25l:%25M%25f&token=' + t);\n"
           "  await get('kx7config?action=USettings_Regional');\n"
           "  await post('form=USettings_Regional&time_fmt=%25l:%25M%25f&token=' + t);\n"
           "  log('regional:' + (await get('kx7config?action=USettings_Regional_0')).includes(\"SELECTED>12 hour\"));\n"
           "  await "
           "post('form=PSettings_Audio&Save=Update&codec=2&local_preferred=0&distinctive_ring=1&sound_url=&token=' + "
           "t);\n"
           "  log('audio:' + (await get('kx7config?action=PSettings_Audio')).includes(\"SELECTED>G.729A\"));\n"
           "  await post('form=Maint_ChangePwd&Save=Update&password1=4321&password2=4321&token=' + t);\n"
           "  log('pwd:' + (await get('kx7config?action=PSettings_Maint')).includes('Password changed'));\n"
           "})().catch(e => log('error:' + e));\n"
           "</script></body></html>\n";
    std::string dom = chromium(base_ + "/user.html");
    for (const char* line : {"regional:true", "audio:true", "pwd:true"})
        EXPECT_NE(dom.find(line), std::string::npos) << line << "\n" << dom;
    general_info_RA g;
    audio_info_RA a;
    hw_config_RA h;
    // What a form posts is not always what is stored. Contrast 6 is stored as 7, the two times
    // posted as 5 and 7 are stored as 5000 and 7000, and tz_shift 27 becomes the text "-300".
    EXPECT_EQ(m_->hw_config().lcd_contrast, 7);
    EXPECT_STREQ(m_->general_info().greeting_message.c_str(), "Hi");
    EXPECT_EQ(m_->general_info().display_events, 5000);
    EXPECT_EQ(m_->general_info().digits_timeout, 7000);
    EXPECT_STREQ(m_->general_info().timezone.c_str(), "-300");
    // The posted format must not be stored as it came. The page still has to show the 12 hour
    // choice as selected, which the "regional" line checks.
    EXPECT_STRNE(m_->general_info().time_fmt().c_str(), "%l:%M%f");
    EXPECT_EQ(m_->audio_info().codec, 2);
    // The session outlives the change of password: the script opens another page afterwards
    // without logging in again and finds the message there.
    EXPECT_STREQ(m_->general_info().password.c_str(), "4321");
}

TEST_F(WebClients, CurlBacksUpRestoresAndUpdatesFirmware)
{
    std::string login =
        curl("-c " + web_dir_ + "_jar -d 'form=Login&Save=Login&password=secret' " + base_ + "/kx7config");
    const std::string jar = "-b " + web_dir_ + "_jar ";
    const std::string token = webUserMode()->token().c_str();
    {
        // The braces end the write access before the next request makes the server thread work on
        // the same settings.
        sip_config_WA s;
        m_->sip_config().device_id = "backed-up";
    }
    {
        // A backup is restored only when every value keeps its setting's rule: the password's is digits.
        general_info_WA g;
        // The session was opened with the old password before this line and goes on after it, so
        // no new login is needed.
        m_->general_info().password = "8642";
    }
    // The two values have so far been set only through m_. They are written out as configuration
    // text before the backup is fetched.
    ASSERT_TRUE(m_->write_config_text(0));
    std::string backup = curl(jar + base_ + "/kx7_flash.cfg");
    ASSERT_NE(backup.find("Content-Type: application/config"), std::string::npos) << backup;
    // The text from curl starts with the response headers, and the body begins four characters
    // after the blank line is found. The assertion above makes sure there was a real answer:
    // without a blank line, npos + 4 would wrap round to 3 and cut at a meaningless place.
    backup = backup.substr(backup.find("\r\n\r\n") + 4);
    // The downloaded text ends its lines with CR LF and leaves out the section heading. The
    // restore below has to accept it in just that form.
    EXPECT_NE(backup.find("backed-up\r\n"), std::string::npos);
    EXPECT_EQ(backup.find("[KX7_CONFIG]"), std::string::npos);
    // Binary mode states that the CR LF line ends must reach the file unchanged.
    std::ofstream(web_dir_ + "_cfg", std::ios::binary) << backup;
    {
        sip_config_WA s;
        // A different value goes in after the backup, otherwise a restore that did nothing would
        // pass the check.
        m_->sip_config().device_id = "changed";
    }
    // The form name and token travel in the query string because the body is the multipart file.
    // The single quotes keep the shell from splitting the command at the ampersand.
    const std::string upload = "'" + base_ + "/kx7upload?form=Maint_RestCfg&token=" + token + "'";
    // The upload page is opened before each upload, the way a browser would reach it.
    curl(jar + base_ + "/kx7config?action=Maint_RestCfg");
    std::string answer = curl(jar + "-F 'fname=@" + web_dir_ + "_cfg;filename=kx7_flash.cfg' " + upload);
    EXPECT_NE(answer.find("action=Reboot"), std::string::npos) << answer;
    // The CR characters added for the download must be gone again from the stored text.
    EXPECT_EQ(storage_.saved[0].find('\r'), std::string::npos);
    // Loads the stored text into m_, so the check that follows covers the storage as well as the
    // upload.
    m_->read_config_text();
    {
        sip_config_RA s;
        EXPECT_STREQ(m_->sip_config().device_id.c_str(), "backed-up");
    }
    // No file chosen: the configuration stays and the page says so.
    const std::string before = storage_.saved[0];
    curl(jar + base_ + "/kx7config?action=Maint_RestCfg");
    // /dev/null gives a part that has a file name but no content. The message is looked for on the
    // form's page, fetched again afterwards, not in the answer to the upload.
    curl(jar + "-F 'fname=@/dev/null;filename=empty.cfg' " + upload);
    EXPECT_NE(curl(jar + base_ + "/kx7config?action=Maint_RestCfg").find("Couldn't open file or file is empty"),
        std::string::npos);
    EXPECT_EQ(storage_.saved[0], before);

    // A firmware package through the same upload path replaces the simulated board's image.
    FirmwareBoard board(web_dir_ + "_board");
    // The board is created only now, for the second half of the test, and its destructor cleans up
    // when the test ends, also after a failed assertion.
    ASSERT_TRUE(board.ok());
    // The 9000-byte payload is wrapped into a package that still fits under this fixture's limit
    // of 20000 bytes.
    const std::vector<uint8_t> package = sim::firmware_package(std::string(9000, 'p'));
    std::ofstream(web_dir_ + "_fw", std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
    curl(jar + base_ + "/kx7config?action=Maint_FWupd");
    answer = curl(jar + "-F 'fname=@" + web_dir_ + "_fw;filename=fw.bin' '" + base_ +
        "/kx7upload?form=Maint_FWupd&token=" + token + "'");
    EXPECT_NE(answer.find("action=Reboot"), std::string::npos) << answer;
    // The image has to equal the payload alone, without whatever the package adds around it.
    EXPECT_EQ(sim::firmware_image(), std::string(9000, 'p'));
    // The whole list is compared, so an extra or repeated call fails as well as a missing one.
    EXPECT_EQ(board.calls(), std::vector<std::string> {"tftp"});
    std::system(("rm -rf " + web_dir_ + "_jar " + web_dir_ + "_cfg " + web_dir_ + "_fw").c_str());
}

// The audio, regional and phone-book forms at the real server store a value only when its setting's
// rule takes it: the last valid value at each end of a range is stored, a value past it is refused,
// the stored one stays and the form's page says why.
TEST_F(WebClients, CurlFormsStoreOnlyWhatTheSettingsRulesTake)
{
    curl("-c " + web_dir_ + "_jar -d 'form=Login&Save=Login&password=secret' " + base_ + "/kx7config");
    const std::string jar = "-b " + web_dir_ + "_jar ";
    const std::string token = webUserMode()->token().c_str();
    // Takes a pointer to a data member and returns a function that reads that setting when called.
    // The rows are all built before the first post, so a value read here would be out of date. The
    // inner lambda copies the pointer, since the parameter is gone once the outer one returns.
    const auto audio = [&](auto field) {
        return [this, field] {
            audio_info_RA a;
            return std::to_string(m_->audio_info().*field);
        };
    };
    // Reads the name or the number of one phone-book entry. The text is copied into a std::string
    // while the access object is still in scope, so no reference to the entry escapes.
    const auto entry = [this](int index, bool name) {
        return [this, index, name] {
            address_book_RA b;
            const PartyRecord& e = m_->address_book().entries[index];
            return std::string(name ? e.name_.c_str() : e.number().c_str());
        };
    };
    const auto encryption = [this] {
        sip_config_RA s;
        return std::to_string(m_->sip_config().encryption);
    };
    const auto soundUrl = [this] {
        audio_info_RA a;
        return std::string(m_->audio_info().sound_url.c_str());
    };
    // Built with an explicit length, because a C string would stop at an embedded NUL and hide
    // whatever had been stored after it.
    const auto authPassword = [this] {
        sip_config_RA s;
        return std::string(m_->sip_config().auth_password.c_str(), m_->sip_config().auth_password.length());
    };
    // These settings are read through methods, so this takes a pointer to a member function where
    // the audio helper takes one to a data member.
    const auto ringTone = [this](int (audio_info::*tone)() const) {
        return [this, tone] {
            audio_info_RA a;
            return std::to_string((m_->audio_info().*tone)());
        };
    };
    const auto language = [this] {
        general_info_RA g;
        return std::string(m_->general_info().language().c_str());
    };
    // Stored in milliseconds although the form posts seconds: 10 is kept as 10000, and 11 is
    // refused with 10000 left in place. The row posting -9223372036854775 makes the conversion
    // extreme: times 1000 it is only 808 above the lowest signed 64-bit number, and it must still
    // be refused as out of range.
    const auto displayEvents = [this] {
        general_info_RA g;
        return std::to_string(m_->general_info().display_events);
    };
    // The rows go to the ends of a 32-bit int. 2147483648 is one past the top and would wrap to
    // -2147483648, the very value already stored, so only the message on the page tells a refusal
    // from a wrapped value.
    const auto order = [this] {
        general_info_RA g;
        return std::to_string(m_->general_info().date_time_order());
    };
    // Each string is built to a length the rows depend on: 128 characters are accepted for the
    // sound address and 129 are not, and 32 are accepted for the language while one more is
    // refused.
    const std::string u128(128, 'u'), u129(129, 'u'), l32(32, 'l'), n19(19, 'n'), a64(64, '7');
    struct Row {
        // The text fields are dereferenced without a null check in the loop, so an unused one must
        // be "" and not a null pointer.
        const char* before;  // a page visited first ("" for none)
        std::string body;  // the form's fields
        // Called after the post, so it returns the value as the server left it.
        std::function<std::string()> stored;
        std::string expected;  // the stored value afterwards
        // The page that then tells of a refusal ("" when the value is taken, "-" for the form's own answer).
        const char* page;
        const char* told;
    };
    // The rows run in order against one server and build on each other. A refused row expects the
    // value left by an earlier one: codec=3 is stored, then codec=4 must leave 3. Encryption goes
    // 3, 0, -1, 3, 4, so each end of the range is stored just before the value past it is tried.
    // Moving or removing a row can change what later ones should expect.
    const Row rows[] = {
        {"", "form=PSettings_Audio&codec=0", audio(&audio_info::codec), "0", "", ""},
        {"", "form=PSettings_Audio&codec=-1", audio(&audio_info::codec), "0", "PSettings_Audio",
            "CODEC is not a number from 0 to 3"},
        {"", "form=PSettings_Audio&codec=3", audio(&audio_info::codec), "3", "", ""},
        {"", "form=PSettings_Audio&codec=4", audio(&audio_info::codec), "3", "PSettings_Audio",
            "CODEC is not a number from 0 to 3"},
        {"", "form=PSettings_Audio&encryption=3", encryption, "3", "", ""},
        {"", "form=PSettings_Audio&encryption=0", encryption, "0", "", ""},
        {"", "form=PSettings_Audio&encryption=-1", encryption, "0", "PSettings_Audio",
            "ENCRYPTION is not a number from 0 to 3"},
        {"", "form=PSettings_Audio&encryption=3", encryption, "3", "", ""},
        {"", "form=PSettings_Audio&encryption=4", encryption, "3", "PSettings_Audio",
            "ENCRYPTION is not a number from 0 to 3"},
        {"", "form=PSettings_Audio&sound_url=" + u128, soundUrl, u128, "", ""},
        {"", "form=PSettings_Audio&sound_url=" + u129, soundUrl, u128, "-", "holds at most 128 characters"},
        {"", "form=PSettings_Audio&sound_url=http://s/%01", soundUrl, u128, "PSettings_Audio",
            "SOUND_URL holds a control character"},
        // A NUL is a control character too, never the end of the value.
        {"", "form=PSettings_Audio&sound_url=ab%00cd", soundUrl, u128, "PSettings_Audio",
            "SOUND_URL holds a control character"},
        {"", "form=PSettings_SIP&auth_password=ab%00cd", authPassword, "", "PSettings_SIP",
            "AUTH_PASSWORD holds a control character"},
        {"", "form=USettings_Audio&int_call_answer=2", audio(&audio_info::int_call_answer), "2", "", ""},
        {"", "form=USettings_Audio&int_call_answer=3", audio(&audio_info::int_call_answer), "2", "USettings_Audio",
            "INT_CALL_ANSWER is not a number from 0 to 2"},
        {"", "form=USettings_Audio&int_call_disc=-1", audio(&audio_info::int_call_disconnect), "0", "USettings_Audio",
            "INT_CALL_DISCONNECT is not a number from 0 to 2"},
        {"", "form=USettings_Audio&startup_tone=3", audio(&audio_info::startup_tone), "3", "", ""},
        {"", "form=USettings_Audio&startup_tone=4", audio(&audio_info::startup_tone), "3", "USettings_Audio",
            "STARTUP_TONE is not a number from 0 to 3"},
        {"", "form=USettings_Audio&ring_tone2=5", ringTone(&audio_info::ring_tone2), "5", "", ""},
        {"", "form=USettings_Audio&ring_tone2=6", ringTone(&audio_info::ring_tone2), "5", "USettings_Audio",
            "RING_TONE2 is not a number from 0 to 5"},
        // A custom file name too long for its setting keeps the whole ring, tone included.
        {"", "form=USettings_Audio&int_ring_tone=3&int_cust_ring=" + std::string(65, 'f'),
            ringTone(&audio_info::int_ring_tone), "0", "USettings_Audio", "INT_CUST_RING is longer than 64 characters"},
        // The General page offers seconds for settings kept in milliseconds.
        {"", "form=USettings_General&display_events=10", displayEvents, "10000", "", ""},
        {"", "form=USettings_General&display_events=11", displayEvents, "10000", "USettings_General",
            "DISPLAY_EVENTS is not a number from 2 to 10"},
        {"", "form=USettings_General&display_events=2", displayEvents, "2000", "", ""},
        {"", "form=USettings_General&display_events=1", displayEvents, "2000", "USettings_General",
            "DISPLAY_EVENTS is not a number from 2 to 10"},
        {"", "form=USettings_General&display_events=-9223372036854775", displayEvents, "2000", "USettings_General",
            "DISPLAY_EVENTS is not a number from 2 to 10"},
        {"USettings_Regional", "form=USettings_Regional&language=" + l32, language, l32, "", ""},
        {"USettings_Regional", "form=USettings_Regional&language=" + l32 + "l", language, l32, "-",
            "holds at most 32 characters"},
        {"USettings_Regional", "form=USettings_Regional&language=de%0A", language, l32, "USettings_Regional_0",
            "LANGUAGE holds a control character"},
        {"USettings_Regional", "form=USettings_Regional&date_time_order=-2147483648", order, "-2147483648", "", ""},
        {"USettings_Regional", "form=USettings_Regional&date_time_order=2147483648", order, "-2147483648",
            "USettings_Regional_0", "DATE_TIME_ORDER is not a number from"},
        // A line break in an entry would end its line in the stored text.
        {"", "form=PhoneBook_Add&loc=05&addr=1&name=" + n19, entry(5, true), n19, "", ""},
        {"", "form=PhoneBook_Add&loc=06&name=x&addr=" + a64, entry(6, false), a64, "", ""},
        {"", "form=PhoneBook_Add&loc=07&addr=1&name=a%0Ab", entry(7, true), "", "PhoneBook_Add",
            "NAME07 holds a control character"},
        {"", "form=PhoneBook_Add&loc=08&name=x&addr=1%0D2", entry(8, true), "", "PhoneBook_Add",
            "NUMBER08 holds a control character"},
        {"", "form=PhoneBook_Add&loc=09&addr=1&name=ab%00cd", entry(9, true), "", "PhoneBook_Add",
            "NAME09 holds a control character"},
        // An edit that breaks a rule leaves the entry as it was, name and number.
        {"PhoneBook_Edit", "form=PhoneBook_Edit1&loc=5&name=y&addr=1%0A", entry(5, true), n19, "PhoneBook_Edit",
            "NUMBER05 holds a control character"},
    };
    for (const Row& row : rows) {
        // Names the failing row by the start of its body. The cut at 60 characters keeps the rows
        // with very long values readable.
        SCOPED_TRACE(row.body.substr(0, 60));
        // An empty string means that the form can be posted without opening a page first.
        if (*row.before)
            curl(jar + base_ + "/kx7config?action=" + row.before);
        // Editing takes two steps: this post selects entry 5, and the row's own PhoneBook_Edit1
        // form then sends the new name and number for it.
        if (std::string(row.before) == "PhoneBook_Edit")
            curl(jar + "-d 'form=PhoneBook_Edit&selLoc=5&token=" + token + "' " + base_ + "/kx7config");
        // The fields are sent by curl as written, so escapes such as %00 and %0A reach the server
        // still encoded and are decoded there. A row's body must not contain a single quote, which
        // would end the shell's quoting.
        const std::string answer =
            curl(jar + "-d '" + row.body + "&Save=Update&token=" + token + "' " + base_ + "/kx7config");
        // The stored value is checked for every row, accepted or refused. EXPECT lets the
        // remaining rows run after a failure.
        EXPECT_EQ(row.stored(), row.expected);
        // There are three cases: "-" looks for the message in the answer to the post itself, a
        // page name fetches that page and looks there, and "" looks for no message because the
        // value was taken.
        if (std::string(row.page) == "-") {
            EXPECT_NE(answer.find(row.told), std::string::npos) << answer;
        } else if (*row.page) {
            const std::string page = curl(jar + base_ + "/kx7config?action=" + row.page);
            EXPECT_NE(page.find(row.told), std::string::npos) << page;
        }
    }
    std::system(("rm -f " + web_dir_ + "_jar").c_str());
}

TEST_F(WebClients, SoundServerListsItsWavFiles)
{
    ASSERT_EQ(system("command -v python3 >/dev/null"), 0) << "python3 is needed";
    const std::string dir = web_dir_ + "_sounds";
    std::system(("mkdir -p " + dir).c_str());
    // The mixed case of Bell.WAV checks that the ending is matched without regard to case, and
    // notes.txt checks that other files are left out. The content is only a few letters, so the
    // list has to come from the names.
    for (const char* f : {"ring1.wav", "Bell.WAV", "notes.txt"})
        std::ofstream(dir + "/" + f) << "RIFF";
    // A free port: bind 0, read it, close, hand it to the server.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Writes the port chosen by the system back into the address, which is used again below to
    // test whether the server is up.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    const int port = ntohs(a.sin_port);
    // The socket has to be closed first, or the server could not bind the same port.
    close(s);
    const std::string pidFile = dir + ".pid";
    // The server runs in the background, and $! records its process number so that it can be
    // stopped later. Its output is redirected, and the PID file lies outside the served folder, so
    // it does not show up in the listing.
    std::system(("cd " + dir + " && (python3 -m http.server " + std::to_string(port) +
        " --bind 127.0.0.1 >/dev/null 2>&1 & echo $! > " + pidFile + ")")
                    .c_str());
    // Ready once it accepts a connection.
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
        // Each attempt uses a fresh socket, because a socket whose connect failed cannot be relied
        // on for another try. With 10 ms between 1000 attempts, the wait lasts about ten seconds
        // at most.
        int c = socket(AF_INET, SOCK_STREAM, 0);
        up = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(c);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(up);
    WebSources sources;
    auto files = sources.fetchSoundFiles(("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
    // The server is stopped before the results are checked, so a wrong list does not leave it
    // running. The final check also needs the port to have no listener.
    std::system(("kill $(cat " + pidFile + "); rm -rf " + dir + " " + pidFile).c_str());
    ASSERT_TRUE(files);
    std::vector<std::string> names;
    for (const KX::String& f : *files)
        names.push_back(f.c_str());
    // The order of the listing is not part of the test, so the names are sorted. Upper case sorts
    // before lower case, which puts Bell.WAV first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"Bell.WAV", "ring1.wav"}));
    // Nobody listening: no list.
    EXPECT_FALSE(sources.fetchSoundFiles(("http://127.0.0.1:" + std::to_string(port) + "/").c_str()));
}

}  // namespace

namespace {

// A user types a domain its rule refuses into the names-and-numbers page and presses Update: the page
// comes back with the stored domain and says that DOMAIN was refused.
TEST_F(WebClients, ChromiumIsToldWhichNameWasRefused)
{
    {
        // The valid domain is stored directly, so there is a known value to fall back on when the
        // typed one is refused.
        net_config_WA n;
        m_->net_config().domain = "example.org";
    }
    m_->CheckReboot();
    // The names page runs in a frame so that the script survives the form's submission. The
    // frame's load event fires first for the fresh page, where the script types the bad domain and
    // clicks Save, and again for the page that comes back, where it logs the message and the
    // field. The typed flag tells the two apart, and a load without a domain field is ignored.
    std::ofstream(web_dir_ + "/names.html")
        << "<html><body><pre id='log'></pre><script>\n"
           "const log = t => document.getElementById('log').textContent += t + '\\n';\n"
           "(async () => {\n"
           "  await fetch('kx7config', {method: 'POST', headers: {'Content-Type': "
           "'application/x-www-form-urlencoded'}, body: 'form=Login&Save=Login&password=secret'});\n"
           "  const f = document.createElement('iframe');\n"
           "  let typed = false;\n"
           "  f.onload = () => {\n"
           "    const d = f.contentDocument, domain = d.getElementById('domain');\n"
           "    if (!domain) return;\n"
           "    if (!typed) { typed = true; domain.value = 'my..domain'; d.getElementById('Save').click(); return; }\n"
           "    log('msg:' + d.getElementById('msg').textContent);\n"
           "    log('domain:' + domain.value);\n"
           "  };\n"
           "  f.src = 'kx7config?action=PSettings_Names';\n"
           "  document.body.appendChild(f);\n"
           "})().catch(e => log('error:' + e));\n"
           "</script></body></html>\n";
    const std::string dom = chromium(base_ + "/names.html");
    const size_t said = dom.find("msg:DOMAIN ");
    ASSERT_NE(said, std::string::npos) << dom;
    // The search starts at the message found above, so the ending has to come after its beginning
    // and not from earlier text.
    EXPECT_NE(dom.find("; it was kept.", said), std::string::npos) << dom;
    EXPECT_NE(dom.find("domain:example.org"), std::string::npos) << dom;
    // Besides the page showing the old domain, the setting itself must be unchanged.
    net_config_RA n;
    EXPECT_STREQ(m_->net_config().domain.c_str(), "example.org");
}

TEST_F(WebUploads, ChromiumUpdatesTheFirmwareWithALargePackage)
{
    FirmwareBoard board(web_dir_ + "_board");
    ASSERT_TRUE(board.ok());
    // One megabyte is far above the 20000 bytes of the base fixture, which is why this test uses
    // WebUploads.
    std::string payload(1024 * 1024, 0);
    // The i / 251 term shifts the pattern as it goes, so neighbouring blocks differ. Byte 0 is 0,
    // byte 256 is 1793, which is 1 in a char, and byte 2048 is 8. A block lost, repeated or
    // swapped on the way would therefore change the image.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + i / 251);
    const std::vector<uint8_t> package = sim::firmware_package(payload);
    // The package lies in the served folder, so the script can fetch it as a blob and post it as
    // the file.
    std::ofstream(web_dir_ + "/fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
    // The phone's own page gives the form's target; the browser posts the file there as the form would.
    std::ofstream(web_dir_ + "/fw.html")
        << "<html><body><pre id='log'></pre><script>\n"
           "const log = t => document.getElementById('log').textContent += t + '\\n';\n"
           "const form = b => ({method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: "
           "b});\n"
           "(async () => {\n"
           "  await fetch('kx7config', form('form=Login&Save=Login&password=secret'));\n"
           "  const page = await (await fetch('kx7config?action=Maint_FWupd')).text();\n"
           "  const target = page.match(/action=\"(kx7upload[^\"]*)\"/)[1].replace('&amp;', '&');\n"
           "  const data = new FormData();\n"
           "  data.append('fname', await (await fetch('fw.bin')).blob(), 'fw.bin');\n"
           "  const answer = await (await fetch(target, {method: 'POST', body: data})).text();\n"
           "  log('reboot:' + answer.includes(\"window.location = 'kx7config?action=Reboot'\"));\n"
           "})().catch(e => log('error:' + e));\n"
           "</script></body></html>\n";
    // The script takes the upload address from the form's action attribute, where the ampersand is
    // written as an entity and has to be turned back before use. The browser sets the multipart
    // boundary itself because the body is a FormData object.
    const std::string dom = chromium(base_ + "/fw.html");
    EXPECT_NE(dom.find("reboot:true"), std::string::npos) << dom;
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both one-megabyte strings on a
    // failure.
    EXPECT_TRUE(sim::firmware_image() == payload);
    // However many pieces the upload arrived in, the image is committed once.
    EXPECT_EQ(sim::fwu_commits(), 1);
    EXPECT_EQ(board.calls(), std::vector<std::string> {"tftp"});
}

}  // namespace
