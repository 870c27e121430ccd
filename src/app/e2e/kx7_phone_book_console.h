// kx7 on a tmux pane as its console with a stored configuration written first, and the display read
// back row by row, for the console tests of the phone book and the menus.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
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
        char dir[] = "/tmp/kx7_book_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder_ = dir;
        data_ = folder_ + "/data";
        tmux_ = "tmux -S " + folder_ + "/tmux.sock ";
        ASSERT_EQ(system(("mkdir -m 0700 " + data_).c_str()), 0);
    }
    void TearDown() override
    {
        if (HasFailure())
            printf("kx7 log:\n%s\n", read(data_ + "/kx7.log").c_str());
        Kx7Pane{folder_, tmux_}.stop();
    }
    // Writes the sections given before the phone's own and starts kx7 on the console.
    void start(const std::string& sections)
    {
        std::ofstream(data_ + "/QelWren.cfg")
            << sections
            << "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
               "[KX7_CONFIG]\nSERIAL_NO=000000000000\n";
        const std::string command = "cd " + data_ +
                                    " && exec unshare -n sh -c 'ip link set lo up; TERM=xterm KX7_BOARD_MODEL=QelWren "
                                    "exec " KX7_PROGRAM " -nfs 2>/dev/null'";
        ASSERT_EQ(system((tmux_ + "new-session -d -x 40 -y 8 \"" + command + "\"").c_str()), 0);
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string stored() { return read(data_ + "/QelWren.cfg"); }
    // The display: the pane's top-left 16 by 3, rows joined by "|".
    std::string display() { return kx7_e2e::pane_display(tmux_); }
    // Waits (at most 60 s, on a loaded machine) until the display passes the check.
    bool waits(const std::function<bool(const std::string&)>& check)
    {
        return kx7_e2e::wait_for([&] { return check(display()); }, 60);
    }
    bool shows(const std::string& rows)
    {
        return waits([&](const std::string& d) { return d == rows; });
    }
    bool heads(const std::string& text)
    {
        return waits([&](const std::string& d) { return d.rfind(text, 0) == 0; });
    }
    void keys(const std::string& keys) { ASSERT_EQ(system((tmux_ + "send-keys " + keys).c_str()), 0); }
    // One key (or several), then the three rows the display must show.
    void key(const std::string& name, const std::string& rows)
    {
        keys(name);
        ASSERT_TRUE(shows(rows)) << name << " -> " << rows << "\n" << display();
    }
    // The idle screen of the QelWren.
    bool idle() { return heads("QelWren SIP Phon"); }

    std::string folder_, data_, tmux_;
};

}  // namespace
