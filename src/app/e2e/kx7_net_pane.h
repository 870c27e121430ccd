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
    return unshare(CLONE_NEWNET | CLONE_NEWUTS) == 0 && std::system("ip link set lo up") == 0;
}

// kx7 as phone 2001 on 127.0.0.1 with a stored configuration, on the console of a tmux pane.
struct Kx7NetPane {
    std::string dir;  // the test's folder; kx7 runs in dir + "/data"
    kx7_e2e::Kx7Tmux pane;
    std::vector<std::string> screens;

    // Writes the configuration (the fixed address, then the lines given) and starts kx7.
    bool start(const std::string& folder, const std::string& config)
    {
        dir = folder;
        if (std::system(("mkdir -p -m 0700 " + dir + "/data").c_str()) != 0)
            return false;
        e2e::writeFile(dir + "/data/QelWren.cfg", kx7_e2e::phone_configuration(kx7_e2e::loopback_network() + config));
        return restart();
    }
    // Starts kx7 again on the stored configuration.
    bool restart()
    {
        pane = kx7_e2e::Kx7Tmux(dir);
        return pane.start(dir + "/data", kx7_e2e::kx7_word());
    }
    // Ends kx7 as SIGTERM does, then the tmux server; kx7 must end with 0 or 75, its log without a
    // sanitizer report.
    void stop() { kx7_e2e::expect_clean_exit(pane.stop(), dir); }
    std::string stored() const { return e2e::readFile(dir + "/data/QelWren.cfg"); }
    // The display, rows joined by "|"; kept for history when it changed.
    std::string display() { return kx7_e2e::note_screen(screens, pane.display()); }
    // Every screen seen so far, for the failure messages.
    std::string history() const { return kx7_e2e::screen_history(screens); }
    bool row_starts(int row, const std::string& text, int seconds = 15)
    {
        return kx7_e2e::wait_for(
            [&] { return display().compare(static_cast<size_t>(row) * 17, text.size(), text) == 0; }, seconds);
    }
    bool shows(const std::string& text, int seconds = 15)
    {
        return kx7_e2e::wait_for([&] { return display().find(text) != std::string::npos; }, seconds);
    }
    void keys(const std::string& keys) { ASSERT_TRUE(pane.keys(keys)); }
    // From the idle screen: the main menu, User Settings, Audio (its sixth entry).
    void open_audio_settings()
    {
        keys(kx7_e2e::function_then("+"));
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
        keys(kx7_e2e::function_then("+"));
        ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    }
};

}  // namespace
