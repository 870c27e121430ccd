// Tests of the audio manager's ports, connection records, paging rule and frame cycle.
#include "audio/audio_manager.h"

#include <gtest/gtest.h>

#include "audio/audio_manager_test_env.h"
#include "hxl/hxl_object_manager.h"

namespace {

// The base manager with every port bound to recording callbacks and notify_connect counted.
class RecordingManager : public AudioManager {
public:
    RecordingManager()
    {
        // The port number doubles as the channel id, except for the paging port, which is bound to
        // id 2. The manager itself is the context, and that is how the static callbacks find their
        // way back to it.
        for (int p = 0; p < AP_TOTAL; ++p)
            port(p).Register(p, read_cb, write_cb, nullptr, p == AP_RTP_PAGE ? 2 : 0, this);
    }
    // These three do nothing, so a test on this class neither selects a codec nor restores
    // volumes.
    void AnalogCodecSelect(int) override { }
    void SetAnalogCodec(int) override { }
    void RestoreVolumesWhenIdle() override { }
    // Keeps the change as old and new record but drops the channel id, the second parameter.
    void notify_connect(int p, int, int new_src, int new_arg, int old_src, int old_arg) override
    {
        notifies.push_back({p, new_src, new_arg, old_src, old_arg});
    }
    AudioPort& Port(int p) { return port(p); }
    // Every port the cycle read, and every write as (port, length, first byte).
    std::vector<int> reads;
    struct Write {
        int port;
        int length;
        int first;
    };
    std::vector<Write> writes;
    struct Notify {
        int port, new_src, new_arg, old_src, old_arg;
    };
    std::vector<Notify> notifies;
    // The port number that reads and writes go to, found from the bound id and a marker.
    static int read_cb(void* self, int, uint8_t* buffer, int, uint8_t*)
    {
        // The id argument is ignored. current_, set by ReadPort, tells which port is being read.
        auto* m = static_cast<RecordingManager*>(self);
        m->reads.push_back(m->current_);
        // The fill byte names the source: a frame read from RTP0, port 6, is full of 0x26, so a
        // later write shows where its data came from.
        memset(buffer, 0x20 + m->current_, 160);
        return 160;
    }
    static bool write_cb(void* self, int, const uint8_t* data, int length, const uint8_t*)
    {
        auto* m = static_cast<RecordingManager*>(self);
        // An empty or null frame is recorded with first = -1, which no real byte can equal.
        m->writes.push_back({m->current_, length, length > 0 && data ? data[0] : -1});
        return true;
    }
    void ReadPort(int p) override
    {
        // The marker has to be set before the base call, because the callback runs inside it.
        // Calling Read on the port directly would record the previous marker.
        current_ = p;
        AudioManager::ReadPort(p);
    }
    void WritePort(int p) override
    {
        current_ = p;
        AudioManager::WritePort(p);
    }

private:
    int current_ = -1;
};

class AudioManagerBaseTest : public AudioManagerTest {
protected:
    void SetUp() override
    {
        AudioManagerTest::SetUp();
        // The manager is created after the base SetUp has installed the fakes, and TearDown
        // destroys it before they are removed.
        m.reset(new RecordingManager);
        output();
    }
    void TearDown() override
    {
        m.reset();
        AudioManagerTest::TearDown();
    }
    int source(int p) { return m->GetConnection(p).src; }
    void sync(int n)
    {
        for (int i = 0; i < n; ++i)
            m->Sync();
    }
    std::unique_ptr<RecordingManager> m;
};

TEST_F(AudioManagerBaseTest, PortsTonesAndDescriptions)
{
    const char* const names[] = {"ANALOG", "MEM", "MIXER0", "MIXER1", "MIXER_ANALOG", "MIXER_TONE", "RTP0", "RTP1",
        "RTP_PAGE", "TONE", "DTMF", "PSEUDO_DTMF", "IDLE"};
    for (int p = 0; p < AP_TOTAL; ++p)
        EXPECT_STREQ(PortName(p), names[p]);
    // 13 is one past IDLE, the last name, so both ends of the range check are covered.
    EXPECT_STREQ(PortName(13), "UNKNOWN");
    EXPECT_STREQ(PortName(-1), "UNKNOWN");
    const struct {
        int tone;
        // Tone -1 has an empty name, while the gaps at 9, 11 and 12 fall through to "Unknown".
        const char* name;
    } tones[] = {{-1, ""}, {0, "RingInt"}, {1, "RingExt"}, {2, "DialTone"}, {3, "RingBackTone"}, {4, "Silence"},
        {5, "BusyTone"}, {6, "FastBusyTone"}, {7, "SecondCallTone"}, {8, "Click"}, {9, "Unknown"}, {10, "HoldTone"},
        {11, "Unknown"}, {12, "Unknown"}};
    for (const auto& t : tones)
        EXPECT_STREQ(ToneName(t.tone), t.name) << t.tone;
    // The argument shows up in the text for TONE alone; the 2 given with RTP0 is left out.
    EXPECT_EQ(PortDescription(AP_TONE, 2), "TONE:DialTone");
    EXPECT_EQ(PortDescription(AP_RTP0, 2), "RTP0");
    // Below TONE the index is added to the type, so 6 + 2 gives RTP_PAGE. From TONE upwards it is
    // a tone or a digit and leaves the port number alone.
    EXPECT_EQ(PortIndex(6, 2), 8);
    EXPECT_EQ(PortIndex(9, 5), 9);
    EXPECT_EQ(PortIndex(11, '#'), 11);
}

TEST_F(AudioManagerBaseTest, TimedReplacementPlaysItsFramesThenRestores)
{
    m->Connect(AP_RTP0, 0, AP_ANALOG, 0);
    m->notifies.clear();
    // 1000 ms at 20 ms per tick make 50 ticks. After 49 ticks 20 ms remain, and the 50th brings
    // the rest to 0 and restores RTP0.
    m->Port(AP_ANALOG).PlayTimed(AP_TONE, 0, 1000);
    for (int i = 0; i < 49; ++i)
        m->Port(AP_ANALOG).Tick();
    EXPECT_EQ(source(AP_ANALOG), AP_TONE);
    m->Port(AP_ANALOG).Tick();
    EXPECT_EQ(source(AP_ANALOG), AP_RTP0);
    // Restoring builds a new record after the tick has counted its frame, so the count starts
    // again at 0.
    EXPECT_EQ(m->GetConnection(AP_ANALOG).frames, 0);
    EXPECT_EQ(m->Port(AP_ANALOG).Saved(), AP_IDLE);
    // One notification comes from the start and one from the end. Clearing the saved record sends
    // none.
    ASSERT_EQ(m->notifies.size(), 2u);
    EXPECT_EQ(m->notifies[0].new_src, AP_TONE);
    EXPECT_EQ(m->notifies[0].old_src, AP_RTP0);
    EXPECT_EQ(m->notifies[1].new_src, AP_RTP0);
    EXPECT_EQ(m->notifies[1].old_src, AP_TONE);
}

TEST_F(AudioManagerBaseTest, TimedReplacementRecords)
{
    AudioPort& a = m->Port(AP_ANALOG);
    // A second replacement keeps the source from before the first.
    a.SetSource(AP_RTP0, 0);
    a.PlayTimed(AP_TONE, 2, 100);
    // Time is still remaining here, so RTP0 stays the saved source; only the played tone and the
    // time change. 40 ms then last two ticks.
    a.PlayTimed(AP_TONE, 7, 40);
    a.Tick();
    EXPECT_EQ(a.Current().arg, 7);
    a.Tick();
    EXPECT_EQ(a.Source(), AP_RTP0);
    // SetSource during a replacement cancels it.
    a.PlayTimed(AP_TONE, 2, 40);
    // SetSource sets the remaining time to 0, so the two ticks below count frames and restore
    // nothing.
    a.SetSource(AP_RTP1, 0);
    a.Tick();
    a.Tick();
    EXPECT_EQ(a.Source(), AP_RTP1);
    EXPECT_EQ(a.Remaining(), 0);
    // The paging channel replaces for an hour, a time of 0 included.
    a.PlayTimed(AP_RTP_PAGE, 2, 0);
    EXPECT_EQ(a.Remaining(), 3600000);
    EXPECT_EQ(a.Saved(), AP_RTP1);
    // A replacement on an unconnected port ends unconnected.
    AudioPort& mem = m->Port(AP_MEM);
    // 20 ms is a single frame. The port was idle before, so idle is what gets saved and put back.
    mem.PlayTimed(AP_TONE, 8, 20);
    mem.Tick();
    EXPECT_EQ(mem.Source(), AP_IDLE);
}

TEST_F(AudioManagerBaseTest, EndPagingReturnsToTheSavedSource)
{
    AudioPort& a = m->Port(AP_ANALOG);
    a.SetSource(AP_RTP_PAGE, 2);
    // SetSaved has to follow SetSource, which clears the saved record.
    a.SetSaved(AP_RTP0, 0);
    m->notifies.clear();
    a.EndPaging();
    ASSERT_EQ(m->notifies.size(), 2u);
    // The end of paging is reported as a change to IDLE first and then as a separate change to the
    // saved source.
    EXPECT_EQ(m->notifies[0].new_src, AP_IDLE);
    EXPECT_EQ(m->notifies[0].old_src, AP_RTP_PAGE);
    EXPECT_EQ(m->notifies[1].new_src, AP_RTP0);
    EXPECT_EQ(a.Source(), AP_RTP0);

    // EndPaging left RTP0 in the saved record. SetSource drops it, so this time there is nothing
    // to return to.
    a.SetSource(AP_RTP_PAGE, 2);
    a.EndPaging();
    EXPECT_EQ(a.Source(), AP_IDLE);
}

TEST_F(AudioManagerBaseTest, PortWithoutCallbacksLogsAndMovesNothing)
{
    // Register is not called for this port, so both callbacks are unset; port and id are filled in
    // just to appear in the messages.
    AudioPort bare(m.get());
    bare.port = 5;
    bare.id = 3;
    EXPECT_FALSE(bare.Read());
    EXPECT_EQ(bare.Write(nullptr, 160, nullptr), 0);
    const std::string log = output();
    EXPECT_NE(log.find("Unitialized Read call Port=5 Id=3"), std::string::npos) << log;
    EXPECT_NE(log.find("Unitialized Write call Port 5 Id 3"), std::string::npos) << log;
}

TEST_F(AudioManagerBaseTest, ARealSourceFeedsOneDestination)
{
    m->Connect(AP_RTP0, 0, AP_ANALOG, 0);
    // A second Connect of the same real source moves it: ANALOG loses RTP0 when MIXER0 gets it.
    m->Connect(AP_RTP0, 0, AP_MIXER0, 0);
    EXPECT_EQ(source(AP_ANALOG), AP_IDLE);
    EXPECT_EQ(source(AP_MIXER0), AP_RTP0);
    // Generators feed any number of destinations and cannot be detached as a source.
    m->Connect(AP_TONE, 2, AP_ANALOG, 0);
    // Type MIXER0 with index 1 is port 2 + 1, MIXER1.
    m->Connect(AP_TONE, 2, AP_MIXER0, 1);
    output();
    m->DiscSrc(AP_TONE, 2);
    EXPECT_NE(output().find("AudioManager::DiscSrc Can not disc Src port <TONE:DialTone>"), std::string::npos);
    EXPECT_EQ(source(AP_ANALOG), AP_TONE);
    EXPECT_EQ(source(AP_MIXER1), AP_TONE);
    EXPECT_TRUE(m->IsTonePlaying());
    m->DiscSrc(AP_RTP0, 0);
    EXPECT_EQ(source(AP_MIXER0), AP_IDLE);
    m->DiscDst(AP_ANALOG, 0);
    // MIXER1 is still fed by the tone here, so the answer does not cover that port, whereas IsIdle
    // does see it.
    EXPECT_FALSE(m->IsTonePlaying());
    EXPECT_FALSE(m->IsIdle());
    EXPECT_TRUE(m->IsConnected(AP_MIXER0, 1));
    // The connected tone is 2 but the question names 5: the argument of a generator does not take
    // part in the comparison.
    EXPECT_TRUE(m->IsConnectedTo(AP_TONE, 5, AP_MIXER0, 1));
    m->DiscDst(AP_MIXER0, 1);
    EXPECT_TRUE(m->IsIdle());
}

TEST_F(AudioManagerBaseTest, PagingKeepsPlayingOverOtherChanges)
{
    // RTP type 6 with index 2 is port 8, the paging channel.
    m->Connect(AP_RTP0, 2, AP_ANALOG, 0);
    ASSERT_TRUE(m->IsPagingActive());
    // This Connect is not lost. It lands in the saved record, as the return to RTP0 after DiscSrc
    // shows further down.
    m->Connect(AP_RTP0, 0, AP_ANALOG, 0);
    EXPECT_EQ(source(AP_ANALOG), AP_RTP_PAGE);
    output();
    m->PlayOnce(AP_ANALOG, 0, 0);
    m->ReplaceSrcByDst(AP_ANALOG, 0, AP_PSEUDO_DTMF, '#', 90);
    m->ReplaceSrc(AP_RTP0, 2, AP_TONE, 3, 500);
    const std::string log = output();
    EXPECT_NE(log.find("Ignore PlayToneOnce command: paging is active."), std::string::npos) << log;
    EXPECT_NE(log.find("Ignore ReplaceSrcByDst command: paging is active."), std::string::npos) << log;
    EXPECT_NE(log.find("Ignore ReplaceSrc command: paging is active."), std::string::npos) << log;
    EXPECT_EQ(source(AP_ANALOG), AP_RTP_PAGE);
    m->DiscSrc(AP_RTP0, 2);
    EXPECT_EQ(source(AP_ANALOG), AP_RTP0);
    EXPECT_FALSE(m->IsPagingActive());

    // A disconnection during paging leaves ANALOG unconnected once paging ends.
    m->ReplaceSrcByDst(AP_ANALOG, 0, AP_RTP0, 2, 0);
    EXPECT_EQ(m->Port(AP_ANALOG).Saved(), AP_RTP0);
    m->DiscDst(AP_ANALOG, 0);
    EXPECT_EQ(m->Port(AP_ANALOG).Saved(), AP_IDLE);
    EXPECT_EQ(source(AP_ANALOG), AP_RTP_PAGE);
    // Unlike the 90 ms key tone above, this change to RTP1 with time 0 is accepted, and it goes to
    // the saved record while paging plays on.
    m->ReplaceSrcByDst(AP_ANALOG, 0, AP_RTP0, 1, 0);
    EXPECT_EQ(m->Port(AP_ANALOG).Saved(), AP_RTP1);
    m->DiscRtp(2);
    EXPECT_EQ(source(AP_ANALOG), AP_RTP1);
}

TEST_F(AudioManagerBaseTest, KeyFeedbackPlaysItsFramesAndGivesTheSourceBack)
{
    // A started frame is played whole: 90 ms falls through 70, 50, 30 and 10 to -10, which takes 5
    // cycles, while 20 ms takes 1.
    const struct {
        int time;
        int frames;
    } cases[] = {{90, 5}, {20, 1}};
    for (const auto& c : cases) {
        m->Connect(AP_RTP0, 0, AP_ANALOG, 0);
        // Running a few cycles first gives the RTP0 record a frame count above 0, so the check for
        // 0 after the return means something.
        sync(3);
        m->ReplaceSrcByDst(AP_ANALOG, 0, AP_PSEUDO_DTMF, '#', c.time);
        for (int i = 0; i < c.frames; ++i) {
            EXPECT_EQ(source(AP_ANALOG), AP_PSEUDO_DTMF) << c.time << " frame " << i;
            m->Sync();
        }
        EXPECT_EQ(source(AP_ANALOG), AP_RTP0) << c.time;
        EXPECT_EQ(m->GetConnection(AP_ANALOG).frames, 0);
        m->DiscDst(AP_ANALOG, 0);
    }
}

TEST_F(AudioManagerBaseTest, CycleWithoutConnections)
{
    m->Sync();
    // The generators, MIXER_TONE and IDLE are absent from the cycle's reads.
    EXPECT_EQ(m->reads,
        (std::vector<int> {AP_ANALOG, AP_MEM, AP_RTP0, AP_RTP1, AP_RTP_PAGE, AP_MIXER_ANALOG, AP_MIXER0, AP_MIXER1}));
    ASSERT_EQ(m->writes.size(), 5u);
    const int order[] = {AP_MIXER0, AP_MIXER1, AP_ANALOG, AP_RTP0, AP_RTP1};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(m->writes[i].port, order[i]);
    // Mixers and ANALOG get a full frame of 0xFF, which is silence in u-law, even when nothing
    // feeds them. The RTP ports get length 0 instead.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m->writes[i].length, 160);
        EXPECT_EQ(m->writes[i].first, 0xFF);
    }
    EXPECT_EQ(m->writes[3].length, 0);
    EXPECT_EQ(m->writes[4].length, 0);
}

TEST_F(AudioManagerBaseTest, CycleMovesFramesOfSourcesAndTones)
{
    m->Connect(AP_RTP0, 0, AP_ANALOG, 0);
    m->Connect(AP_ANALOG, 0, AP_RTP0, 0);
    m->Connect(AP_TONE, 2, AP_MIXER0, 0);
    m->Sync();
    // Returns the first write to the port, or a record with length and first byte -1 when there
    // was none, so a missing write fails the comparison.
    auto write_to = [&](int p) {
        for (const auto& w : m->writes)
            if (w.port == p)
                return w;
        return RecordingManager::Write {p, -1, -1};
    };
    EXPECT_EQ(write_to(AP_ANALOG).first, 0x20 + AP_RTP0);
    EXPECT_EQ(write_to(AP_RTP0).first, 0x20 + AP_ANALOG);
    // The cycle must have sent frame 0 of the dial tone, so the expected byte is taken from the
    // same generator.
    const ToneFrame dial = HXL_Singleton<ToneGenerator>::instance()->GetTone(2, 0);
    EXPECT_EQ(write_to(AP_MIXER0).first, dial[0]);
    EXPECT_EQ(write_to(AP_MIXER0).length, 160);
    EXPECT_EQ(m->GetConnection(AP_MIXER0).frames, 1);
}

TEST_F(AudioManagerBaseTest, PrintConnectionsListsTheFedPorts)
{
    EXPECT_EQ(m->PrintConnections(), "No connections");
    m->Connect(AP_RTP0, 0, AP_ANALOG, 0);
    m->Connect(AP_TONE, 2, AP_MIXER0, 0);
    // Lines follow the order of port numbers, not of the Connect calls.
    EXPECT_EQ(m->PrintConnections(), "<ANALOG> <- <RTP0>\n<MIXER0> <- <TONE:DialTone>\n");
}

TEST_F(AudioManagerBaseTest, PairsNamingNoPortAreRefused)
{
    // Adding type and index alone would hit a wrong port: 6 + 3 is TONE, 2 + 4 is RTP0, 0 + 1 is
    // MEM. The pairs 9,0 and 12,0 are valid in themselves but are a generator and IDLE, which
    // cannot be destinations.
    const struct {
        int st, si, dt, di;
    } bad[] = {{6, 3, 0, 0}, {0, 0, 6, 3}, {2, 4, 0, 0}, {0, 1, 6, 0}, {13, 0, 0, 0}, {-1, 0, 0, 0}, {0, 0, 9, 0},
        {9, 2, 12, 0}, {1, -1, 0, 0}};
    for (const auto& b : bad) {
        m->Connect(b.st, b.si, b.dt, b.di);
        EXPECT_TRUE(m->IsIdle()) << b.st << "," << b.si << " -> " << b.dt << "," << b.di;
    }
    // The same rule holds for disconnecting, replacing and asking; 6 + 7 would be 13, past the
    // last port.
    m->DiscDst(6, 7);
    m->ReplaceSrcByDst(2, 9, 9, 2, 0);
    EXPECT_TRUE(m->IsIdle());
    EXPECT_FALSE(m->IsConnected(6, 5));
    EXPECT_NE(output().find("no port of type 6 index 3"), std::string::npos);
}

TEST_F(AudioManagerBaseTest, CalibrateRunsOnceWithoutWaitingForAMissedNotification)
{
    // Both waits are static members, so they outlive this test and are set again at its end;
    // otherwise later tests in the process would run with the short ones.
    AudioManager::calibrate_wait_ms = 10;
    AudioManager::calibrate_settle_ms = 1;
    m->Calibrate();
    EXPECT_TRUE(m->IsIdle());
    EXPECT_TRUE(calls.wait_for("CodecVolume 2 20"));
    output();
    m->Calibrate();
    EXPECT_NE(output().find("AudioManager: Already calibrated!"), std::string::npos);
    AudioManager::calibrate_wait_ms = 1000;
    AudioManager::calibrate_settle_ms = 1500;
}

TEST_F(AudioManagerBaseTest, EchoCancellerBitsFollowTheSelectedCodec)
{
    m->Initialize();
    const struct {
        int codec;
        bool on;
    } initial[] = {{0, false}, {1, false}, {2, true}, {3, false}};
    for (const auto& c : initial) {
        // The manager is not told of the change. It has to ask the hardware port for the codec on
        // each call.
        hardware.codec = c.codec;
        EXPECT_EQ(m->IsAecOn(), c.on) << c.codec;
    }
    m->SetAecHandset(true);
    m->SetAecSpeaker(false);
    // The handset bit decides for codec 0 and the speaker bit for codec 2, so the two answers are
    // now the reverse of the initial ones.
    hardware.codec = 0;
    EXPECT_TRUE(m->IsAecOn());
    hardware.codec = 2;
    EXPECT_FALSE(m->IsAecOn());
}

TEST_F(AudioManagerBaseTest, CheckFormatRefusesWhatIsNoWav)
{
    // The fourth letter differs from the RIFF tag of a WAV file. sizeof counts the closing zero
    // too, 27 bytes in all.
    const unsigned char junk[] = "RIFX not a wav file at all";
    EXPECT_FALSE(m->CheckFormat(junk, sizeof junk));
    EXPECT_NE(output().find("CheckFormat: "), std::string::npos);
}

}  // namespace
