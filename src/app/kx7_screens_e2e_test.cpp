// The built program kx7 on the console, driven by tmux: the idle screen comes up, and digits typed on
// it, or pressed on the simulated keypad through the board pipe, open the dialing screen with the number.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/kx7_console_test_support.h"

namespace {

class Kx7Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        ASSERT_TRUE(pane.start("/tmp/kx7_screens_"));
        tmux = pane.tmux;
    }
    void TearDown() override { pane.stop(); }
    static std::string run(const std::string& command) { return kx7_e2e::output_of(command); }
    // The top-left 16 by 3 of the pane, rows joined by "|".
    std::string display()
    {
        std::istringstream in(run(tmux + "capture-pane -p"));
        std::string line, text;
        for (int row = 0; row < 3; ++row) {
            if (!std::getline(in, line))
                line.clear();
            line.resize(16, ' ');
            text += row ? "|" : "";
            text += line.substr(0, 16);
        }
        return text;
    }
    // Waits up to 60 s (the program's start on a loaded machine) until the display passes the check.
    template <class Check> bool shows(Check check)
    {
        for (int i = 0; i < 1200; ++i) {
            if (check(display()))
                return true;
            poll(nullptr, 0, 50);
        }
        return false;
    }
    Kx7Pane pane;
    std::string tmux;
};

TEST_F(Kx7Console, IdleScreenThenDigitsOpenTheDialingScreen)
{
    // The idle screen: the greeting on row 0, no missed calls, the time at the end of row 2 (the date at
    // its start: without a time server the host's clock counts as set).
    ASSERT_TRUE(shows([](const std::string& d) {
        return d[0] != ' ' && d.substr(17, 16) == std::string(16, ' ') && d[49] != ' ';
    })) << display();
    ASSERT_EQ(system((tmux + "send-keys 5 1 2").c_str()), 0);
    EXPECT_TRUE(shows([](const std::string& d) { return d.substr(0, 7) == "1. Call" && d.substr(17, 4) == "512 "; }))
        << display();
}

// The README's board pipe in the console run: "key <index> down" and "key <index> up" press a key of
// the keypad as a finger would (indexes 15, 20 and 16, key codes 16, 21 and 17, are the digits 8, 4 and 5).
TEST_F(Kx7Console, BoardPipeKeysReachTheConsoleRun)
{
    ASSERT_TRUE(shows([](const std::string& d) { return d[0] != ' ' && d[49] != ' '; })) << display();
    auto board = [&](const std::string& line) {
        const int pipe = open((pane.folder + "/board/link").c_str(), O_WRONLY | O_NONBLOCK);
        const bool sent = pipe >= 0 && write(pipe, line.data(), line.size()) == ssize_t(line.size());
        if (pipe >= 0)
            close(pipe);
        return sent;
    };
    for (int index : {15, 20, 16}) {
        const std::string key = std::to_string(index);
        ASSERT_TRUE(board("key " + key + " down\nkey " + key + " up\n")) << index;
        // Each press shows before the next (the keypad's ring is not what is tested).
        const size_t digits = index == 15 ? 1 : index == 20 ? 2 : 3;
        ASSERT_TRUE(shows([&](const std::string& d) {
            return d.substr(17, digits) == std::string("845").substr(0, digits);
        })) << index
            << " " << display();
    }
    EXPECT_TRUE(shows([](const std::string& d) { return d.substr(0, 7) == "1. Call" && d.substr(17, 4) == "845 "; }))
        << display();
}

}  // namespace
