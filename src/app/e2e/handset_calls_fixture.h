// The baresip calls with the phone's own audio path: the real audio manager and pump over the simulated
// DSP, the microphone a 1000 Hz tone, and what the DSP's voice channel plays to the handset recorded and
// told apart by frequency (each baresip agent sends its own tone).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "app/e2e/baresip_calls_fixture.h"
#include "audio/inca_cmd.h"
#include "audio/sim_audio_test_env.h"
#include "sim/sim_board.h"
#include "sim/sim_dsp.h"
#include "sim/sim_voice.h"

namespace {

// Every sample the DSP's decoder side of a voice channel played, decoded from its G.711 packets.
class HandsetRecorder {
public:
    void Add(const uint8_t* payload, size_t bytes, int type)
    {
        if (type != 2 && type != 3)  // A-law, u-law
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < bytes; ++i)
            samples_.push_back(sim::voice_decode(payload[i], type == 2 ? 1 : 0));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.size();
    }
    // The samples from `from` on.
    std::vector<double> Since(size_t from)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::vector<double>(samples_.begin() + long(std::min(from, samples_.size())), samples_.end());
    }

private:
    std::mutex mutex_;
    std::vector<double> samples_;
};

class HandsetCalls : public BaresipCalls {
protected:
    static constexpr double kMicrophone = 1000;  // the tone the phone's microphone picks up
    static constexpr size_t kWindow = 1600;  // 200 ms of samples judged at once

    void SetUp() override
    {
        pump_media = false;
        sim::set_board_root(folder.path().c_str());
        ASSERT_TRUE(sim::add_dsp_devices());
        IncaCmd::pause_ms = [](unsigned) { return 0; };
        IncaCmd::firmware_file = folder.path() + "/inca_dsp.bin";
        e2e::writeFile(IncaCmd::firmware_file, "fw");
        BaresipCalls::SetUp();
    }
    void TearDown() override
    {
        BaresipCalls::TearDown();
        IncaCmd::pause_ms = nullptr;
        IncaCmd::firmware_file = "inca_dsp.bin";
        sim::reset_dsp();
        sim::set_board_root("board");
    }
    AudioManager* StartAudio() override
    {
        devices = std::make_unique<sim_audio::Devices>(rtp_manager.get());
        install_audio_devices(devices.get());
        install_dsp_path_control(nullptr);
        install_audio_hardware(&hardware);
        EXPECT_EQ(sim_audio::DspHardware::dsp()->Initialize(), 0);
        for (int ch = 0; ch < 2; ++ch)
            sim::voice_set_sink(ch, [this, ch](const uint8_t* p, size_t n, int type) { handset[ch].Add(p, n, type); });
        sim::voice_set_source(0, sim::voice_tone(kMicrophone, -10));
        sim::voice_set_source(1, sim::voice_silence());  // channel 1 runs on the microphone its pins take
        AudioManager* am = AudioManager::instance();
        EXPECT_EQ(am->Initialize(), 0);
        return am;
    }
    void StopAudio() override
    {
        AudioManager::instance()->Shutdown();
        sim::voice_set_source(0, nullptr);
        sim::voice_set_source(1, nullptr);
        for (int ch = 0; ch < 2; ++ch)
            sim::voice_set_sink(ch, nullptr);
        install_audio_devices(nullptr);
        install_audio_hardware(nullptr);
    }

    // Whether the DSP's summation point, which feeds the handset, takes voice channel ch's decoder: read
    // from the block the simulated DSP holds (switched on, the channel's decoder signal on its input).
    static bool Summed(int ch)
    {
        const std::vector<uint8_t> b = sim::dsp_block(0x6A04);
        if (b.size() < 8)
            return false;
        const uint32_t w = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
        const uint32_t input = ch == 0 ? (w >> 10) & 0x1F : (w >> 5) & 0x1F;
        return w >> 30 == 2 && input == uint32_t(28 + 2 * ch);
    }
    struct Marks {
        size_t at[2];
    };
    Marks Mark() { return Marks {{handset[0].Count(), handset[1].Count()}}; }
    // What the handset played since the marks: the summed channels added up, aligned at their ends; at
    // most the last `last` samples.
    std::vector<double> Played(const Marks& marks, size_t last = SIZE_MAX)
    {
        std::vector<double> mix;
        for (int ch = 0; ch < 2; ++ch) {
            if (!Summed(ch))
                continue;
            std::vector<double> x = handset[ch].Since(marks.at[ch]);
            if (x.size() > last)
                x.erase(x.begin(), x.end() - long(last));
            if (x.size() > mix.size())
                mix.insert(mix.begin(), x.size() - mix.size(), 0.0);
            for (size_t i = 0; i < x.size(); ++i)
                mix[mix.size() - x.size() + i] += x[i];
        }
        return mix;
    }
    // Waits until the handset plays the tones `hz` and nothing else: in a fresh 200 ms window each of them
    // holds a fair part of the power and together nearly all of it. The last window's shares otherwise.
    ::testing::AssertionResult Hears(std::initializer_list<double> hz, int ms = 5000)
    {
        std::string last = "nothing played";
        const Marks marks = Mark();
        const bool heard = waitFor(
            [&] {
                const std::vector<double> x = Played(marks, kWindow);
                if (x.size() < kWindow)
                    return false;
                double sum = 0, least = 1;
                last.clear();
                for (double f : {440.0, 660.0, kMicrophone}) {
                    const double share = sim_audio::share_of(x, f);
                    last += std::to_string(int(f)) + " Hz: " + std::to_string(share) + "  ";
                    if (std::find(hz.begin(), hz.end(), f) != hz.end()) {
                        sum += share;
                        least = std::min(least, share);
                    }
                }
                return Level(x) > 300 && least > 0.8 / double(2 * hz.size()) && sum > 0.8;
            },
            ms);
        return heard ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << last << Connections();
    }
    // The handset goes quiet within 3 s (the packets under way, and those a loaded peer sends before it
    // acts on a hold, are played first) and then stays quiet for half a second (25 periods of 20 ms):
    // nothing, or samples below -40 dB of full scale. The loudest half second otherwise.
    ::testing::AssertionResult Silent()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        std::string loudest;
        double loudest_level = -1;
        do {
            const Marks marks = Mark();
            if (!Periods(25))
                return ::testing::AssertionFailure() << "the period clock stopped";
            const std::vector<double> x = Played(marks);
            const double level = Level(x);
            if (level <= 300)
                return ::testing::AssertionSuccess();
            if (level > loudest_level) {
                loudest_level = level;
                loudest = "level " + std::to_string(level) + " over " + std::to_string(x.size()) + " samples, 440 Hz " +
                    std::to_string(sim_audio::share_of(x, 440)) + ", 660 Hz " +
                    std::to_string(sim_audio::share_of(x, 660));
            }
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << loudest << Connections();
    }
    // The tones a recording agent heard in its calls: each tone that holds at least half the power of a
    // 200 ms window of one of its recordings (windows below -40 dB of full scale aside), once, in
    // ascending order. A call's recording holds every phase of it (alone, in a conference, transferred),
    // and their lengths vary with the machine's load, so no tone is judged by its share of a whole one.
    static std::vector<double> Decoded(const e2e::Baresip& agent)
    {
        std::vector<double> tones;
        for (const std::string& file : agent.Recordings()) {
            double rate = 8000;
            const std::vector<double> x = sim_audio::read_pcm_wav(file, &rate);
            const size_t window = size_t(rate / 5);
            for (size_t at = 0; window > 0 && at + window <= x.size(); at += window) {
                const std::vector<double> part(x.begin() + long(at), x.begin() + long(at + window));
                if (Level(part) <= 300)
                    continue;
                for (double f : {440.0, 660.0, kMicrophone})
                    if (sim_audio::share_of(part, f, rate) >= 0.5 &&
                        std::find(tones.begin(), tones.end(), f) == tones.end())
                        tones.push_back(f);
            }
        }
        std::sort(tones.begin(), tones.end());
        return tones;
    }
    // The audio manager's connections, for the failure messages.
    static std::string Connections()
    {
        return std::string("\n") + AudioManager::instance()->PrintConnections().c_str();
    }
    static double Level(const std::vector<double>& x)
    {
        double power = 0;
        for (double v : x)
            power += v * v;
        return x.empty() ? 0 : std::sqrt(power / double(x.size()));
    }

    Test_Folder folder {"kx7_handset"};
    std::unique_ptr<sim_audio::Devices> devices;
    sim_audio::DspHardware hardware;
    HandsetRecorder handset[2];
};

}  // namespace
