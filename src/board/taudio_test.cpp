// Tests of the audio packet pump: packet slots, underrun and overflow, payload checks, test packets, pacing.
#include "board/taudio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime_test_library.h"
#include "runtime/thread_wakeups.h"

namespace {

// Packets queued per channel, readable through a pipe for channel 0; every write and frame recorded.
class FakeDsp : public TAudioDsp {
public:
    FakeDsp()
    {
        if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
            pipe_[0] = pipe_[1] = -1;
    }
    ~FakeDsp() override
    {
        close(pipe_[0]);
        close(pipe_[1]);
    }
    void push(int ch, std::vector<uint8_t> packet)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_[ch].push_back(std::move(packet));
        if (ch == 0) {
            const char b = 1;
            (void)!write(pipe_[1], &b, 1);
        }
    }
    int ReadAudioPacket(int ch, uint8_t* buffer, int capacity, int) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reads;
        if (queue_[ch].empty())
            return 0;
        if (ch == 0) {
            char b;
            (void)!read(pipe_[0], &b, 1);
        }
        std::vector<uint8_t> p = queue_[ch].front();
        queue_[ch].pop_front();
        const int n = int(p.size()) < capacity ? int(p.size()) : capacity;
        memcpy(buffer, p.data(), size_t(n));
        return n;
    }
    int WriteAudioPacket(int ch, const uint8_t*, int length) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writes.push_back({ch, length});
        return length;
    }
    int VoiceFd(int) override { return pipe_[0]; }
    int SetEncoderCodecType(int ch, int type) override { return enc[ch] = type, 0; }
    int ActivateEncoder(int ch) override { return encoding[ch] = true, 0; }
    int StopEncoder(int ch) override { return encoding[ch] = false, 0; }
    int SetDecoderCodecType(int ch, int type) override { return dec[ch] = type, 0; }
    int GetEncoderCodecType(int ch) override { return enc[ch]; }
    int GetDecoderCodecType(int ch) override { return dec[ch]; }
    int SetEncoderPacketDurationMS(int, int) override { return 0; }
    int SetSilenceCompression(int, bool) override { return 0; }
    bool mic_on(int) override { return mic; }
    bool GetPathState(int) override { return path; }
    void ulaw_to_alaw(uint8_t* data, int length) override
    {
        for (int i = 0; i < length; ++i)
            data[i] ^= 0x55;
    }
    void alaw_to_ulaw(uint8_t* data, int length) override { ulaw_to_alaw(data, length); }
    void ProcessFrame() override
    {
        if (on_frame)
            on_frame();
        std::lock_guard<std::mutex> lock(mutex_);
        ++frames;
        frame_done_.notify_all();
    }
    std::function<void()> on_frame;  // what the audio side does with a frame (reads the channels)
    bool IsIdle() override { return true; }
    bool wait_frames(int n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return frame_done_.wait_for(lock, std::chrono::seconds(5), [&] { return frames >= n; });
    }

    struct Written {
        int ch;
        int length;
    };
    std::vector<Written> writes;
    int enc[2] = {3, 3};
    int dec[2] = {3, 3};
    bool encoding[2] = {};
    bool mic = true;
    bool path = true;
    int frames = 0;
    int reads = 0;  // channel reads, packets or not
    int read_count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads;
    }

private:
    std::mutex mutex_;
    std::condition_variable frame_done_;
    std::deque<std::vector<uint8_t>> queue_[2];
    int pipe_[2];
};

class TAudioTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        TAudio::install(&dsp);
        pump.reset(new TAudio);
        output();
    }
    void TearDown() override
    {
        pump.reset();
        TAudio::install(static_cast<TAudioDsp*>(nullptr));
        Runtime_Test::TearDown();
    }
    static std::vector<uint8_t> packet(uint8_t fill, size_t n = 160) { return std::vector<uint8_t>(n, fill); }
    int read(int ch, uint8_t* header = nullptr)
    {
        last.assign(160, 0);
        return pump->Read(last.data(), header, ch);
    }

    FakeDsp dsp;
    std::unique_ptr<TAudio> pump;
    std::vector<uint8_t> last;
};

TEST(TAudioMapping, PayloadAndCoderTypes)
{
    const struct {
        int payload;
        int coder;
    } to_coder[] = {{0, 3}, {8, 2}, {18, 4}, {-1, 3}, {9, -1}, {96, -1}};
    for (const auto& c : to_coder)
        EXPECT_EQ(TAudio::payload_to_coder_type(c.payload), c.coder) << c.payload;
    const struct {
        int coder;
        int payload;
    } to_payload[] = {{3, 0}, {2, 8}, {4, 18}, {0, -1}, {1, -1}};
    for (const auto& c : to_payload)
        EXPECT_EQ(TAudio::coder_type_to_payload(c.coder), c.payload) << c.coder;
}

TEST(TAudioMapping, MarkBlock)
{
    uint8_t block[160];
    TAudio::MakeMark(258, block);
    const uint8_t head[] = {0, 0, 1, 2, ' ', 'i', 's', ' ', 'a'};
    EXPECT_EQ(0, memcmp(block, head, sizeof head));
    EXPECT_EQ(block[14], 0);
    EXPECT_EQ(block[15], 'T');
    EXPECT_EQ(block[159], uint8_t("This is a test"[159 % 15]));
}

TEST_F(TAudioTest, TwoPacketsBeforeAReadGiveTheNewestTwice)
{
    dsp.push(1, packet(0xA1));
    dsp.push(1, packet(0xA2));
    pump->Receive(0);
    pump->Receive(0);
    EXPECT_EQ(read(1), 160);
    EXPECT_EQ(last[0], 0xA2);
    EXPECT_EQ(read(1), 160);
    EXPECT_EQ(last[0], 0xA2);
    EXPECT_EQ(read(1), 0);
    EXPECT_NE(output().find("Audio: Read Underrun, channel=1"), std::string::npos);
}

// The frame clock runs channel 1's encoder only when asked; a channel it stopped is not read (a first
// read would start its encoder) and an empty read of it is no underrun, until its encoder is set again.
TEST_F(TAudioTest, FrameClockRunsTheSecondChannelOnlyWhenAsked)
{
    dsp.enc[1] = 0;
    pump->SetFrameClock(true, false);
    EXPECT_TRUE(dsp.encoding[0]);
    EXPECT_FALSE(dsp.encoding[1]);
    dsp.push(1, packet(0xB1));
    pump->Receive(0);
    EXPECT_EQ(read(1), 0);
    EXPECT_EQ(output().find("Underrun"), std::string::npos);

    pump->SetFrameClock(true, true);
    EXPECT_TRUE(dsp.encoding[0]);
    EXPECT_TRUE(dsp.encoding[1]);
    EXPECT_EQ(dsp.enc[1], 3);  // u-law when no codec type was set
    pump->Receive(0);
    EXPECT_EQ(read(1), 160);
    EXPECT_EQ(last[0], 0xB1);
    EXPECT_EQ(read(1), 0);
    EXPECT_NE(output().find("Audio: Read Underrun, channel=1"), std::string::npos);

    pump->SetFrameClock(false);
    EXPECT_FALSE(dsp.encoding[0]);
    EXPECT_FALSE(dsp.encoding[1]);
    EXPECT_EQ(read(0), 0);
    EXPECT_EQ(read(1), 0);
    EXPECT_EQ(output().find("Underrun"), std::string::npos);

    pump->SetEncoder(1, 2);
    EXPECT_TRUE(dsp.encoding[1]);
    EXPECT_EQ(read(1), 0);
    EXPECT_NE(output().find("Audio: Read Underrun, channel=1"), std::string::npos);
}

TEST_F(TAudioTest, ThirdPacketBeforeAReadWarnsOnce)
{
    dsp.push(1, packet(0xB1));
    dsp.push(1, packet(0xB2));
    dsp.push(1, packet(0xB3, 80));
    for (int i = 0; i < 3; ++i)
        pump->Receive(0);
    const std::string log = output();
    EXPECT_NE(log.find("Audio: Rx Overflow, channel=1, size=80"), std::string::npos) << log;
    EXPECT_EQ(log.find("Rx Overflow", log.find("Rx Overflow") + 1), std::string::npos) << log;
    EXPECT_EQ(read(1), 80);
    EXPECT_EQ(last[0], 0xB3);
}

TEST_F(TAudioTest, EmptyReadStillCarriesTheEncoderPayloadType)
{
    dsp.enc[0] = 2;
    uint8_t header[12];
    memset(header, 0xEE, sizeof header);
    EXPECT_EQ(read(0, header), 0);
    EXPECT_EQ(header[0], 0);
    EXPECT_EQ(header[1], 8);
    EXPECT_EQ(header[11], 0);
}

TEST_F(TAudioTest, WritesCheckThePayloadAgainstTheDecoder)
{
    uint8_t data[160] = {};
    uint8_t header[12] = {};
    header[1] = 8;
    // An empty packet reaches the decoder whatever its payload type says.
    EXPECT_TRUE(pump->Write(data, 0, header, 0));
    EXPECT_FALSE(pump->Write(data, 160, header, 0));
    EXPECT_NE(output().find("TAudio::Write: payload mismatch: ch=0, current=8 expected=0"), std::string::npos);
    header[1] = 0x80;  // marker bit, payload type 0
    EXPECT_TRUE(pump->Write(data, 160, header, 0));
    EXPECT_TRUE(pump->Write(data, 160, nullptr, 1));
    ASSERT_EQ(dsp.writes.size(), 3u);
    EXPECT_EQ(dsp.writes[0].length, 0);
    EXPECT_EQ(dsp.writes[1].length, 160);
    EXPECT_EQ(dsp.writes[2].ch, 1);
}

TEST_F(TAudioTest, TestTonePacketsThenTheMark)
{
    pump->SendTestTone(5, 5);
    pump->SendMark(7, 3);
    // The default diagnostics generate silence for the tone packets.
    EXPECT_EQ(read(0), 160);
    EXPECT_EQ(last[0], 0xFF);
    EXPECT_EQ(read(1), 160);
    EXPECT_EQ(read(0), 160);
    uint8_t mark[160];
    TAudio::MakeMark(7, mark);
    EXPECT_EQ(0, memcmp(last.data(), mark, 160));
    // Nothing left to inject: the DSP's packets are read again.
    EXPECT_EQ(read(0), 0);

    // With the microphone off the count goes down but the DSP packets are what is sent.
    dsp.mic = false;
    pump->SendMark(9, 1);
    dsp.push(0, packet(0x42));
    pump->Receive(0);
    EXPECT_EQ(read(0), 160);
    EXPECT_EQ(last[0], 0x42);
    EXPECT_EQ(read(0), 0);
    // An A-law encoder gets the injected packet converted.
    dsp.mic = true;
    dsp.enc[0] = 2;
    pump->SendMark(1, 1);
    EXPECT_EQ(read(0), 160);
    TAudio::MakeMark(1, mark);
    EXPECT_EQ(last[5], mark[5] ^ 0x55);
}

TEST_F(TAudioTest, ThreadRunsOneFramePerPacketAndStopsWhileWaiting)
{
    pump->Start();
    dsp.push(0, packet(0x11));
    ASSERT_TRUE(dsp.wait_frames(1));
    dsp.push(0, packet(0x12));
    ASSERT_TRUE(dsp.wait_frames(2));
    // The thread blocks on the channel's readiness with nothing to read; Stop wakes and joins it.
    pump->Stop();
    EXPECT_EQ(dsp.frames, 2);
    const std::string log = output();
    EXPECT_NE(log.find("AUDIO started"), std::string::npos);
    EXPECT_NE(log.find("AUDIO priority = "), std::string::npos);
}

// The pump woken while no packet waits (an audio log client left, so that the next one is taken) reads
// no channel and goes back to sleep on its descriptors until the next event: it neither turns round and
// round on the wake-up nor looks at the channel on a period of its own.
TEST_F(TAudioTest, AWakeWithoutAPacketReadsNothingAndSleepsAgain)
{
    struct WakeKept : TAudioDiag {
        std::mutex mutex;
        std::condition_variable given;
        std::function<void()> wake;
        void SetClientWake(std::function<void()> w) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            wake = std::move(w);
            given.notify_all();
        }
    } diag;
    TAudio::install(&diag);
    // The pump stops before the log goes, also when the test ends early.
    struct Stopped {
        TAudio& pump;
        ~Stopped()
        {
            pump.Stop();
            TAudio::install(static_cast<TAudioDiag*>(nullptr));
        }
    } stopped {*pump};
    // Asleep in its wait on the descriptors without a deadline (it is woken, never looks by itself), having
    // gone to sleep since it had slept `before` times.
    const auto asleep = [](long before) {
        const auto in_wait = [&] {
            bool endless = false;
            visit_threads("audio", [&](const std::string& task) {
                // The call's number, then its arguments: epoll_wait's fourth is the time limit.
                std::ifstream call(task + "/syscall");
                std::string number, fd, events, most, limit;
                call >> number >> fd >> events >> most >> limit;
                endless = (std::stoull(limit.empty() ? "0" : limit, nullptr, 16) & 0xFFFFFFFF) == 0xFFFFFFFF;
            });
            return thread_switches("audio", true) > before &&
                thread_sleeps_in("audio", {SYS_epoll_wait, SYS_epoll_pwait}) && endless;
        };
        for (int tries = 0; tries < 20000 && !in_wait(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return in_wait();
    };
    pump->Start();
    std::function<void()> wake;
    {
        std::unique_lock<std::mutex> lock(diag.mutex);
        ASSERT_TRUE(diag.given.wait_for(lock, std::chrono::seconds(5), [&] { return bool(diag.wake); }));
        wake = diag.wake;
    }
    ASSERT_TRUE(asleep(0));
    for (int i = 0; i < 3; ++i) {
        const long slept = thread_switches("audio", true);
        wake();
        ASSERT_TRUE(asleep(slept)) << "wake " << i;
    }
    EXPECT_EQ(dsp.read_count(), 0);
    // Still waiting for packets: the next one runs a frame.
    dsp.push(0, packet(0x13));
    EXPECT_TRUE(dsp.wait_frames(1));
}

// A pass that comes late finds several packets waiting: each of them is played and sent as a frame of
// its own, in order, so that the stream keeps the DSP's sample clock (none is dropped as an overflow).
TEST_F(TAudioTest, ALatePassRunsAFrameForEveryWaitingPacket)
{
    for (uint8_t fill : {0x21, 0x22, 0x23}) {
        dsp.push(0, packet(fill));
        dsp.push(1, packet(uint8_t(fill + 0x10)));
    }
    std::vector<int> played;
    dsp.on_frame = [&] {
        for (int ch = 0; ch < 2; ++ch)
            played.push_back(read(ch) == 160 ? last[0] : -1);
    };
    EXPECT_EQ(pump->Pass(), 3);
    EXPECT_EQ(dsp.frames, 3);
    EXPECT_EQ(played, (std::vector<int> {0x21, 0x31, 0x22, 0x32, 0x23, 0x33}));
    const std::string log = output();
    EXPECT_NE(log.find("Multiple READ 3"), std::string::npos) << log;
    EXPECT_EQ(log.find("Rx Overflow"), std::string::npos) << log;
    EXPECT_EQ(pump->Pass(), 0);
    EXPECT_EQ(dsp.frames, 3);
}

// An audio log client that comes while no packet flows is served at once, and no frame runs for it.
TEST_F(TAudioTest, AWaitingLogClientIsServedWhileNoPacketFlows)
{
    struct ClientWaits : TAudioDiag {
        int fds[2] = {-1, -1};
        std::mutex mutex;
        std::condition_variable served;
        int polls = 0;
        ClientWaits() { (void)!pipe2(fds, O_NONBLOCK | O_CLOEXEC); }
        ~ClientWaits() override
        {
            close(fds[0]);
            close(fds[1]);
        }
        int ClientFd() override { return fds[0]; }
        void PollClient() override
        {
            char b;
            std::lock_guard<std::mutex> lock(mutex);
            if (::read(fds[0], &b, 1) == 1) {
                ++polls;
                served.notify_all();
            }
        }
    } diag;
    TAudio::install(&diag);
    pump->Start();
    (void)!::write(diag.fds[1], "c", 1);
    {
        std::unique_lock<std::mutex> lock(diag.mutex);
        EXPECT_TRUE(diag.served.wait_for(lock, std::chrono::seconds(5), [&] { return diag.polls == 1; }));
    }
    pump->Stop();
    TAudio::install(static_cast<TAudioDiag*>(nullptr));
    EXPECT_EQ(dsp.frames, 0);
}

}  // namespace
