// Tone levels checked by sox: frames of the tone generator recorded to WAV and measured; sox's files read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/g711.h"
#include "audio/tone_analyser.h"
#include "audio/tone_generator.h"
#include "audio/ttone.h"
#include "audio/wav_file.h"
#include "hxl/hxl_exception.h"
#include "runtime/runtime_test_library.h"

namespace {

// Output (standard output and error) of a sox command line built from test-made paths.
std::string sox(const std::string& args)
{
    std::string out;
    FILE* p = popen(("sox " + args + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

// A value of sox's "stat" report, NAN when missing.
double stat_value(const std::string& report, const char* name)
{
    const size_t at = report.find(name);
    if (at == std::string::npos)
        return NAN;
    return std::atof(report.c_str() + report.find(':', at) + 1);
}

class SoxLevel : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        set_sound_folder(KX_SOUND_DIR);
        generator_.reset(new ToneGenerator(32));
    }
    void TearDown() override
    {
        generator_.reset();
        Runtime_Test::TearDown();
    }
    // Records frames [0, n) of a frame source into a u-law WAV file.
    template <class Source> std::string record(const char* name, int n, Source source)
    {
        const std::string path = folder_.path() + "/" + name;
        WavWriter writer(path.c_str(), WAV_FORMAT_ULAW, 8);
        for (int i = 0; i < n; ++i) {
            const ToneFrame f = source(i);
            writer.Append(f.data(), int(f.size()));
        }
        writer.Close();
        return path;
    }
    // Frequencies among the candidates whose analyser level is at least a tenth of the strongest.
    static std::vector<int> heard(const std::string& path, std::vector<int> candidates)
    {
        WavFile wav(path.c_str());
        std::vector<uint8_t> codes(size_t(wav.DataSize()));
        codes.resize(size_t(wav.Read(codes.data(), int(codes.size()))));
        ToneAnalyser analyser(int(candidates.size()), int(codes.size()), candidates.data());
        for (uint8_t c : codes)
            analyser.AddSample(law2linear(c, wav.FormatTag() == WAV_FORMAT_ALAW ? LAW_ALAW : LAW_ULAW));
        const int32_t* levels = analyser.GetLevels();
        int32_t top = 0;
        for (size_t i = 0; i < candidates.size(); ++i)
            top = std::max(top, levels[i]);
        std::vector<int> out;
        for (size_t i = 0; i < candidates.size(); ++i)
            if (levels[i] * 10 >= top)
                out.push_back(candidates[i]);
        return out;
    }
    Test_Folder folder_ {"sox_level"};
    std::unique_ptr<ToneGenerator> generator_;
};

// Each component of a progress tone is a sine of 16383 x 2899 / 8192 (-3 dB) of the 16-bit full scale.
const double kComponent = 16383.0 * 2899 / 8192 / 32768;

TEST_F(SoxLevel, DialToneLevelAndFrequencies)
{
    const std::string path = record("dial.wav", 50, [&](int n) { return generator_->GetTone(TONE_DIAL, n); });
    const std::string report = sox("'" + path + "' -n stat");
    // Two sines of amplitude a: RMS a, crest up to 2a.
    EXPECT_NEAR(stat_value(report, "RMS     amplitude"), kComponent, kComponent * 0.02) << report;
    EXPECT_NEAR(stat_value(report, "Maximum amplitude"), 2 * kComponent, 2 * kComponent * 0.04) << report;
    EXPECT_NEAR(stat_value(report, "Length (seconds)"), 1.0, 1e-6) << report;
    EXPECT_EQ(heard(path, {350, 400, 425, 440, 480, 620}), (std::vector<int> {350, 440}));
}

TEST_F(SoxLevel, BusyToneSoundsHalfASecondThenIsSilent)
{
    const std::string path = record("busy.wav", 100, [&](int n) { return generator_->GetTone(TONE_BUSY, n); });
    const std::string on = sox("'" + path + "' -n trim 0 0.5 stat");
    const std::string off = sox("'" + path + "' -n trim 0.5 0.5 stat");
    const std::string again = sox("'" + path + "' -n trim 1.0 0.5 stat");
    EXPECT_NEAR(stat_value(on, "RMS     amplitude"), kComponent, kComponent * 0.02) << on;
    EXPECT_EQ(stat_value(off, "Maximum amplitude"), 0.0) << off;
    EXPECT_NEAR(stat_value(again, "RMS     amplitude"), kComponent, kComponent * 0.02) << again;
    EXPECT_EQ(heard(path, {350, 425, 440, 480, 620}), (std::vector<int> {480, 620}));
}

TEST_F(SoxLevel, DtmfDigitCarriesTwiceThePowerOfOneSineOf8191)
{
    const std::string path = record("dtmf.wav", 50, [&](int n) { return generator_->GetDtmfTone('1', n); });
    const std::string report = sox("'" + path + "' -n stat");
    const double expect = 8191.0 / 32768;  // RMS of the pair: sqrt(2 x 8191^2 / 2)
    EXPECT_NEAR(stat_value(report, "RMS     amplitude"), expect, expect * 0.02) << report;
    EXPECT_EQ(heard(path, {697, 770, 1209, 1336}), (std::vector<int> {697, 1209}));
}

TEST_F(SoxLevel, SoundFilesMadeBySoxAreReadAndTheirsBySox)
{
    for (const char* encoding : {"u-law", "a-law"}) {
        const std::string path = folder_.path() + "/sox-" + encoding + ".wav";
        const std::string made =
            sox("-n -r 8000 -c 1 -e " + std::string(encoding) + " '" + path + "' synth 0.5 sine 1000");
        ASSERT_EQ(made, "") << made;
        TTone tone;
        ASSERT_TRUE(tone.LoadFile(TToneFile {path.c_str(), 0, 0})) << encoding;
        EXPECT_EQ(tone.on_time(), 500);
        EXPECT_EQ(heard(path, {500, 1000, 2000}), (std::vector<int> {1000})) << encoding;
    }
    const std::string pcm = folder_.path() + "/sox-pcm.wav";
    ASSERT_EQ(sox("-n -r 8000 -c 1 -b 16 -e signed-integer '" + pcm + "' synth 0.1 sine 1000"), "");
    try {
        WavFile wav(pcm.c_str());
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "unable to use law format tag 1");
    }
    // The sounds built for the generator are well-formed for sox too, with sound in them.
    for (const char* name : {"US_digital_ring_no_silence", "UK_digital_ring_no_silence", "US_bell_ring", "UK_bell_ring",
             "bleep", "chime1", "chime2", "short_beep", "click"}) {
        const std::string report = sox(std::string("'") + KX_SOUND_DIR + "/WAV/" + name + ".wav' -n stat");
        EXPECT_GT(stat_value(report, "RMS     amplitude"), 0.005) << name << report;
    }
}

}  // namespace
