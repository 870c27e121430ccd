// Tests of the phone's audio manager: codec negotiation, the switches it applies and its port bindings.
#include "audio/qel_audio_manager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "audio/audio_manager_test_env.h"
#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/parameter_access.h"
#include "rtp/rtp_media_ports.h"
#include "runtime/kx_monitor.h"
#include "runtime/thread_wakeups.h"

namespace {

// The switching thread watched through its /proc files, opened once and read into buffers on the stack:
// the watch allocates nothing, so it holds no lock of the process's memory map that the thread's own
// allocations (mapping or giving back memory) would then wait for, a sleep counted as one of its switches.
class SwitcherWatch {
public:
    SwitcherWatch()
    {
        visit_threads("am_switch", [&](const std::string& task) {
            stat_ = open((task + "/stat").c_str(), O_RDONLY);
            status_ = open((task + "/status").c_str(), O_RDONLY);
            syscall_ = open((task + "/syscall").c_str(), O_RDONLY);
        });
    }
    ~SwitcherWatch()
    {
        for (int fd : {stat_, status_, syscall_})
            if (fd >= 0)
                close(fd);
    }
    SwitcherWatch(const SwitcherWatch&) = delete;
    SwitcherWatch& operator=(const SwitcherWatch&) = delete;

    // The times it went to sleep, -1 when unknown.
    long sleeps() const
    {
        char text[4096];
        const char* at = read(status_, text, sizeof text) ? std::strstr(text, "\nvoluntary_ctxt_switches:") : nullptr;
        return at ? std::strtol(at + 25, nullptr, 10) : -1;
    }
    // Asleep in its wait for a switch (in a futex, not on its way there), waited for up to 20 s.
    bool asleep() const
    {
        for (int tries = 0; tries < 20000 && !asleep_now(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return asleep_now();
    }

private:
    static bool read(int fd, char* text, size_t size)
    {
        const ssize_t n = fd >= 0 ? pread(fd, text, size - 1, 0) : -1;
        text[n > 0 ? n : 0] = '\0';
        return n > 0;
    }
    bool asleep_now() const
    {
        char stat[1024], call[256];
        if (!read(stat_, stat, sizeof stat) || !read(syscall_, call, sizeof call))
            return false;
        const char* end = std::strrchr(stat, ')');
        return end && end[1] == ' ' && end[2] == 'S' && std::strtol(call, nullptr, 10) == SYS_futex;
    }
    int stat_ = -1, status_ = -1, syscall_ = -1;
};

class QelAudioManagerTest : public AudioManagerTest {
protected:
    void SetUp() override
    {
        AudioManagerTest::SetUp();
        QelAudioManager::delay_ms = 30;
        m.reset(new QelAudioManager);
        ASSERT_EQ(m->Initialize(), 0);
        calls.take();
        output();
    }
    void TearDown() override
    {
        m.reset();
        QelAudioManager::delay_ms = 80;
        AudioManagerTest::TearDown();
    }
    // Waits until the switching thread has applied every change.
    void settle()
    {
        KX::MonitorLock lock(*m);
        for (int i = 0; i < 500 && m->Pending(); ++i)
            lock.wait(10);
        ASSERT_FALSE(m->Pending());
    }
    std::vector<std::string> switched()
    {
        settle();
        return calls.take();
    }
    // The switching thread sleeps in its wait for a switch (not on its way there).
    static bool switcher_asleep()
    {
        for (int tries = 0; tries < 20000 && !thread_sleeps_in("am_switch", {SYS_futex}); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return thread_sleeps_in("am_switch", {SYS_futex});
    }
    // Both directions of a call in one change, so that one switch applies them.
    void call(int ch)
    {
        AudioManager::ChangeLock guard(m.get());
        m->Connect(AP_RTP0, ch, AP_ANALOG, 0);
        m->Connect(AP_ANALOG, 0, AP_RTP0, ch);
    }
    std::unique_ptr<QelAudioManager> m;
};

using Lines = std::vector<std::string>;

// Changes made while a thread handles an event (a wake batch) are switched at one wake of the switching
// thread once the batch ends: that thread runs before the event's thread and would otherwise cut into the
// event after each change, holding the manager while the event's next change waits for it.
// The thread's wakes are counted by the times it went to sleep; should a sleep on its way count too on a
// loaded machine, a wake too many still shows at every batch: the call is made and ended up to three times
// and the fewest judged.
TEST_F(QelAudioManagerTest, ChangesOfABatchedEventAreSwitchedAtOneWakeAfterIt)
{
    devices.payload[0] = 0;
    const Lines connect {"SetMicOn 1", "SetEncoder 0 3", "SetDecoder 0 3", "SetDecoderPath 0 1", "SetDecoderPath 1 0",
        "SetEncoderPath 1 0", "SetCrossPath 0 0", "SetCrossPath 1 0", "SetEncoderPath 0 1"};
    const SwitcherWatch switcher;
    long fewest = -1;
    for (int round = 0; round < 3 && fewest != 1; ++round) {
        ASSERT_TRUE(switcher.asleep());
        const long before = switcher.sleeps();
        ASSERT_GE(before, 0);
        {
            KX::WakeBatch wakes;
            call(0);
            // A thread woken here would be running until it had switched: asleep, it still has the switch to
            // do.
            ASSERT_TRUE(switcher.asleep());
            EXPECT_TRUE(m->Pending());
        }
        // The thread wakes, switches and sleeps again; its work is waited for from outside, by its sleep,
        // so that no lock taken by the test (of the manager, of the log it writes) makes it wait once more.
        for (int tries = 0; tries < 20000 && switcher.sleeps() - before < 1; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(switcher.asleep());
        EXPECT_EQ(switched(), connect) << round;
        ASSERT_TRUE(switcher.asleep());
        const long switches = switcher.sleeps() - before;
        fewest = fewest < 0 ? switches : std::min(fewest, switches);
        {
            AudioManager::ChangeLock guard(m.get());
            m->DiscSrc(AP_RTP0, 0);
            m->DiscSrc(AP_ANALOG, 0);
        }
        ASSERT_FALSE(switched().empty());
        ASSERT_FALSE(m->IsConnected(AP_RTP0, 0));
    }
    EXPECT_EQ(1, fewest);
}

// Shutting down inside a batch still ends the switching thread at once (it is joined there).
TEST_F(QelAudioManagerTest, ShutdownInsideABatchEndsTheSwitchingThread)
{
    KX::WakeBatch wakes;
    m->Shutdown();
    EXPECT_EQ(thread_switches("am_switch", true), -1);
}

// Calibration waits for the switch of its own connection: called while a thread handles an event, it
// does not wait for the end of that event's batch (which comes after it) to have the switch made.
TEST_F(QelAudioManagerTest, CalibrationInsideABatchHasItsConnectionSwitched)
{
    devices.payload[0] = 0;
    AudioManager::calibrate_wait_ms = 30000;  // the switch, not this deadline, ends the wait
    AudioManager::calibrate_settle_ms = 1;
    std::vector<std::string> during;
    ASSERT_TRUE(switcher_asleep());
    {
        KX::WakeBatch wakes;
        m->Calibrate();
        during = calls.take();
    }
    AudioManager::calibrate_wait_ms = 1000;
    AudioManager::calibrate_settle_ms = 1500;
    EXPECT_NE(std::find(during.begin(), during.end(), "SetDecoder 0 3"), during.end())
        << ::testing::PrintToString(during);
}

TEST_F(QelAudioManagerTest, TablesAfterInitialize)
{
    for (int src = 0; src < AP_TOTAL; ++src)
        for (int dst = 0; dst < AP_TOTAL; ++dst) {
            EXPECT_EQ(m->applied_codec(src, dst), src == AP_IDLE ? 3 : 0);
            EXPECT_EQ(m->requested_codec(src, dst), src == AP_IDLE ? 3 : 0);
        }
    EXPECT_FALSE(m->Pending());
    EXPECT_TRUE(m->running());
}

TEST_F(QelAudioManagerTest, ACallSelectsTheCodecOfItsPayloadAndOpensTheMicrophone)
{
    devices.payload[0] = 0;
    call(0);
    EXPECT_EQ(switched(),
        (Lines {"SetMicOn 1", "SetEncoder 0 3", "SetDecoder 0 3", "SetDecoderPath 0 1", "SetDecoderPath 1 0",
            "SetEncoderPath 1 0", "SetCrossPath 0 0", "SetCrossPath 1 0", "SetEncoderPath 0 1"}));
    EXPECT_FALSE(m->conference());
    EXPECT_EQ(m->applied_codec(AP_ANALOG, AP_RTP0), 3);
    EXPECT_EQ(m->applied_codec(AP_RTP0, AP_ANALOG), 3);
    EXPECT_EQ(m->applied_codec(AP_IDLE, AP_ANALOG), 0);
    EXPECT_EQ(m->applied_codec(AP_IDLE, AP_RTP0), 0);
}

TEST_F(QelAudioManagerTest, PayloadTypesGiveTheirCoderTypes)
{
    const struct {
        int payload;
        int coder;
    } cases[] = {{8, 2}, {18, 4}, {-1, 3}, {0, 3}};
    for (const auto& c : cases) {
        devices.payload[1] = c.payload;
        call(1);
        settle();
        EXPECT_EQ(m->applied_codec(AP_ANALOG, AP_RTP1), c.coder) << c.payload;
        EXPECT_EQ(m->applied_codec(AP_RTP1, AP_ANALOG), c.coder) << c.payload;
        m->DiscRtp(1);
        m->DiscDst(AP_RTP0, 1);
        settle();
    }
    // A payload type without a coder makes a connection without a codec call.
    calls.take();
    devices.payload[1] = 97;
    call(1);
    const Lines lines = switched();
    EXPECT_EQ(m->applied_codec(AP_RTP1, AP_ANALOG), 0);
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("SetEncoder 0"), std::string::npos) << l;
}

TEST_F(QelAudioManagerTest, APayloadChangeRenegotiatesTheRunningCall)
{
    devices.payload[0] = 0;
    call(0);
    switched();
    devices.payload[0] = 8;
    m->notify_payload_change(AP_RTP0, 0);
    const Lines lines = switched();
    EXPECT_EQ(lines[0], "SetMicOn 1");
    EXPECT_EQ(lines[1], "SetEncoder 0 2");
    EXPECT_EQ(lines[2], "SetDecoder 0 2");
    EXPECT_EQ(m->applied_codec(AP_ANALOG, AP_RTP0), 2);
}

TEST_F(QelAudioManagerTest, ThreePartyConferenceUsesTheMixers)
{
    devices.payload[0] = 0;
    devices.payload[1] = 8;
    {
        AudioManager::ChangeLock guard(m.get());
        m->Connect(AP_RTP0, 0, AP_MIXER0, 0);
        m->Connect(AP_MIXER0, 0, AP_RTP0, 0);
        m->Connect(AP_RTP0, 1, AP_MIXER0, 1);
        m->Connect(AP_MIXER0, 1, AP_RTP0, 1);
        m->Connect(AP_ANALOG, 0, AP_MIXER0, 2);
        m->Connect(AP_MIXER0, 2, AP_ANALOG, 0);
    }
    const Lines lines = switched();
    EXPECT_TRUE(m->conference());
    const Lines tail(lines.end() - 6, lines.end());
    EXPECT_EQ(tail,
        (Lines {"SetDecoderPath 0 1", "SetDecoderPath 1 1", "SetEncoderPath 1 1", "SetCrossPath 0 1",
            "SetCrossPath 1 1", "SetEncoderPath 0 1"}));
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("SetEncoder 1 2"));
    EXPECT_TRUE(has("SetDecoder 1 2"));
    // The analog-mixer connections took MIXER0's source format (RTP0, payload 0) when they were made.
    EXPECT_EQ(m->applied_codec(AP_ANALOG, AP_MIXER_ANALOG), 3);
    EXPECT_TRUE(has("SetEncoder 0 3"));

    // Removing the analog-mixer links and one line returns to normal routing.
    m->DiscDst(AP_MIXER0, 2);
    m->DiscDst(AP_ANALOG, 0);
    m->DiscRtp(1);
    m->DiscDst(AP_RTP0, 1);
    settle();
    EXPECT_FALSE(m->conference());
}

TEST_F(QelAudioManagerTest, PagingPreemptsACallAndGivesItBack)
{
    devices.payload[0] = 0;
    devices.payload[2] = 8;
    call(0);
    settle();
    calls.take();
    m->ReplaceSrcByDst(AP_ANALOG, 0, AP_RTP0, 2, 0);
    EXPECT_TRUE(m->IsPagingActive());
    Lines lines = switched();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetDecoder 0 2"), lines.end());
    // The call's own changes wait behind the paging audio.
    m->Connect(AP_TONE, 7, AP_ANALOG, 0);
    EXPECT_EQ(m->GetConnection(AP_ANALOG).src, AP_RTP_PAGE);
    m->Connect(AP_RTP0, 0, AP_ANALOG, 0);
    m->DiscRtp(2);
    EXPECT_FALSE(m->IsPagingActive());
    EXPECT_EQ(m->GetConnection(AP_ANALOG).src, AP_RTP0);
    lines = switched();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetDecoder 0 3"), lines.end());
    EXPECT_EQ(m->applied_codec(AP_RTP_PAGE, AP_ANALOG), 0);
    EXPECT_EQ(m->applied_codec(AP_RTP0, AP_ANALOG), 3);
}

TEST_F(QelAudioManagerTest, AnalogPathRequests)
{
    m->AnalogCodecSelect(2);
    EXPECT_EQ(switched(), (Lines {"SetMicOn 0", "CodecSelect 2"}));
    // The path in force is ignored; a switch of the path only makes no path switch calls.
    m->SetAnalogCodec(2);
    settle();
    EXPECT_TRUE(calls.take().empty());
    // The ringer path comes after the delay.
    m->AnalogCodecSelect(3);
    EXPECT_EQ(switched(), (Lines {"SetMicOn 0"}));
    EXPECT_TRUE(calls.wait_for("CodecSelect 3"));
    EXPECT_EQ(m->current_analog_codec(), 3);
}

TEST_F(QelAudioManagerTest, RequestsInOneGuardGiveOneSwitch)
{
    {
        AudioManager::ChangeLock guard(m.get());
        m->Connect(AP_TONE, 2, AP_ANALOG, 0);
        m->AnalogCodecSelect(0);
    }
    const Lines lines = switched();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SetMicOn 0"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SetDecoder 0 3"), 1);
    // The same source again changes nothing.
    m->Connect(AP_TONE, 2, AP_ANALOG, 0);
    settle();
    EXPECT_TRUE(calls.take().empty());
}

TEST_F(QelAudioManagerTest, VolumesComeBackOnceIdle)
{
    hw_config& hw = KXConfigManager::instance()->hw_config();
    hw.ring_volume = 7;
    hw.speaker_volume = 12;
    hw.handset_volume = 4;
    m->Connect(AP_TONE, 0, AP_ANALOG, 0);
    m->RestoreVolumesWhenIdle();
    settle();
    calls.take();
    m->DiscDst(AP_ANALOG, 0);
    EXPECT_TRUE(calls.wait_for("CodecVolume 0 4"));
    const Lines lines = calls.take();
    const Lines volumes(lines.end() - 3, lines.end());
    EXPECT_EQ(volumes, (Lines {"CodecVolume 3 7", "CodecVolume 2 12", "CodecVolume 0 4"}));
}

TEST_F(QelAudioManagerTest, ConfigurationAndRtpReachTheRunningManager)
{
    // A changed volume setting is applied at once; a tone setting goes through the tone generator.
    KXConfigManager::instance()->hw_config().speaker_volume = 5;
    EXPECT_TRUE(set_parameter("hw_config", "handset_volume", "11"));
    EXPECT_TRUE(calls.wait_for("CodecVolume 0 11"));
    EXPECT_TRUE(calls.wait_for("CodecVolume 2 5"));
    EXPECT_FALSE(config_ports::SetClick(7));
    // The RTP manager's payload notification renegotiates the slot's connections.
    devices.payload[0] = 0;
    call(0);
    settle();
    calls.take();
    devices.payload[0] = 18;
    rtp_ports::notify_payload_change(AP_RTP0, 0);
    settle();
    EXPECT_EQ(m->applied_codec(AP_RTP0, AP_ANALOG), 4);
    // Once shut down, nothing reaches it any more.
    m->Shutdown();
    calls.take();
    EXPECT_TRUE(set_parameter("hw_config", "handset_volume", "12"));
    EXPECT_TRUE(calls.take().empty());
}

TEST_F(QelAudioManagerTest, ShutdownEndsTheThreadAndDropsDelayedActions)
{
    QelAudioManager::delay_ms = 5000;
    m->AnalogCodecSelect(3);
    m->Connect(AP_RTP0, 0, AP_ANALOG, 0);
    settle();  // the switch is applied and its codec change waits on the timer
    m->Shutdown();
    EXPECT_FALSE(m->running());
    const Lines lines = calls.take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CodecSelect 3"), 0);
    EXPECT_EQ(lines.back(), "StopPump");
}

TEST_F(QelAudioManagerTest, NormalAndConferenceRoutingOfVoiceChannelZero)
{
    call(0);
    settle();
    devices.frames_read.clear();
    m->Sync();
    // Normal routing: ANALOG reads channel 0, MIXER0 nothing, MIXER1 channel 1.
    EXPECT_EQ(devices.frames_read, (std::vector<int> {0, 1}));
    m->Connect(AP_ANALOG, 0, AP_MIXER0, 2);
    m->Connect(AP_MIXER0, 2, AP_ANALOG, 0);
    settle();
    ASSERT_TRUE(m->conference());
    devices.frames_read.clear();
    devices.written.clear();
    m->Sync();
    EXPECT_EQ(devices.frames_read, (std::vector<int> {0, 1}));
    // ANALOG is fed by MIXER_ANALOG: its writes are dropped, MIXER0's go to channel 0.
    ASSERT_FALSE(devices.written.empty());
    EXPECT_EQ(devices.written[0].ch, 0);
}

TEST_F(QelAudioManagerTest, UnfedAnalogLeavesChannelZeroToTheMixer)
{
    m->Connect(AP_TONE, 2, AP_MIXER0, 0);
    settle();
    devices.written.clear();
    m->Sync();
    // MIXER0 (tone), MIXER1 (silence): both reach their channels; ANALOG's silence is dropped.
    ASSERT_EQ(devices.written.size(), 2u);
    EXPECT_EQ(devices.written[0].ch, 0);
    EXPECT_EQ(devices.written[0].first, HXL_Singleton<ToneGenerator>::instance()->GetTone(2, 0)[0]);
    EXPECT_EQ(devices.written[1].ch, 1);
}

TEST_F(QelAudioManagerTest, MemoryPortTakesWholeFrames)
{
    KX::RingBuffer<char>* playback = m->GetRingBuffer();
    std::vector<char> bytes(320, 0x33);
    playback->write(bytes.data(), 159);
    m->Connect(AP_MEM, 0, AP_RTP0, 0);
    m->Sync();
    EXPECT_EQ(playback->content(), 159);
    playback->clear();
    playback->write(bytes.data(), 320);
    m->Sync();
    EXPECT_EQ(playback->content(), 160);
    m->Sync();
    EXPECT_EQ(playback->content(), 0);
    // What ANALOG gives the memory port is recorded.
    m->Connect(AP_ANALOG, 0, AP_MEM, 0);
    settle();
    m->Sync();
    EXPECT_EQ(m->test_buffer()->content(), 160);
}

TEST_F(QelAudioManagerTest, FormatsOfRtpAndNullPorts)
{
    devices.payload[2] = -1;
    const audio_format_t page = m->GetPortFormat(AP_RTP_PAGE);
    EXPECT_EQ(page.codec, -1);
    EXPECT_EQ(page.ptime, 20);
    devices.payload[0] = 18;
    m->Connect(AP_RTP0, 0, AP_MIXER0, 0);
    EXPECT_EQ(m->GetPortFormat(AP_MIXER0).codec, 18);
    EXPECT_EQ(m->GetPortFormat(AP_MIXER_ANALOG).codec, 18);
    // Mixers feeding each other end the format search instead of recursing.
    m->Connect(AP_MIXER0, 1, AP_MIXER0, 0);
    m->Connect(AP_MIXER0, 0, AP_MIXER0, 1);
    EXPECT_EQ(m->GetPortFormat(AP_MIXER0).codec, 0);
}

TEST_F(QelAudioManagerTest, PrintConnectionsShowsTheCodecTable)
{
    devices.payload[0] = 0;
    call(0);
    settle();
    const std::string text = m->PrintConnections().c_str();
    const std::string head = "<ANALOG> <- <RTP0>\n<RTP0> <- <ANALOG>\n\n   A  M  M0 M1 MA MT R0 R1 RP T  D  PD I  \n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("\nA  0  0  0  0  0  0  3  0  0  0  0  0  0  \n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nI  0  3  3  3  3  3  0  3  3  3  3  3  3  \n"), std::string::npos) << text;
    EXPECT_NE(text.find("decoder codec: 20 21\nencoder codec: 10 11"), std::string::npos) << text;
}

}  // namespace

namespace {

// A timed replacement ends by its deadline also when no frame runs; the frame clock runs while anything
// is connected and stops once the port is idle again.
TEST_F(QelAudioManagerTest, TimedReplacementEndsByItsDeadlineWithoutFrames)
{
    struct Row {
        const char* what;
        std::function<void()> start;
        int src;
        int arg;
    };
    const Row rows[] = {
        {"memory for 100 ms", [&] { m->ReplaceSrcByDst(AP_ANALOG, 0, AP_MEM, 0, 100); }, AP_MEM, 0},
        {"line 2 for 60 ms", [&] { m->ReplaceSrcByDst(AP_ANALOG, 0, AP_RTP0, 1, 60); }, AP_RTP0, 1},
    };
    for (const Row& row : rows) {
        const int changes = devices.frame_clock_changes;
        row.start();
        EXPECT_TRUE(m->IsConnectedTo(row.src, row.arg, AP_ANALOG, 0)) << row.what;
        settle();
        EXPECT_TRUE(devices.frame_clock) << row.what;
        EXPECT_FALSE(devices.second_clock) << row.what;  // the mixer channel feeds nothing
        for (int i = 0; i < 1000 && m->IsConnectedTo(row.src, row.arg, AP_ANALOG, 0); ++i) {
            KX::MonitorLock lock(*m);
            lock.wait(10);
        }
        EXPECT_FALSE(m->IsConnectedTo(row.src, row.arg, AP_ANALOG, 0)) << row.what;
        EXPECT_TRUE(m->IsIdle()) << row.what;
        settle();
        EXPECT_FALSE(devices.frame_clock) << row.what;
        EXPECT_EQ(devices.frame_clock_changes, changes + 2) << row.what;
        EXPECT_TRUE(devices.frames_read.empty()) << row.what;
    }
}

}  // namespace
