// Tests of the G.711 tables against reference values, tone synthesis and the tone analyser.
#include "audio/g711.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/tone_analyser.h"

namespace {

// Checks the G.711 coders, the tables built from them, the tone generators and ToneAnalyser.
// CodeValue rows serve both directions: one list is decoded, the other encoded. The synthesis
// tests decode the generated codes and judge frequency by counting zero crossings and level by
// reading a crest. None of the tests calls InitAudioTables, so they rely on the tables having been
// filled during static initialisation.
struct CodeValue {
    int law;
    uint8_t code;
    int linear;
};

// Decoded values of G.711 codes (segment ends, smallest steps, signs).
const CodeValue kDecoded[] = {
    {LAW_ULAW, 0x00, -32124},
    {LAW_ULAW, 0x80, 32124},
    {LAW_ULAW, 0xFF, 0},
    {LAW_ULAW, 0x7F, 0},
    {LAW_ULAW, 0xFE, 8},
    {LAW_ULAW, 0x7E, -8},
    {LAW_ULAW, 0x8F, 16764},
    {LAW_ULAW, 0xEF, 132},
    {LAW_ALAW, 0xD5, 8},
    {LAW_ALAW, 0x55, -8},
    {LAW_ALAW, 0xAA, 32256},
    {LAW_ALAW, 0x2A, -32256},
    {LAW_ALAW, 0xD4, 24},
    {LAW_ALAW, 0xC5, 264},
    {LAW_ALAW, 0xF5, 528},
};

TEST(G711, DecodesReferenceValues)
{
    for (const auto& c : kDecoded) {
        EXPECT_EQ(law2linear(c.code, c.law), c.linear) << "law " << c.law << " code " << int(c.code);
        // The direct decoder is checked beside the table, so a failure in the first check alone
        // points at how the table was filled.
        EXPECT_EQ(g711_decode(c.code, c.law), c.linear);
    }
}

// Encoded codes of samples at the range ends and around zero.
const CodeValue kEncoded[] = {
    {LAW_ULAW, 0xFF, 0},
    {LAW_ULAW, 0x7F, -1},
    {LAW_ULAW, 0xFE, 8},
    {LAW_ULAW, 0x80, 32767},
    {LAW_ULAW, 0x00, -32768},
    {LAW_ALAW, 0xD5, 0},
    {LAW_ALAW, 0x55, -1},
    {LAW_ALAW, 0x55, -7},
    {LAW_ALAW, 0x55, -8},
    {LAW_ALAW, 0xAA, 32767},
    {LAW_ALAW, 0x2A, -32768},
    {LAW_ALAW, 0xC5, 264},
};

TEST(G711, EncodesReferenceValues)
{
    for (const auto& c : kEncoded)
        EXPECT_EQ(int(g711_encode(c.linear, c.law)), int(c.code)) << "law " << c.law << " sample " << c.linear;
}

TEST(G711, EveryCodeSurvivesDecodeAndEncode)
{
    for (int b = 0; b < 256; ++b) {
        // Decoded values are multiples of 4 in both laws, so the table's coarser index loses
        // nothing on the way back.
        EXPECT_EQ(linear2law(law2linear(uint8_t(b), LAW_ALAW), LAW_ALAW), b);
        if (b != 0x7F) {  // negative zero encodes as positive zero
            EXPECT_EQ(linear2law(law2linear(uint8_t(b), LAW_ULAW), LAW_ULAW), b);
        }
    }
}

TEST(G711, TableLookupAtTheEdgesOfItsRange)
{
    EXPECT_EQ(linear2law(32767, LAW_ULAW), linear2law_table[0][8191]);
    // Samples above the 16-bit range share the entry of 32767.
    EXPECT_EQ(linear2law(40000, LAW_ULAW), linear2law_table[0][8191]);
    EXPECT_EQ(linear2law(-1, LAW_ULAW), 0x7F);
    EXPECT_EQ(linear2law(-3, LAW_ULAW), 0x7F);
    // -4 is 0xFFFC; adding 3 gives 0xFFFF and index 16383, whereas -1 to -3 carry past it into the
    // extra entry 16384.
    EXPECT_EQ(linear2law(-4, LAW_ULAW), 0x7E);
    EXPECT_EQ(linear2law_table[0][16383], 0x7E);
    EXPECT_EQ(linear2law(-32768, LAW_ULAW), 0x00);
    EXPECT_EQ(linear2law(-40000, LAW_ULAW), 0x00);
    EXPECT_EQ(linear2law(-40000, LAW_ALAW), 0x2A);
}

TEST(G711, TablesOfGainAndTranscoding)
{
    EXPECT_EQ(db_gain(-10), 1295);
    EXPECT_EQ(db_gain(-3), 2899);
    EXPECT_EQ(db_gain(0), 4096);
    EXPECT_EQ(db_gain(6), 8172);
    EXPECT_EQ(db_gain(12), 16306);
    // Gains past either end take the factor of -10 or 12 dB.
    EXPECT_EQ(db_gain(-20), 1295);
    EXPECT_EQ(db_gain(20), 16306);
    EXPECT_EQ(sine_table[0], 0);
    EXPECT_EQ(sine_table[2000], 16383);
    EXPECT_EQ(sine_table[6000], -16383);
    EXPECT_EQ(sine_table[1], 13);  // 16383 sin(2 pi / 8000) = 12.87

    // 0 dB leaves codes alone; +6 dB about doubles a mid-range sample.
    uint8_t codes[2] = {g711_encode(1000, LAW_ULAW), g711_encode(-1000, LAW_ALAW)};
    uint8_t out[2];
    ApplyGain(codes, out, 1, 0, LAW_ULAW);
    EXPECT_EQ(out[0], codes[0]);
    ApplyGain(codes, out, 1, 6, LAW_ULAW);
    // 1000 is held as 988; +6 dB makes it 1971, coded as 1980 against the 1976 expected. The
    // tolerance covers half of the 128-wide step there.
    EXPECT_NEAR(law2linear(out[0], LAW_ULAW), 2 * law2linear(codes[0], LAW_ULAW), 70);
    ApplyGainInPlace(codes + 1, 1, -6, LAW_ALAW);
    // -1000 is held as -1008, and -6 dB takes it to -504.
    EXPECT_NEAR(law2linear(codes[1], LAW_ALAW), -500, 40);

    // A-law 0xAA (+32256) is u-law 0x80 (+32124); u-law 0xFF (0) is A-law 0xD5 (+8).
    EXPECT_EQ(alaw2ulaw(0xAA), 0x80);
    EXPECT_EQ(ulaw2alaw(0xFF), 0xD5);
    uint8_t a[3] = {0xD5, 0x55, 0x2A}, u[3];
    Alaw2Ulaw(u, a, 3);
    EXPECT_EQ(law2linear(u[2], LAW_ULAW), -32124);
    Ulaw2Alaw(a, u, 3);
    // The loudest negative A-law code survives the round trip through u-law: -32256 becomes
    // -32124, which falls back into the same A-law step.
    EXPECT_EQ(a[2], 0x2A);
}

std::vector<int> decode(const std::vector<uint8_t>& codes, int law)
{
    std::vector<int> s;
    for (uint8_t c : codes)
        s.push_back(law2linear(c, law));
    return s;
}

// Rising zero crossings in [from, to), the buffer taken as periodic.
int periods(const std::vector<int>& s, size_t from, size_t to)
{
    int n = 0;
    for (size_t i = from; i < to; ++i) {
        // Adding size() - 1 rather than subtracting 1 keeps the unsigned index from wrapping below
        // zero; index 0 is compared with the last sample.
        const int prev = s[(i + s.size() - 1) % s.size()];
        if (prev < 0 && s[i] >= 0)
            ++n;
    }
    return n;
}

TEST(ToneSynthesis, OneSecondHoldsExactlyTheFrequencysPeriods)
{
    for (int law : {LAW_ULAW, LAW_ALAW}) {
        // Whole frequencies end 8000 samples at the phase they began with, which the periodic
        // count needs. 3999 Hz lies just under half the sample rate.
        for (int f : {440, 1000, 3999}) {
            std::vector<uint8_t> out(8000);
            GenerateTone(out.data(), f, 8000, 0, law, 0);
            EXPECT_EQ(periods(decode(out, law), 0, 8000), f) << f;
        }
    }
}

TEST(ToneSynthesis, FramesJoinWhenTheOffsetCountsTheSamplesDone)
{
    std::vector<uint8_t> one(320), two(320);
    GenerateTone(one.data(), 440, 320, 0, LAW_ULAW, 0);
    GenerateTone(two.data(), 440, 160, 0, LAW_ULAW, 0);
    // Offset 160 starts at phase 160 * 440 mod 8000 = 6400, where the first frame stopped.
    GenerateTone(two.data() + 160, 440, 160, 0, LAW_ULAW, 160);
    EXPECT_EQ(one, two);
    GenerateDualTone(one.data(), 350, 440, 320, -3, -3, LAW_ALAW, 0);
    GenerateDualTone(two.data(), 350, 440, 160, -3, -3, LAW_ALAW, 0);
    GenerateDualTone(two.data() + 160, 350, 440, 160, -3, -3, LAW_ALAW, 160);
    EXPECT_EQ(one, two);
    // A frequency past the table is its alias: 8440 Hz sounds as 440 Hz, -440 Hz as its inverse.
    GenerateTone(two.data(), 8440, 320, 0, LAW_ULAW, 0);
    GenerateTone(one.data(), 440, 320, 0, LAW_ULAW, 0);
    EXPECT_EQ(one, two);
    GenerateTone(two.data(), -440, 320, 0, LAW_ULAW, 0);
    EXPECT_EQ(law2linear(two[100], LAW_ULAW), -law2linear(one[100], LAW_ULAW));
}

TEST(ToneSynthesis, DualToneLevelsInDecibelsAndAmplitudes)
{
    // One component at its crest (2000 Hz puts sample 1 at the table's peak), the other silent (0 Hz).
    uint8_t out[2];
    GenerateDualTone(out, 2000, 0, 2, -3, -3, LAW_ULAW, 0);
    // Factor 2899 is -3 dB in Q12, and 8192 is the 13-bit shift that also halves the sum. The
    // tolerance is just over half of the 256-wide u-law step at this level.
    EXPECT_NEAR(law2linear(out[1], LAW_ULAW), 16383.0 * 2899 / 8192, 130);
    uint8_t clamped[2];
    GenerateDualTone(clamped, 2000, 0, 2, -20, 0, LAW_ULAW, 0);
    GenerateDualTone(out, 2000, 0, 2, -10, 0, LAW_ULAW, 0);
    EXPECT_EQ(clamped[1], out[1]);
    GenerateDualTone(clamped, 2000, 0, 2, 20, 0, LAW_ULAW, 0);
    GenerateDualTone(out, 2000, 0, 2, 12, 0, LAW_ULAW, 0);
    EXPECT_EQ(clamped[1], out[1]);
    GenerateDualToneAmplitude(out, 2000, 2000, 2, 7201, 9073, LAW_ALAW, 0);
    // Both components crest together, so their amplitudes add to 16274; the A-law step there is
    // 512 wide.
    EXPECT_NEAR(law2linear(out[1], LAW_ALAW), 7201 + 9073, 260);
    // Gain on a single tone: -6 dB halves the crest.
    GenerateTone(out, 2000, 2, -6, LAW_ULAW, 0);
    // The sample is quantised twice: 16383 is coded as 16764, scaled to 8398 and coded again as
    // 8316.
    EXPECT_NEAR(law2linear(out[1], LAW_ULAW), 16383 / 2, 400);
}

TEST(ToneSynthesis, SweepRisesLinearlyFromTheFirstToTheLastFrequency)
{
    std::vector<uint8_t> out(80000);
    generate_sweep_tone(out.data(), 300, 3400, 80000, 0, LAW_ULAW);
    const std::vector<int> s = decode(out, LAW_ULAW);
    for (int second = 0; second < 10; ++second) {
        // The sweep gains 3100 Hz in 10 s, so second 0 averages 455 Hz and each later one 310 Hz
        // more.
        const double mean = 300 + 310 * (second + 0.5);
        // Starting at 1 keeps out index 0, whose predecessor would be the end of the sweep.
        EXPECT_NEAR(periods(s, 8000 * second + 1, 8000 * (second + 1)), mean, 3) << second;
    }
}

TEST(ToneAnalyser, FindsTheFrequencyOfAFullScaleTone)
{
    const int freqs[3] = {500, 1000, 1500};
    ToneAnalyser analyser(3, 8000, freqs);
    int32_t at2000 = 0, at8000 = 0;
    for (int i = 0; i < 12000; ++i) {
        // Doubling the table's peak of 16383 gives 32766, just inside 16 bits.
        analyser.AddSample(sine_table[(i * 1000) % 8000] * 2);
        if (i + 1 == 2000)
            at2000 = analyser.GetLevels()[1];
        if (i + 1 == 8000)
            at8000 = analyser.GetLevels()[1];
    }
    const int32_t* levels = analyser.GetLevels();
    EXPECT_GT(at8000, 3 * at2000);
    // The 4000 samples fed since the 8000th are expected to leave this level unchanged.
    EXPECT_EQ(levels[1], at8000);
    EXPECT_LT(levels[0] * 100, levels[1]);
    EXPECT_LT(levels[2] * 100, levels[1]);
    EXPECT_GT(levels[3], 0);
    analyser.Reset();
    EXPECT_EQ(analyser.GetLevels()[1], 0);
    EXPECT_EQ(analyser.GetLevels()[3], 0);
}

}  // namespace
