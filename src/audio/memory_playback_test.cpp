// The memory port's playback over the simulated DSP: the samples reach the speaker side in order, the
// analog port returns, and the DSP's voice channels stop again.
#include "audio/memory_playback.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "audio/audio_bindings.h"
#include "audio/audio_manager.h"
#include "audio/dsp_test_env.h"
#include "audio/qel_audio_manager.h"
#include "audio/qel_inca_dsp_mgr.h"
#include "audio/sim_audio_test_env.h"
#include "audio/ttone.h"
#include "board/taudio.h"
#include "runtime/thread_wakeups.h"
#include "sim/sim_voice.h"

namespace {

using sim_audio::DspHardware;
using sim_audio::PumpDevices;

// Polls a condition every 10 ms, at most 10 s (the pump runs on real 20 ms frames).
template <class Done> bool eventually(Done done)
{
    for (int i = 0; i < 1000 && !done(); ++i)
        poll(nullptr, 0, 10);
    return done();
}

class MemoryPlayback : public Dsp_Test {
protected:
    void SetUp() override
    {
        Dsp_Test::SetUp();
        write_firmware();
        set_sound_folder(KX_SOUND_DIR);
        ASSERT_EQ(DspHardware::dsp()->Initialize(), 0);
        install_audio_hardware(&hardware_);
        install_audio_devices(&devices_);
        // The microphone side is silent; the speaker side is kept frame by frame.
        for (int ch : {0, 1})
            sim::voice_set_source(ch, sim::voice_silence());
        sim::voice_set_sink(0, [this](const uint8_t* payload, size_t bytes, int type) {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.emplace_back(payload, payload + bytes);
            types_.push_back(type);
        });
        manager_ = AudioManager::instance();
        ASSERT_EQ(manager_->Initialize(), 0);
    }
    void TearDown() override
    {
        manager_->Shutdown();
        QelAudioManager::timed_end_grace_ms = 200;
        for (int ch : {0, 1})
            sim::voice_set_source(ch, nullptr);
        sim::voice_set_sink(0, nullptr);
        install_audio_hardware(nullptr);
        install_audio_devices(nullptr);
        Dsp_Test::TearDown();
    }
    // The speaker side's frames that carry sound (a frame of u-law zeros is silence), joined.
    std::vector<uint8_t> heard()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint8_t> joined;
        for (const std::vector<uint8_t>& frame : frames_) {
            bool silent = true;
            for (uint8_t b : frame)
                silent = silent && b == 0xFF;
            if (!silent)
                joined.insert(joined.end(), frame.begin(), frame.end());
        }
        return joined;
    }

    DspHardware hardware_;
    PumpDevices devices_;
    AudioManager* manager_ = nullptr;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> frames_;
    std::vector<int> types_;
};

// A second of a 1000 Hz tone (u-law codes from the simulator's own coder) plays whole and in order on the
// speaker side, the analog port goes back to idle, and both voice channels stop pacing.
TEST_F(MemoryPlayback, SamplesReachTheSpeakerAndTheAnalogPortReturns)
{
    ASSERT_FALSE(sim::voice_pacing(0));
    // Noise, so that no two frames are alike and a lost, doubled or swapped frame shows.
    std::vector<uint8_t> tone(8000);
    uint32_t state = 12345;
    for (uint8_t& code : tone) {
        state = state * 1103515245u + 12345u;
        code = sim::voice_encode(int(state >> 16 & 0x3FFF) - 0x2000, 0);
    }
    // The frames end it here; its deadline is only for a pump that does not run.
    QelAudioManager::timed_end_grace_ms = 10000;
    PlayThroughMemoryPort(manager_, tone.data(), tone.size());
    EXPECT_TRUE(eventually([&] { return !manager_->IsConnectedTo(AP_MEM, 0, AP_ANALOG, 0); }));
    EXPECT_TRUE(manager_->IsIdle());
    // Every frame in order; the last one finds the analog port already given back (it goes the mixer's
    // way), so it may be missing.
    const std::vector<uint8_t> played = heard();
    EXPECT_GE(played.size(), tone.size() - 160);
    EXPECT_LE(played.size(), tone.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), tone.begin())) << "not the tone's first samples in order";
    for (int type : types_)
        EXPECT_EQ(type, 3);  // u-law
    EXPECT_TRUE(eventually([] { return !sim::voice_pacing(0) && !sim::voice_pacing(1); }));
}

// A stop asked for while the block plays ends the feeding at once: no more than the piece fed before
// the question reaches the speaker.
TEST_F(MemoryPlayback, AStopEndsTheFeedingAtOnce)
{
    std::vector<uint8_t> tone(8000, 0x11);
    int asked = 0;
    QelAudioManager::timed_end_grace_ms = 10000;
    PlayThroughMemoryPort(manager_, tone.data(), tone.size(), [&] { return ++asked > 1; });
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(eventually([&] { return !manager_->IsConnectedTo(AP_MEM, 0, AP_ANALOG, 0); }));
    EXPECT_LE(heard().size(), 160u);
}

// A block shorter than one frame still ends: it never takes the analog port for good.
TEST_F(MemoryPlayback, ABlockShorterThanAFrameEnds)
{
    const uint8_t few[5] = {1, 2, 3, 4, 5};
    PlayThroughMemoryPort(manager_, few, sizeof few);
    EXPECT_TRUE(eventually([&] { return manager_->IsIdle(); }));
    EXPECT_TRUE(eventually([] { return !sim::voice_pacing(0); }));
}

// While anything is connected voice channel 0 delivers frames; channel 1 runs with it only while the mixer
// channel feeds a port, and its pacing thread does not wake otherwise; once idle again both stop.
TEST_F(MemoryPlayback, OnlyChannelsThatCarryAConnectionRunAndIdleStopsThem)
{
    ASSERT_FALSE(sim::voice_pacing(0));
    ASSERT_FALSE(sim::voice_pacing(1));
    const auto frames = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    };
    for (int round = 0; round < 2; ++round) {
        manager_->Connect(AP_TONE, 0, AP_ANALOG, 0);
        EXPECT_TRUE(eventually([] { return sim::voice_pacing(0); })) << round;
        EXPECT_FALSE(sim::voice_pacing(1)) << round;
        // Over ten frames of channel 0 the second channel's thread stays asleep.
        const long before = thread_switches("sim_voice1");
        ASSERT_GE(before, 0);
        const size_t start = frames();
        EXPECT_TRUE(eventually([&] { return frames() >= start + 10; })) << round;
        EXPECT_EQ(thread_switches("sim_voice1"), before) << round;
        EXPECT_FALSE(sim::voice_pacing(1)) << round;

        // The mixer channel feeding a port runs channel 1 too, until that connection goes.
        manager_->Connect(AP_MIXER0, 1, AP_MEM, 0);
        EXPECT_TRUE(eventually([] { return sim::voice_pacing(0) && sim::voice_pacing(1); })) << round;
        manager_->DiscDst(AP_MEM, 0);
        EXPECT_TRUE(eventually([] { return !sim::voice_pacing(1); })) << round;
        EXPECT_TRUE(sim::voice_pacing(0)) << round;

        manager_->DiscDst(AP_ANALOG, 0);
        EXPECT_TRUE(eventually([&] { return manager_->IsIdle(); }));
        EXPECT_TRUE(eventually([] { return !sim::voice_pacing(0) && !sim::voice_pacing(1); })) << round;
    }
}

}  // namespace
