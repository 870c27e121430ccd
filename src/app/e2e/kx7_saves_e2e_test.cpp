// The program kx7 saving what its doors change while the keypad's menu is open: a phone-book entry added on
// the web is on the disk when the page answers and outlives a power cut (kill -9); on a full disk the page
// says it could not be saved and the entry follows once the disk has room. A stop whose saves fail names
// what is lost and ends ./run with 74.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/e2e/kx7_net_pane.h"
#include "app/e2e/kx7_proxy_calls.h"
#include "app/kx7_e2e_support.h"
#include "sipkit/e2e/peers.h"

namespace {

using kx7_e2e::caller_cancel;
using kx7_e2e::caller_scenario;
using kx7_e2e::invite_error_ack;
using kx7_e2e::kRinging;
using kx7_e2e::output_of;
using kx7_e2e::sipp_messages;
using kx7_e2e::sipp_peer;
using kx7_e2e::wait_for;

class Kx7Saves : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool entered = enter_private_network();
        ASSERT_TRUE(entered) << "a private network namespace is needed";
        ASSERT_EQ(std::system("command -v tmux >/dev/null && command -v curl >/dev/null"), 0)
            << "tmux and curl are needed";
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "kx7 threads:\n%s\nkx7 log:\n%s\n", phone_.pane.stacks().c_str(),
                e2e::readFile(phone_.dir + "/data/kx7.log").c_str());
    }
    // A request to the phone's web pages, with the cookies of the test's own jar (outside the data folder,
    // which may be full).
    std::string curl(const std::string& args)
    {
        return output_of("curl -s -i --max-time 30 -b " + jar_ + " -c " + jar_ + " " + args + " 2>/dev/null");
    }
    // Waits for the idle screen and the web's login page.
    void wait_ready()
    {
        ASSERT_TRUE(phone_.row_starts(0, "QelWren SIP Phon", 90)) << phone_.history();
        ASSERT_TRUE(wait_for([&] { return curl(base_).find("Login") != std::string::npos; }, 60));
    }
    // Logs in on the web and opens the form that adds a phone-book entry: its token.
    std::string add_form_token()
    {
        curl("-d 'form=Login&Save=Login&password=573920' " + base_);
        const std::string form = curl(base_ + "?action=PhoneBook_Add");
        const std::string key = "name=\"token\" value=\"";
        const size_t at = form.find(key);
        return at == std::string::npos ? std::string() : form.substr(at + key.size(), 32);
    }
    // Adds the entry through the form: the page's answer.
    std::string add_entry(const std::string& token, const std::string& name, const std::string& number, int loc)
    {
        return curl("-d 'form=PhoneBook_Add&token=" + token + "&Save=Update&nextAction=PhoneBook&name=" + name +
            "&addr=" + number + "&loc=" + std::to_string(loc) + "' " + base_);
    }
    // The keypad's main menu, left open.
    void open_menu()
    {
        phone_.keys(kx7_e2e::function_then("+"));
        ASSERT_TRUE(phone_.shows("Phone Book")) << phone_.history();
    }
    // Ends every kx7 of the pane at once, as a power cut does, and the pane with it.
    void power_cut()
    {
        const pid_t pane =
            static_cast<pid_t>(std::atoi(output_of(phone_.pane.tmux + "display -p '#{pane_pid}' 2>/dev/null").c_str()));
        ASSERT_GT(pane, 0);
        const std::vector<pid_t> phones = kx7_e2e::kx7_processes(pane);
        ASSERT_FALSE(phones.empty());
        for (pid_t pid : phones)
            kill(pid, SIGKILL);
        ASSERT_TRUE(wait_for([&] { return phone_.pane.ended(); }, 30));
        phone_.pane.stop();
    }

    Kx7NetPane phone_;
    std::string jar_ = e2e::tempDir() + "/jar";
    const std::string base_ = "http://127.0.0.1:8080/kx7config";
};

// The menu open: the page answers once the entry is on the disk; a power cut right after keeps it, and the
// phone started again lists it.
TEST_F(Kx7Saves, AnEntryAddedOnTheWebWhileTheMenuIsOpenOutlivesAPowerCut)
{
    ASSERT_TRUE(phone_.start(e2e::tempDir(), ""));
    ASSERT_NO_FATAL_FAILURE(wait_ready());
    ASSERT_NO_FATAL_FAILURE(open_menu());
    const std::string token = add_form_token();
    ASSERT_EQ(token.size(), 32u);
    const std::string answer = add_entry(token, "Ann", "100", 1);
    EXPECT_NE(answer.find("window.location = 'kx7config?action=PhoneBook'"), std::string::npos) << answer;
    EXPECT_NE(phone_.stored().find("\nNAME01=Ann\nNUMBER01=100\n"), std::string::npos) << phone_.stored();
    EXPECT_NE(phone_.display().find("Phone Book"), std::string::npos) << "the menu is still open";

    ASSERT_NO_FATAL_FAILURE(power_cut());
    ASSERT_TRUE(phone_.restart());
    ASSERT_NO_FATAL_FAILURE(wait_ready());
    curl("-d 'form=Login&Save=Login&password=573920' " + base_);
    EXPECT_NE(curl(base_ + "?action=PhoneBook_Edit").find("<td>01</td><td>Ann</td><td>100</td>"), std::string::npos);
    phone_.stop();
}

// The menu open on a full disk: the page says the entry could not be saved (500), the stored file stays
// as it was; once the disk has room the entry is saved, the menu still open. The data folder lies on a
// small file system of the test's own.
TEST_F(Kx7Saves, AFormOnAFullDiskWithTheMenuOpenSaysItCouldNotBeSaved)
{
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const std::string disk = e2e::tempDir();
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m,mode=0700"), 0) << std::strerror(errno);
    ASSERT_TRUE(phone_.start(disk, ""));
    ASSERT_NO_FATAL_FAILURE(wait_ready());
    const std::string token = add_form_token();
    ASSERT_EQ(token.size(), 32u);
    ASSERT_NO_FATAL_FAILURE(open_menu());
    const std::string before = phone_.stored();

    const std::string filler = disk + "/filler";
    ASSERT_NE(std::system(("dd if=/dev/zero of=" + filler + " bs=64k 2>/dev/null").c_str()), 0);
    const std::string answer = add_entry(token, "Ann", "100", 1);
    EXPECT_EQ(answer.rfind("HTTP/1.1 500", 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find("The configuration could not be saved"), std::string::npos) << answer;
    EXPECT_EQ(phone_.stored(), before);

    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_TRUE(wait_for([&] { return phone_.stored().find("\nNAME01=Ann\n") != std::string::npos; }, 10))
        << phone_.stored();
    EXPECT_NE(phone_.display().find("Phone Book"), std::string::npos) << "the menu is still open";
    phone_.leave_menus();
    phone_.stop();
    umount2(disk.c_str(), MNT_DETACH);
}

// Neither store can be written (each temporary file's name is taken by a folder, which even root cannot
// open for writing; the log can): a phone-book entry and a missed call are kept in memory only. SIGTERM:
// the stop's last try fails too, the terminal and kx7.log say what is lost, and ./run ends with 74. The
// checkout is one of the test's own: ./run as it stands, its build steps done already.
TEST_F(Kx7Saves, AStopThatCannotSaveSaysWhatIsLostAndEndsWith74)
{
    ASSERT_TRUE(e2e::programExists("sipp")) << "sipp is needed";
    const std::string checkout = e2e::tempDir();
    ASSERT_TRUE(kx7_e2e::make_run_checkout(checkout)) << "KX_SOURCE_DIR names the checkout";
    const std::string data = checkout + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    e2e::writeFile(data + "/QelWren.cfg",
        kx7_e2e::phone_configuration(
            kx7_e2e::loopback_network() + "[SIP_CONFIG]\nDEVICE_ID=2001\nREGISTER_W_PROXY=No\n"));
    phone_.dir = checkout;
    phone_.pane = kx7_e2e::Kx7Tmux(checkout);
    ASSERT_TRUE(phone_.pane.start(data, test_peers::shell_word(checkout + "/run")));
    ASSERT_NO_FATAL_FAILURE(wait_ready());
    const std::string token = add_form_token();
    ASSERT_EQ(token.size(), 32u);

    for (const char* store : {"/QelWren.cfg.tmp", "/QelWren.cf2.tmp"})
        ASSERT_EQ(mkdir((data + store).c_str(), 0700), 0) << store;
    const std::string answer = add_entry(token, "Ann", "100", 1);
    EXPECT_EQ(answer.rfind("HTTP/1.1 500", 0), 0u) << answer.substr(0, 300);
    const std::string log_before = e2e::readFile(data + "/kx7.log");
    // A call that rings and is given up: a missed call, which store 1 keeps.
    auto caller =
        sipp_peer(checkout, "missed", caller_scenario(std::string(kRinging) + caller_cancel() + invite_error_ack()),
            5060, {"127.0.0.1:5060", "-p", std::to_string(e2e::freeUdpPort())});
    ASSERT_EQ(caller->wait(60000), 0) << sipp_messages(checkout, "missed");
    EXPECT_TRUE(wait_for(
        [&] {
            return e2e::readFile(data + "/kx7.log").find("SaveCfgThread[1]: the store could not be saved") !=
                std::string::npos;
        },
        30))
        << e2e::readFile(data + "/kx7.log").substr(log_before.size());

    const int status = phone_.pane.stop();
    EXPECT_EQ(status, 74);
    EXPECT_EQ(e2e::readFile(data + "/err.txt"),
        "kx7: the settings and the call lists could not be saved at the stop: the changes since the last save are "
        "lost (kx7.log has the details)\n");
    const std::string log = e2e::readFile(data + "/kx7.log");
    EXPECT_NE(log.find("Stop: store 0 (the settings) could not be saved: its changes since the last save are lost"),
        std::string::npos)
        << log.substr(log_before.size());
    EXPECT_NE(log.find("Stop: store 1 (the call lists) could not be saved: its changes since the last save are lost"),
        std::string::npos)
        << log.substr(log_before.size());
    EXPECT_EQ(e2e::readFile(data + "/QelWren.cfg").find("Ann"), std::string::npos);
}

}  // namespace
