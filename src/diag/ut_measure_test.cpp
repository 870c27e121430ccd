// Tests of the test-tone detector and the level meter over generated u-law packets.
#include "diag/ut_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/g711.h"

namespace {

constexpr int kPacket = 160;

// One packet of silence (u-law 0xFF is the zero sample).
std::vector<uint8_t> silence() { return std::vector<uint8_t>(kPacket, 0xFF); }

// A packet of a sine at the frequency and amplitude, synthesised here independently of the generator.
std::vector<uint8_t> sine(int hz, double amplitude, int offset = 0)
{
    std::vector<uint8_t> p(kPacket);
    for (int i = 0; i < kPacket; ++i)
        p[i] = linear2ulaw(static_cast<int>(amplitude * std::sin(2 * M_PI * hz * (i + offset) / 8000.0)));
    return p;
}

int feed(UtToneDetector& d, const std::vector<uint8_t>& packet)
{
    d.Analyse(packet.data(), kPacket);
    return d.Decide(0, false);
}

// Levels: 11 tone levels, then the energy.
std::vector<int32_t> levels(std::vector<int32_t> tones, int32_t energy)
{
    tones.resize(11, 0);
    tones.push_back(energy);
    return tones;
}

}  // namespace

TEST(UtMeasure, LevelConversion)
{
    const struct {
        int value, level;
    } rows[] = {{-10, 120000}, {-20, 12000}, {-30, 1200}, {-1, 953193}, {0, 0}, {5000, 5000}};
    for (const auto& row : rows)
        EXPECT_EQ(ut_level(row.value), row.level) << row.value;
}

TEST(UtMeasure, EveryTestToneIsRecognisedThroughALoop)
{
    const int hz[] = {509, 609, 709, 1109, 1309, 1609, 1709, 1909, 2309, 2509, 1400};
    for (int tone = 1; tone <= 11; ++tone) {
        EXPECT_EQ(ut_tone_frequency(tone), hz[tone - 1]);
        UtToneDetector sender(kPacket), receiver(kPacket);
        sender.SelectTone(tone);
        std::vector<uint8_t> packet(kPacket);
        int seen = 0;
        for (int i = 0; i < 3; ++i) {
            sender.Generate(packet.data(), kPacket);
            seen = feed(receiver, packet);
        }
        EXPECT_EQ(seen, tone) << tone;
        // An independent sine of the same frequency is recognised too.
        UtToneDetector fresh(kPacket);
        EXPECT_EQ(feed(fresh, sine(hz[tone - 1], 8000)), tone) << tone;
    }
}

TEST(UtMeasure, GeneratorContinuesTheSineAndSendsZerosForNoTone)
{
    UtToneDetector d(kPacket);
    d.SelectTone(4);
    uint8_t whole[2 * kPacket], split[2 * kPacket];
    d.Generate(whole, 2 * kPacket);
    d.SelectTone(4);
    d.Generate(split, kPacket);
    d.Generate(split + kPacket, kPacket);
    EXPECT_EQ(memcmp(whole, split, sizeof whole), 0);
    for (int n : {0, 12, -1}) {
        d.SelectTone(n);
        uint8_t p[kPacket];
        memset(p, 0x55, sizeof p);
        d.Generate(p, kPacket);
        EXPECT_EQ(std::count(p, p + kPacket, 0), kPacket) << n;
    }
}

TEST(UtMeasure, RawDecisionBoundaries)
{
    const struct {
        const char* name;
        std::vector<int32_t> l;
        int threshold, tone;
    } rows[] = {
        {"clear tone 3", levels({0, 0, 9000}, 200000), 120000, 3},
        {"energy just below threshold", levels({0, 0, 9000}, 119999), 120000, 0},
        {"energy at threshold", levels({0, 0, 9000}, 120000), 120000, 3},
        {"M exactly S * 10 + 5000", levels({100, 0, 6000}, 200000), 120000, 0},
        {"M one above S * 10 + 5000", levels({100, 0, 6001}, 200000), 120000, 3},
        {"tie at the top", levels({0, 9000, 0, 0, 9000}, 200000), 120000, 0},
        {"last tone", levels({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7000}, 200000), 120000, 11},
        {"first tone", levels({7000}, 200000), 120000, 1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(UtToneDetector::RawDecision(row.l.data(), row.threshold, false), row.tone) << row.name;
}

TEST(UtMeasure, ReportLineHoldsSixteenNumbers)
{
    const auto l = levels({1, 22, 333, 4444, 55555, 666666, 7, 8, 9, 10, 11}, 123456);
    char text[256];
    UtToneDetector::ReportLine(l.data(), 999, 666666, 55555, text, sizeof text);
    EXPECT_STREQ(text,
        "=== [123456   999 666666 55555]     1    22   333  4444 55555 666666     7     8     9    10    11 "
        "(123456))");
}

TEST(UtMeasure, ToneFramesNeedARunWithoutAGap)
{
    UtToneDetector d(kPacket);
    d.SetLevels(0, 3, 0);
    const auto tone = sine(1109, 8000);
    EXPECT_EQ(feed(d, tone), 0);
    EXPECT_EQ(feed(d, tone), 0);
    EXPECT_EQ(feed(d, silence()), 0);  // restarts the count
    EXPECT_EQ(feed(d, tone), 0);
    EXPECT_EQ(feed(d, tone), 0);
    EXPECT_EQ(feed(d, tone), 4);
    // One silence frame (the default) ends the tone; SetLevels keeps the decision.
    d.SetLevels(-20, 0, 0);
    EXPECT_EQ(feed(d, silence()), 0);
}

TEST(UtMeasure, QuietToneBelowThresholdIsNoTone)
{
    UtToneDetector d(kPacket);
    EXPECT_EQ(feed(d, sine(1109, 8000)), 4);
    EXPECT_EQ(d.Decide(INT32_MAX, false), 0);  // a positive threshold above the energy
    UtToneDetector quiet(kPacket);
    EXPECT_EQ(feed(quiet, sine(1109, 200)), 0);  // energy under the default -10 level
}

TEST(UtMeasure, LevelMeterMasksAndReport)
{
    UtLevelMeter meter(kPacket);
    EXPECT_FALSE(meter.IsActive());
    EXPECT_EQ(meter.Decide(), 0);
    const int hz[] = {509, 1109, 2309};
    meter.Configure(3, hz, 5000, false);
    ASSERT_TRUE(meter.IsActive());
    EXPECT_EQ(meter.Count(), 3);
    EXPECT_EQ(meter.Threshold(), 5000);
    const auto tone = sine(1109, 8000);
    meter.Analyse(tone.data(), kPacket);
    EXPECT_EQ(meter.Decide(), 0b010);

    meter.Configure(-1, nullptr, 5000, false);
    ASSERT_TRUE(meter.IsActive());
    meter.Analyse(tone.data(), kPacket);
    EXPECT_EQ(meter.Decide(), 1);
    const auto quiet = silence();
    meter.Analyse(quiet.data(), kPacket);
    EXPECT_EQ(meter.Decide(), 0);

    meter.Configure(0, hz, 1, false);
    EXPECT_FALSE(meter.IsActive());
    EXPECT_EQ(meter.Levels(), nullptr);
}

TEST(UtMeasure, LevelReportTextIsCutAtWholeEntries)
{
    const int32_t l[] = {1, 22, 333, 4444};
    char text[101];
    UtLevelMeter::ReportText(l, 4, text, sizeof text);
    EXPECT_STREQ(text, "     1    22   333  4444");
    std::vector<int32_t> many(20, 1234567);  // 8 characters each: 12 fit in 100
    UtLevelMeter::ReportText(many.data(), 20, text, sizeof text);
    EXPECT_EQ(std::string(text).size(), 96u);
}
