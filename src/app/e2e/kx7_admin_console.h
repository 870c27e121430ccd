// kx7 on a tmux pane as its console in the restart loop of ./run (each exit status noted), with the
// administrator's login, for the console tests of the administrator screens.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/kx7_console_test_support.h"

namespace {

class Kx7AdminConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        char dir[] = "/tmp/kx7_admin_XXXXXX";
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
        // The pane runs the restart loop: the loop is ended first so it starts nothing more, then its kx7.
        const std::string loop = kx7_e2e::output_of(tmux_ + "display -p '#{pane_pid}' 2>/dev/null");
        if (!loop.empty()) {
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
    // Writes the stored configuration (a fixed loopback address, the SIP section given, no
    // registration) and starts kx7 in a network namespace of its own; a run that ends with 75 is
    // started again, each status going to "statuses".
    void start(const std::string& sip)
    {
        std::ofstream(data_ + "/QelWren.cfg")
            << "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
               "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=5999\nREGISTER_W_PROXY=No\n"
            << sip << "[KX7_CONFIG]\nSERIAL_NO=000000000000\n";
        const std::string loop = "ip link set lo up; status=75; while [ \\$status -eq 75 ]; do TERM=xterm "
                                 "KX7_BOARD_MODEL=QelWren " KX7_PROGRAM " -nfs 2>/dev/null; status=\\$?; "
                                 "echo \\$status >> statuses; done";
        const std::string command = "cd " + data_ + " && exec unshare -n sh -c '" + loop + "'";
        ASSERT_EQ(system((tmux_ + "new-session -d -x 40 -y 8 \"" + command + "\"").c_str()), 0);
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(data_ + "/" + name);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string statuses() const { return read("statuses"); }
    std::string stored() const { return read("QelWren.cfg"); }
    // The display: the pane's top-left 16 by 3, rows joined by "|".
    std::string display() { return kx7_e2e::pane_display(tmux_); }
    bool shows(const std::string& rows, int seconds = 60)
    {
        return kx7_e2e::wait_for([&] { return display() == rows; }, seconds);
    }
    bool idle() { return kx7_e2e::wait_for([&] { return display().rfind("QelWren SIP Phon", 0) == 0; }, 90); }
    void keys(const std::string& keys) { ASSERT_EQ(system((tmux_ + "send-keys " + keys).c_str()), 0); }
    // A key (or several), then the three rows the display must show.
    void key(const std::string& name, const std::string& rows)
    {
        keys(name);
        ASSERT_TRUE(shows(rows)) << name << " -> " << rows << "\n" << display();
    }
    // The function key, then '+' Menu, '-' Enter or '&' Escape.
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
};

}  // namespace
