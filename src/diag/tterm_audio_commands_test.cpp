// The audio and DSP commands over a recording stand-in of the audio manager, codecs and packet pump.
#include <gtest/gtest.h>

#include "diag/shell_test_support.h"
#include "diag/tterm_commands.h"

namespace {

class Fake_Audio : public TTerm_Audio_Port {
public:
    void alog_clear() override { calls += "clear;"; }
    void alog_enable(bool on) override { calls += on ? "alog on;" : "alog off;"; }
    void calibrate_aec() override { calls += "calibrate;"; }
    void connect(int a, int b, int c, int d) override
    {
        calls += KX::String::format("connect %d %d %d %d;", a, b, c, d).c_str();
    }
    KX::String describe_connections() override { return description.c_str(); }
    void set_aec(int device, bool on) override { calls += KX::String::format("aec %d %d;", device, on).c_str(); }
    bool headset_on() override { return false; }
    int selected_codec() override { return 2; }
    void codec_select(int codec) override { calls += KX::String::format("select %d;", codec).c_str(); }
    void codec_volume(int c, int v) override { calls += KX::String::format("volume %d %d;", c, v).c_str(); }
    void set_threshold(int c, int t) override { thresholds[c] = t; }
    int threshold(int c) override { return thresholds[c]; }
    void set_marker(int id, int n) override { calls += KX::String::format("marker %d %d;", id, n).c_str(); }
    void send_test_tone(int id, int n) override { calls += KX::String::format("tone %d %d;", id, n).c_str(); }
    std::string calls;
    std::string description = "No connections\n";
    int thresholds[4] = {0, 7, 0, 0};
};

class TTerm_Audio : public Shell_Fixture {
protected:
    void SetUp() override
    {
        Shell_Fixture::SetUp();
        term_->shell()->add_commands(tterm_commands);
        TTerm_Ports p;
        p.audio = &audio_;
        tterm_set_ports(p);
    }
    void TearDown() override
    {
        tterm_set_ports(TTerm_Ports());
        Shell_Fixture::TearDown();
    }
    bool help_of(const char* line, const char* name) { return run(line).rfind(std::string(" ") + name + " ", 0) == 0; }
    Fake_Audio audio_;
};

TEST_F(TTerm_Audio, ConnectionsAndSwitches)
{
    EXPECT_EQ(run("adcon tone 4 rtp 1"), "");
    EXPECT_EQ(run("adcon codec 0 tone 0"), "Unknown dst tone\n");
    EXPECT_EQ(run("adcon Codec 0 rtp 0"), "Unknown source Codec\n");
    run("adcon mixer 1 codec 2");
    EXPECT_TRUE(help_of("adcon codec 0 rtp", "adcon"));
    EXPECT_EQ(audio_.calls, "connect 9 4 6 1;connect 2 1 0 2;");
    audio_.calls.clear();
    run("aec SPEAKER ON");
    run("aec headset off");
    run("aec handset on");
    EXPECT_EQ(run("aec speakers on"), "");
    EXPECT_TRUE(help_of("aec speaker maybe", "aec"));
    EXPECT_EQ(audio_.calls, "aec 2 1;aec 1 0;aec 0 1;");
    audio_.calls.clear();
    run("alog clear");
    run("alog on");
    run("alog off");
    EXPECT_TRUE(help_of("alog on 2", "alog"));
    EXPECT_TRUE(help_of("alog loud", "alog"));
    run("acal now");
    EXPECT_EQ(audio_.calls, "clear;alog on;alog off;calibrate;");
    EXPECT_EQ(run("adprint"), "No connections\n\n");
    EXPECT_EQ(run("adprint checkidle"), "");
}

TEST_F(TTerm_Audio, CodecsThresholdsAndTones)
{
    run("codec 1");
    run("codvol 2 15");
    EXPECT_EQ(run("codec ?"), "");
    EXPECT_TRUE(help_of("codvol 2", "codvol"));
    EXPECT_EQ(run("cm_trs 4"), "Invalid codec\n");
    EXPECT_EQ(run("cm_trs -1"), "Invalid codec\n");
    EXPECT_EQ(run("cm_trs 1"), "Threshold value: 7\n");
    EXPECT_EQ(run("cm_trs 1 0"), "Threshold value: 0\n");
    run("stone 3 50");
    run("stone 3");
    run("stone 3 1");
    run("msend 9 4");
    run("msend 9");
    EXPECT_TRUE(help_of("msend", "msend"));
    EXPECT_TRUE(help_of("stone 1 2 3", "stone"));
    EXPECT_EQ(audio_.calls, "select 1;volume 2 15;tone 3 3;tone 3 10;tone 3 1;marker 9 4;marker 9 0;");
}

TEST_F(TTerm_Audio, TestToneDetectorSettings)
{
    run("ut_tone on -10");
    EXPECT_EQ(ut_tone_mode, 1);
    EXPECT_EQ(ut_tone_threshold, 10400);
    const struct {
        const char* line;
        int threshold;
    } levels[] = {{"ut_tone on 0", 104000}, {"ut_tone on -3", 52123}, {"ut_tone on -20", 1040}, {"ut_tone on 1", 1},
        {"ut_tone on", 13000}};
    for (const auto& row : levels) {
        run(row.line);
        EXPECT_EQ(ut_tone_threshold, row.threshold) << row.line;
    }
    run("ut_tone debug 5000 3");
    EXPECT_EQ(ut_tone_mode, 2);
    EXPECT_EQ(ut_tone_channel, 3);
    run("ut_tone off 7000");
    EXPECT_EQ(ut_tone_mode, 0);
    EXPECT_EQ(ut_tone_threshold, 5000);
    EXPECT_TRUE(help_of("ut_tone loud 6000", "ut_tone"));
    EXPECT_EQ(ut_tone_threshold, 6000);
    EXPECT_EQ(ut_tone_channel, 0);
    EXPECT_EQ(ut_tone_mode, 0);
    EXPECT_TRUE(help_of("ut_tone", "ut_tone"));
}

}  // namespace
