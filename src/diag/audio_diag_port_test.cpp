// The pump's diagnostics port: the eleven test tones recognised through a looped voice channel, and the
// tone channel's packets in the audio log's playout and capture channels.
#include "diag/audio_diag_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/g711.h"
#include "board/board_ports.h"
#include "diag/alog.h"
#include "diag/tterm_commands.h"
#include "rtp/rtp_diag.h"
#include "runtime/runtime_test_library.h"

namespace {

// A voice channel looped back: what is written to the decoder comes back from the encoder.
class LoopDsp : public TAudioDsp {
public:
    int ReadAudioPacket(int ch, uint8_t* buffer, int capacity, int) override
    {
        if (ch != 0 || pending_.empty())
            return 0;
        const int n = std::min(capacity, int(pending_.size()));
        memcpy(buffer, pending_.data(), size_t(n));
        pending_.clear();
        return n;
    }
    int WriteAudioPacket(int ch, const uint8_t* data, int length) override
    {
        if (ch == 0)
            pending_.assign(data, data + length);
        return length;
    }
    int VoiceFd(int) override { return -1; }
    int SetEncoderCodecType(int, int) override { return 0; }
    int ActivateEncoder(int) override { return 0; }
    int SetDecoderCodecType(int, int) override { return 0; }
    int GetEncoderCodecType(int) override { return 3; }
    int GetDecoderCodecType(int) override { return 3; }
    int SetEncoderPacketDurationMS(int, int) override { return 0; }
    int SetSilenceCompression(int, bool) override { return 0; }
    bool mic_on(int) override { return true; }
    bool GetPathState(int) override { return true; }
    void ulaw_to_alaw(uint8_t*, int) override { }
    void alaw_to_ulaw(uint8_t*, int) override { }
    void ProcessFrame() override { }
    bool IsIdle() override { return false; }

private:
    std::vector<uint8_t> pending_;
};

// The unit-test link: up, recording the reports.
struct Reports : BoardDiagPort {
    bool utm_link_active() override { return true; }
    void UTLog(unsigned number, const char* text) override { sent.push_back(std::to_string(number) + ":" + text); }
    void block_incoming_calls() override { }
    void unblock_incoming_calls() override { }
    std::vector<std::string> sent;
};

// The audio log's calls, by channel.
struct LogCalls : ALog {
    void LogRtp(const unsigned char*, int) override { }
    void LogPlayout(const unsigned char*, int length) override { calls.push_back("playout " + std::to_string(length)); }
    void LogCapture(const unsigned char*, int length) override { calls.push_back("capture " + std::to_string(length)); }
    void SetEnabled(bool on) override { enabled = on; }
    bool IsEnabled() override { return enabled; }
    void Clear() override { }
    void Serve() override { ++serves; }
    std::vector<std::string> calls;
    bool enabled = true;
    int serves = 0;
};

class DiagAudioPortTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        InitAudioTables();
        port = std::make_unique<DiagAudioPort>(log);
        TAudio::install(&dsp);
        TAudio::install(port.get());
        board_ports::install(&reports);
        pump = std::make_unique<TAudio>();
    }
    void TearDown() override
    {
        pump.reset();
        board_ports::install(static_cast<BoardDiagPort*>(nullptr));
        TAudio::install(static_cast<TAudioDiag*>(nullptr));
        TAudio::install(static_cast<TAudioDsp*>(nullptr));
        ut_tone_mode = 0;
        ut_tone_threshold = 0;
        ut_tone_channel = 0;
        port.reset();
        Runtime_Test::TearDown();
    }
    // Sends `packets` frames of tone n through the loop: generated on transmit, analysed on receive.
    void loop_tone(int n, int packets)
    {
        pump->SendTestTone(n, packets);
        for (int i = 0; i < packets; ++i) {
            uint8_t frame[160];
            ASSERT_EQ(pump->Read(frame, nullptr, 0), 160);
            ASSERT_TRUE(pump->Write(frame, 160, nullptr, 0));
        }
    }
    std::vector<std::string> tone_reports()
    {
        std::vector<std::string> out;
        for (const auto& r : reports.sent)
            if (r.rfind("68:", 0) == 0)
                out.push_back(r);
        return out;
    }

    LoopDsp dsp;
    LogCalls log;
    Reports reports;
    std::unique_ptr<DiagAudioPort> port;
    std::unique_ptr<TAudio> pump;
};

TEST_F(DiagAudioPortTest, ElevenTestTonesAreRecognisedThroughALoopedChannel)
{
    ut_tone_mode = 1;
    ut_tone_threshold = 13000;
    std::vector<std::string> expected;
    for (int n = 1; n <= 11; ++n) {
        loop_tone(n, 5);
        expected.push_back("68:" + std::to_string(n));
    }
    loop_tone(0, 5);
    expected.push_back("68:0");
    EXPECT_EQ(tone_reports(), expected);
    EXPECT_EQ(ut_tone_frequency(1), 509);
    EXPECT_EQ(ut_tone_frequency(11), 1400);
}

TEST_F(DiagAudioPortTest, ModeZeroDetectsNothing)
{
    ut_tone_mode = 0;
    loop_tone(3, 5);
    EXPECT_TRUE(tone_reports().empty());
}

TEST_F(DiagAudioPortTest, TheToneChannelsPacketsGoToPlayoutAndCapture)
{
    EXPECT_TRUE(port->LogEnabled());
    port->PollClient();
    EXPECT_EQ(log.serves, 1);
    uint8_t frame[160] = {};
    ASSERT_TRUE(pump->Write(frame, 160, nullptr, 0));
    ASSERT_TRUE(pump->Receive(0));
    EXPECT_EQ(log.calls, (std::vector<std::string> {"playout 160", "capture 160"}));
    // Another channel chosen by "ut_tone": channel 0's packets are no longer logged.
    ut_tone_channel = 1;
    ASSERT_TRUE(pump->Write(frame, 160, nullptr, 0));
    ASSERT_TRUE(pump->Receive(0));
    EXPECT_EQ(log.calls.size(), 2u);
    ut_tone_channel = 0;
    log.enabled = false;
    EXPECT_FALSE(port->LogEnabled());
    ASSERT_TRUE(pump->Write(frame, 160, nullptr, 0));
    EXPECT_EQ(log.calls.size(), 2u);
}

// A voice channel whose descriptor never becomes readable: no packet flows, the pump sleeps in poll.
class SilentDsp : public LoopDsp {
public:
    SilentDsp() { (void)!pipe2(pipe_, O_CLOEXEC); }
    ~SilentDsp() override
    {
        close(pipe_[0]);
        close(pipe_[1]);
    }
    int VoiceFd(int) override { return pipe_[0]; }

private:
    int pipe_[2] = {-1, -1};
};

// A TCP client of the log on loopback.
struct LogClient {
    explicit LogClient(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~LogClient() { close(fd); }
    // The bytes that arrived within ms, up to n.
    std::string read(size_t n, int ms)
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p {fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                break;
            char b[64];
            const ssize_t r = recv(fd, b, std::min(sizeof b, n - got.size()), 0);
            if (r <= 0)
                break;
            got.append(b, size_t(r));
        }
        return got;
    }
    int fd = -1;
    bool connected = false;
};

// One client at a time; the one waiting behind it is greeted as soon as the first leaves, while the
// pump has no packet to wake it.
class AudioLogPump : public Runtime_Test { };

TEST_F(AudioLogPump, TheNextClientIsServedAsSoonAsTheFirstLeaves)
{
    {
        ALogImpl log("127.0.0.1", 0, [] { return 0u; });
        DiagAudioPort port(log);
        SilentDsp dsp;
        TAudio::install(&dsp);
        TAudio::install(&port);
        auto pump = std::make_unique<TAudio>();
        pump->Start();
        const std::string hello(10, '\0');
        {
            LogClient first(log.port());
            ASSERT_TRUE(first.connected);
            EXPECT_EQ(first.read(10, 10000), hello);
            LogClient second(log.port());
            ASSERT_TRUE(second.connected);
            EXPECT_EQ(second.read(10, 100), "") << "the first client is still being served";
            shutdown(first.fd, SHUT_WR);
            EXPECT_EQ(second.read(10, 10000), hello) << "the waiting client was not taken";
            // Still served in full: an empty capture channel answers "0" and nine zero bytes.
            (void)!send(second.fd, "\x02", 1, MSG_NOSIGNAL);
            EXPECT_EQ(second.read(10, 10000), std::string("0") + std::string(9, '\0'));
        }
        pump->Stop();
        pump.reset();
        TAudio::install(static_cast<TAudioDiag*>(nullptr));
        TAudio::install(static_cast<TAudioDsp*>(nullptr));
    }
}

// The RTP streams are told whether the port's log takes their records once the port finds its log, and
// whenever the log is switched: never the null log, the real one while it is on.
TEST_F(AudioLogPump, RtpStreamsAreToldWhetherTheLogTakesTheirRecords)
{
    set_rtp_audio_log([](const uint8_t*, size_t) {});
    {
        ALogNull null_log;
        DiagAudioPort port(null_log);
        EXPECT_FALSE(port.LogEnabled());
        EXPECT_FALSE(rtp_audio_log_listening());
    }
    ALogImpl log("127.0.0.1", 0, [] { return 0u; });
    DiagAudioPort port(log);
    EXPECT_TRUE(port.LogEnabled());
    EXPECT_TRUE(rtp_audio_log_listening());
    log.SetEnabled(false);
    EXPECT_FALSE(rtp_audio_log_listening());
    log.SetEnabled(true);
    EXPECT_TRUE(rtp_audio_log_listening());
    set_rtp_audio_log(nullptr);
    EXPECT_FALSE(rtp_audio_log_listening());
}

// The RTP receive queue's 12-byte records reach channel 2 through the installed writer while the log is
// on; nothing without a writer or with the log off.
TEST_F(AudioLogPump, RtpRecordsGoToTheThirdChannelWhileTheLogIsOn)
{
    ALogImpl log("127.0.0.1", 0, [] { return 0u; });
    static DiagAudioPort* port = nullptr;
    DiagAudioPort own(log);
    port = &own;
    const uint8_t record[12] = {0x80, 0, 0x12, 0x34, 0, 0, 0x01, 0x40, 0xDE, 0xAD, 0xBE, 0xEF};
    rtp_audio_log_write(record, sizeof record);  // no writer yet: dropped
    set_rtp_audio_log([](const uint8_t* data, size_t length) { port->LogRtp(data, int(length)); });
    rtp_audio_log_write(record, sizeof record);
    log.SetEnabled(false);
    rtp_audio_log_write(record, sizeof record);  // log off: not logged
    log.SetEnabled(true);
    set_rtp_audio_log(nullptr);
    log.Serve();
    LogClient client(log.port());
    ASSERT_TRUE(client.connected);
    log.Serve();
    EXPECT_EQ(client.read(10, 10000), std::string(10, '\0'));
    (void)!send(client.fd, "\x03", 1, MSG_NOSIGNAL);
    EXPECT_EQ(client.read(22, 10000), std::string("12") + std::string(8, '\0') + std::string(record, record + 12));
}

}  // namespace
