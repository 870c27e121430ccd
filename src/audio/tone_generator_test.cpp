// Tests of the country tone table and the tone generator: progress tones, DTMF, selectable sounds, locking.
#include "audio/tone_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/country_tones.h"
#include "audio/g711.h"
#include "audio/tone_analyser.h"
#include "audio/wav_test_util.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/runtime_test_library.h"

namespace {

// Checks the country table by direct lookups, and the generator by the frames it hands out. Frames
// are compared with silence or with the bytes of a sound file, or decoded to linear samples and
// measured for their frequencies. The generator tests share a fixture that sets the sound folder
// and then builds a new generator for country 32, so no test sees another's tones. Frame numbers
// count steps of 20 ms, 160 samples each, so a moment t ms into a tone is frame t / 20. The last
// test changes tones in one thread while another reads them.
const ToneFrame kSilence = [] {
    ToneFrame f;
    // 0xFF is the u-law code of zero level.
    f.fill(0xFF);
    return f;
}();

// The frequency among `candidates` with the largest level over the given frames.
std::vector<int> strongest(const std::vector<ToneFrame>& frames, const std::vector<int>& candidates, int how_many)
{
    // The second argument is the number of samples fed below: 25 frames give 4000.
    ToneAnalyser analyser(int(candidates.size()), int(frames.size()) * 160, candidates.data());
    for (const auto& f : frames)
        for (uint8_t c : f)
            analyser.AddSample(law2linear(c, LAW_ULAW));
    const int32_t* levels = analyser.GetLevels();
    // Indices are sorted rather than levels, so each level stays tied to its candidate frequency.
    std::vector<int> order(candidates.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return levels[a] > levels[b]; });
    std::vector<int> out;
    for (int i = 0; i < how_many; ++i)
        out.push_back(candidates[order[i]]);
    // Ascending order lets callers compare with a fixed list, whichever of the chosen frequencies
    // was louder.
    std::sort(out.begin(), out.end());
    // The rest must be far below the weakest of those chosen.
    const int32_t weakest = levels[order[how_many - 1]];
    // Each rejected candidate must stay under a twentieth of the weakest chosen one. A caller
    // therefore has to list candidates that are really absent from the sound, and how_many must be
    // at least 1.
    for (size_t i = how_many; i < order.size(); ++i)
        EXPECT_LT(levels[order[i]] * 20, weakest) << candidates[order[i]];
    return out;
}

TEST(CountryTones, TableLookups)
{
    CountryTones tones;
    // A name outside the table is an empty string, whereas GetRecord and GetFlag stop the program
    // on such an index.
    EXPECT_STREQ(tones.GetName(-1), "");
    EXPECT_STREQ(tones.GetName(69), "");
    EXPECT_STREQ(tones.GetName(68), "Taiwan");
    EXPECT_STREQ(tones.GetName(0), "Australia");
    EXPECT_EQ(tones.FindByDialCode(1), 4);
    // Codes 999 and 0 both give index 32, the country the generator falls back to as well.
    EXPECT_EQ(tones.FindByDialCode(999), 32);
    EXPECT_EQ(tones.FindByDialCode(44), 31);
    EXPECT_EQ(tones.GetRecordByDialCode(886).index, 68);
    EXPECT_EQ(tones.GetRecordByDialCode(0).index, 32);

    const CountryRecord& sg = tones.GetRecord(25);
    EXPECT_STREQ(sg.name, "Singapore");
    EXPECT_EQ(sg.dial_code, 65);
    const ToneSlot dial = sg.slots[TS_DIAL], ring = sg.slots[TS_RINGBACK];
    EXPECT_EQ(dial.freq1, 425);
    EXPECT_EQ(dial.freq2, 0);
    // An on-time of 0 marks a continuous tone; TTone::SetTone turns it into one second of sound
    // that repeats without a gap.
    EXPECT_EQ(dial.on1, 0);
    EXPECT_EQ(ring.freq1, 401);
    EXPECT_EQ(ring.freq2, 449);
    // The four times add up to one ring cycle: 400 + 200 + 400 + 2000 = 3000 ms.
    EXPECT_EQ(ring.on1, 400);
    EXPECT_EQ(ring.off1, 200);
    EXPECT_EQ(ring.on2, 400);
    EXPECT_EQ(ring.off2, 2000);
    const ToneSlot fast = tones.GetRecord(60).slots[TS_FAST_BUSY];  // Turkey: 200/200/600/200
    EXPECT_EQ(fast.on2, 600);
    EXPECT_EQ(fast.off2, 200);
    EXPECT_EQ(tones.GetRecord(10).slots[TS_DIAL].off2, 800);  // Greece: 200/300/700/800

    const int flagged[] = {0, 1, 2, 6, 7, 8, 9, 10, 15, 19, 20, 22, 26, 27, 28, 31, 33, 34};
    int flags = 0;
    for (int i = 0; i < ceMaxCountries; ++i) {
        const CountryRecord& r = tones.GetRecord(i);
        EXPECT_EQ(r.index, i);
        EXPECT_EQ(r.level, -3) << i;
        EXPECT_NE(r.slots[TS_BUSY].freq1, 0) << i;
        EXPECT_NE(r.slots[TS_FAST_BUSY].freq1, 0) << i;
        // The low 24 bits of the stored flag must be clear, so a set flag lives in the top byte,
        // while GetFlag reports it as 1.
        EXPECT_EQ(r.flag & 0x00FFFFFF, 0);
        flags += tones.GetFlag(i);
    }
    // The sum equals the length of the list and each listed index gives 1, so the flags of the
    // remaining countries add up to 0. A newly flagged country has to be added to the list.
    EXPECT_EQ(flags, int(std::size(flagged)));
    for (int i : flagged)
        EXPECT_EQ(tones.GetFlag(i), 1) << i;
}

TEST(CountryTonesDeathTest, IndexPastTheTableStops)
{
    CountryTones tones;
    // 69 is the first index past the end. The text is a pattern matched against what the dying
    // process writes to standard error.
    EXPECT_DEATH(tones.GetRecord(69), "ceMaxCountries");
    EXPECT_DEATH(tones.GetFlag(-1), "country_tones");
}

// Builds one generator per test and gives access to its frames; the log text comes from the base
// fixture through output().
class ToneGeneratorTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        // The folder has to be set before the generator is built, because relative sound names are
        // resolved at the moment a file is loaded.
        set_sound_folder(KX_SOUND_DIR);
        generator_.reset(new ToneGenerator(32));
        output();
    }
    void TearDown() override
    {
        // Released before the base fixture is torn down, the reverse of the order in SetUp.
        generator_.reset();
        Runtime_Test::TearDown();
    }
    // The range is half open: frames(TONE_BUSY, 0, 25) covers frames 0 to 24, which is exactly the
    // first 500 ms.
    std::vector<ToneFrame> frames(int tone, int from, int to)
    {
        std::vector<ToneFrame> out;
        for (int n = from; n < to; ++n)
            out.push_back(generator_->GetTone(tone, n));
        return out;
    }
    std::unique_ptr<ToneGenerator> generator_;
};

TEST_F(ToneGeneratorTest, UsaBusyToneIs480And620HzHalfASecondOnAndOff)
{
    // One cycle is 50 frames. Frame 24 starts at 480 ms and still sounds, frame 25 starts at 500
    // ms and is silent. Comparing two booleans checks the sounding and the silent half alike.
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ(generator_->GetTone(TONE_BUSY, n) == kSilence, n % 50 >= 25) << n;
    EXPECT_EQ(strongest(frames(TONE_BUSY, 0, 25), {350, 425, 440, 480, 620}, 2), (std::vector<int> {480, 620}));
    EXPECT_EQ(strongest(frames(TONE_DIAL, 0, 50), {350, 425, 440, 480, 620}, 2), (std::vector<int> {350, 440}));
    EXPECT_EQ(generator_->GetToneDuration(TONE_BUSY), 500);
    // The dial tone never pauses, yet it reports 1000 because its stored second of sound counts as
    // the on-time.
    EXPECT_EQ(generator_->GetToneDuration(TONE_DIAL), 1000);
    // Ringback 440+480, 2 s on, 4 s off.
    EXPECT_NE(generator_->GetTone(TONE_RINGBACK, 99), kSilence);
    EXPECT_EQ(generator_->GetTone(TONE_RINGBACK, 100), kSilence);
    EXPECT_EQ(generator_->GetTone(TONE_RINGBACK, 299), kSilence);
    // Frame 300 is 6000 ms, one full period of 2000 + 4000, so the position is back at 0 and the
    // bytes match exactly.
    EXPECT_EQ(generator_->GetTone(TONE_RINGBACK, 300), generator_->GetTone(TONE_RINGBACK, 0));
}

TEST_F(ToneGeneratorTest, SpecialDialToneCadenceOfTheCountry)
{
    // 600 ms is 30 frames, or three cycles of 100 ms on and 100 ms off.
    EXPECT_EQ(generator_->GetSpecialDialToneLength(), 600);
    for (int n = 0; n < 30; ++n)
        EXPECT_EQ(generator_->GetTone(TONE_SPECIAL_DIAL, n) == kSilence, n % 10 >= 5) << n;
    generator_->SetCountry(25);
    // 4800 ms is four cycles of the 1200 ms cadence checked below; the loop walks through two of
    // them.
    EXPECT_EQ(generator_->GetSpecialDialToneLength(), 4800);
    for (int n = 0; n < 120; ++n) {
        // Folds the frame's time into one cycle of 200 on, 200 off, 600 on, 200 off. Frame 65 is
        // 1300 ms, which folds to 100 and sounds; frame 50 is 1000 ms and is silent.
        const int t = (n * 20) % 1200;
        const bool on = t < 200 || (t >= 400 && t < 1000);
        EXPECT_EQ(generator_->GetTone(TONE_SPECIAL_DIAL, n) != kSilence, on) << n;
    }
    // The dial tone must have followed the country too. A full second of samples is measured, so
    // that 425 Hz stands clear of its neighbours 400 and 450.
    EXPECT_EQ(strongest(frames(TONE_DIAL, 0, 50), {350, 400, 425, 440, 450}, 1), (std::vector<int> {425}));
}

TEST_F(ToneGeneratorTest, CountryIndexOutsideTheTableFallsBackToTheUsa)
{
    for (int country : {-1, 69, INT_MAX, INT_MIN}) {
        // Another country comes first on purpose: a SetCountry that merely ignored the bad index
        // would leave 425 Hz here and fail the checks below.
        generator_->SetCountry(9);  // Germany: busy 425 Hz 480/480
        generator_->SetCountry(country);
        EXPECT_NE(output().find("out of range, using 32"), std::string::npos) << country;
        ToneList busy;
        generator_->GetToneRecord(TONE_BUSY, busy);
        EXPECT_EQ(busy.tone.freq1(), 480) << country;
        EXPECT_EQ(busy.tone.freq2(), 620);
        // 500 ms on and 500 off make 1000; the German 480/480 would give 960.
        EXPECT_EQ(busy.tone.period(), 1000);
    }
}

TEST_F(ToneGeneratorTest, TonesWithoutSoundAreSilence)
{
    // 11 and 13 lie inside the tone range but hold no sound, while 14 and -1 lie outside it. The
    // cast gives the braced list a single element type, without which it would not compile.
    for (int tone : {11, 13, 14, -1, int(TONE_SILENCE)})
        for (int n : {0, 7, 1000})
            EXPECT_EQ(generator_->GetTone(tone, n), kSilence) << tone;
    // Second-call bleep: 200 ms of sound, then 4000 ms of pause.
    EXPECT_EQ(generator_->GetToneDuration(TONE_SECOND_CALL), 200);
    EXPECT_NE(generator_->GetTone(TONE_SECOND_CALL, 9), kSilence);
    EXPECT_EQ(generator_->GetTone(TONE_SECOND_CALL, 10), kSilence);
    EXPECT_EQ(generator_->GetTone(TONE_SECOND_CALL, 209), kSilence);
    // 200 ms of sound and 4000 of pause make 4200 ms, so the bleep starts again at frame 210.
    EXPECT_EQ(generator_->GetTone(TONE_SECOND_CALL, 210), generator_->GetTone(TONE_SECOND_CALL, 0));
    EXPECT_TRUE(generator_->SetSecondCallTone(5, nullptr, 0));
    EXPECT_EQ(generator_->GetTone(TONE_SECOND_CALL, 0), kSilence);
    EXPECT_FALSE(generator_->SetSecondCallTone(6, nullptr, 0));
    EXPECT_NE(output().find("SetSecondCallTone Failed, Wrong type 6 \n"), std::string::npos);

    EXPECT_EQ(generator_->SetClick(1), 1);
    EXPECT_NE(generator_->GetTone(TONE_CLICK, 0), kSilence);
    // Type 0 is a valid choice with no sound: the call succeeds with 1 and the click becomes
    // silent with duration 0. A refused type returns 0 instead.
    EXPECT_EQ(generator_->SetClick(0), 1);
    EXPECT_EQ(generator_->GetTone(TONE_CLICK, 0), kSilence);
    EXPECT_EQ(generator_->GetToneDuration(TONE_CLICK), 0);
    EXPECT_EQ(generator_->SetClick(4), 0);
    EXPECT_EQ(generator_->SetHoldTone(-1), 0);
    EXPECT_EQ(generator_->SetHoldTone(2), 1);
    EXPECT_EQ(generator_->GetToneDuration(TONE_HOLD), 60);
    // The text is fetched once and both messages are looked up in that copy.
    const std::string log = output();
    EXPECT_NE(log.find("SetClick Failed, Wrong type 4 \n"), std::string::npos) << log;
    EXPECT_NE(log.find("SetHoldTone Failed, Wrong type -1 \n"), std::string::npos) << log;
}

TEST_F(ToneGeneratorTest, EverySoundFileOfTheTablesLoads)
{
    // Type 3 comes last, so the duration checked after the loop belongs to ring type 3. Click type
    // 0 is silent but still counts as set.
    for (int type = 0; type < 4; ++type) {
        EXPECT_TRUE(generator_->SetRingType(TONE_RING_EXT, type, nullptr, 0)) << type;
        EXPECT_GT(generator_->GetToneDuration(TONE_RING_EXT), 0);
        EXPECT_TRUE(generator_->SetSecondCallTone(type, nullptr, 0)) << type;
        EXPECT_EQ(generator_->SetClick(type), 1);
    }
    EXPECT_EQ(generator_->GetToneDuration(TONE_RING_EXT), 3000);  // UK bell ring, its silence included
    // TTone::LoadFile logs this text when a file cannot be read, so one search covers all the
    // loads above.
    EXPECT_EQ(output().find("Load Error"), std::string::npos);
}

// The sample bytes of a sound file of the program's folder, read from its RIFF "data" chunk.
std::vector<uint8_t> wav_samples(const std::string& name)
{
    std::ifstream in(std::string(KX_SOUND_DIR) + "/WAV/" + name, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first 12 bytes are the RIFF header: the tag, the size and the form type. Each chunk
    // after it needs at least its own 8 header bytes.
    for (size_t at = 12; at + 8 <= file.size();) {
        // The size is stored low byte first. The top byte is widened to unsigned before the shift,
        // so it cannot run into the sign bit of an int.
        const uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t(file[at + 7]) << 24;
        // A data chunk that claims more bytes than the file holds is not accepted.
        if (std::string(file.begin() + long(at), file.begin() + long(at) + 4) == "data" && at + 8 + size <= file.size())
            return std::vector<uint8_t>(file.begin() + long(at) + 8, file.begin() + long(at + 8 + size));
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << name << " has no data chunk";
    return {};
}

// Every second-call choice: types 0 to 3 play their file then pause 4000 ms (200 frames), the custom
// sound (4) repeats without pause, 5 is silent, anything else is refused and leaves the tone alone.
TEST_F(ToneGeneratorTest, EverySecondCallToneWithItsCadence)
{
    // The position in this list is the type number, so the order must match the table of
    // second-call tones.
    const char* const files[] = {"bleep.wav", "chime2.wav", "short_beep.wav", "chime1.wav"};
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(files[type]);
        ASSERT_TRUE(generator_->SetSecondCallTone(type, nullptr, 0));
        const std::vector<uint8_t> sound = wav_samples(files[type]);
        ASSERT_FALSE(sound.empty());
        // The loader drops an incomplete last frame, so the comparison with the raw file needs a
        // whole number of frames.
        ASSERT_EQ(0u, sound.size() % 160);
        const int on = int(sound.size() / 160);
        // At 8 samples per ms, 1600 bytes are 200 ms, or 10 frames.
        EXPECT_EQ(int(sound.size() / 8), generator_->GetToneDuration(TONE_SECOND_CALL));
        // The second cycle starts at frame on + 200, which shows that the sound restarts from its
        // first byte after the pause.
        for (int cycle : {0, 1})
            for (int n = 0; n < on; ++n) {
                const ToneFrame frame = generator_->GetTone(TONE_SECOND_CALL, cycle * (on + 200) + n);
                ASSERT_TRUE(std::equal(frame.begin(), frame.end(), sound.begin() + 160 * n)) << n;
            }
        for (int n = on; n < on + 200; ++n)
            ASSERT_EQ(kSilence, generator_->GetTone(TONE_SECOND_CALL, n)) << n;
    }

    // 800 samples are 100 ms, or 5 frames. Frame 9 must therefore repeat frame 4, whose bytes
    // start at sample 640.
    const std::vector<uint8_t> samples = ramp(800);
    const std::vector<uint8_t> image = Wav_Image().fmt().data(samples).image();
    ASSERT_TRUE(generator_->SetSecondCallTone(4, image.data(), int(image.size())));
    EXPECT_EQ(100, generator_->GetToneDuration(TONE_SECOND_CALL));
    for (int n : {0, 4, 5, 9}) {
        const ToneFrame frame = generator_->GetTone(TONE_SECOND_CALL, n);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), samples.begin() + 160 * (n % 5))) << n;
    }

    ASSERT_TRUE(generator_->SetSecondCallTone(5, nullptr, 0));
    for (int n : {0, 1, 200})
        EXPECT_EQ(kSilence, generator_->GetTone(TONE_SECOND_CALL, n));

    // The tone was just silenced by type 5. A sounding type is set again, since a refused call
    // that wrongly emptied the tone could not be noticed otherwise.
    ASSERT_TRUE(generator_->SetSecondCallTone(3, nullptr, 0));
    const ToneFrame chime = generator_->GetTone(TONE_SECOND_CALL, 0);
    for (int type : {-1, 6}) {
        EXPECT_FALSE(generator_->SetSecondCallTone(type, nullptr, 0)) << type;
        EXPECT_EQ(chime, generator_->GetTone(TONE_SECOND_CALL, 0)) << type;
    }
    EXPECT_NE(output().find("SetSecondCallTone Failed, Wrong type -1 \n"), std::string::npos);
}

TEST_F(ToneGeneratorTest, RingTypeErrorsAndTheCustomSoundRestored)
{
    // Tone 2 is the dial tone, which has no ring type to choose.
    EXPECT_FALSE(generator_->SetRingType(2, 0, nullptr, 0));
    EXPECT_FALSE(generator_->SetRingType(0, 7, nullptr, 0));
    std::string log = output();
    EXPECT_NE(log.find("SetRingType Failed, Wrong tone 2 \n"), std::string::npos) << log;
    EXPECT_NE(log.find("SetRingType Failed, Wrong type 7 \n"), std::string::npos) << log;

    const std::vector<uint8_t> samples = ramp(800);
    const std::vector<uint8_t> image = Wav_Image().fmt().data(samples).image();
    ASSERT_TRUE(generator_->SetRingType(0, 4, image.data(), int(image.size())));
    const ToneFrame custom = generator_->GetTone(0, 2);
    // Frame 2 starts at sample 2 x 160 = 320.
    EXPECT_TRUE(std::equal(custom.begin(), custom.end(), samples.begin() + 320));
    EXPECT_EQ(generator_->GetTone(0, 5), generator_->GetTone(0, 0));  // no pause

    ASSERT_TRUE(generator_->SetRingType(0, 1, nullptr, 0));
    EXPECT_NE(generator_->GetTone(0, 2), custom);
    // Custom type 4 with null data brings back the last custom sound, here after a built-in ring
    // had replaced it.
    ASSERT_TRUE(generator_->SetRingType(0, 4, nullptr, 0));
    EXPECT_EQ(generator_->GetTone(0, 2), custom);

    // A bad download is not played.
    const std::vector<uint8_t> bad = Wav_Image().fmt(1, 1, 8000, 16).data(samples).image();
    // Format tag 1 is linear PCM, while the loader takes law-coded samples. The refused sound
    // leaves the ring silent rather than playing the earlier custom one.
    EXPECT_FALSE(generator_->SetRingType(0, 4, bad.data(), int(bad.size())));
    EXPECT_EQ(generator_->GetTone(0, 2), kSilence);
    EXPECT_NE(output().find("Load Error: unable to use law format tag 1\n"), std::string::npos);

    // Second-call custom sound, restored the same way.
    ASSERT_TRUE(generator_->SetSecondCallTone(4, image.data(), int(image.size())));
    // A built-in sound in between proves that the next call restores the custom one and does not
    // just leave it in place.
    ASSERT_TRUE(generator_->SetSecondCallTone(0, nullptr, 0));
    ASSERT_TRUE(generator_->SetSecondCallTone(4, nullptr, 0));
    EXPECT_EQ(generator_->GetTone(TONE_SECOND_CALL, 2), custom);
}

TEST_F(ToneGeneratorTest, ToneRecordsSavedAndRestored)
{
    ToneList saved;
    generator_->GetToneRecord(TONE_RING_INT, saved);
    // One frame serves as the fingerprint of the sound; it must differ after the change and match
    // again after the restore.
    const ToneFrame before = generator_->GetTone(TONE_RING_INT, 3);
    ASSERT_TRUE(generator_->SetRingType(TONE_RING_INT, 2, nullptr, 0));
    EXPECT_NE(generator_->GetTone(TONE_RING_INT, 3), before);
    generator_->SetToneRecord(TONE_RING_INT, saved);
    EXPECT_EQ(generator_->GetTone(TONE_RING_INT, 3), before);
    // The backup took the record too: the custom type plays it.
    ASSERT_TRUE(generator_->SetRingType(TONE_RING_INT, 3, nullptr, 0));
    ASSERT_TRUE(generator_->SetRingType(TONE_RING_INT, 4, nullptr, 0));
    EXPECT_EQ(generator_->GetTone(TONE_RING_INT, 3), before);
}

TEST_F(ToneGeneratorTest, TestToneAndItsGain)
{
    EXPECT_EQ(generator_->SetTestToneFrequency(440), 1);
    EXPECT_EQ(generator_->GetToneDuration(TONE_TEST), 1000);
    EXPECT_EQ(strongest(frames(TONE_TEST, 0, 50), {400, 440, 480}, 1), (std::vector<int> {440}));

    // Kept as the reference for the three gain calls below.
    const ToneFrame before = generator_->GetTone(TONE_TEST, 1);
    generator_->SetToneGain(TONE_TEST, 5);
    EXPECT_NE(output().find("Gain: Invalid value 5"), std::string::npos);
    generator_->SetToneGain(TONE_TEST, 0);
    // Equality here covers both calls: the refused 5 and the accepted 0 must each leave the
    // samples as they were.
    EXPECT_EQ(generator_->GetTone(TONE_TEST, 1), before);
    generator_->SetToneGain(TONE_TEST, -6);
    const ToneFrame after = generator_->GetTone(TONE_TEST, 1);
    // A gain of -6 moves each linear sample right by two bits, so 8000 becomes 2000. The expected
    // value is encoded to u-law again, because the stored tone went through the same rounding.
    for (int i = 0; i < 160; ++i)
        EXPECT_EQ(after[i], linear2ulaw(law2linear(before[i], LAW_ULAW) >> 2)) << i;

    EXPECT_EQ(generator_->SetTestToneFile("WAV/short_beep.wav"), 1);
    EXPECT_EQ(generator_->GetToneDuration(TONE_TEST), 60);
    // A file that cannot be opened returns 0 and leaves the test tone silent, not on the previous
    // beep.
    EXPECT_EQ(generator_->SetTestToneFile("WAV/missing.wav"), 0);
    EXPECT_EQ(generator_->GetTone(TONE_TEST, 0), kSilence);
}

TEST_F(ToneGeneratorTest, DtmfDigitsHaveTheirFrequenciesAndAmplitudes)
{
    int low, high;
    ToneGenerator::GetDtmfAmplitudes(low, high);
    EXPECT_EQ(low, 7201);
    EXPECT_EQ(high, 9073);
    const std::vector<int> dtmf = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
    // Each value lies 50 Hz above its DTMF partner, except 1497, which lies 20 above 1477.
    const std::vector<int> pseudo = {747, 820, 902, 991, 1259, 1386, 1497, 1683};
    const char* keys = "123A456B789C*0#D";
    for (int k = 0; k < 16; ++k) {
        const char digit = keys[k];
        // The keys are listed row by row, four to a row. Key 6 of the string is '6': row 6 / 4 = 1
        // gives 770 Hz and column 6 % 4 = 2 gives 1477 Hz.
        const std::vector<int> expect = {dtmf[k / 4], dtmf[4 + k % 4]};
        const std::vector<int> expect_pseudo = {pseudo[k / 4], pseudo[4 + k % 4]};
        std::vector<ToneFrame> f, p;
        for (int n = 0; n < 50; ++n) {
            f.push_back(generator_->GetDtmfTone(digit, n));
            p.push_back(generator_->GetPseudoDtmfTone(digit, n));
        }
        // Both sets are measured together, so a digit that leaked into the other set's frequencies
        // would fail.
        std::vector<int> all = dtmf;
        all.insert(all.end(), pseudo.begin(), pseudo.end());
        EXPECT_EQ(strongest(f, all, 2), expect) << digit;
        EXPECT_EQ(strongest(p, all, 2), expect_pseudo) << digit;
    }
    // Crest of a digit: the two amplitudes added.
    int crest = 0;
    for (int n = 0; n < 50; ++n)
        for (uint8_t c : generator_->GetDtmfTone('5', n))
            crest = std::max(crest, law2linear(c, LAW_ULAW));
    EXPECT_GT(crest, 15000);
    // The sum is 16274, and a peak of that size decodes from u-law as 16764. The margin of 512
    // admits this rounding.
    EXPECT_LE(crest, 7201 + 9073 + 512);
    try {
        // The lower-case letter is refused, so digits are case sensitive.
        generator_->GetDtmfTone('a', 0);
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "unknown dtmf 'a'");
    }
    EXPECT_THROW(generator_->GetPseudoDtmfTone('E', 0), HXL_Exception);
}

// Frames are copies: a reader never sees a buffer freed by a concurrent change (ASan would report it).
TEST_F(ToneGeneratorTest, FramesStayValidWhileTonesChange)
{
    std::atomic<bool> stop {false};
    std::thread reader([&] {
        unsigned sum = 0;
        for (int n = 0; !stop.load(); ++n)
            for (uint8_t c : generator_->GetTone(TONE_RING_INT, n % 100))
                sum += c;
        // Summing the bytes makes the reader really touch each frame it is given.
        EXPECT_GT(sum, 0u);
    });
    for (int i = 0; i < 40; ++i) {
        // Each round replaces the buffer, rewrites it with a gain and then changes the country, so
        // reads meet all three kinds of change.
        generator_->SetRingType(TONE_RING_INT, i % 4, nullptr, 0);
        generator_->SetToneGain(TONE_RING_INT, i % 2 ? 3 : -3);
        generator_->SetCountry(i % 69);
    }
    // Must come before the join, since the reader loops until it sees the flag.
    stop.store(true);
    reader.join();
}

}  // namespace
