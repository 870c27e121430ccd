// End-to-end tests of RTP media: tshark decodes what a session sends; two sessions talk over loopback,
// plain and with SRTP keys from a MIKEY exchange; baresip plays its sine tone into a session.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "hxl/hxl_string.h"
#include "rtp/mikey_sa.h"
#include "rtp/rtp_log.h"
#include "rtp/rtp_media_test_support.h"
#include "rtp/rtp_session.h"
#include "rtp/rtp_socket_pool.h"

namespace {

// Every reading gives the same instant, so no time passes between packets for a session using it.
// The tests that install it expect a single report from each session, and RTP timestamps that
// still grow by 160 per packet. The value is too large for a signed 32-bit time_t.
timeval far_future() { return timeval {4000000000, 0}; }

// Keeps the callbacks in order, without a lock, so they must come on the test's own thread, from
// inside the session calls it makes. Events are kept as raw codes, not as digits.
struct Recorder : RTP_Notify {
    void OnDtmf(uint32_t event) override { events.push_back(event); }
    void OnRtpStream(bool on) override { streams.push_back(on); }
    std::vector<uint32_t> events;
    std::vector<bool> streams;
};

// Hands every datagram waiting on the session's sockets to the session, as the manager's thread does.
void pump(RTP_Session& s)
{
    uint8_t buffer[2048];
    for (int fd : {s.RtpDescriptor(), s.RtcpDescriptor()}) {
        // The loop ends only when recvfrom fails, so the sockets must be non-blocking: on a
        // blocking one the read after the last datagram would hang. An empty datagram returns 0
        // and is still handed on.
        for (;;) {
            sockaddr_in from {};
            socklen_t n = sizeof from;
            const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got < 0)
                break;
            if (fd == s.RtpDescriptor())
                s.RecvRtp(buffer, static_cast<int32_t>(got), &from);
            else
                s.RecvRtcp(buffer, static_cast<int32_t>(got), &from);
        }
    }
    // Each pump ends with one call that carries no datagram, even if both sockets were empty.
    s.RecvRtp(nullptr, 0, nullptr);
}

// Sends 160 bytes, which is 20 ms of G.711 at 8000 Hz. Only the payload type, 0, matters in this
// header: its sequence number is 0, yet the packets go out numbered from the session's local_seq.
// A distinct fill lets the far side tell the frames apart.
void write_voice(RTP_Session& s, uint8_t fill)
{
    std::vector<uint8_t> data(160, fill);
    const uint8_t header[12] = {0x80, 0};
    s.Write(data.data(), 160, header);
}

// Runs a whole key press without waiting between packets. StartDtmf has to come first, or the loop
// would find no event to send; one press makes eight packets.
void press(RTP_Session& s, uint32_t event)
{
    s.StartDtmf(event);
    while (s.IsDtmfMode())
        s.SendDtmfStep();
}

class MediaE2eTest : public RtpMediaTest {
protected:
    void SetUp() override
    {
        RtpMediaTest::SetUp();
        set_rtp_config(port_of(B), 0, 4, 0, 101);
        pool_ = std::make_unique<KX::KoRTPSocketPool>(port_of(B), port_of(E), port_of(G), 0x7F000001);
    }
    void TearDown() override
    {
        // The sessions hold a plain pointer to this pool. They are locals of the test bodies, so
        // they are gone before the pool is released here.
        pool_.reset();
        RtpMediaTest::TearDown();
    }
    RTP_SessionParams params(uint16_t port, uint16_t far_port, uint32_t ssrc, RTP_Notify* notify)
    {
        RTP_SessionParams p;
        p.local_port = port;
        p.remote = RTP_Endpoint {0x7F000001, far_port};
        p.payload_type = 0;
        p.notify = notify;
        // A fixed first sequence number lets the tests name exact ones: thirteen packets run from
        // 1000 to 1012.
        p.local_seq = 1000;
        p.local_ssrc = ssrc;
        p.pool = pool_.get();
        p.max_jitter = 4;
        p.jb_mode = 0;
        p.dtmf_payload_type = 101;
        return p;
    }
    std::unique_ptr<KX::KoRTPSocketPool> pool_;
};

// Writes the datagrams as UDP over IPv4 in a pcap file (link type raw IPv4).
void write_pcap(const std::string& path, const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& datagrams,
    uint16_t source_port)
{
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    // The numbers are written in the machine's own byte order; a reader learns that order from
    // this magic number, so it must come first.
    u32(0xA1B2C3D4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(228);
    uint32_t t = 0;
    for (const auto& [port, bytes] : datagrams) {
        // A 20-byte IPv4 header with UDP as its protocol and loopback at both ends. The zeros at
        // bytes 2 and 3 (length) and 10 and 11 (checksum) are filled in below.
        std::vector<uint8_t> ip = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        const uint16_t total = static_cast<uint16_t>(20 + 8 + bytes.size());
        ip[2] = static_cast<uint8_t>(total >> 8);
        ip[3] = static_cast<uint8_t>(total);
        // The checksum is summed after the length is set and while its own bytes are still zero.
        // For a 172-byte datagram the length is 200, the words add up to 0x183DB, folding the
        // carry gives 0x83DC, and the complement stored is 0x7C23.
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
        sum = (sum & 0xFFFF) + (sum >> 16);
        sum = ~sum & 0xFFFF;
        ip[10] = static_cast<uint8_t>(sum >> 8);
        ip[11] = static_cast<uint8_t>(sum);
        const uint16_t udp_length = static_cast<uint16_t>(8 + bytes.size());
        // A UDP checksum of zero means none was computed, which IPv4 allows.
        const uint8_t udp[8] = {static_cast<uint8_t>(source_port >> 8), static_cast<uint8_t>(source_port),
            static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), static_cast<uint8_t>(udp_length >> 8),
            static_cast<uint8_t>(udp_length), 0, 0};
        // Each record is stamped one second after the one before, so the times show the order in
        // the list and not when a packet was sent.
        u32(t++);
        u32(0);
        u32(total);
        u32(total);
        f.write(reinterpret_cast<const char*>(ip.data()), 20);
        f.write(reinterpret_cast<const char*>(udp), 8);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// Returns what the command prints. If the shell cannot be started the result is empty, and the
// exit status is not looked at, so a failed command shows only through its output.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char line[1024];
    while (std::fgets(line, sizeof line, p))
        out += line;
    ::pclose(p);
    return out;
}

TEST_F(MediaE2eTest, TsharkDecodesVoiceEventsAndReports)
{
    const uint16_t far = port_of(B + 22);
    UdpPeer rtp(far), rtcp(port_of(far + 1));
    Recorder r;
    RTP_Session s(params(B, far, 0x0BADCAFE, &r));
    s.SetTimeSource(far_future);
    s.Rtcp()->SetScheduleClock(far_future);
    for (uint8_t i = 0; i < 3; ++i)
        write_voice(s, 0xFF);
    press(s, 11);
    write_voice(s, 0xFF);
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> wire;
    // An empty result means that nothing more came in time, and ends the loop. All RTP is gathered
    // before any RTCP, which puts the report on the last line of the expected text whenever it was
    // sent.
    for (auto p = rtp.receive(); !p.empty(); p = rtp.receive(200))
        wire.emplace_back(far, p);
    for (auto p = rtcp.receive(); !p.empty(); p = rtcp.receive(200))
        wire.emplace_back(port_of(far + 1), p);
    ASSERT_EQ(wire.size(), 13u);  // 4 voice, 8 events, 1 report
    Test_Folder folder("rtp_e2e");
    const std::string file = folder.path() + "/session.pcap";
    write_pcap(file, wire, B);
    // The ports are not ones tshark knows, so each is told its protocol. The fields must stay in
    // the order of the columns below; the last one stays empty as long as no packet is malformed.
    const std::string fields = run("/usr/bin/tshark -r " + file + " -d udp.port==" + port_text(far) +
        ",rtp -d udp.port==" + port_text(far + 1) +
        ",rtcp -T fields -E 'separator=;' -e rtp.p_type -e rtp.seq -e rtp.timestamp "
        "-e rtp.marker -e rtpevent.event_id -e rtpevent.end_of_event -e rtpevent.duration -e rtcp.pt "
        "-e rtcp.sdes.text -e _ws.malformed 2>/dev/null");
    // The event packets keep timestamp 480 while the duration grows to 800; the first has the
    // marker and the last three repeat the end. Voice resumes at 1760, which is 480 plus eight
    // steps of 160. In the last row 200 is a sender report and 202 a source description, whose
    // text holds the SSRC in hex.
    const std::string expected =
        "0;1000;0;0;;;;;;\n0;1001;160;0;;;;;;\n0;1002;320;0;;;;;;\n"
        "101;1003;480;1;11;0;0;;;\n101;1004;480;0;11;0;160;;;\n101;1005;480;0;11;0;320;;;\n101;1006;480;0;11;0;480;;;\n"
        "101;1007;480;0;11;0;640;;;\n101;1008;480;0;11;1;800;;;\n101;1009;480;0;11;1;800;;;\n101;1010;480;0;11;1;800;;;"
        "\n"
        "0;1011;1760;0;;;;;;\n"
        ";;;;;;;200,202;0BADCAFE@kx7.phone;\n";
    EXPECT_EQ(fields, expected);
}

TEST_F(MediaE2eTest, TwoSessionsExchangeVoiceEventsAndReportsPlainAndWithMikeyKeys)
{
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "srtp" : "plain");
        // Declared outside the keyed block because the sessions are given pointers to these
        // arrays, while the MIKEY objects end with that block.
        uint8_t key[16] = {}, salt[14] = {};
        const uint32_t ssrc_a = 0xA0A0A0A0, ssrc_b = 0xB0B0B0B0;
        if (keyed) {
            MIKEY_SA a, b;
            ASSERT_TRUE(a.init("sip:a@127.0.0.1"));
            ASSERT_TRUE(b.init("sip:b@127.0.0.1"));
            HXL_String offer, answer;
            // The four steps depend on each other: b can answer only after it has read the offer,
            // and a has the peer's SSRC only after it has read the answer.
            ASSERT_EQ(a.create_request(ssrc_a, 0, offer), 0);
            ASSERT_EQ(b.process_message(offer.c_str()), 0);
            ASSERT_EQ(b.create_response(ssrc_b, 0, answer), 0);
            ASSERT_EQ(a.process_message(answer.c_str()), 0);
            ASSERT_TRUE(a.is_established());
            ASSERT_TRUE(b.is_established());
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(a.get_key()), 16),
                std::string(reinterpret_cast<const char*>(b.get_key()), 16));
            ASSERT_EQ(a.get_peer_ssrc(), ssrc_b);
            std::copy(a.get_key(), a.get_key() + 16, key);
            std::copy(a.get_salt(), a.get_salt() + 14, salt);
        }
        const uint16_t port_a = keyed ? port_of(E) : port_of(B), port_b = keyed ? port_of(E + 2) : port_of(B + 2);
        Recorder ra, rb;
        RTP_SessionParams pa = params(port_a, port_b, ssrc_a, &ra), pb = params(port_b, port_a, ssrc_b, &rb);
        if (keyed) {
            pa.key = pb.key = key;
            pa.salt = pb.salt = salt;
            // The SSRCs are crossed: each session is told to expect the one the other sends with.
            pa.peer_ssrc = ssrc_b;
            pb.peer_ssrc = ssrc_a;
            pa.check_peer_ssrc = pb.check_peer_ssrc = true;
        }
        RTP_Session a(pa), b(pb);
        a.SetTimeSource(far_future);
        a.Rtcp()->SetScheduleClock(far_future);
        b.SetTimeSource(far_future);
        b.Rtcp()->SetScheduleClock(far_future);
        for (uint8_t i = 1; i <= 5; ++i)
            write_voice(a, i);
        press(a, 7);
        pump(b);
        EXPECT_EQ(rb.streams, std::vector<bool>({true}));
        // The eight packets of the press, three of them marked as its end, must be reported as one
        // event.
        EXPECT_EQ(rb.events, std::vector<uint32_t>({7}));
        uint8_t frame[160];
        for (uint8_t i = 1; i <= 5; ++i) {
            ASSERT_EQ(b.Read(frame, sizeof frame, nullptr), 160);
            EXPECT_EQ(frame[0], i);
        }
        write_voice(b, 9);  // its report tells of a's stream
        pump(a);
        EXPECT_EQ(a.Rtcp()->GetCounts().sr, 1u);
        EXPECT_EQ(a.Rtcp()->GetCounts().sdes, 1u);
        const auto block = a.Rtcp()->LastReportBlock();
        EXPECT_EQ(block.words[0], ssrc_a);
        EXPECT_EQ(block.words[2] & 0xFFFF, 1012u);  // five voice and eight event packets from 1000
        // The count covers both pumps of b, so a has sent one report in the whole exchange.
        pump(b);
        EXPECT_EQ(b.Rtcp()->GetCounts().sr, 1u);
        EXPECT_EQ(a.Receiver()->Dropped() + b.Receiver()->Dropped(), 0u);
        EXPECT_EQ(a.Sender()->Encrypted(), keyed);
    }
}

// Energy of one frequency in the samples (Goertzel).
double tone_power(const std::vector<double>& x, double frequency)
{
    // The samples are taken at 8000 Hz, so 1000 Hz gives an angle of pi/4 and a factor c of about
    // 1.414.
    const double w = 2 * M_PI * frequency / 8000.0, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The result is not scaled by the number of samples, so only values from the same samples can
    // be compared.
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// G.711 µ-law to linear (ITU-T G.711).
double ulaw(uint8_t u)
{
    // The code travels with its bits inverted. 0xFF becomes 0 and decodes to 0; 0x00 becomes 0xFF,
    // where 252 shifted by 7 less 132 gives 32124, and the sign bit makes it -32124.
    u = static_cast<uint8_t>(~u);
    const int t = ((u & 0x0F) << 3) + 0x84;
    const int magnitude = (t << ((u & 0x70) >> 4)) - 0x84;
    return (u & 0x80) ? -magnitude : magnitude;
}

TEST_F(MediaE2eTest, BaresipPlaysItsSineToneIntoASession)
{
    ASSERT_EQ(::access("/usr/bin/baresip", X_OK), 0) << "baresip is not installed";
    Test_Folder folder("rtp_baresip");
    MiniUas uas(port_of(B + 26));
    const uint16_t sip_port = port_of(B + 27);
    {
        // The block closes both files, and so writes them out, before baresip is started on the
        // folder.
        std::ofstream config(folder.path() + "/config");
        config << "poll_method poll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << sip_port << "\n"
               << "audio_source ausine,1000\nausrc_srate 48000\nausrc_channels 2\naudio_player "
                  "aubridge,nil\naudio_alert aubridge,nil\n"
               << "rtp_ports " << B + 28 << "-" << B + 31 << "\n"
               << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule ausine.so\nmodule aubridge.so\n"
               << "module menu.so\nmodule account.so\n";
        // PCMU is the only codec offered, which the checks for payload type 0 and the µ-law
        // decoding below rely on.
        std::ofstream accounts(folder.path() + "/accounts");
        accounts << "<sip:kx7e2e@127.0.0.1>;regint=0;audio_codecs=PCMU\n";
    }
    Recorder r;
    RTP_Session s(params(B, port_of(B + 28), 0x1234, &r));
    // baresip takes its RTP port anywhere in its range, unknown until its answer: the session learns the
    // far end from its first packet, as behind a NAT (a session with a known far end hears no other).
    s.SetSymmetricPolicy(1);
    const std::string log = folder.path() + "/baresip.log";
    const pid_t pid = spawn_baresip(folder.path(), uas.port(), log);
    ASSERT_GT(pid, 0);
    const uint16_t baresip_rtp = uas.answer(static_cast<uint16_t>(s.LocalRtpPort()), 15000);
    EXPECT_NE(baresip_rtp, 0) << run("cat " + log);
    // Fifty packets (one second of tone), taken as the manager's thread would.
    std::vector<std::vector<uint8_t>> packets;
    uint8_t buffer[2048];
    // Each turn counts as 100 ms even if a packet came at once, so this allows 100 turns: 50 for
    // the packets and 50 for waits that bring nothing.
    for (int waited = 0; waited < 10000 && packets.size() < 50; waited += 100) {
        pollfd p {s.RtpDescriptor(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        sockaddr_in from {};
        socklen_t n = sizeof from;
        const ssize_t got =
            ::recvfrom(s.RtpDescriptor(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got > 0) {
            packets.emplace_back(buffer, buffer + got);
            s.RecvRtp(buffer, static_cast<int32_t>(got), &from);
        }
    }
    test_peers::end_group(pid, SIGKILL);  // a polite end would wait half a minute for the answer to its BYE
    // Checked after baresip has been ended, since a failed ASSERT leaves the test at once and
    // would leave it running.
    ASSERT_EQ(packets.size(), 50u) << run("cat " + log);
    std::vector<double> samples;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        ASSERT_EQ(p.size(), 172u);
        EXPECT_EQ(p[1] & 0x7F, 0);
        if (i > 0) {
            // The cast keeps the step right across the wrap: from 65535 to 0 the difference is
            // still 1.
            EXPECT_EQ(static_cast<uint16_t>(be16(p, 2) - be16(packets[i - 1], 2)), 1);
            EXPECT_EQ(be32(p, 4) - be32(packets[i - 1], 4), 160u);
        }
        for (size_t k = 12; k < p.size(); ++k)
            samples.push_back(ulaw(p[k]));
    }
    // Fifty packets give 8000 samples, exactly one second, so each whole frequency tested fits a
    // whole number of cycles and a clean tone leaks little into the others.
    const double at_tone = tone_power(samples, 1000);
    for (double other : {400.0, 700.0, 1300.0, 2000.0})
        EXPECT_GT(at_tone, 100 * tone_power(samples, other)) << other;
    EXPECT_EQ(r.streams, std::vector<bool>({true}));
    EXPECT_EQ(s.Receiver()->Dropped(), 0u);
    RTP_ReceiverStatistics st {};
    s.Receiver()->GetStatistics(st);
    // One less than the fifty packets handed over, because the first packet of a new source is not
    // counted.
    EXPECT_EQ(st.received, 49u);
}

}  // namespace
