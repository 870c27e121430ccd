// Firmware update page over the simulated update device: a good package, a wrong or split magic,
// open, write and commit failures, the watchdog and its deadlines on the test's clock.
#include "web/web_firmware_page.h"

#include <gtest/gtest.h>

#include "runtime/errno_text.h"
#include "sim/sim_board.h"
#include "sim/sim_fwu.h"
#include "web/mparser.h"
#include "web/page_data.h"
#include "web/web_session_test_env.h"
#include "web/web_sources.h"

namespace {

class EventSources : public WebSources {
public:
    void postSystemEvent(int reason) override { events.push_back(reason); }
    std::vector<int> events;
};

class FirmwarePage : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        root_ = web_dir_ + "_board";
        std::system(("mkdir -p " + root_).c_str());
        sim::set_board_root(root_.c_str());
        ASSERT_TRUE(sim::add_firmware_device());
        resetFirmwareState();
        resetPageMemories();
        webInstallSources(&src_);
        config_ports::install(&app_);
        {
            general_info_WA g;
            m_->general_info().display_events = 3000;
        }
        login();
        output();
    }
    void TearDown() override
    {
        resetFirmwareState();
        timer_->run();
        webInstallSources(nullptr);
        config_ports::install(static_cast<ConfigAppPort*>(nullptr));
        sim::set_board_root("board");
        std::system(("rm -rf " + root_).c_str());
        WebSessionTest::TearDown();
    }
    // The body's blocks as the upload hook passes them.
    void send(const std::string& body, const std::vector<size_t>& blocks)
    {
        size_t at = 0;
        for (size_t i = 0; at < body.size(); ++i) {
            const size_t n = std::min(i < blocks.size() ? blocks[i] : blocks.back(), body.size() - at);
            webUploadParser().ProcessBlock(body.data() + at, int(n));
            at += n;
        }
    }
    static std::string head()
    {
        return "--XyZ\r\nContent-Disposition: form-data; name=\"fname\"; filename=\"fw.bin\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\n";
    }
    static std::string body(const std::string& file) { return head() + file + "\r\n--XyZ--\r\n"; }
    static std::string package(const std::string& payload)
    {
        std::vector<uint8_t> p = sim::firmware_package(payload);
        return std::string(p.begin(), p.end());
    }
    // The upload's form, and its request over.
    WebAnswer form()
    {
        WebAnswer a = post({{"form", "Maint_FWupd"}});
        endUpload();
        return a;
    }
    std::string shownMessage()
    {
        WebAnswer a = page("Maint_FWupd");
        const size_t p = a.out.find("<p id=\"message\">") + 16;
        return a.out.substr(p, a.out.find("</p>", p) - p);
    }

    EventSources src_;
    WebFakeApp app_;
    std::string root_;
};

TEST_F(FirmwarePage, GoodPackageWithTheMagicSplitCommitsAndRestarts)
{
    const std::string payload(5000, 'f');
    page("Maint_FWupd");
    ASSERT_TRUE(beginUpload("Maint_FWupd"));
    EXPECT_EQ(pageMemories().maint, 8);
    // The first piece holds one byte of the magic, the next three more.
    const std::string b = body(package(payload));
    send(b, {head().size() + 1, 3, 2048});
    EXPECT_EQ(src_.events, std::vector<int> {27});
    EXPECT_TRUE(firmwareWatchdog().Armed());
    WebAnswer a = form();
    EXPECT_FALSE(firmwareWatchdog().Armed());
    EXPECT_TRUE(goesTo(a, "Reboot"));
    EXPECT_EQ(src_.events, (std::vector<int> {27, 28}));
    EXPECT_EQ(sim::fwu_commits(), 1);
    EXPECT_EQ(sim::firmware_image(), payload);
    EXPECT_EQ(sim::fwu_open_count(), 0);
    EXPECT_EQ(app_.calls, std::vector<std::string> {"tftp"});
    EXPECT_EQ(shownMessage(), "");
}

TEST_F(FirmwarePage, RefusedPackages)
{
    const struct {
        std::string file;
        const char* message;
    } rows[] = {
        {"Q9RX" + std::string(100, 'x'), "Selected file is not a firmware package"},
        {"q9rt", "Selected file is not a firmware package"},
        {"", "Couldn't open file or file is not a valid firmware package"},
        {"Q9R", "Couldn't open file or file is not a valid firmware package"},
    };
    for (const auto& r : rows) {
        page("Maint_FWupd");
        ASSERT_TRUE(beginUpload("Maint_FWupd"));
        send(body(r.file), {2048});
        EXPECT_TRUE(goesTo(form(), "Maint_FWupd"));
        EXPECT_TRUE(src_.events.empty()) << r.message;
        EXPECT_TRUE(sim::fwu_received().empty());
        EXPECT_EQ(shownMessage(), r.message);
        EXPECT_EQ(shownMessage(), "");
    }
    EXPECT_EQ(sim::fwu_commits(), 0);
    EXPECT_TRUE(app_.calls.empty());
}

// A package the device refuses at the commit (a wrong check sum, cut short) is told as damaged; a commit
// that fails otherwise keeps the device's reason.
TEST_F(FirmwarePage, FailedCommitShowsTheFailureForTheDisplayTime)
{
    const std::string good = package("payload");
    std::string wrongCrc = good;
    wrongCrc[wrongCrc.size() - 1] ^= 1;
    const struct {
        std::string file;
        bool deviceFails;
        std::string message;
    } rows[] = {
        {wrongCrc, false, "The firmware package is damaged; the phone was not updated"},
        {good.substr(0, good.size() - 3), false, "The firmware package is damaged; the phone was not updated"},
        {good, true, "The firmware package is damaged; the phone was not updated"},
    };
    for (const auto& r : rows) {
        src_.events.clear();
        sim::firmware_image();
        ASSERT_TRUE(sim::add_firmware_device());
        if (r.deviceFails)
            sim::fwu_fail_next(sim::FWU_FSYNC);
        page("Maint_FWupd");
        ASSERT_TRUE(beginUpload("Maint_FWupd"));
        send(body(r.file), {2048});
        WebAnswer a = form();
        EXPECT_TRUE(goesTo(a, "Maint_FWupd"));
        EXPECT_EQ(src_.events, (std::vector<int> {27, 28, 29}));
        // The timer service fires what is due within 10 ms.
        clock_.advance(2980);
        timer_->run();
        EXPECT_EQ(src_.events.size(), 3u);
        clock_.advance(20);
        timer_->run();
        EXPECT_EQ(src_.events, (std::vector<int> {27, 28, 29, 30}));
        EXPECT_EQ(shownMessage(), r.message);
        EXPECT_EQ(sim::firmware_image(), "");
        EXPECT_EQ(sim::fwu_open_count(), 0);
    }
    // The damaged package's reason stays in the log.
    EXPECT_NE(
        output().find(std::string("Unable to fsync firmware file descriptor 5 - ") + errno_text(5)), std::string::npos);
    EXPECT_TRUE(app_.calls.empty());
}

TEST_F(FirmwarePage, OpenAndWriteFailures)
{
    sim::fwu_fail_next(sim::FWU_OPEN);
    page("Maint_FWupd");
    ASSERT_TRUE(beginUpload("Maint_FWupd"));
    send(body(package("x")), {2048});
    form();
    EXPECT_EQ(shownMessage(), std::string("Unable to open firmware file descriptor 2 - ") + errno_text(2));
    EXPECT_TRUE(src_.events.empty());
    ASSERT_TRUE(sim::add_firmware_device());
    sim::fwu_fail_next(sim::FWU_WRITE);
    page("Maint_FWupd");
    ASSERT_TRUE(beginUpload("Maint_FWupd"));
    send(body(package("x")), {2048});
    form();
    // The download shown since the device opened ends as a failure.
    EXPECT_EQ(src_.events, (std::vector<int> {27, 29}));
    clock_.advance(3000);
    timer_->run();
    EXPECT_EQ(src_.events, (std::vector<int> {27, 29, 30}));
    const std::string m = shownMessage();
    EXPECT_EQ(m.rfind("Write to ", 0), 0u) << m;
    EXPECT_NE(m.find(std::string(" failed: 5 - ") + errno_text(5)), std::string::npos) << m;
    EXPECT_EQ(sim::fwu_commits(), 0);
    EXPECT_EQ(sim::fwu_open_count(), 0);
}

TEST_F(FirmwarePage, WatchdogThePageShownAgainAndAnUploadGone)
{
    const std::string b = body(package(std::string(6000, 'w')));
    page("Maint_FWupd");
    ASSERT_TRUE(beginUpload("Maint_FWupd"));
    send(b.substr(0, 3000), {2048});
    // The timer service fires what is due within 10 ms.
    clock_.advance(59980);
    timer_->run();
    EXPECT_EQ(src_.events, std::vector<int> {27});
    // A piece before the deadline moves it.
    send(b.substr(3000, 1000), {2048});
    clock_.advance(59980);
    timer_->run();
    EXPECT_EQ(src_.events, std::vector<int> {27});
    output();
    clock_.advance(20);
    timer_->run();
    EXPECT_NE(output().find("FwUpd timer fired\n"), std::string::npos);
    EXPECT_EQ(src_.events, (std::vector<int> {27, 29}));
    EXPECT_TRUE(app_.calls.empty());
    clock_.advance(3000);
    timer_->run();
    EXPECT_EQ(src_.events, (std::vector<int> {27, 29, 30}));
    EXPECT_EQ(app_.calls, std::vector<std::string> {"reboot"});
    EXPECT_EQ(shownMessage(), "Timeout while uploading data");

    // The stalled upload's request ends: what it left goes, without a second failure shown.
    endUpload();
    EXPECT_EQ(sim::fwu_open_count(), 0);
    EXPECT_EQ(src_.events, (std::vector<int> {27, 29, 30}));

    // Shown again mid-upload, in another tab, and another upload begun: the upload under way goes on
    // and is committed.
    src_.events.clear();
    app_.calls.clear();
    ASSERT_TRUE(sim::add_firmware_device());
    ASSERT_TRUE(beginUpload("Maint_FWupd"));
    send(b.substr(0, 3000), {2048});
    EXPECT_EQ(sim::fwu_open_count(), 1);
    page("Maint_FWupd");
    const unsigned long under_way = upload_;
    EXPECT_FALSE(beginUpload("Maint_FWupd"));
    EXPECT_FALSE(beginUpload("Maint_RestCfg"));
    upload_ = under_way;
    EXPECT_TRUE(firmwareWatchdog().Armed());
    EXPECT_EQ(sim::fwu_open_count(), 1);
    send(b.substr(3000), {2048});
    EXPECT_TRUE(goesTo(form(), "Reboot"));
    EXPECT_EQ(sim::firmware_image(), std::string(6000, 'w'));
    EXPECT_EQ(src_.events, (std::vector<int> {27, 28}));
    EXPECT_EQ(app_.calls, std::vector<std::string> {"tftp"});

    // An upload whose request ends before its form (the browser went away): the watchdog stops, the
    // open device is closed uncommitted and the download shown on the phone ends as a failure, without
    // a restart.
    src_.events.clear();
    ASSERT_TRUE(sim::add_firmware_device());
    ASSERT_TRUE(beginUpload("Maint_FWupd"));
    send(b.substr(0, 3000), {2048});
    EXPECT_EQ(sim::fwu_open_count(), 1);
    output();
    endUpload();
    EXPECT_NE(output().find("FwUpd timer stopped\n"), std::string::npos);
    EXPECT_FALSE(firmwareWatchdog().Armed());
    EXPECT_EQ(sim::fwu_open_count(), 0);
    EXPECT_EQ(sim::fwu_commits(), 0);
    EXPECT_EQ(src_.events, (std::vector<int> {27, 29}));
    clock_.advance(120000);
    timer_->run();
    EXPECT_EQ(src_.events, (std::vector<int> {27, 29, 30}));
    EXPECT_EQ(app_.calls, std::vector<std::string> {"tftp"});
}

}  // namespace
