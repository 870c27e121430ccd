// kx7 on a tmux pane as its console with a stored configuration written first (alone, or in the
// restart loop of ./run), the display read back row by row, and the administrator's login, for the
// console tests of the phone book, the menus and the administrator screens.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/kx7_console_test_support.h"

namespace {

// A folder of its own with the stored configuration "QelWren.cfg", kx7 started there on a tmux pane in
// a network namespace of its own (loopback only, a fixed address: no DHCP to wait for).
class Kx7StoredConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        char dir[] = "/tmp/kx7_console_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder_ = dir;
        data_ = folder_ + "/data";
        tmux_ = "tmux -S " + folder_ + "/tmux.sock ";
        ASSERT_EQ(system(("mkdir -m 0700 " + data_).c_str()), 0);
    }
    void TearDown() override
    {
        if (HasFailure())
            printf("kx7 log:\n%s\n", read("kx7.log").c_str());
        // In the restart loop the loop is ended first, so that it starts nothing more, then its kx7.
        const std::string loop = kx7_e2e::output_of(tmux_ + "display -p '#{pane_pid}' 2>/dev/null");
        if (restart_loop_ && !loop.empty()) {
            std::string kx7 = kx7_e2e::output_of("pgrep -x kx7 -P " + loop);
            kx7 = kx7.substr(0, kx7.find('\n'));
            (void)!system(("kill -KILL " + loop).c_str());
            if (!kx7.empty()) {
                (void)!system(("kill -TERM " + kx7).c_str());
                kx7_e2e::wait_for([&] { return system(("kill -0 " + kx7 + " 2>/dev/null").c_str()) != 0; }, 20);
            }
        }
        Kx7Pane{folder_, tmux_}.stop();
    }
    // Writes the sections given before the phone's own and starts kx7 on the console; in the restart
    // loop a run that ends with 75 is started again, each status going to "statuses".
    void start(const std::string& sections, bool restartLoop = false)
    {
        std::ofstream(data_ + "/QelWren.cfg")
            << sections
            << "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
               "[KX7_CONFIG]\nSERIAL_NO=000000000000\n";
        restart_loop_ = restartLoop;
        const std::string program = "TERM=xterm KX7_BOARD_MODEL=QelWren " KX7_PROGRAM " -nfs 2>/dev/null";
        const std::string body = restartLoop ? "status=75; while [ \\$status -eq 75 ]; do " + program +
                                                   "; status=\\$?; echo \\$status >> statuses; done"
                                             : "exec env " + program;
        const std::string command = "cd " + data_ + " && exec unshare -n sh -c 'ip link set lo up; " + body + "'";
        ASSERT_EQ(system((tmux_ + "new-session -d -x 40 -y 8 \"" + command + "\"").c_str()), 0);
    }
    // A file of the data folder.
    std::string read(const std::string& name) const
    {
        std::ifstream in(data_ + "/" + name);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string stored() const { return read("QelWren.cfg"); }
    std::string statuses() const { return read("statuses"); }
    // The display: the pane's top-left 16 by 3, rows joined by "|".
    std::string display() { return kx7_e2e::pane_display(tmux_); }
    // Waits (at most 60 s, on a loaded machine) until the display shows the three rows.
    bool shows(const std::string& rows)
    {
        return kx7_e2e::wait_for([&] { return display() == rows; }, 60);
    }
    // The idle screen of the QelWren.
    bool idle() { return kx7_e2e::wait_for([&] { return display().rfind("QelWren SIP Phon", 0) == 0; }, 90); }
    void keys(const std::string& keys) { ASSERT_EQ(system((tmux_ + "send-keys " + keys).c_str()), 0); }
    // One key (or several), then the three rows the display must show.
    void key(const std::string& name, const std::string& rows)
    {
        keys(name);
        ASSERT_TRUE(shows(rows)) << name << " -> " << rows << "\n" << display();
    }
    // The function key, then '+' Menu, '-' Enter or '&' Escape, and the rows that follow.
    void function(char which, const std::string& rows)
    {
        keys("IC");
        key(std::string("-- '") + which + "'", rows);
    }
    // From the idle screen: the main menu, "Pswd Settings" and the administrator's login; ends on the
    // list "Pswd Settings" with "Password" current.
    void logIn()
    {
        ASSERT_TRUE(idle()) << display();
        function('+', "Menu            |>Phone Book     | Information    ");
        key("Down Down Down", "Menu            | User Settings  |>Pswd Settings  ");
        function('-', "Pswd Settings   |>Password       | IP Settings    ");
        function('-', "PSettings | Pswd|>Enter password |                ");
        key("5 7 3 9 2 0", "PSettings | Pswd|>Enter password |******          ");
        function('-', "PSettings | Pswd|>Log out        | Change         ");
        function('&', "Pswd Settings   |>Password       | IP Settings    ");
    }

    std::string folder_, data_, tmux_;
    bool restart_loop_ = false;
};

}  // namespace
