// The built program kx7 on the console, driven by tmux: the idle screen comes up, and digits typed on
// it open the dialing screen with the number.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string run(const std::string& command)
{
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            text.append(buffer, n);
        pclose(p);
    }
    return text;
}

class Kx7Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        char dir[] = "/tmp/kx7_screens_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        tmux = "tmux -S " + folder + "/tmux.sock ";
        // kx7 in a network namespace of its own, on the pane as its console; each step replaces the
        // one before, so the pane's process is kx7 itself.
        const std::string command = "exec unshare -n sh -c 'ip link set lo up && cd " + folder + " && exec env TERM=xterm " +
                                    KX7_PROGRAM + " 2>/dev/null'";
        ASSERT_EQ(system((tmux + "new-session -d -x 40 -y 8 \"" + command + "\"").c_str()), 0);
    }
    void TearDown() override
    {
        const std::string pid = run(tmux + "display -p '#{pane_pid}' 2>/dev/null");
        if (!pid.empty())
            (void)!system(("kill -TERM " + pid).c_str());
        for (int i = 0; i < 200 && system((tmux + "has-session 2>/dev/null").c_str()) == 0; ++i)
            poll(nullptr, 0, 50);
        (void)!system((tmux + "kill-server 2>/dev/null").c_str());
        (void)!system(("rm -rf " + folder).c_str());
    }
    // The top-left 16 by 3 of the pane, rows joined by "|".
    std::string display()
    {
        std::istringstream in(run(tmux + "capture-pane -p"));
        std::string line, text;
        for (int row = 0; row < 3; ++row) {
            if (!std::getline(in, line))
                line.clear();
            line.resize(16, ' ');
            text += (row ? "|" : "") + line.substr(0, 16);
        }
        return text;
    }
    // Waits up to 60 s (the program's start on a loaded machine) until the display passes the check.
    template <class Check>
    bool shows(Check check)
    {
        for (int i = 0; i < 1200; ++i) {
            if (check(display()))
                return true;
            poll(nullptr, 0, 50);
        }
        return false;
    }
    std::string folder, tmux;
};

TEST_F(Kx7Console, IdleScreenThenDigitsOpenTheDialingScreen)
{
    // The idle screen: the greeting on row 0, no missed calls, the time at the end of row 2 (the date at
    // its start once the clock is set; without a time server the time reads "--:--" and no date shows).
    ASSERT_TRUE(shows([](const std::string& d) {
        return d[0] != ' ' && d.substr(17, 16) == std::string(16, ' ') && d[49] != ' ';
    })) << display();
    ASSERT_EQ(system((tmux + "send-keys 5 1 2").c_str()), 0);
    EXPECT_TRUE(shows([](const std::string& d) { return d.substr(0, 7) == "1. Call" && d.substr(17, 4) == "512 "; }))
        << display();
}

}  // namespace
