// The web interface against real clients: headless Chromium logs in and opens the main page; curl
// sends the raw cases (methods, missing token, oversized upload, boundary split over blocks).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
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

namespace {

// Runs a command and returns its standard output.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

// A simulated board with the firmware update device under the folder, and the application as the
// configuration sees it, for the time of one test.
class FirmwareBoard {
public:
    explicit FirmwareBoard(const std::string& root)
        : root_(root)
    {
        std::system(("mkdir -p " + root_).c_str());
        sim::set_board_root(root_.c_str());
        ok_ = sim::add_firmware_device();
        config_ports::install(&app_);
    }
    ~FirmwareBoard()
    {
        config_ports::install(static_cast<ConfigAppPort*>(nullptr));
        sim::set_board_root("board");
        std::system(("rm -rf " + root_).c_str());
    }
    bool ok() const { return ok_; }
    const std::vector<std::string>& calls() const { return app_.calls; }

private:
    std::string root_;
    bool ok_ = false;
    WebFakeApp app_;
};

class WebClients : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        ASSERT_EQ(system("command -v chromium >/dev/null && command -v curl >/dev/null"), 0)
            << "chromium and curl are needed (scripts/packages-test.txt)";
        WebServerSettings s;
        s.port = 0;
        s.webDirName = web_dir_.c_str();
        s.uploadLimit = uploadLimit_;
        setWebServerSettings(s);
        thread_ = std::thread([] { runWebServer(htonl(INADDR_LOOPBACK)); });
        for (int i = 0; i < 5000 && webServerPort() <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(webServerPort(), 0);
        base_ = "http://127.0.0.1:" + std::to_string(webServerPort());
        profile_ = web_dir_ + "_profile";
    }
    void TearDown() override
    {
        stopWebServer();
        if (thread_.joinable())
            thread_.join();
        setWebServerSettings(WebServerSettings());
        std::system(("rm -rf " + profile_).c_str());
        WebSessionTest::TearDown();
    }
    std::string chromium(const std::string& url)
    {
        return run("timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                   "--no-first-run --user-data-dir=" +
            profile_ + " --virtual-time-budget=5000 --dump-dom '" + url + "' 2>/dev/null");
    }
    std::string curl(const std::string& args) { return run("curl -s -i --max-time 20 " + args + " 2>/dev/null"); }

    std::thread thread_;
    std::string base_;
    std::string profile_;
    size_t uploadLimit_ = 20000;
};

// The server with the phone's own upload limit.
class WebUploads : public WebClients {
protected:
    void SetUp() override
    {
        uploadLimit_ = WebServerSettings().uploadLimit;
        WebClients::SetUp();
    }
};

TEST_F(WebClients, ChromiumMeetsTheLoginPage)
{
    std::string dom = chromium(base_ + "/");
    EXPECT_NE(dom.find("Administrator password"), std::string::npos) << dom;
    EXPECT_FALSE(webUserMode()->loggedIn());
}

TEST_F(WebClients, ChromiumLogsInAndOpensTheMainPage)
{
    // A page that fills in the phone's login form and submits it, as a user would.
    const std::string page = web_dir_ + "_login.html";
    std::ofstream(page) << "<html><body><form method='POST' action='" << base_ << "/kx7config'>"
                        << "<input name='form' value='Login'><input name='password' value='secret'>"
                        << "<input type='submit' name='Save' value='Login'></form>"
                        << "<script>document.forms[0].Save.click()</script></body></html>";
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
    changes = 0;
    webSetHandler("pagePSettings_Net", [](HTTP* h) {
        HXL_String form("<form method='POST' action='kx7config'><input type='hidden' name='token' value='");
        form.append(getCommonVar("token", "PSettings_Net"));
        form.append("'></form>");
        h->write(form);
    });
    webSetHandler("formPSettings_Net", [](HTTP* h) {
        ++changes;
        h->write("changed");
    });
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
    webSetHandler("pagePSettings_Net", nullptr);
    webSetHandler("formPSettings_Net", nullptr);
    EXPECT_NE(dom.find("main:true\nform:changed\nlogout:true\nafter:true"), std::string::npos) << dom;
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(webUserMode()->loggedIn());
}

TEST_F(WebClients, CurlRawCases)
{
    std::string login =
        curl("-c " + web_dir_ + "_jar -d 'form=Login&Save=Login&password=secret' " + base_ + "/kx7config");
    ASSERT_NE(login.find("Set-Cookie: kx7session="), std::string::npos) << login;
    const std::string jar = "-b " + web_dir_ + "_jar ";
    const std::string token = webUserMode()->token().c_str();
    webSetHandler("formPSettings_Net", [](HTTP* h) { h->write("changed"); });
    // Missing token, wrong method, then the right form.
    EXPECT_EQ(curl(jar + "-d 'form=PSettings_Net' " + base_ + "/kx7config").compare(0, 12, "HTTP/1.1 403"), 0);
    EXPECT_EQ(curl(jar + "-G -d 'form=PSettings_Net&token=" + token + "' " + base_ + "/kx7config")
                  .compare(0, 12, "HTTP/1.1 403"),
        0);
    EXPECT_NE(curl(jar + "-d 'form=PSettings_Net&token=" + token + "' " + base_ + "/kx7config").find("changed"),
        std::string::npos);
    webSetHandler("formPSettings_Net", nullptr);
    // Methods the interface has no use for change nothing and reach no form.
    EXPECT_EQ(curl(jar + "-X DELETE '" + base_ + "/kx7config?form=PSettings_Net&token=" + token + "'")
                  .compare(0, 12, "HTTP/1.1 403"),
        0);
    // A file over the upload limit.
    std::ofstream(web_dir_ + "_big") << std::string(30000, 'b');
    EXPECT_EQ(curl(jar + "-F fname=@" + web_dir_ + "_big " + base_ + "/kx7upload").compare(0, 12, "HTTP/1.1 413"), 0);
    // A file whose closing boundary lies near the end of the second 2048-byte block reaches the parser whole.
    static std::string got;
    got.clear();
    ASSERT_TRUE(webUploadParser().Init("fname", [](const char* d, int n) {
        got.append(d, static_cast<size_t>(n));
        return 1;
    }));
    // Multipart framing of curl: boundary line, two header lines, blank line before the content.
    std::string content(4096 - 200, 'c');
    std::ofstream(web_dir_ + "_small") << content;
    curl(jar + "-F 'fname=@" + web_dir_ + "_small;filename=k.cfg' '" + base_ + "/kx7upload?token=" + token + "'");
    EXPECT_EQ(got, content);
    EXPECT_TRUE(webUploadParser().Complete());
    webUploadParser().Fini();
    std::system(("rm -f " + web_dir_ + "_jar " + web_dir_ + "_big " + web_dir_ + "_small").c_str());
}

}  // namespace

namespace {

TEST_F(WebClients, ChromiumReadsTheInformationPagesAndSetsTheSyslogServer)
{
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
    for (const char* line : {"times:true", "comm:true", "manuf:true", "rtp:true", "log:true", "info:true"})
        EXPECT_NE(dom.find(line), std::string::npos) << line << "\n" << dom;
    net_config_RA g;
    EXPECT_STREQ(m_->net_config().syslog_srv_ip.c_str(), "10.1.2.3");
    EXPECT_EQ(m_->net_config().syslog_srv_port, 1514);
}

}  // namespace

namespace {

TEST_F(WebClients, ChromiumChangesUserAndMaintenanceSettings)
{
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
    EXPECT_EQ(m_->hw_config().lcd_contrast, 7);
    EXPECT_STREQ(m_->general_info().greeting_message.c_str(), "Hi");
    EXPECT_EQ(m_->general_info().display_events, 5000);
    EXPECT_EQ(m_->general_info().digits_timeout, 7000);
    EXPECT_STREQ(m_->general_info().timezone.c_str(), "-300");
    EXPECT_STRNE(m_->general_info().time_fmt().c_str(), "%l:%M%f");
    EXPECT_EQ(m_->audio_info().codec, 2);
    EXPECT_STREQ(m_->general_info().password.c_str(), "4321");
}

TEST_F(WebClients, CurlBacksUpRestoresAndUpdatesFirmware)
{
    std::string login =
        curl("-c " + web_dir_ + "_jar -d 'form=Login&Save=Login&password=secret' " + base_ + "/kx7config");
    const std::string jar = "-b " + web_dir_ + "_jar ";
    const std::string token = webUserMode()->token().c_str();
    {
        sip_config_WA s;
        m_->sip_config().device_id = "backed-up";
    }
    {
        // A backup is restored only when every value keeps its setting's rule: the password's is digits.
        general_info_WA g;
        m_->general_info().password = "8642";
    }
    ASSERT_TRUE(m_->write_config_text(0));
    std::string backup = curl(jar + base_ + "/kx7_flash.cfg");
    ASSERT_NE(backup.find("Content-Type: application/config"), std::string::npos) << backup;
    backup = backup.substr(backup.find("\r\n\r\n") + 4);
    EXPECT_NE(backup.find("backed-up\r\n"), std::string::npos);
    EXPECT_EQ(backup.find("[KX7_CONFIG]"), std::string::npos);
    std::ofstream(web_dir_ + "_cfg", std::ios::binary) << backup;
    {
        sip_config_WA s;
        m_->sip_config().device_id = "changed";
    }
    const std::string upload = "'" + base_ + "/kx7upload?form=Maint_RestCfg&token=" + token + "'";
    curl(jar + base_ + "/kx7config?action=Maint_RestCfg");
    std::string answer = curl(jar + "-F 'fname=@" + web_dir_ + "_cfg;filename=kx7_flash.cfg' " + upload);
    EXPECT_NE(answer.find("action=Reboot"), std::string::npos) << answer;
    EXPECT_EQ(storage_.saved[0].find('\r'), std::string::npos);
    m_->read_config_text();
    {
        sip_config_RA s;
        EXPECT_STREQ(m_->sip_config().device_id.c_str(), "backed-up");
    }
    // No file chosen: the configuration stays and the page says so.
    const std::string before = storage_.saved[0];
    curl(jar + base_ + "/kx7config?action=Maint_RestCfg");
    curl(jar + "-F 'fname=@/dev/null;filename=empty.cfg' " + upload);
    EXPECT_NE(curl(jar + base_ + "/kx7config?action=Maint_RestCfg").find("Couldn't open file or file is empty"),
        std::string::npos);
    EXPECT_EQ(storage_.saved[0], before);

    // A firmware package through the same upload path replaces the simulated board's image.
    FirmwareBoard board(web_dir_ + "_board");
    ASSERT_TRUE(board.ok());
    const std::vector<uint8_t> package = sim::firmware_package(std::string(9000, 'p'));
    std::ofstream(web_dir_ + "_fw", std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
    curl(jar + base_ + "/kx7config?action=Maint_FWupd");
    answer = curl(jar + "-F 'fname=@" + web_dir_ + "_fw;filename=fw.bin' '" + base_ +
        "/kx7upload?form=Maint_FWupd&token=" + token + "'");
    EXPECT_NE(answer.find("action=Reboot"), std::string::npos) << answer;
    EXPECT_EQ(sim::firmware_image(), std::string(9000, 'p'));
    EXPECT_EQ(board.calls(), std::vector<std::string> {"tftp"});
    std::system(("rm -rf " + web_dir_ + "_jar " + web_dir_ + "_cfg " + web_dir_ + "_fw").c_str());
}

TEST_F(WebClients, SoundServerListsItsWavFiles)
{
    ASSERT_EQ(system("command -v python3 >/dev/null"), 0) << "python3 is needed";
    const std::string dir = web_dir_ + "_sounds";
    std::system(("mkdir -p " + dir).c_str());
    for (const char* f : {"ring1.wav", "Bell.WAV", "notes.txt"})
        std::ofstream(dir + "/" + f) << "RIFF";
    // A free port: bind 0, read it, close, hand it to the server.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    const int port = ntohs(a.sin_port);
    close(s);
    const std::string pidFile = dir + ".pid";
    std::system(("cd " + dir + " && (python3 -m http.server " + std::to_string(port) +
        " --bind 127.0.0.1 >/dev/null 2>&1 & echo $! > " + pidFile + ")")
                    .c_str());
    // Ready once it accepts a connection.
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        up = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(c);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(up);
    WebSources sources;
    auto files = sources.fetchSoundFiles(("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
    std::system(("kill $(cat " + pidFile + "); rm -rf " + dir + " " + pidFile).c_str());
    ASSERT_TRUE(files);
    std::vector<std::string> names;
    for (const KX::String& f : *files)
        names.push_back(f.c_str());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"Bell.WAV", "ring1.wav"}));
    // Nobody listening: no list.
    EXPECT_FALSE(sources.fetchSoundFiles(("http://127.0.0.1:" + std::to_string(port) + "/").c_str()));
}

}  // namespace

namespace {

TEST_F(WebUploads, ChromiumUpdatesTheFirmwareWithALargePackage)
{
    FirmwareBoard board(web_dir_ + "_board");
    ASSERT_TRUE(board.ok());
    std::string payload(1024 * 1024, 0);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + i / 251);
    const std::vector<uint8_t> package = sim::firmware_package(payload);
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
    const std::string dom = chromium(base_ + "/fw.html");
    EXPECT_NE(dom.find("reboot:true"), std::string::npos) << dom;
    EXPECT_TRUE(sim::firmware_image() == payload);
    EXPECT_EQ(sim::fwu_commits(), 1);
    EXPECT_EQ(board.calls(), std::vector<std::string> {"tftp"});
}

}  // namespace
