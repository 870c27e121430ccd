// kx7 on the console of a tmux pane that shares the test's own network namespace with the peers the
// test starts: its data folder, the 16 by 3 display with every screen seen, keys, and its end.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/kx7_e2e_support.h"
#include "sipkit/e2e/peers.h"

namespace {

// Moves the test process into a network namespace of its own (loopback up), inherited by tmux, kx7
// and the peers; false when that is refused.
inline bool enter_private_network()
{
    return unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
}

// kx7 as phone 2001 on 127.0.0.1 with a stored configuration, on the console of a tmux pane.
struct Kx7NetPane {
    std::string dir;  // the test's folder; kx7 runs in dir + "/data"
    std::string tmux;
    std::vector<std::string> screens;

    // Writes the configuration (the fixed address, then the lines given) and starts kx7.
    bool start(const std::string& folder, const std::string& config)
    {
        dir = folder;
        tmux = "tmux -S " + dir + "/tmux.sock ";
        if (std::system(("mkdir -p -m 0700 " + dir + "/data").c_str()) != 0)
            return false;
        e2e::writeFile(dir + "/data/QelWren.cfg",
                       "[KX7_CONFIG]\nSERIAL_NO=000000000000\n[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\n"
                       "SUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n" +
                           config);
        return restart();
    }
    // Starts kx7 again on the stored configuration.
    bool restart()
    {
        const std::string command = "cd " + dir + "/data && KX7_BOARD_MODEL=QelWren exec " KX7_PROGRAM " -nfs 2>/dev/null";
        return std::system((tmux + "new-session -d -x 40 -y 8 \"" + command + "\"").c_str()) == 0;
    }
    // Ends kx7 as a terminal's closing would, then the tmux server; kx7's log must show no sanitizer error.
    void stop()
    {
        const std::string pid = kx7_e2e::output_of(tmux + "display -p '#{pane_pid}' 2>/dev/null");
        if (std::atoi(pid.c_str()) > 0)
            (void)!std::system(("kill -TERM " + std::to_string(std::atoi(pid.c_str()))).c_str());
        kx7_e2e::wait_for([&] { return std::system((tmux + "has-session 2>/dev/null").c_str()) != 0; }, 20);
        (void)!std::system((tmux + "kill-server 2>/dev/null").c_str());
        const std::string log = e2e::readFile(dir + "/data/kx7.log");
        EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
    }
    std::string stored() const { return e2e::readFile(dir + "/data/QelWren.cfg"); }
    // The display, rows joined by "|"; kept for history when it changed.
    std::string display()
    {
        const std::string text = kx7_e2e::pane_display(tmux);
        if (screens.empty() || screens.back() != text)
            screens.push_back(text);
        return text;
    }
    // Every screen seen so far, for the failure messages.
    std::string history() const
    {
        std::string text;
        for (const std::string& s : screens)
            text += "[" + s + "]\n";
        return text;
    }
    bool row_starts(int row, const std::string& text, int seconds = 15)
    {
        return kx7_e2e::wait_for(
            [&] { return display().compare(static_cast<size_t>(row) * 17, text.size(), text) == 0; }, seconds);
    }
    bool shows(const std::string& text, int seconds = 15)
    {
        return kx7_e2e::wait_for([&] { return display().find(text) != std::string::npos; }, seconds);
    }
    void keys(const std::string& keys) { ASSERT_EQ(std::system((tmux + "send-keys " + keys).c_str()), 0); }
    // From the idle screen: the main menu, User Settings, Audio (its sixth entry).
    void open_audio_settings()
    {
        keys("IC");
        keys("+");
        ASSERT_TRUE(shows("Phone Book")) << history();
        keys("Down Down");
        keys("-");
        ASSERT_TRUE(shows("LCD Contrast")) << history();
        keys("Down Down Down Down Down");
        keys("-");
        ASSERT_TRUE(row_starts(0, "Settings | Audio")) << history();
    }
    // Leaves every menu (the function key, then Menu) for the idle screen.
    void leave_menus()
    {
        keys("IC");
        keys("+");
        ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    }
};

}  // namespace
