// The program kx7 on the console under tmux: the start-up screen's product title by board model, the
// idle screen that follows once the system is ready, and the main menu opened from it and left again.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "app/kx7_console_test_support.h"

namespace {

using kx7_e2e::output_of;

class Kx7ConsoleMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        char dir[] = "/tmp/kx7_screens_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder_ = dir;
        tmux_ = "tmux -S " + folder_ + "/tmux.sock ";
    }
    // kx7 is ended first (closing the pane alone, a hang-up, leaves it running), then tmux and the folder.
    void TearDown() override { Kx7Pane {folder_, tmux_}.stop(); }
    // Starts kx7 on the console in a network namespace of its own, in a data folder of its own. The
    // TFTP server given on the command line does not answer there, so the start-up screen holds the
    // title with "Unable to locate TFTP server" for the display time before the system is ready (without
    // a server to wait for, "System ready" follows the boot within milliseconds).
    void start(const std::string& model)
    {
        const std::string data = folder_ + "/" + model;
        ASSERT_EQ(system(("mkdir -m 0700 " + data).c_str()), 0);
        const std::string command = "cd " + data + " && KX7_BOARD_MODEL=" + model +
            " exec unshare -n -u sh -c 'ip link set lo up; exec " + kx7_e2e::kx7_word() + " -tftp 127.0.0.1'";
        ASSERT_EQ(system((tmux_ + "new-session -d -x 40 -y 8 \"" + command + "\"").c_str()), 0);
    }
    std::string screen() { return output_of(tmux_ + "capture-pane -p"); }
    // Waits (at most 60 s, on a loaded machine) until the pane shows the text.
    bool shows(const std::string& text)
    {
        for (int i = 0; i < 600; ++i) {
            if (screen().find(text) != std::string::npos)
                return true;
            poll(nullptr, 0, 100);
        }
        return false;
    }
    // The idle screen (the greeting on row 0, the date and time on row 2, no start-up text) within the
    // given tenths of a second.
    bool shows_idle(int tenths = 600)
    {
        for (int i = 0; i < tenths; ++i) {
            const std::string s = screen();
            if (s.find("SIP Phon") != std::string::npos && s.find("Phone\n") == std::string::npos &&
                s.find("TFTP") == std::string::npos && s.find(':') != std::string::npos)
                return true;
            poll(nullptr, 0, 100);
        }
        return false;
    }
    void keys(const std::string& keys) { ASSERT_EQ(system((tmux_ + "send-keys " + keys).c_str()), 0); }

    std::string folder_, tmux_;
};

TEST_F(Kx7ConsoleMenu, TitleByModelThenTheIdleScreenAndItsMenu)
{
    start("QelLark");
    ASSERT_TRUE(shows("Qel Lark Phone")) << screen();
    // "System ready" closes the start-up screen and uncovers the idle screen.
    ASSERT_TRUE(shows_idle()) << screen();
    keys(kx7_e2e::function_then("+"));  // the function key, then '+' for Menu
    ASSERT_TRUE(shows("Phone Book")) << screen();
    EXPECT_EQ(screen().rfind("Menu", 0), 0u) << screen();
    keys(kx7_e2e::function_then("'&'"));  // the function key, then '&' for Escape: the root list closes the menu
    // The idle screen is back after the save, well before the menu's 60 s input time-out.
    ASSERT_TRUE(shows_idle(200)) << screen();
    EXPECT_EQ(screen().find("Phone Book"), std::string::npos);
    EXPECT_EQ(screen().find("Qel Lark Phone"), std::string::npos);
}

TEST_F(Kx7ConsoleMenu, WrenTitleThenTheIdleScreen)
{
    start("QelWren");
    ASSERT_TRUE(shows("Qel Wren Phone")) << screen();
    ASSERT_TRUE(shows_idle()) << screen();
}

}  // namespace
