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

#include "app/kx7_e2e_support.h"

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
        pane_ = kx7_e2e::Kx7Tmux(folder_);
        ASSERT_EQ(system(("mkdir -m 0700 " + data_).c_str()), 0);
    }
    // Ends kx7 (in the restart loop the loop ends with it), expects it to end with 0 or 75, and removes
    // the folder (kept when the test failed).
    void TearDown() override
    {
        if (HasFailure())
            printf("kx7 threads:\n%s\nkx7 log:\n%s\n", pane_.stacks().c_str(), read("kx7.log").c_str());
        kx7_e2e::expect_clean_exit(pane_.stop(), folder_);
        if (HasFailure())
            fprintf(stderr, "files of the run kept in %s\n", folder_.c_str());
        else
            (void)!system(("rm -rf " + folder_).c_str());
    }
    // Writes the sections given before the phone's own and starts kx7 on the console in a network
    // namespace of its own; in the restart loop a run that ends with 75 is started again, each status
    // going to "statuses".
    void start(const std::string& sections, bool restartLoop = false)
    {
        std::ofstream(data_ + "/QelWren.cfg")
            << sections << kx7_e2e::loopback_network() << "[KX7_CONFIG]\nSERIAL_NO=000000000000\n";
        std::ofstream(folder_ + "/kx7.sh") << kx7_e2e::Kx7Tmux::script(data_, kx7_e2e::kx7_word(), "", restartLoop);
        // The script notes the last status also when run once; nothing is noted while kx7 runs.
        pane_.statuses = data_ + "/statuses";
        ASSERT_TRUE(pane_.open("exec unshare -n -u sh -c 'ip link set lo up && exec sh " + folder_ + "/kx7.sh'"));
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
    std::string display() { return pane_.display(); }
    // Waits (at most 60 s, on a loaded machine) until the display shows the three rows.
    bool shows(const std::string& rows)
    {
        return kx7_e2e::wait_for([&] { return display() == rows; }, 60);
    }
    // The idle screen of the QelWren.
    bool idle()
    {
        return kx7_e2e::wait_for([&] { return display().rfind("QelWren SIP Phon", 0) == 0; }, 90);
    }
    void keys(const std::string& keys) { ASSERT_TRUE(pane_.keys(keys)); }
    // One key (or several), then the three rows the display must show.
    void key(const std::string& name, const std::string& rows)
    {
        keys(name);
        ASSERT_TRUE(shows(rows)) << name << " -> " << rows << "\n" << display();
    }
    // The function key, then '+' Menu, '-' Enter or '&' Escape, and the rows that follow.
    void function(char which, const std::string& rows)
    {
        key(kx7_e2e::function_then(std::string("-- '") + which + "'"), rows);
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

    std::string folder_, data_;
    kx7_e2e::Kx7Tmux pane_;
};

}  // namespace
