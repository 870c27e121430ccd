// The program kx7 on the console under tmux with the simulated board's loudspeaker heard by its
// microphone (voice source "speaker"): the audio return screen of the self tests shows the level of the
// returned 440 Hz tone at base volumes 5, 10, 15 and 20, and the stop key ends the audio screens.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/kx7_console_test_support.h"
#include "app/e2e/g711_reference.h"
#include "app/kx7_e2e_support.h"
#include "audio/g711.h"

namespace {

using g711_reference::ulaw_decode;
using g711_reference::ulaw_encode;

// The level the screen should show at a volume, computed here from the tone the phone plays: one second
// of 440 Hz u-law, decoded, made 1 dB quieter per volume step below 20 (the loop's gain), coded again,
// and its variance in dB against 2^28 (20 log10, the sign dropped).
double expected_level(int volume)
{
    InitAudioTables();
    uint8_t tone[8000];
    GenerateTone(tone, 440, 8000, 0, LAW_ULAW, 0);
    const double gain = std::pow(10.0, (volume - 20) / 20.0);
    double n = 0, sum = 0, squares = 0;
    for (uint8_t code : tone) {
        const double back = ulaw_decode(ulaw_encode(std::lround(ulaw_decode(code) * gain)));
        n += 1;
        sum += back;
        squares += back * back;
    }
    const double power = squares / n - (sum / n) * (sum / n);
    return std::fabs(20 * std::log10(power / 268435456.0));
}

class Kx7AudioScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        std::string dir = "/tmp/kx7_audio_XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        pane_.folder = dir;
        pane_.tmux = "tmux -S " + dir + "/tmux.sock ";
        // The TFTP server given does not answer in the private namespace: the start-up goes on at once.
        const std::string command = "exec unshare -n -u sh -c 'ip link set lo up && cd " + dir +
            " && exec env TERM=xterm KX7_VOICE0=speaker " + kx7_e2e::kx7_word() + " -tftp 127.0.0.1 2>/dev/null'";
        ASSERT_EQ(std::system((pane_.tmux + "new-session -d -x 40 -y 8 \"" + command + "\"").c_str()), 0);
    }
    void TearDown() override { pane_.stop(); }

    std::string display() { return kx7_e2e::pane_display(pane_.tmux); }
    bool shows(const std::function<bool(const std::string&)>& check, int seconds = 60)
    {
        return kx7_e2e::wait_for([&] { return check(display()); }, seconds);
    }
    bool row_is(int row, const std::string& text, int seconds = 60)
    {
        return shows([&](const std::string& d) { return d.substr(size_t(row) * 17, 16) == text; }, seconds);
    }
    void keys(const std::string& keys) { ASSERT_EQ(std::system((pane_.tmux + "send-keys " + keys).c_str()), 0); }
    // The self-test list from the idle screen: the function key and '+' (Menu), four downs, '-' (OK).
    void self_tests()
    {
        ASSERT_TRUE(shows(
            [](const std::string& d) { return d.rfind("QelWren", 0) == 0 && d.find(':') != std::string::npos; }, 90))
            << display();
        keys(kx7_e2e::function_then("+"));
        ASSERT_TRUE(row_is(1, ">Phone Book     ")) << display();
        keys("Down Down Down Down");
        ASSERT_TRUE(row_is(2, ">Self Test      ")) << display();
        keys("-");
        ASSERT_TRUE(row_is(0, "Self Test       ")) << display();
    }
    void escape() { keys(kx7_e2e::function_then("'&'")); }

    Kx7Pane pane_;
};

TEST_F(Kx7AudioScreens, AudioReturnShowsTheLoopedLevelsAtFourVolumes)
{
    self_tests();
    keys("Down Down Down Down Down Down");
    ASSERT_TRUE(row_is(2, ">Audio Return   ")) << display();
    keys("-");
    ASSERT_TRUE(row_is(0, "Audio return    ")) << display();
    // Four measurements of about a second each: volume 5 at (0,1), 10 at (0,2), 15 at (8,1), 20 at (8,2).
    ASSERT_TRUE(shows([](const std::string& d) { return d[17 + 8 + 3] != ' ' && d[34 + 8 + 3] != ' '; }, 60))
        << display();
    const std::string d = display();
    const struct {
        int volume;
        size_t at;
    } places[] = {{5, 17}, {10, 34}, {15, 17 + 8}, {20, 34 + 8}};
    for (const auto& p : places) {
        const std::string text = d.substr(p.at, 4);
        ASSERT_EQ(text[2], '.') << "\"%4.1f\" at volume " << p.volume << ": " << d;
        EXPECT_NEAR(std::atof(text.c_str()), expected_level(p.volume), 0.6) << "volume " << p.volume << ": " << d;
    }
    // Each 5 steps quieter is 10 dB further down in this measure (the variance of a 5 dB quieter signal).
    EXPECT_NEAR(std::atof(d.substr(17, 4).c_str()) - std::atof(d.substr(34 + 8, 4).c_str()), 30.0, 0.6) << d;
    // The results stay until the stop key, which ends the screen.
    keys("Down");
    EXPECT_TRUE(row_is(0, "Audio return    ", 2)) << display();
    escape();
    EXPECT_TRUE(row_is(0, "Self Test       ")) << display();
}

TEST_F(Kx7AudioScreens, AudioTestScreenEndsOnTheStopKey)
{
    self_tests();
    keys("Down Down Down Down Down");
    ASSERT_TRUE(row_is(2, ">Audio          ")) << display();
    keys("-");
    ASSERT_TRUE(row_is(0, "Test | Audio    ")) << display();
    EXPECT_TRUE(row_is(2, "Speak to handset")) << display();
    escape();
    // Back on the list: the pass ended in its first pause, before any recording.
    EXPECT_TRUE(row_is(0, "Self Test       ", 30)) << display();
    EXPECT_EQ(display().find("Speak to base"), std::string::npos);
}

}  // namespace
