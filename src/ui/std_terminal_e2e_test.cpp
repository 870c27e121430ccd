// The console terminal driven by tmux: keys typed into the pane reach the UI as curses key codes.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sipkit/e2e/process_group.h"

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

void pause_ms(int ms) { poll(nullptr, 0, ms); }

class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        char dir[] = "/tmp/kx7_console_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        keys = folder + "/keys";
        tmux = "tmux -S " + folder + "/tmux.sock ";
        ASSERT_EQ(system((tmux + "new-session -d -x 40 -y 8 '" + test_peers::shell_word(KX_CONSOLE_PROBE) + " " + keys +
                      "; sleep 30'")
                             .c_str()),
            0);
    }
    void TearDown() override
    {
        (void)!system((tmux + "kill-server 2>/dev/null").c_str());
        (void)!system(("rm -rf " + folder).c_str());
    }
    std::string keys_file()
    {
        std::ifstream in(keys);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits up to 20 s until the text shows (in the pane or, with file, in the key file).
    bool shows(const std::string& text, bool file)
    {
        for (int i = 0; i < 400; ++i) {
            const std::string seen = file ? keys_file() : run(tmux + "capture-pane -p");
            if (seen.find(text) != std::string::npos)
                return true;
            pause_ms(50);
        }
        return false;
    }
    // The key lines: code, button and time.
    std::vector<std::vector<unsigned>> key_lines()
    {
        std::vector<std::vector<unsigned>> lines;
        std::istringstream in(keys_file());
        std::string word;
        while (in >> word) {
            if (word != "key")
                continue;
            unsigned code, button, ms;
            in >> code >> button >> ms;
            lines.push_back({code, button, ms});
        }
        return lines;
    }
    std::string folder, keys, tmux;
};

// The default key translator gives each key its button: 5 is BN_FIVE (4), Up BN_UP (24), F5 BN_CALL1 (16),
// letters none (56).
TEST_F(Console, TypedKeysReachTheUiAsCursesCodes)
{
    ASSERT_TRUE(shows("kx7 console", false)) << run(tmux + "capture-pane -p");
    ASSERT_EQ(system((tmux + "send-keys 5").c_str()), 0);
    ASSERT_TRUE(shows("key 53 4", true));
    ASSERT_EQ(system((tmux + "send-keys Up").c_str()), 0);
    ASSERT_TRUE(shows("key 259 24", true)) << keys_file();  // one code, not an escape sequence
    ASSERT_EQ(system((tmux + "send-keys F5").c_str()), 0);
    ASSERT_TRUE(shows("key 269 16", true)) << keys_file();
    ASSERT_EQ(system((tmux + "send-keys ab").c_str()), 0);  // two keys at once: posted apart
    ASSERT_TRUE(shows("key 98 56", true)) << keys_file();
    ASSERT_EQ(system((tmux + "send-keys q").c_str()), 0);
    ASSERT_TRUE(shows("done", true)) << keys_file();
    const auto lines = key_lines();
    ASSERT_EQ(lines.size(), 6u) << keys_file();
    EXPECT_EQ(lines[3][0], 97u);
    EXPECT_EQ(lines[4][0], 98u);
    EXPECT_GE(lines[4][2] - lines[3][2], 60u);
}

}  // namespace
