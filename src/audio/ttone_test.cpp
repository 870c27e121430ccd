// Tests of the tone sound buffers: loading, cadence frames, buffer ends and gain.
#include "audio/ttone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "audio/g711.h"
#include "audio/wav_test_util.h"
#include "runtime/runtime_test_library.h"

namespace {

// Checks TTone from outside, by asking for numbered 20 ms frames of 160 bytes and comparing them
// with the samples put in. A test gives the tone its sound through a loader, SetSamples or
// SetTone, then walks frame numbers across the ends of bursts, periods and the buffer. The fixture
// keeps a folder for WAV images, so LoadFile is tried on real files, and its frame helper turns a
// refused frame into an empty vector. Refused loads are also checked for leaving the earlier sound
// in place.
class TToneTest : public Runtime_Test {
protected:
    // The stream is a temporary, closed at the end of its statement, so the whole image is written
    // out before the path is returned.
    std::string write_wav(const char* name, const std::vector<uint8_t>& image)
    {
        const std::string path = folder_.path() + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
        return path;
    }
    // An empty result stands for silence. Two silent frames compare equal, so comparing frames
    // proves something only where another check shows that one of them sounds.
    static std::vector<uint8_t> frame(const TTone& tone, int n, bool* on = nullptr)
    {
        std::vector<uint8_t> out(160, 0x11);
        const bool got = tone.GetTone(n, out.data());
        if (on)
            *on = got;
        return got ? out : std::vector<uint8_t>();
    }
    Test_Folder folder_ {"ttone"};
};

TEST_F(TToneTest, FilePlaysThenPausesForItsRecordsPause)
{
    const std::vector<uint8_t> samples = ramp(8000);
    const std::string path = write_wav("ring.wav", Wav_Image().fmt().data(samples).image());
    TTone tone;
    // 8000 samples at 8 per ms sound for 1000 ms, and the 4000 ms pause makes a period of 5000. At
    // 20 ms a frame, 0 to 49 sound, 50 to 249 are silent and 250 starts over.
    ASSERT_TRUE(tone.LoadFile(TToneFile {path.c_str(), 0, 4000}));
    EXPECT_EQ(tone.count(), 8000);
    EXPECT_EQ(tone.on_time(), 1000);
    EXPECT_EQ(tone.period(), 5000);
    for (int n = 0; n < 50; ++n)
        EXPECT_EQ(frame(tone, n), std::vector<uint8_t>(samples.begin() + 160 * n, samples.begin() + 160 * (n + 1)))
            << n;
    for (int n : {50, 51, 150, 249})
        EXPECT_TRUE(frame(tone, n).empty()) << n;
    EXPECT_EQ(frame(tone, 250), frame(tone, 0));
    EXPECT_EQ(frame(tone, 299), frame(tone, 49));
}

TEST_F(TToneTest, LoadKeepsWholeFramesAndConvertsALaw)
{
    const std::vector<uint8_t> samples = ramp(1000);
    TTone ulaw, alaw;
    // 1000 samples hold six whole frames, so 960 stay and last 120 ms. The path is a temporary
    // string, which lives until LoadFile has returned.
    ASSERT_TRUE(ulaw.LoadFile(TToneFile {write_wav("u.wav", Wav_Image().fmt(7).data(samples).image()).c_str(), 0, 0}));
    EXPECT_EQ(ulaw.count(), 960);
    EXPECT_EQ(ulaw.on_time(), 120);
    EXPECT_EQ(ulaw.period(), 120);
    ASSERT_TRUE(alaw.LoadFile(TToneFile {write_wav("a.wav", Wav_Image().fmt(6).data(samples).image()).c_str(), 0, 0}));
    EXPECT_EQ(alaw.on_time(), 120);
    for (int i = 0; i < 960; ++i)
        ASSERT_EQ(alaw.samples()[i], alaw2ulaw(samples[i])) << i;
}

TEST_F(TToneTest, MemoryImageRepeatsWithoutPause)
{
    const std::vector<uint8_t> samples = ramp(500);
    const std::vector<uint8_t> image = Wav_Image().fmt().data(samples).image();
    TTone tone;
    // 500 samples are cut to 480, three frames. With a period of 0 the frame number wraps by the
    // buffer alone: 1000 divided by 3 leaves 1.
    ASSERT_TRUE(tone.LoadMemory(image.data(), int(image.size())));
    EXPECT_EQ(tone.count(), 480);
    EXPECT_EQ(tone.period(), 0);
    EXPECT_EQ(frame(tone, 3), frame(tone, 0));
    EXPECT_EQ(frame(tone, 1000), frame(tone, 1));

    // A cut image is refused (its data chunk reaches past it) and the sound stays as it was.
    output();
    // 538 is the RIFF size: 4 bytes of form type, 26 of format chunk, 8 of data header and 500
    // samples. It is compared with the bytes left in the image before the next chunk is read.
    EXPECT_FALSE(tone.LoadMemory(image.data(), int(image.size()) - 200));
    EXPECT_NE(output().find("Load Error: chunk size 538 too long\n"), std::string::npos);
    EXPECT_EQ(tone.count(), 480);
    EXPECT_EQ(frame(tone, 0), std::vector<uint8_t>(samples.begin(), samples.begin() + 160));

    EXPECT_TRUE(tone.LoadMemory(nullptr, 0));
    EXPECT_TRUE(frame(tone, 0).empty());
}

TEST_F(TToneTest, BadFileKeepsThePreviousSound)
{
    TTone tone;
    tone.SetTone(425, 0, 400, 200, 0, 0, -3, INT_MAX, false);
    output();
    const std::string path = write_wav("stereo.wav", Wav_Image().fmt(7, 2).data(ramp(320)).image());
    EXPECT_FALSE(tone.LoadFile(TToneFile {path.c_str(), 0, 100}));
    EXPECT_NE(output().find("Load Error: unable to use stereo wav\n"), std::string::npos);
    EXPECT_EQ(tone.freq1(), 425);
    EXPECT_EQ(tone.period(), 600);
    EXPECT_FALSE(frame(tone, 0).empty());

    // A null name is a valid record meaning no sound, so the load succeeds; unlike Clear, it also
    // sets the period to 0.
    EXPECT_TRUE(tone.LoadFile(TToneFile {nullptr, 0, 0}));
    EXPECT_TRUE(frame(tone, 0).empty());
    EXPECT_EQ(tone.period(), 0);
}

TEST_F(TToneTest, SynthesisedCadences)
{
    TTone tone;
    // With no times given the tone is continuous: the period equals the 1000 ms of sound, so no
    // frame is refused, even past the wrap at frame 50.
    tone.SetTone(425, 425, 0, 0, 0, 0, 0, INT_MAX, false);
    EXPECT_EQ(tone.on_time(), 1000);
    EXPECT_EQ(tone.period(), 1000);
    for (int n = 0; n < 120; ++n)
        ASSERT_FALSE(frame(tone, n).empty()) << n;
    EXPECT_EQ(frame(tone, 50), frame(tone, 0));
    // Both components at 0 dB: the crest reaches 2 x 16383 x 4096 / 8192 = 16383.
    int crest = 0;
    for (int i = 0; i < 8000; ++i)
        crest = std::max(crest, law2linear(tone.samples()[i], LAW_ULAW));
    // The u-law levels nearest to 16383 are 15996 and 16764, so the tolerance has to cover the
    // rounding of the code.
    EXPECT_NEAR(crest, 16383, 520);

    // The bursts cover frames 0 to 19 and 30 to 49 of a 150-frame period. The second one begins
    // again at the first sample, hence frame 30 equals frame 0.
    tone.SetTone(400, 450, 400, 200, 400, 2000, -3, -3, false);
    EXPECT_EQ(tone.period(), 3000);
    for (int n = 0; n < 150; ++n) {
        const bool on = n < 20 || (n >= 30 && n < 50);
        bool got;
        frame(tone, n, &got);
        EXPECT_EQ(got, on) << n;
    }
    EXPECT_EQ(frame(tone, 30), frame(tone, 0));
    EXPECT_EQ(frame(tone, 150), frame(tone, 0));

    tone.Clear();
    EXPECT_TRUE(frame(tone, 0).empty());
    EXPECT_EQ(tone.period(), 3000);  // the cadence stays
}

TEST_F(TToneTest, FramesNeverReachPastTheSamples)
{
    // A second burst starting 15 ms into the period puts frame 50 at sample 7880 of 8000.
    TTone tone;
    // Frame 50 starts at 1000 ms, 985 ms into the second burst, and 985 x 8 = 7880. Only 120
    // samples remain there, so the other 40 come from the buffer's start.
    tone.SetTone(1000, 0, 10, 5, 2000, 0, 0, 0, false);
    const std::vector<uint8_t> got = frame(tone, 50);
    ASSERT_EQ(got.size(), 160u);
    // Made at its full size: growing the vector trips a false -Warray-bounds of g++ 12 at -O2.
    std::vector<uint8_t> expect(160);
    std::copy(tone.samples() + 7880, tone.samples() + 8000, expect.begin());
    std::copy(tone.samples(), tone.samples() + 40, expect.begin() + 120);
    EXPECT_EQ(got, expect);

    // A sound shorter than a frame repeats within it.
    const std::vector<uint8_t> samples = ramp(100);
    tone.SetSamples(samples.data(), 100, 0);
    // 100 samples last 12.5 ms, cut to whole milliseconds. SetSamples keeps the odd length, where
    // the loaders cut to whole frames.
    EXPECT_EQ(tone.on_time(), 12);
    const std::vector<uint8_t> short_frame = frame(tone, 0);
    ASSERT_EQ(short_frame.size(), 160u);
    for (int i = 0; i < 160; ++i)
        EXPECT_EQ(short_frame[i], samples[i % 100]);
}

TEST_F(TToneTest, GainShiftsAndSaturates)
{
    const int16_t linear[4] = {20000, -20000, 1000, -1000};
    uint8_t codes[160];
    for (int i = 0; i < 160; ++i)
        codes[i] = linear2ulaw(linear[i % 4]);
    TTone tone;
    tone.SetSamples(codes, 160, 0);
    tone.Gain(1, 1);
    EXPECT_EQ(tone.samples()[0], linear2ulaw(32767));  // saturated, not wrapped
    EXPECT_EQ(tone.samples()[1], linear2ulaw(-32768));
    EXPECT_EQ(tone.samples()[2], linear2ulaw(2 * law2linear(codes[2], LAW_ULAW)));
    output();
    // The direction gives only the side, so -3 with 1 bit halves the value. The expectations
    // encode twice because each Gain stores u-law codes again, with their rounding.
    tone.Gain(-3, 1);
    EXPECT_EQ(
        tone.samples()[2], linear2ulaw(law2linear(linear2ulaw(2 * law2linear(codes[2], LAW_ULAW)), LAW_ULAW) >> 1));
    EXPECT_EQ(
        tone.samples()[3], linear2ulaw(law2linear(linear2ulaw(2 * law2linear(codes[3], LAW_ULAW)), LAW_ULAW) >> 1));
    const std::string log = output();
    EXPECT_NE(log.find("Gain: -3 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Gain:Linear2Ulaw\n"), std::string::npos) << log;

    TTone empty;
    empty.Gain(1, 1);
    EXPECT_NE(output().find("Gain: Uninitialized data\n"), std::string::npos);
}

TEST_F(TToneTest, CopiesAreDeep)
{
    TTone a;
    a.SetTone(440, 0, 0, 0, 0, 0, 0, 0, false);
    TTone b(a);
    EXPECT_NE(a.samples(), b.samples());
    // If the two shared a buffer, clearing the source would silence the copy.
    a.Clear();
    EXPECT_EQ(frame(b, 1).size(), 160u);
    EXPECT_EQ(b.freq1(), 440);
}

}  // namespace
