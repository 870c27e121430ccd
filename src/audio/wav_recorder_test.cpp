// Tests of the ring buffer, the WAV recorder's files and level reports, and the level sweep.
#include "audio/wav_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/g711.h"
#include "audio/level_sweep.h"
#include "audio/ring_buffer.h"
#include "audio/tone_generator.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/runtime_test_library.h"

namespace {

using AudioRingBuffer = Runtime_Test;

TEST_F(AudioRingBuffer, OverwritesTheOldestAndReadsInOrder)
{
    KX::RingBuffer<char> ring(10);
    const char first[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    char out[20];
    ring.write(first, 5);
    EXPECT_EQ(ring.Read(out, 5), 5);  // positions 0..4 used and read: head 5, tail 5
    ring.write(first, 7);  // 7 elements at positions 5..1
    EXPECT_EQ(ring.head(), 2);
    EXPECT_EQ(ring.tail(), 5);
    const char fresh[5] = {'V', 'W', 'X', 'Y', 'Z'};
    ring.write(fresh, 5);
    EXPECT_EQ(ring.head(), 7);
    EXPECT_EQ(ring.tail(), 7);
    EXPECT_EQ(ring.content(), 10);
    EXPECT_EQ(ring.free_space(), 0);
    EXPECT_EQ(ring.Read(out, 10), 10);
    EXPECT_EQ(std::string(out, 10), "cdefgVWXYZ");

    EXPECT_EQ(ring.Read(out, 3), 0);  // empty: positions stay
    EXPECT_EQ(ring.head(), 7);
    EXPECT_EQ(ring.tail(), 7);

    std::vector<char> many(25);
    for (int i = 0; i < 25; ++i)
        many[i] = char('A' + i);
    ring.write(many.data(), 25);
    EXPECT_EQ(ring.Read(out, 20), 10);
    EXPECT_EQ(std::string(out, 10), "PQRSTUVWXY");

    ring.write(first, 3);
    ring.clear();
    EXPECT_EQ(ring.content(), 0);
    EXPECT_EQ(ring.Read(out, 1), 0);

    KX::RingBuffer<unsigned char> bytes(1600);
    std::vector<unsigned char> frame(160, 0x7E);
    for (int i = 0; i < 11; ++i)
        bytes.write(frame.data(), 160);
    EXPECT_EQ(bytes.content(), 1600);
    unsigned char back[160];
    EXPECT_EQ(bytes.Read(back, 160), 160);
    EXPECT_EQ(back[159], 0x7E);
}

class Recorder : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        out_ = open_memstream(&text_, &size_);
        set_wav_recorder_output(out_);
    }
    void TearDown() override
    {
        set_wav_recorder_output(nullptr);
        std::fclose(out_);
        std::free(text_);
        Runtime_Test::TearDown();
    }
    std::string printed()
    {
        std::fflush(out_);
        std::string s(text_, size_);
        std::rewind(out_);
        std::fflush(out_);
        return s;
    }
    static std::vector<uint8_t> tone(int f, int n)
    {
        std::vector<uint8_t> v(160);
        GenerateTone(v.data(), f, 160, 0, LAW_ULAW, 160 * n);
        return v;
    }
    FILE* out_ = nullptr;
    char* text_ = nullptr;
    size_t size_ = 0;
};

TEST_F(Recorder, StartTwiceWritesBothFiles)
{
    Test_Folder folder("recorder");
    char here[PATH_MAX];
    ASSERT_TRUE(getcwd(here, sizeof here));
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    start_wav_recording();
    EXPECT_EQ(printed(), "Start Write msin.wav\nStart Write mrin.wav\n");
    WavRecorder* recorder = HXL_Singleton<WavRecorder>::instance();
    for (int n = 0; n < 50; ++n)
        recorder->channels[0].Write(tone(1000, n).data(), 160);
    recorder->channels[1].Write(nullptr, 160);  // counted, not written
    start_wav_recording();
    EXPECT_EQ(printed(), "Close WAV\nEnd Write\nClose WAV\nEnd Write\n");
    struct stat st;
    ASSERT_EQ(stat("msin.wav", &st), 0);
    EXPECT_EQ(st.st_size, 8046);
    ASSERT_EQ(stat("mrin.wav", &st), 0);
    EXPECT_EQ(st.st_size, 46);
    WavFile wav("msin.wav");
    EXPECT_EQ(wav.FormatTag(), 7);
    EXPECT_EQ(wav.DataSize(), 8000);

    // A file that cannot be created is reported and nothing is recorded.
    ASSERT_EQ(mkdir("msin.wav.d", 0700), 0);
    recorder->channels[0].Toggle("msin.wav.d");
    EXPECT_EQ(printed(), "Record Error: can not open file msin.wav.d");
    EXPECT_FALSE(recorder->channels[0].recording());
    ASSERT_EQ(chdir(here), 0);
}

TEST_F(Recorder, ReportsOfEmptySilentAndSoundingSeconds)
{
    WavRecorder::Channel channel;
    channel.Report("Rx", 1);
    EXPECT_EQ(printed(), "Rx, n=0 \n");

    for (int n = 0; n < 50; ++n)
        channel.Write(std::vector<uint8_t>(160, 0xFF).data(), 160);  // one second of silence
    channel.Report("Rx", 1);
    const std::string silent = printed();
    EXPECT_EQ(silent.rfind("Rx, n=50 Power:      0  NO ENERGY Range:      0:     0 Average: 0 Factor ", 0), 0u)
        << silent;
    EXPECT_EQ(silent.find("dBm"), std::string::npos);

    // One second of a 1000 Hz tone: P from the samples, computed here in floating point.
    int lo = 32767, hi = -32768;
    double power = 0;
    for (int n = 0; n < 50; ++n) {
        const std::vector<uint8_t> f = tone(1000, n);
        double sum = 0, sum2 = 0;
        for (uint8_t c : f) {
            const int x = law2linear(c, LAW_ULAW);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
            sum += x >> 3;
            sum2 += double(x >> 3) * (x >> 3);
        }
        power += sum2 / 160 - (sum / 160) * (sum / 160);
        channel.Write(f.data(), 160);
    }
    const double p = power / 50 / 512;
    channel.Report("Codec Tx", 1);
    const std::string line = printed();
    long printed_p = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "Codec Tx, n=50 Power: %ld", &printed_p), 1) << line;
    EXPECT_NEAR(printed_p, p, 2);
    char range[64];
    std::snprintf(range, sizeof range, " Range: %6d:%6d Average: 0 ", lo, hi);
    EXPECT_NE(line.find(range), std::string::npos) << line;
    // Level in tenths of a dB: 100 log10(P) - 359.3.
    const int level = int(std::lround(100 * std::log10(double(printed_p)) - 359.3));
    char dbm[32];
    std::snprintf(dbm, sizeof dbm, "%+2d.%d dBm Diff: -0.0 ", level / 10, std::abs(level % 10));
    EXPECT_NE(line.find(dbm), std::string::npos) << line << dbm;
    EXPECT_NE(line.find("Factor "), std::string::npos);
    EXPECT_EQ(line.back(), '\n');
    // The current record is the next one, still empty.
    channel.Report("Rx", 0);
    EXPECT_EQ(printed(), "Rx, n=0 \n");
}

TEST_F(Recorder, LevelsAndTheirReference)
{
    const struct {
        const char* name;
        uint32_t p;
        const char* text;
    } rows[] = {
        {"Codec Tx", 4096, "+0.2 dBm Diff: -0.0 "},
        {"Rx", 4096, "+0.2 dBm Diff: -0.0 "},  // sets the reference
        {"Rx", 1000, "-5.9 dBm Diff: +6.1 "},
        {"Rx", 1, "-35.9 dBm Diff: +36.1 "},
        {"Rx", 40000, "+9.0 dBm Diff: -8.8 "},  // the attenuation stops at 0
        {"Rx", 30000, "+8.8 dBm Diff: -8.6 "},
        {"Rx", 0x80000000u, "-6544.5 dBm Diff: +6544.7 "},
        {"Rx", 0, "NO ENERGY"},
        {"Codec Tx", 1000, "-5.9 dBm Diff: -0.0 "},  // restarts the reference
        {"Rx", 1000, "-5.9 dBm Diff: -0.0 "},
    };
    for (const auto& r : rows) {
        print_level(out_, r.name, r.p);
        EXPECT_EQ(printed(), r.text) << r.name << " " << r.p;
    }
}

// The audio manager and hardware as the sweep sees them, with a clock the test moves.
class Fake_Port : public AudioTestPort {
public:
    void Connect(int st, int si, int dt, int di) override { calls += fmt("Connect %d %d %d %d;", st, si, dt, di); }
    void PlayOnce(int dt, int di, int t) override { calls += fmt("PlayOnce %d %d %d;", dt, di, t); }
    int GetCodec() override { return 2; }
    void CodecVolume(int c, int v) override { calls += fmt("Volume %d %d;", c, v); }
    unsigned NowMs() override { return now; }
    static std::string fmt(const char* f, int a, int b = 0, int c = 0, int d = 0)
    {
        char s[64];
        std::snprintf(s, sizeof s, f, a, b, c, d);
        return s;
    }
    std::string calls;
    unsigned now = 0xFFFFF000u;  // wraps during the sweep
};

TEST_F(Recorder, SweepStepsThroughEveryVolume)
{
    set_sound_folder(KX_SOUND_DIR);
    Fake_Port port;
    install_audio_test_port(&port);
    start_volume_sweep();
    EXPECT_EQ(port.calls, "Connect 9 9 0 0;Volume 2 0;");
    EXPECT_EQ(HXL_Singleton<ToneGenerator>::instance()->GetToneDuration(TONE_TEST), 1000);
    port.calls.clear();
    port.now += 4499;
    VolumeSweepStep();
    EXPECT_EQ(printed(), "");
    for (int step = 0; step < 22; ++step) {
        port.now += 4500;
        VolumeSweepStep();
        const std::string line = printed();
        EXPECT_EQ(line.rfind(step == 0 ? "Codec Tx, n=0 " : "Rx, n=0 ", 0), 0u) << step << line;
        if (step < 21) {
            EXPECT_NE(line.find(Fake_Port::fmt("Volume %3d ", 20 - step, 0, 0)), std::string::npos) << line;
            EXPECT_EQ(port.calls, Fake_Port::fmt("Volume 2 %d;", 20 - step, 0)) << step;
        } else {
            EXPECT_EQ(line.find("Volume"), std::string::npos) << line;
            EXPECT_EQ(port.calls, "");
        }
        port.calls.clear();
    }
    EXPECT_FALSE(HXL_Singleton<WavRecorder>::instance()->sweep_active);
    port.now += 10000;
    VolumeSweepStep();
    EXPECT_EQ(printed(), "");

    PlayTestTone("WAV/short_beep.wav", -3);
    EXPECT_EQ(port.calls, "PlayOnce 0 0 9;");
    EXPECT_EQ(HXL_Singleton<ToneGenerator>::instance()->GetToneDuration(TONE_TEST), 60);
    install_audio_test_port(nullptr);
}

}  // namespace
