// Maintenance pages: the group memories, password rules, the backup download over crafted stores, the
// restore acceptance rules and its upload flow, and a backup restored on this phone.
#include "web/web_maint_pages.h"

#include <gtest/gtest.h>

#include <future>

#include "config/setting_edge_cases.h"
#include "web/mparser.h"
#include "web/page_data.h"
#include "web/web_session_test_env.h"

namespace {

const std::string kBoundary = "----kx7test";

std::string uploadBody(const std::string& file, bool closed = true)
{
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"fname\"; filename=\"kx7.cfg\"\r\n" +
        "Content-Type: application/octet-stream\r\n\r\n" + file + "\r\n" + (closed ? "--" + kBoundary + "--\r\n" : "");
}

class MaintPages : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        resetPageMemories();
        resetRestoreState();
        config_ports::install(&app_);
        login();
        mac_ = m_->GetMacAddress().c_str();
        output();
    }
    void TearDown() override
    {
        resetRestoreState();
        resetPageMemories();
        config_ports::install(static_cast<ConfigAppPort*>(nullptr));
        WebSessionTest::TearDown();
    }
    std::string password()
    {
        general_info_RA g;
        return m_->general_info().password.c_str();
    }
    // The restore page, then the file's upload in blocks of 700 bytes, then its form.
    WebAnswer upload(const std::string& file, bool closed = true)
    {
        page("Maint_RestCfg");
        EXPECT_TRUE(beginUpload("Maint_RestCfg"));
        send(uploadBody(file, closed));
        return form();
    }
    // Blocks of the body as the upload hook passes them on, 700 bytes each.
    static void send(const std::string& body)
    {
        for (size_t at = 0; at < body.size(); at += 700)
            webUploadParser().ProcessBlock(body.data() + at, int(std::min<size_t>(700, body.size() - at)));
    }
    // The upload's form, and its request over.
    WebAnswer form()
    {
        WebAnswer a = post({{"form", "Maint_RestCfg"}});
        endUpload();
        return a;
    }
    std::string trailer() { return "\n[KX7_CONFIG]\nSERIAL_NO=" + mac_ + "\n"; }
    std::string mac_;
    WebFakeApp app_;
};

TEST_F(MaintPages, GroupMemories)
{
    EXPECT_TRUE(has(page("PSettings"), "id=\"PSettings_Net\""));
    EXPECT_TRUE(has(page("PSettings_Maint"), "id=\"Maint_ChangePwd\""));
    EXPECT_EQ(pageMemories().pSettings, 6);
    EXPECT_TRUE(has(page("PSettings"), "id=\"Maint_ChangePwd\""));
    page("PSettings_SIP");
    page("Maint_BackCfg");  // directly: only the maintenance memory
    EXPECT_TRUE(has(page("PSettings"), "id=\"PSettings_SIP\""));
    EXPECT_TRUE(has(page("PSettings_Maint"), "id=\"backup\""));
    EXPECT_TRUE(has(page("PSettings"), "id=\"backup\""));
    page("PSettings_VLAN");
    EXPECT_EQ(pageMemories().pSettings, 2);
    page("Maint_RestCfg");
    EXPECT_TRUE(has(page("PSettings_Maint"), "id=\"Maint_RestCfg\""));
    for (int memory : {1, -1, 7}) {
        pageMemories().pSettings = memory;
        EXPECT_TRUE(has(page("PSettings"), "id=\"PSettings_Net\"")) << memory;
    }
    pageMemories().maint = 11;
    EXPECT_TRUE(has(page("PSettings_Maint"), "id=\"Maint_ChangePwd\""));
}

TEST_F(MaintPages, PasswordRules)
{
    const struct {
        const char* p1;
        const char* p2;
        const char* message;
        const char* stored;
    } rows[] = {
        {"123", "123", "Password should be at least 4 digits long", "secret"},
        {"12a", "12a", "Password should be at least 4 digits long", "secret"},
        {"", "", "Password should be at least 4 digits long", "secret"},
        {"123a", "123a", "Password should consist of digits only", "secret"},
        {" 1234", " 1234", "Password should consist of digits only", "secret"},
        {"1234", "1235", "Password mistyped", "secret"},
        {"1234", "", "Password mistyped", "secret"},
        {"1234", "1234", "Password changed", "1234"},
        {"0123456789012", "0123456789012", "Password changed", "0123456789012"},
    };
    for (const auto& r : rows) {
        WebAnswer a = post({{"form", "Maint_ChangePwd"}, {"Save", "Update"}, {"password1", r.p1}, {"password2", r.p2}});
        EXPECT_TRUE(goesTo(a, "Maint_ChangePwd"));
        EXPECT_EQ(password(), r.stored) << r.p1;
        WebAnswer shown = page("Maint_ChangePwd");
        EXPECT_TRUE(has(shown, std::string("<p id=\"message\">") + r.message + "</p>")) << r.p1;
        EXPECT_TRUE(has(shown, "name=\"password1\" value=\"\""));
        EXPECT_TRUE(has(page("Maint_ChangePwd"), "<p id=\"message\"></p>"));
    }
    post({{"form", "Maint_ChangePwd"}, {"Save", "update"}, {"password1", "5555"}, {"password2", "5555"}});
    EXPECT_EQ(password(), "0123456789012");
    EXPECT_TRUE(has(page("Maint_ChangePwd"), "<p id=\"message\"></p>"));
    // A NUL is no digit, and no end of what was typed.
    const std::string nul = std::string("4321") + '\0' + "9";
    post({{"form", "Maint_ChangePwd"}, {"Save", "Update"}, {"password1", nul}, {"password2", nul}});
    EXPECT_EQ(password(), "0123456789012");
    EXPECT_TRUE(has(page("Maint_ChangePwd"), "<p id=\"message\">Password should consist of digits only</p>"));
    // The form's query trace never shows the passwords.
    webs().settings().max_level = 5;
    output();
    RecordingHTTP http;
    http.query = "form=Maint_ChangePwd&password1=98765&password2=98765";
    http.vars = {{"form", "Maint_ChangePwd"}};
    formMaint_Pwd(&http);
    EXPECT_EQ(output().find("98765"), std::string::npos);
}

TEST_F(MaintPages, TrailerAndBackupWalk)
{
    char trailer[64];
    EXPECT_EQ(writeConfigTrailer(trailer), 37);
    EXPECT_EQ(std::string(trailer), this->trailer());
    const struct {
        std::string stored;
        std::string file;
    } rows[] = {
        {"\n[A]\nX=1\nPASSWORD=7777\n" + this->trailer(), "\r\n[A]\r\nX=1\r\nPASSWORD=7777\r\n\r\n"},
        {"\n[A]\nX=1", "\r\n[A]\r\n"},  // a last line without a line feed
        {"[KX7_CONFIG]\nSERIAL_NO=1\n", ""},  // the marker at the start
        {"\n[A]\n[KX7_CONFIG]", "\r\n[A]\r\n"},  // the marker alone at the end: no line feed, not sent
        {"", ""},
    };
    for (const auto& r : rows) {
        storage_.saved[0] = r.stored;
        output();
        WebAnswer a = dispatch({}, kA, "/kx7_flash.cfg", "GET", webUserMode()->sessionId().c_str());
        const std::string header = "HTTP/1.0 200 OK\r\nServer: GoAhead-Webs\r\nPragma: no-cache\r\n"
                                   "Cache-Control: no-store\r\nContent-Disposition: attachment; "
                                   "filename=\"kx7_flash.cfg\"\r\nContent-Type: application/config\r\n\r\n";
        EXPECT_EQ(a.out, header + r.file) << r.stored;
        EXPECT_EQ(output().find("7777"), std::string::npos);
    }
}

TEST_F(MaintPages, RestoreAcceptanceRules)
{
    const std::string other = "\n[KX7_CONFIG]\nSERIAL_NO=000000000001\n";
    const struct {
        std::string text;
        bool accepted;
    } rows[] = {
        {"\n[SIP_CONFIG]\nDEVICE_ID=1\n\n", true},
        {"[SIP_CONFIG]\nDISPLAY_NAME=\n  \n\t\n", true},
        {"\n[SIP_CONFIG]\nDEVICE_ID=1\n" + trailer(), true},  // this phone's own trailer
        {"\n[SIP_CONFIG]\nDEVICE_ID=1\n" + other, false},  // another phone's
        {"\n[SIP_CONFIG]\nDEVICE_ID=1\n" + trailer() + other, true},  // the first trailer counts
        {"\n[SIP_CONFIG]\nDEVICE_ID=1\n[KX7_CONFIG]\n", false},  // a trailer without SERIAL_NO
        {"DEVICE_ID=1\n", false},  // no section
        {"\n\n", false},
        {"[SIP_CONFIG]\njunk\n", false},
        {"[SIP_CONFIG]\n=1\n", false},
        {"[SIP\nDEVICE_ID=1\n", false},
        {"[]\nDEVICE_ID=1\n", false},
        {"[S]P]\nDEVICE_ID=1\n", false},
        {std::string("[SIP_CONFIG]\nDEVICE_ID=1\0\n", 26), false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(restoreTextProblem(r.text.data(), int(r.text.size()), mac_.c_str()).empty(), r.accepted) << r.text;
}

TEST_F(MaintPages, RestoreStoresTheUploadWithThisPhonesTrailer)
{
    const int saves = storage_.saves[0];
    WebAnswer a = upload("\r\n[SIP_CONFIG]\r\nDEVICE_ID=abc\r\n\r\n");
    EXPECT_TRUE(goesTo(a, "Reboot"));
    EXPECT_EQ(storage_.saves[0], saves + 1);
    EXPECT_EQ(storage_.saved[0], std::string("\n[SIP_CONFIG]\nDEVICE_ID=abc\n\n") + trailer() + std::string(1, '\0'));
}

// The restore page shown in another tab, or another upload begun, while the file arrives leaves the
// upload alone: the restore is stored whole, wherever the file was cut.
TEST_F(MaintPages, PagesAndUploadsBesideAnUploadUnderWayLeaveItWhole)
{
    const std::string body = uploadBody("\r\n[SIP_CONFIG]\r\nDEVICE_ID=abc\r\n\r\n");
    const std::string stored = std::string("\n[SIP_CONFIG]\nDEVICE_ID=abc\n\n") + trailer() + std::string(1, '\0');
    for (const size_t cut : {size_t(1), body.find("DEVICE_ID"), body.size() - 1}) {
        SCOPED_TRACE(cut);
        storage_.saved[0].clear();
        page("Maint_RestCfg");
        ASSERT_TRUE(beginUpload("Maint_RestCfg"));
        send(body.substr(0, cut));
        page("Maint_RestCfg");
        page("Maint_FWupd");
        const unsigned long under_way = upload_;
        EXPECT_FALSE(beginUpload("Maint_RestCfg"));
        EXPECT_FALSE(beginUpload("Maint_FWupd"));
        upload_ = under_way;
        send(body.substr(cut));
        EXPECT_TRUE(goesTo(form(), "Reboot"));
        EXPECT_EQ(storage_.saved[0], stored);
    }
}

// What a refused restore left unshown (its page never opened after it) is gone when the next upload
// begins: that one is judged on its own file.
TEST_F(MaintPages, AnUploadStartsFromNothingWhateverTheOneBeforeLeft)
{
    ASSERT_TRUE(beginUpload("Maint_RestCfg"));
    send(uploadBody("no configuration at all\n"));
    EXPECT_TRUE(goesTo(form(), "Maint_RestCfg"));
    ASSERT_TRUE(beginUpload("Maint_RestCfg"));
    send(uploadBody("\n[SIP_CONFIG]\nDEVICE_ID=abc\n"));
    EXPECT_TRUE(goesTo(form(), "Reboot"));
    EXPECT_EQ(storage_.saved[0], "\n[SIP_CONFIG]\nDEVICE_ID=abc\n" + trailer() + std::string(1, '\0'));
}

// An upload whose request ended before its form (the browser went away) is dropped: the next one
// starts from nothing.
TEST_F(MaintPages, AnUploadEndedBeforeItsFormIsDropped)
{
    ASSERT_TRUE(beginUpload("Maint_RestCfg"));
    send(uploadBody("\n[SIP_CONFIG]\nDEVICE_ID=lost\n", false));
    endUpload();
    EXPECT_FALSE(webUploadParser().Initialized());
    EXPECT_TRUE(goesTo(form(), "Maint_RestCfg"));
    EXPECT_TRUE(has(page("Maint_RestCfg"), "Couldn't open file or file is empty"));
    EXPECT_TRUE(goesTo(upload("\n[SIP_CONFIG]\nDEVICE_ID=abc\n"), "Reboot"));
    EXPECT_EQ(storage_.saved[0], "\n[SIP_CONFIG]\nDEVICE_ID=abc\n" + trailer() + std::string(1, '\0'));
}

// A restore that cannot be stored says so and does not restart the phone.
TEST_F(MaintPages, RestoreThatCannotBeStoredIsToldAndNoRestart)
{
    {
        sip_config_WA g;
        m_->sip_config().device_id = "kept";
    }
    storage_.refuse = true;
    WebAnswer a = upload("\r\n[SIP_CONFIG]\r\nDEVICE_ID=abc\r\n\r\n");
    storage_.refuse = false;
    {
        // Nothing of a restore that was not stored is in effect either.
        sip_config_RA g;
        EXPECT_STREQ(m_->sip_config().device_id.c_str(), "kept");
    }
    EXPECT_TRUE(goesTo(a, "Maint_RestCfg")) << a.out;
    EXPECT_TRUE(has(page("Maint_RestCfg"), "The configuration could not be saved: it was kept as it was"));
    EXPECT_TRUE(app_.calls.empty()) << app_.calls.front();
}

// A restore posted while the phone is saving its settings waits for that save, then stores the file: the
// page's answer is the restart, and the save that was under way does not land after it.
TEST_F(MaintPages, ARestoreDuringASaveIsStoredAfterIt)
{
    LatchedStorage latch(storage_);
    m_->SetStorage(&latch);
    SaveCfgThread* saver = m_->saver(0);
    saver->set_min_interval_ms(0);
    saver->start();
    const size_t under_way = latch.hold_next();
    latch.on_start = [saver] { SaveCfgThreadProbe::wake(*saver); };
    {
        sip_config_WA g;
        m_->sip_config().device_id = "before";
    }
    ASSERT_TRUE(latch.wait_started(under_way));
    std::future<WebAnswer> answer =
        std::async(std::launch::async, [&] { return upload("\r\n[SIP_CONFIG]\r\nDEVICE_ID=abc\r\n\r\n"); });
    EXPECT_TRUE(SaveCfgThreadProbe::wait_for_waiters(
        *saver, [&](unsigned waiters) { return waiters > 0 || latch.started() > under_way; }));
    EXPECT_EQ(latch.started(), under_way) << "the restore was stored beside the save under way";
    latch.let_go();
    EXPECT_TRUE(goesTo(answer.get(), "Reboot"));
    EXPECT_EQ(saver->flush(), SaveCfgThread::Outcome::saved);
    saver->stop_and_join();
    m_->SetStorage(&storage_);
    EXPECT_FALSE(latch.overlapped());
    EXPECT_EQ(latch.text(under_way + 1), "\n[SIP_CONFIG]\nDEVICE_ID=abc\n\n" + trailer());
    // What is saved after the restore is written from it.
    EXPECT_NE(storage_.saved[0].find("\nDEVICE_ID=abc\n"), std::string::npos);
    EXPECT_TRUE(app_.calls.empty()) << app_.calls.front();
}

TEST_F(MaintPages, RestoreRefusalsKeepTheConfiguration)
{
    const std::string before = storage_.saved[0];
    const int saves = storage_.saves[0];
    const struct {
        std::string file;
        bool closed;
        const char* message;
    } rows[] = {
        {"", true, "Couldn't open file or file is empty"},
        {"\n[SIP_CONFIG]\nA=" + std::string(5000, 'x') + "\n", false, "Upload incomplete"},
        {"[SIP_CONFIG]\n" + std::string(70000, 'x') + "=1\n", true, "Selected file is too large"},
        {"garbage\n", true, "Selected file is not a configuration backup"},
        {"[SIP_CONFIG]\n\n[KX7_CONFIG]\nSERIAL_NO=000000000001\n", true,
            "Selected file is the configuration of another phone"},
        // What only a provisioning file brings is no part of a backup: the whole file is refused.
        {"\n[HW_CONFIG]\nRING_VOLUME=3\n[LOCATIONS]\nDEFAULT=Home\n", true,
            "Selected file was refused, line 4: [LOCATIONS] is not a configuration section"},
        {"\n[SIP_CONFIG]\nDEVICE_ID=2001\nVOICE_MAIL_URI=*86\n", true,
            "Selected file was refused, line 4: VOICE_MAIL_URI is not a key of [SIP_CONFIG]"},
        // A number is its digits; an empty one is none.
        {"\n[SIP_CONFIG]\nPHONE_SIP_PORT=12abc\n", true,
            "Selected file was refused, line 3: PHONE_SIP_PORT is not a number from 1 to 65535"},
        {"\n[SIP_CONFIG]\nPHONE_SIP_PORT=\n", true,
            "Selected file was refused, line 3: PHONE_SIP_PORT is not a number from 1 to 65535"},
        {"\n[GENERAL_INFO]\nTIME_FMT=24\n", true,
            "Selected file was refused, line 3: TIME_FMT is not one of %H:%M, %l:%M%f"},
    };
    for (const auto& r : rows) {
        WebAnswer a = upload(r.file, r.closed);
        EXPECT_TRUE(goesTo(a, "Maint_RestCfg")) << r.message;
        EXPECT_TRUE(has(page("Maint_RestCfg"), r.message)) << r.message;
        EXPECT_TRUE(has(page("Maint_RestCfg"), "<p id=\"message\"></p>"));
    }
    EXPECT_EQ(storage_.saves[0], saves);
    EXPECT_EQ(storage_.saved[0], before);
    EXPECT_TRUE(app_.calls.empty()) << app_.calls.front();
}

// A value may hold any byte from 0x80 to 0xFF, as the pages store them: a later line its rule refuses
// still refuses the whole file, naming the line, and a file with nothing else wrong is taken byte
// for byte.
TEST_F(MaintPages, ARestoreIsJudgedWholeWhateverBytesItsValuesHold)
{
    const std::string before = storage_.saved[0];
    const int saves = storage_.saves[0];
    const struct {
        std::string line;
        const char* message;
    } bad[] = {
        {"DISPLAY_NAME=" + std::string(200, 'n'),
            "Selected file was refused, line 4: DISPLAY_NAME is longer than 64 characters"},
        {"DISPLAY_NAME=" + std::string(65, 'n'),
            "Selected file was refused, line 4: DISPLAY_NAME is longer than 64 characters"},
        {"PROXY_PORT=0", "Selected file was refused, line 4: PROXY_PORT is not a number from 1 to 65535"},
    };
    for (const std::string& byte : {std::string(), std::string("\x80"), std::string("\xFE"), std::string("\xFF")}) {
        for (const auto& b : bad) {
            const std::string what =
                b.line.substr(0, 16) + " after " + std::to_string(byte.size() ? byte[0] & 0xFF : 0);
            WebAnswer a = upload("\r\n[SIP_CONFIG]\r\nDEVICE_ID=2001" + byte + "\r\n" + b.line + "\r\n");
            EXPECT_TRUE(goesTo(a, "Maint_RestCfg")) << what;
            EXPECT_TRUE(has(page("Maint_RestCfg"), b.message)) << what;
        }
    }
    EXPECT_EQ(storage_.saves[0], saves);
    EXPECT_EQ(storage_.saved[0], before);
    EXPECT_TRUE(app_.calls.empty()) << app_.calls.front();

    EXPECT_TRUE(goesTo(upload("\r\n[SIP_CONFIG]\r\nDEVICE_ID=2001\x80\xFE\xFF\r\nDISPLAY_NAME=\xFF\r\n"), "Reboot"));
    EXPECT_EQ(storage_.saved[0],
        "\n[SIP_CONFIG]\nDEVICE_ID=2001\x80\xFE\xFF\nDISPLAY_NAME=\xFF\n" + trailer() + std::string(1, '\0'));
    sip_config_RA g;
    EXPECT_STREQ(m_->sip_config().device_id.c_str(), "2001\x80\xFE\xFF");
    EXPECT_STREQ(m_->sip_config().display_name.c_str(), "\xFF");
}

}  // namespace

namespace {

TEST_F(MaintPages, BackupRestoredIsReadWithoutComplaint)
{
    {
        sip_config_WA g;
        m_->sip_config().device_id = "round-trip";
        general_info_WA p;
        m_->general_info().password = "24680";  // the password policy: digits only
    }
    ASSERT_TRUE(m_->write_config_text(0));
    const std::string header_end = "\r\n\r\n";
    std::string file = dispatch({}, kA, "/kx7_flash.cfg", "GET", webUserMode()->sessionId().c_str()).out;
    file = file.substr(file.find(header_end) + header_end.size());
    EXPECT_EQ(file.rfind("\r\n", 0), 0u);  // the first line is empty
    EXPECT_EQ(file.find("KX7_CONFIG"), std::string::npos);
    EXPECT_EQ(file.find("SERIAL_NO"), std::string::npos);
    {
        sip_config_WA g;
        m_->sip_config().device_id = "changed";
    }
    EXPECT_TRUE(goesTo(upload(file), "Reboot"));
    EXPECT_EQ(storage_.saved[0].find('\r'), std::string::npos);
    output();
    m_->read_config_text();
    EXPECT_EQ(output().find("*** Main config corrupted!"), std::string::npos);
    sip_config_RA g;
    EXPECT_STREQ(m_->sip_config().device_id.c_str(), "round-trip");
}

}  // namespace

namespace {

// A restore the page accepts is the configuration from then on: the settings in memory are the
// restored ones, so whatever is saved next (a form, the saver) writes them, with the form's change.
TEST_F(MaintPages, ARestoreIsTheConfigurationFromThenOn)
{
    {
        general_info_WA g;
        m_->general_info().greeting_message = "Before";
        net_config_WA n;
        m_->net_config().stun_server = "stun.before";
        m_->net_config().sntp_server_addr = "ntp.before";
        m_->net_config().domain = "before.example";
        sip_config_WA s;
        m_->sip_config().srv_proxy_addr = "10.0.0.9";
    }
    m_->CheckReboot();
    // The page says what the restart that follows may still change.
    EXPECT_TRUE(has(page("Maint_RestCfg"), "Only these change at that restart: mute is switched off"));
    ASSERT_TRUE(goesTo(upload("\n[GENERAL_INFO]\nGREETING_MESSAGE=Restored\n[NET_CONFIG]\nSTUN_SERVER=\n"
                              "SNTP_SERVER_ADDR=\nDOMAIN=restored.example\n[SIP_CONFIG]\nDEVICE_ID=2001\n"),
        "Reboot"));
    {
        general_info_RA g;
        EXPECT_STREQ(m_->general_info().greeting_message.c_str(), "Restored");
        net_config_RA n;
        EXPECT_STREQ(m_->net_config().stun_server.c_str(), "");
        EXPECT_STREQ(m_->net_config().sntp_server_addr.c_str(), "");
        sip_config_RA s;
        // The proxy DNS SRV chose is no setting: the registration keeps it.
        EXPECT_STREQ(m_->sip_config().srv_proxy_addr.c_str(), "10.0.0.9");
    }
    // A form saved after the restore: its change and the restored values the form does not post.
    post({{"form", "PSettings_Names"}, {"Save", "Update"}, {"device_id", "2002"}, {"normal_mode", "0"},
        {"redial_ext", ""}, {"domain", "restored.example"}, {"voice_mail", "*86"}});
    ASSERT_TRUE(m_->write_config_text(0));
    const std::string& stored = storage_.saved[0];
    for (const char* line : {"\nGREETING_MESSAGE=Restored\n", "\nSTUN_SERVER=\n", "\nSNTP_SERVER_ADDR=\n",
             "\nDOMAIN=restored.example\n", "\nDEVICE_ID=2002\n"})
        EXPECT_NE(stored.find(line), std::string::npos) << line;
}

// A backup of every setting at its last valid value, restored through the page: the settings in
// memory, and so the next backup, hold each value as the file did.
TEST_F(MaintPages, ARestoreKeepsEverySettingAtItsLastValidValue)
{
    std::map<std::string, std::string> values = changed_main_store();
    ASSERT_TRUE(goesTo(upload(text_of(values) + trailer()), "Reboot"));
    // This fixture's phone is one of the unit-test link's, whose ports follow its instance number.
    values.erase("SIP_CONFIG/PHONE_SIP_PORT");
    values.erase("SIP_CONFIG/RTP_START_PORT");
    storage_.saved[0].clear();
    ASSERT_TRUE(m_->write_config_text(0));
    expect_holds(storage_.saved[0], values, "restore");
}

}  // namespace
