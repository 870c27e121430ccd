// The debug terminal's test media in kx7: "start_rtp 1r" connects line 1's RTP port to the handset
// without SIP, so a peer's RTP sent to that port is heard on the simulated speaker; "stop_rtp" ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/e2e/kx7_embedded_fixture.h"

namespace {

using Kx7TestMedia = kx7_embedded::Kx7Embedded;

// The 16-bit samples of a WAV file written by the simulated speaker (after its 44-byte header).
std::vector<int> speaker_samples(const std::string& path)
{
    const std::string b = e2e::readFile(path);
    std::vector<int> samples;
    for (size_t i = 44; i + 1 < b.size(); i += 2)
        samples.push_back(int16_t(uint16_t(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8)));
    return samples;
}

// How many samples of the speaker are the loudest u-law values, -32124 and 32124 in turn, which the
// peer below sends and nothing else plays.
size_t peer_samples(const std::string& path)
{
    size_t n = 0;
    const std::vector<int> s = speaker_samples(path);
    for (size_t i = 1; i < s.size(); ++i)
        n += (s[i] == 32124 && s[i - 1] == -32124) || (s[i] == -32124 && s[i - 1] == 32124);
    return n;
}

// 20 ms of u-law bytes 0x00 and 0x80 in turn (the two loudest values) to each of the ports, as RTP
// with PCMU from one source.
class RtpPeer {
public:
    RtpPeer()
        : fd_(socket(AF_INET, SOCK_DGRAM, 0))
    {
    }
    ~RtpPeer() { close(fd_); }
    void send_frame(const std::vector<int>& ports)
    {
        uint8_t packet[172] = {0x80, 0x00, uint8_t(seq_ >> 8), uint8_t(seq_), uint8_t(ts_ >> 24), uint8_t(ts_ >> 16),
            uint8_t(ts_ >> 8), uint8_t(ts_), 0x0A, 0x0B, 0x0C, 0x0D};
        for (int i = 0; i < 160; ++i)
            packet[12 + i] = i % 2 ? 0x80 : 0x00;
        ++seq_;
        ts_ += 160;
        for (int port : ports) {
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(uint16_t(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }

private:
    int fd_;
    uint16_t seq_ = 100;
    uint32_t ts_ = 16000;
};

TEST_F(Kx7TestMedia, StartRtpReceivingLetsTheHandsetHearThePeer)
{
    const std::string speaker = dir + "/speaker.wav";
    const std::string sink = "KX7_VOICE0_SINK=" + speaker;
    start(false, {sink});
    // SIP up: the line sessions exist.
    ASSERT_TRUE(until(
        [&] {
            command("s_sess_print");
            return output().find("Session 1: S_State_Idle") != std::string::npos;
        },
        90000))
        << output();
    // The lines' RTP ports from the configured start port (33000), two per slot.
    const std::vector<int> ports {33000, 33002, 33004};
    RtpPeer peer;
    for (int i = 0; i < 25; ++i) {
        peer.send_frame(ports);
        poll(nullptr, 0, 20);
    }
    EXPECT_EQ(peer_samples(speaker), 0u) << "heard before the line was connected";
    command("start_rtp 1r");
    EXPECT_TRUE(until(
        [&] {
            peer.send_frame(ports);
            return peer_samples(speaker) >= 1600;
        },
        30000))
        << log();
    // "stop_rtp" stops line 1, then line 2, which was not receiving and says so.
    command("stop_rtp");
    ASSERT_TRUE(until(
        [&] { return log().find("ResetRecving ignored: session 2 is not receiving.") != std::string::npos; }, 20000))
        << log();
    // Nothing more of the peer is played once the line is disconnected (a frame in the pipe at most).
    const size_t heard = peer_samples(speaker);
    for (int i = 0; i < 50; ++i) {
        peer.send_frame(ports);
        poll(nullptr, 0, 20);
    }
    EXPECT_LE(peer_samples(speaker), heard + 320);
}

}  // namespace
