// Audio self tests over a simulated audio path: record and replay (stops, progress marks, what is
// replayed), and the return levels at four volumes with the codec and volume put back.
#include "diag/audio_tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/g711.h"
#include "audio/ring_buffer.h"
#include "board/board_ports.h"
#include "runtime/runtime_test_library.h"
#include "settings/selftest_frame.h"
#include "settings/settings_test_support.h"

namespace {

// The test display: records prints and clears; stops when asked (from a step the test names).
struct FakeDisplay : KX::SelfTestUI {
    void vprint(int column, int line, const char* format, va_list args) override
    {
        char text[64];
        vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> lock(mutex);
        printed.push_back(std::to_string(column) + "," + std::to_string(line) + ":" + text);
    }
    void clear(int line) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        printed.push_back("clear " + std::to_string(line));
    }
    int getKey(int) override { return stop ? 27 : 0; }
    bool stopRequested() override
    {
        ++stop_checks;
        return stop.load();
    }
    // The columns of the progress marks on line 1.
    std::set<int> marks()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::set<int> columns;
        for (const auto& p : printed)
            if (p.size() > 4 && p.substr(p.size() - 4) == ",1:\x8C")
                columns.insert(std::stoi(p));
        return columns;
    }
    bool shown(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& p : printed)
            if (p == text)
                return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> printed;
    std::atomic<bool> stop {false};
    std::atomic<int> stop_checks {0};
};

// The audio path: a pump thread that, while the analog port records, puts numbered bytes (or, while
// fed, what the playback ring holds scaled by the base volume) into the recording ring.
struct FakeAudioPath : AudioTestPort {
    FakeAudioPath()
        : record(1600)
        , playback(1600)
    {
        pump = std::thread([this] { run(); });
    }
    ~FakeAudioPath() override
    {
        done = true;
        pump.join();
    }
    KX::RingBuffer<char>* recordRing() override { return &record; }
    KX::RingBuffer<char>* playbackRing() override { return &playback; }
    void connectRecording() override
    {
        log("connect");
        recording = true;
    }
    void disconnectRecording() override
    {
        recording = false;
        log("disconnect");
    }
    void feedAnalog(int ms) override
    {
        log("feed " + std::to_string(ms));
        feed_frames = ms / 20;
    }
    int getCodec() override { return codec; }
    void codecSelect(int c) override
    {
        log("codec " + std::to_string(c));
        codec = c;
    }
    int getCodecVolume() override { return volume[codec]; }
    void codecVolume(int c, int v) override
    {
        log("volume " + std::to_string(c) + "=" + std::to_string(v));
        volume[c] = v;
    }
    void beep(unsigned ms) override { log("beep " + std::to_string(ms)); }
    void sleep(unsigned ms) override { log("sleep " + std::to_string(ms)); }
    bool pause(KX::SelfTestUI* ui, unsigned ms) override
    {
        log("pause " + std::to_string(ms));
        if (ms == stop_at_sleep)
            display->stop = true;
        return real_pause ? AudioTestPort::pause(ui, ms) : display->stop.load();
    }
    void log(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    int count(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& c : calls)
            n += c == call;
        return n;
    }

    // Every millisecond: while fed, up to five frames from the playback ring (one in loopback, where the
    // microphone hears only the loudspeaker, scaled by the volume); else five numbered frames recorded.
    void run()
    {
        uint8_t frames[800];
        while (!done) {
            int n = 0;
            const int most = loopback ? 160 : 800;
            if (feed_frames > 0 && playback.content() >= 160 && (!recording || record.free_space() >= 800)) {
                n = std::min(most, std::min(playback.content() / 160, int(feed_frames)) * 160);
                playback.Read(reinterpret_cast<char*>(frames), n);
                feed_frames -= n / 160;
                played.insert(played.end(), frames, frames + n);
                if (loopback)
                    scale(frames, volume[codec] / 20.0);
            } else if (recording && !loopback && record.free_space() >= 800) {
                // Never faster than the routine takes them: the numbered bytes must all arrive.
                n = 800;
                for (uint8_t& b : frames)
                    b = uint8_t(counter++);
            }
            if (n > 0 && recording) {
                record.write(reinterpret_cast<const char*>(frames), n);
                if (++writes == 10 && stop_when_full)
                    display->stop = true;
            }
            {
                KX::MonitorLock lock(record);
                lock.notify_all();
            }
            {
                KX::MonitorLock lock(playback);
                lock.notify_all();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static void scale(uint8_t* frame, double gain)
    {
        int16_t s[160];
        Ulaw2Linear(frame, s, 160);
        for (int i = 0; i < 160; ++i)
            frame[i] = linear2law_table[LAW_ULAW][uint16_t(int16_t(std::lround(s[i] * gain))) >> 2];
    }

    KX::RingBuffer<char> record;
    KX::RingBuffer<char> playback;
    std::thread pump;
    std::atomic<bool> done {false};
    std::atomic<bool> recording {false};
    std::atomic<int> feed_frames {0};
    std::atomic<int> codec {1};
    std::atomic<int> volume[3] = {7, 7, 13};
    std::vector<uint8_t> played;  // pump thread only, read after the routine
    uint8_t counter = 0;
    int writes = 0;  // pump thread only
    std::mutex mutex;
    std::vector<std::string> calls;
    unsigned stop_at_sleep = 0;
    bool real_pause = false;  // the default pause: the display's wait for a stop request
    bool stop_when_full = false;
    std::atomic<bool> loopback {false};
    FakeDisplay* display = nullptr;
};

class AudioTests : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        InitAudioTables();
        owned = std::make_unique<FakeAudioPath>();
        owned->display = &display;
        SetAudioTestPort(owned.get());
    }
    void TearDown() override
    {
        SetAudioTestPort(nullptr);
        owned.reset();
        Runtime_Test::TearDown();
    }
    FakeDisplay display;
    std::unique_ptr<FakeAudioPath> owned;
    FakeAudioPath& path() { return *owned; }
};

TEST_F(AudioTests, FullRunRecordsSweepsAndReplaysOnHandsetThenBase)
{
    audio_test_run(&display);
    EXPECT_EQ(path().count("codec 0"), 1);
    EXPECT_EQ(path().count("codec 2"), 1);
    EXPECT_EQ(path().codec, 1) << "the codec in use before the test is selected again";
    EXPECT_EQ(path().count("beep 200"), 8) << "two double beeps a pass";
    EXPECT_EQ(path().count("feed 3000"), 2);
    EXPECT_EQ(path().count("feed 10000"), 2);
    EXPECT_EQ(path().count("connect"), 2);
    EXPECT_EQ(path().count("disconnect"), 2);
    EXPECT_TRUE(display.shown("0,0:Test | Audio"));
    EXPECT_TRUE(display.shown("0,2:Speak to handset"));
    EXPECT_TRUE(display.shown("0,2:Speak to base"));
    EXPECT_TRUE(display.shown("0,2:Replaying sound "));
    std::set<int> all;
    for (int c = 0; c < 16; ++c)
        all.insert(c);
    EXPECT_EQ(display.marks(), all);
    // Per pass: the 24000-byte sweep, then the 80000 recorded bytes, which were the numbered ones.
    ASSERT_EQ(path().played.size(), size_t(2 * (24000 + 80000)));
    const uint8_t first = path().played[24000];
    for (size_t i = 0; i < 80000; ++i)
        ASSERT_EQ(path().played[24000 + i], uint8_t(first + i)) << "replayed byte " << i;
}

TEST_F(AudioTests, StopBeforeTheFirstBeepEndsTheTestOnTheHandset)
{
    path().stop_at_sleep = 2000;
    audio_test_run(&display);
    EXPECT_EQ(path().count("beep 200"), 0);
    EXPECT_EQ(path().count("connect"), 0);
    EXPECT_EQ(path().codec, 0) << "a stop during the handset pass leaves the handset selected";
}

TEST_F(AudioTests, StopWhileRecordingDisconnectsTheMemoryPort)
{
    path().stop_when_full = true;
    EXPECT_TRUE(audio_record_replay(&display));
    EXPECT_EQ(path().count("beep 200"), 2) << "only the double beep before the recording";
    EXPECT_EQ(path().count("connect"), 1);
    EXPECT_EQ(path().count("disconnect"), 1);
    EXPECT_FALSE(path().recording);
    EXPECT_EQ(path().count("feed 3000"), 0);
}

// The level the measurement should show for a 440 Hz tone scaled by the volume's gain, computed here
// from the samples: the variance over frames 3 to 46 of the 50 returned, in dB against 2^28.
double expected_level(int volume)
{
    uint8_t tone[8000];
    GenerateTone(tone, 440, 8000, 0, LAW_ULAW, 0);
    double n = 0, sum = 0, squares = 0;
    for (int frame = 3; frame < 47; ++frame) {
        uint8_t f[160];
        std::copy(tone + frame * 160, tone + frame * 160 + 160, f);
        FakeAudioPath::scale(f, volume / 20.0);
        int16_t s[160];
        Ulaw2Linear(f, s, 160);
        for (int16_t v : s) {
            n += 1;
            sum += v;
            squares += double(v) * v;
        }
    }
    const double power = squares / n - (sum / n) * (sum / n);
    return std::fabs(20 * std::log10(power / 268435456.0));
}

TEST_F(AudioTests, ReturnTestShowsFourLevelsAndPutsCodecAndVolumeBack)
{
    path().loopback = true;
    std::thread stopper([&] {
        // The results stay until a stop key.
        while (path().count("volume 2=13") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(path().codec, 2) << "the codec is selected back only after the stop";
        display.stop = true;
    });
    audio_return_test_run(&display);
    stopper.join();
    EXPECT_EQ(path().calls.front(), "codec 2");
    EXPECT_EQ(path().count("volume 2=5") + path().count("volume 2=10") + path().count("volume 2=15") +
            path().count("volume 2=20"),
        4);
    EXPECT_EQ(path().calls.back(), "codec 1");
    EXPECT_EQ(path().volume[2], 13);
    const int volumes[4] = {5, 10, 15, 20};
    const char* places[4] = {"0,1:", "0,2:", "8,1:", "8,2:"};
    for (int k = 0; k < 4; ++k) {
        std::string text;
        for (const auto& p : display.printed)
            if (p.rfind(places[k], 0) == 0)
                text = p.substr(4);
        ASSERT_EQ(text.size(), 4u) << places[k] << " holds \"%4.1f\"";
        EXPECT_NEAR(std::stod(text), expected_level(volumes[k]), 0.11) << "volume " << volumes[k];
    }
}

TEST_F(AudioTests, SilentReturnShowsZero)
{
    // With the volume at 0 every returned sample is 0: no power, the level shows 0.0.
    path().loopback = true;
    path().codec = 2;
    path().volume[2] = 0;
    EXPECT_EQ(audio_return_measure(), 0.0f);
    EXPECT_EQ(path().played.size(), 8000u) << "the measurement feeds the one second of tone it made";
    path().volume[2] = 20;
    EXPECT_NEAR(audio_return_measure(), expected_level(20), 0.01);
}

// On the test screen itself: the two seconds before the first beep end at once on Escape, the
// steps' timed pauses run on the timer clock otherwise.
class AudioTestScreen : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        InitAudioTables();
        owned = std::make_unique<FakeAudioPath>();
        owned->display = &display;
        owned->real_pause = true;
        SetAudioTestPort(owned.get());
    }
    void TearDown() override
    {
        SetAudioTestPort(nullptr);
        owned.reset();
        SettingsTest::TearDown();
    }
    FakeDisplay display;  // only for the fake path's stop flag
    std::unique_ptr<FakeAudioPath> owned;
    FakeAudioPath& path_() { return *owned; }
};

TEST_F(AudioTestScreen, EscapeEndsTheFirstPauseEarly)
{
    KX::SelfTestUI_Impl screen_ui(base);
    auto pass = std::async(std::launch::async, [&] { return audio_record_replay(&screen_ui); });
    ASSERT_TRUE(pumpUntil([&] { return path_().count("pause 2000") == 1; }));
    // The clock stands still: only the key can end the pause.
    EXPECT_EQ(pass.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    screen_ui.putKey(27);
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the pause ignored Escape";
    EXPECT_TRUE(pass.get());
    EXPECT_EQ(path_().count("beep 200"), 0);
    EXPECT_EQ(path_().count("connect"), 0);
}

TEST_F(AudioTestScreen, WithoutAStopThePauseEndsAtItsTime)
{
    KX::SelfTestUI_Impl screen_ui(base);
    auto pass = std::async(std::launch::async, [&] { return audio_record_replay(&screen_ui); });
    ASSERT_TRUE(pumpUntil([&] { return path_().count("pause 2000") == 1; }));
    EXPECT_EQ(pass.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(path_().count("beep 200"), 0) << "the clock has not moved";
    ASSERT_TRUE(pumpUntil([&] {
        clock.advance(100);
        return path_().count("connect") == 1;
    }));
    // The recording runs; the second pause (1 s after it) waits on the clock until Escape.
    ASSERT_TRUE(pumpUntil([&] { return path_().count("pause 1000") == 1; }));
    EXPECT_EQ(path_().count("beep 200"), 4) << "a double beep before and after the recording";
    EXPECT_EQ(pass.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    screen_ui.putKey(27);
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(pass.get());
    EXPECT_EQ(path_().count("feed 3000"), 0) << "no sweep after the stop";
}

}  // namespace
