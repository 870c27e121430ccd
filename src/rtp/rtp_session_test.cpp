// Tests of the RTP session: pair choice, frame writes, DTMF trains, symmetric RTP and reports from the write path.
#include "rtp/rtp_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "rtp/rtp_exception.h"
#include "rtp/rtp_log.h"
#include "rtp/rtp_media_test_support.h"
#include "rtp/rtp_socket_pool.h"
#include "rtp/srtp_context.h"

namespace {

const uint8_t kKey[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
const uint8_t kSalt[14] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0};
#define kFarPort port_of(B + 22)  // the far end's RTP port; its RTCP port is one higher

// Used for the report schedule as well as the time of day, this makes a report due at once, so the
// test need not wait for the interval.
timeval far_future() { return timeval {4000000000, 0}; }

class SessionTest : public RtpMediaTest {
protected:
    void SetUp() override
    {
        RtpMediaTest::SetUp();
        set_rtp_config(port_of(B), 0, 4, 0, 101);
        // Several tests look for warning, info and debug lines in the output, so the group has to
        // log down to its detailed levels.
        trace<RtpDebugGroup>(HXL_DL_VERBOSE2);
        // The first three arguments are where the plain, the encrypted and the paging pairs start,
        // as the table of the first test shows; the last is the loopback address in host order.
        pool_ = std::make_unique<KX::KoRTPSocketPool>(port_of(B), port_of(E), port_of(G), 0x7F000001);
    }
    void TearDown() override
    {
        // Sessions keep a plain pointer to the pool and return their pair on destruction. They are
        // locals of the test bodies, so they are all gone by the time the pool is destroyed here.
        pool_.reset();
        RtpMediaTest::TearDown();
    }
    RTP_SessionParams params(uint16_t port = port_of(B), const uint8_t* key = nullptr, bool paging = false)
    {
        RTP_SessionParams p;
        p.local_port = port;
        p.remote = RTP_Endpoint {0x7F000001, kFarPort};
        p.payload_type = 0;
        // The tests count from these values: the first packet carries number 500 and stamp 0.
        p.local_seq = 500;
        p.local_ssrc = 0xD00D;
        p.key = key;
        p.salt = key ? kSalt : nullptr;
        p.pool = pool_.get();
        p.paging = paging;
        p.max_jitter = 4;
        p.jb_mode = 0;
        p.dtmf_payload_type = 101;
        return p;
    }
    static int32_t write_frame(RTP_Session& s, uint8_t type = 0, size_t bytes = 160)
    {
        std::vector<uint8_t> data(bytes, 0x11);
        // Only the version byte and the type are set, and the other ten bytes are zero: Write
        // checks the type, and the sender fills in number, stamp and SSRC.
        uint8_t header[12] = {0x80, type};
        return s.Write(data.data(), static_cast<int32_t>(data.size()), header);
    }
    static void deliver(RTP_Session& s, const std::vector<uint8_t>& bytes, uint16_t from_port, bool rtcp = false)
    {
        // The datagram is handed straight to the session with a made-up source port, so the socket
        // is bypassed and a test can play any sender on the loopback address.
        const sockaddr_in from = UdpPeer::address(from_port);
        if (rtcp)
            s.RecvRtcp(bytes.data(), static_cast<int32_t>(bytes.size()), &from);
        else
            s.RecvRtp(bytes.data(), static_cast<int32_t>(bytes.size()), &from);
    }
    std::unique_ptr<KX::KoRTPSocketPool> pool_;
    UdpPeer far_ {kFarPort};
    UdpPeer far_rtcp_ {port_of(kFarPort + 1)};
};

TEST_F(SessionTest, PairIsChosenByPagingKeyAndPort)
{
    struct Case {
        const char* name;
        uint16_t port;
        bool key, paging;
        uint32_t local_port;
        // A null text means that the session must come up; otherwise it is the exact text of the
        // exception, and local_port is not looked at.
        const char* failure;
    } cases[] = {
        {"paging", 0, false, true, port_of(G), nullptr},
        {"key and port", port_of(E + 2), true, false, port_of(E + 2), nullptr},
        {"key", 0, true, false, port_of(E), nullptr},
        {"port", port_of(B + 4), false, false, port_of(B + 4), nullptr},
        {"any", 0, false, false, port_of(B), nullptr},
        {"unknown port", port_of(B + 30), false, false, 0, "Failed to get socket pair for port!"},
        {"unknown encrypted port", port_of(B), true, false, 0, "Failed to get encrypted socket pair for port!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The session lives inside the try block, so its pair is back in the pool before the
            // next case runs.
            RTP_Session s(params(c.port, c.key ? kKey : nullptr, c.paging));
            // This line is reached only when construction succeeded, so it fails for a case that
            // should have thrown.
            EXPECT_EQ(c.failure, nullptr);
            EXPECT_EQ(s.LocalRtpPort(), c.local_port);
            EXPECT_EQ(s.RtpSocket().local_port, c.local_port);
            EXPECT_EQ(s.Paging(), c.paging);
        } catch (const RTP_Exception& e) {
            ASSERT_NE(c.failure, nullptr) << e.GetText();
            EXPECT_STREQ(e.GetText(), c.failure);
        }
    }
    // The pair went back each time: by port it is lent again at once.
    RTP_Socket r, c;
    EXPECT_TRUE(pool_->GetPairByPort(r, c, port_of(B + 4)));
}

// What a session shows of its state before it carries anything.
std::vector<std::pair<std::string, int64_t>> starting_fields(RTP_Session& s)
{
    RTP_ReceiverStatistics r {};
    s.Receiver()->GetStatistics(r);
    const RTP_SenderInfo out = s.Sender()->GetSenderInfo();
    const RTCP_Channel::ReportBlock block = s.Rtcp()->LastReportBlock();
    // The test below picks entries by position, 6 for received and 7 for not stored, so new fields
    // belong at the end. The names make a failed comparison readable.
    return {{"receiver ssrc", r.ssrc}, {"last seq", r.last_seq}, {"wraps", r.wraps}, {"jitter", r.jitter},
        {"max jitter", r.max_jitter}, {"expected", r.expected}, {"received", r.received}, {"not stored", r.not_stored},
        {"source ssrc", s.Receiver()->SourceSsrc()}, {"dropped", s.Receiver()->Dropped()},
        {"stream", s.Receiver()->StreamActive()}, {"silence deadline", s.Receiver()->SilenceDeadlineMs(0)},
        {"receive type", s.Receiver()->GetExpectedPayloadType()},
        {"receive event type", s.Receiver()->GetDtmfPayloadType()}, {"sender ssrc", out.ssrc}, {"seq", out.seq},
        {"packets", out.packets}, {"octets", out.octets}, {"send type", s.Sender()->GetPayloadType()},
        {"send event type", s.Sender()->GetDtmfPayloadType()}, {"empty reads", s.EmptyReads()},
        {"event mode", s.IsDtmfMode()}, {"rtp policy", s.RtpPolicy()}, {"rtcp policy", s.RtcpPolicy()},
        {"peer lost", block.words[1]}, {"peer jitter", block.words[3]}};
}

// A session made after one that carried SRTP packets, sent frames and kept statistics takes over its packet
// buffer and starts, and goes on, exactly as a new session does.
TEST_F(SessionTest, SessionAfterAReleasedOneStartsAsANewOne)
{
    // The store is declared before the sessions so that it outlives them: each holds a pointer to
    // it and gives its buffer back when destroyed.
    RTP_BufferStore store;
    {
        RTP_SessionParams p = params(port_of(E), kKey);
        p.peer_ssrc = 0x5EED;
        p.buffers = &store;
        RTP_Session old(p);
        KX::SRTP_Encryptor far_end(kKey, kSalt);
        // Twelve sealed packets with numbers 40 to 51 leave statistics, an active stream and SRTP
        // state behind, so the later comparison has something that could leak through.
        for (uint16_t i = 0; i < 12; ++i) {
            const auto plain =
                rtp_packet(0, static_cast<uint16_t>(40 + i), 160u * i, 0x5EED, std::vector<uint8_t>(160, 0x33));
            uint8_t* sealed = nullptr;
            size_t length = 0;
            ASSERT_EQ(far_end.encrypt(plain.data(), plain.size(), &sealed, &length), 0);
            deliver(old, std::vector<uint8_t>(sealed, sealed + length), kFarPort);
        }
        uint8_t frame[320], header[12];
        ASSERT_EQ(old.Read(frame, sizeof frame, header), 160);
        EXPECT_EQ(write_frame(old), 1);
        EXPECT_EQ(far_.receive().size(), 176u);  // sealed: 4 bytes of tag
        ASSERT_TRUE(old.Receiver()->StreamActive());
        ASSERT_GT(starting_fields(old)[6].second, 0);  // received
        // The buffer belongs to the running session and is still missing from the store; it
        // appears there when the block ends and the session is destroyed.
        EXPECT_EQ(store.Kept(), 0u);
    }
    ASSERT_EQ(store.Kept(), 1u);

    // The second session differs from the first in port, codec, start number, SSRC, jitter limit
    // and event type, and it has no key, so a value left over from the old one would show.
    RTP_SessionParams p = params(port_of(B));
    p.payload_type = 8;
    p.local_seq = 0x1234;
    p.local_ssrc = 0xCAFE;
    p.max_jitter = 2;
    p.dtmf_payload_type = 96;
    p.buffers = &store;
    RTP_Session reused(p);
    // The kept buffer has moved from the store into this session, which proves that the comparison
    // really runs on a reused one.
    EXPECT_EQ(store.Kept(), 0u);
    // The reference session needs another port because the first pair is still lent, and a null
    // store so that it starts without a kept buffer.
    p.local_port = port_of(B + 2);
    p.buffers = nullptr;
    RTP_Session fresh(p);
    // Values taken from the parameters appear as given, everything counted is 0, and the silence
    // deadline is -1 because no stream is active.
    const std::vector<std::pair<std::string, int64_t>> expected = {{"receiver ssrc", 0}, {"last seq", 0}, {"wraps", 0},
        {"jitter", 0}, {"max jitter", 0}, {"expected", 0}, {"received", 0}, {"not stored", 0}, {"source ssrc", 0},
        {"dropped", 0}, {"stream", 0}, {"silence deadline", -1}, {"receive type", 8}, {"receive event type", 96},
        {"sender ssrc", 0xCAFE}, {"seq", 0x1234}, {"packets", 0}, {"octets", 0}, {"send type", 8},
        {"send event type", 96}, {"empty reads", 0}, {"event mode", 0}, {"rtp policy", 0}, {"rtcp policy", 0},
        {"peer lost", 0}, {"peer jitter", 0}};
    EXPECT_EQ(starting_fields(reused), expected);
    EXPECT_EQ(starting_fields(fresh), expected);

    // Plain packets from a new source: heard (no SRTP), and the 100 packet slots are all free again.
    for (uint16_t i = 0; i < 104; ++i) {
        // Each payload is filled with its index, so a played frame shows which packet it came
        // from.
        const auto packet = rtp_packet(8, static_cast<uint16_t>(7000 + i), 80000u + 160u * i, 0x7777,
            std::vector<uint8_t>(160, static_cast<uint8_t>(i)));
        deliver(reused, packet, kFarPort);
        deliver(fresh, packet, kFarPort);
    }
    EXPECT_EQ(starting_fields(reused)[7].second, 4);  // not stored: the four beyond the 100 slots
    EXPECT_EQ(starting_fields(reused), starting_fields(fresh));
    // The same frames play from both, in order, until the four that found no slot are missed.
    auto frame_text = [](RTP_Session& s) {
        uint8_t frame[320] = {}, header[12] = {};
        const int32_t n = s.Read(frame, sizeof frame, header);
        // A read becomes length:first byte/sequence number, such as 160:5/7005 for the sixth
        // packet. Both arrays start zeroed, so an empty read gives 0:0/0.
        return std::to_string(n) + ":" + std::to_string(frame[0]) + "/" +
            std::to_string(be16({header[2], header[3]}, 0));
    };
    std::string a, b, expected_frames;
    for (int i = 0; i < 104; ++i) {
        a += frame_text(reused) + " ";
        b += frame_text(fresh) + " ";
        expected_frames += i < 100 ? "160:" + std::to_string(i) + "/" + std::to_string(7000 + i) + " " : "0:0/0 ";
    }
    // The first check compares with the calculated text, the second with the new session, so an
    // error common to both sessions is still found.
    EXPECT_EQ(a, expected_frames);
    EXPECT_EQ(a, b);
    EXPECT_EQ(starting_fields(reused), starting_fields(fresh));
    EXPECT_EQ(write_frame(reused, 8), 1);
    // 172 bytes are 12 of header and 160 of voice without the 4-byte tag, so the reused session
    // has not kept the old key. The other session has sent nothing, so the packet can only be this
    // one.
    EXPECT_EQ(far_.receive().size(), 172u);  // plain
}

TEST_F(SessionTest, SessionWithoutAFreePairFails)
{
    RTP_SessionParams p = params(port_of(B + 2));
    // Without a pool the constructor throws before it tries to take a pair.
    p.pool = nullptr;
    EXPECT_THROW(RTP_Session s(p), RTP_Exception);
    RTP_Socket r, c;
    // The configuration gives four plain pairs. The two sockets are overwritten on each turn, so
    // the pairs stay lent and the session asking for any free one finds none.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pool_->GetFreePair(r, c));
    EXPECT_THROW(RTP_Session s(params(0)), RTP_Exception);  // "Failed to get socket pair!"
}

TEST_F(SessionTest, WriteRefusesForeignFramesAndIgnoresEmptyOnes)
{
    RTP_Session s(params());
    uint8_t header[12] = {0x80, 0};
    // Missing data and a zero length count as consumed and return 1, but nothing goes out, which
    // the empty receive further down confirms.
    EXPECT_EQ(s.Write(nullptr, 160, header), 1);
    EXPECT_EQ(s.Write(header, 0, header), 1);
    output();
    EXPECT_EQ(write_frame(s, 8), 0);
    EXPECT_NE(output().find("payload mismatch: Write: current=8 expected=0"), std::string::npos);
    EXPECT_TRUE(far_.receive(50).empty());
    // Write itself returns 1 here, because the payload type matches; the refusal by the sender
    // shows only in the log.
    EXPECT_EQ(write_frame(s, 0, 3000), 1);  // cut to 2036 bytes, which the sender then refuses for PCMU
    EXPECT_NE(output().find("RTP_Sender::Process() error: transfer 2048 buffer"), std::string::npos);
    EXPECT_EQ(write_frame(s), 1);
    EXPECT_EQ(far_.receive().size(), 172u);

    RTP_SessionParams none = params(port_of(B + 2));
    // The type of a frame lies in 0..127 after the marker bit is removed, so it cannot equal -1
    // and even a type 0 frame is refused.
    none.payload_type = -1;
    RTP_Session silent(none);
    EXPECT_EQ(write_frame(silent, 0), 0);
}

TEST_F(SessionTest, KeyPressSendsEightEventPacketsThenVoiceAgain)
{
    RTP_Session s(params());
    // One voice frame goes first and takes number 500 and stamp 0, so the event starts at number
    // 501 with stamp 160.
    write_frame(s);
    far_.receive();
    s.StartDtmf(9);
    int steps = 0;
    while (s.IsDtmfMode()) {
        s.SendDtmfStep();
        // The bound turns a mode that never ends into a failure instead of an endless loop.
        ASSERT_LE(++steps, 8);
    }
    EXPECT_EQ(steps, 8);
    // The duration grows by 160 for each packet up to 800 and stays there for the last three,
    // which also carry the end bit.
    const uint16_t durations[] = {0, 160, 320, 480, 640, 800, 800, 800};
    for (int i = 0; i < 8; ++i) {
        const auto p = far_.receive();
        ASSERT_EQ(p.size(), 16u) << i;
        EXPECT_EQ(p[1], (i == 0 ? 0x80 : 0) | 101) << i;
        EXPECT_EQ(be16(p, 2), 501 + i);
        EXPECT_EQ(be32(p, 4), 160u);
        EXPECT_EQ(p[12], 9);
        EXPECT_EQ(p[13] & 0x80, i >= 5 ? 0x80 : 0) << i;
        EXPECT_EQ(be16(p, 14), durations[i]) << i;
    }
    write_frame(s);
    const auto voice = far_.receive();
    EXPECT_EQ(voice[1], 0);
    // The stamp ran on under the event: one voice frame and eight event packets give 9 * 160 =
    // 1440, so the voice resumes at the time it would have had without the key.
    EXPECT_EQ(be32(voice, 4), 160u * 9);
}

// Keys pressed while an event is under way do not touch it: each follows as an event of its own (marker,
// its own timestamp, durations and end bits); sixteen wait at most, a seventeenth is dropped.
TEST_F(SessionTest, KeysPressedDuringAnEventFollowItAsEventsOfTheirOwn)
{
    RTP_Session s(params());
    write_frame(s);
    far_.receive();
    s.StartDtmf(1);
    // The first event is stopped after three of its eight packets, so both further keys arrive
    // while it is running.
    for (int i = 0; i < 3; ++i)
        s.SendDtmfStep();
    s.StartDtmf(9);
    s.StartDtmf(11);
    int steps = 3;
    while (s.IsDtmfMode()) {
        s.SendDtmfStep();
        ASSERT_LE(++steps, 24);
    }
    EXPECT_EQ(steps, 24);
    const uint8_t codes[] = {1, 9, 11};
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        const auto p = far_.receive();
        ASSERT_EQ(p.size(), 16u);
        // Every eight packets belong to one key: packet 10 is step 2 of the second event.
        const int k = i / 8, step = i % 8;
        EXPECT_EQ(p[1], (step == 0 ? 0x80 : 0) | 101);
        // Each event takes the stamp the stream has reached when it starts: 160, then 160 + 1280 =
        // 1440, then 2720.
        EXPECT_EQ(be32(p, 4), 160u + 8u * 160u * unsigned(k));
        EXPECT_EQ(p[12], codes[k]);
        EXPECT_EQ(p[13] & 0x80, step >= 5 ? 0x80 : 0);
        EXPECT_EQ(be16(p, 14), 160 * std::min(step, 5));
    }

    s.StartDtmf(0);
    // Key 0 starts at once, so of the seventeen keys after it sixteen wait and the last is
    // dropped. That one is 17 % 16 = 1, the key named in the log.
    for (uint32_t key = 1; key <= RTP_Session::kMaxPendingDtmf + 1; ++key)
        s.StartDtmf(key % 16);
    EXPECT_NE(output().find("StartDtmf: 16 keys wait already, key 1 dropped"), std::string::npos);
    steps = 0;
    while (s.IsDtmfMode()) {
        s.SendDtmfStep();
        // The limit is one event more than expected, so a dropped key that was sent after all
        // would show in the count below and not as a stop here.
        ASSERT_LE(++steps, 8 * 18);
    }
    // One running event and sixteen waiting ones make 17 * 8 = 136 packets.
    EXPECT_EQ(steps, 8 * 17);
}

TEST_F(SessionTest, SymmetricPolicyLearnsOnceFromTheFirstValidPacket)
{
    UdpPeer nat(port_of(B + 24)), third(port_of(B + 26));
    for (uint32_t policy : {1u, 2u}) {
        SCOPED_TRACE(policy);
        RTP_Session s(params());
        s.SetSymmetricPolicy(policy);
        output();
        // Write returns 1 under both policies; whether the frame was sent shows only at the far
        // end.
        EXPECT_EQ(write_frame(s), 1);
        s.StartDtmf(1);
        // Under policy 1 this sends the first packet of the event. Under policy 2 nothing is sent
        // and the step stays at 0, so the whole event follows later.
        s.SendDtmfStep();
        if (policy == 2) {
            EXPECT_NE(output().find("Lost packet for sending, because symmetric rtp policy=2"), std::string::npos);
            EXPECT_TRUE(far_.receive(50).empty());
        } else {
            EXPECT_EQ(far_.receive().size(), 172u);
            EXPECT_EQ(far_.receive().size(), 16u);
        }
        // Garbage and a foreign payload type teach nothing.
        deliver(s, {1, 2, 3}, port_of(B + 26));
        // The session expects type 0, so a well-formed packet of type 8 is not valid for it and
        // the policy stays in force.
        deliver(s, rtp_packet(8, 1, 0, 7, std::vector<uint8_t>(160)), port_of(B + 26));
        EXPECT_EQ(s.RtpPolicy(), policy);
        deliver(s, rtp_packet(0, 1, 0, 7, std::vector<uint8_t>(160)), port_of(B + 24));
        EXPECT_NE(output().find(">>> RecvRtp change from 127.0.0.1:" + port_text(B + 22) +
                      " to 127.0.0.1:" + port_text(B + 24) + " policy=" + std::to_string(policy)),
            std::string::npos);
        EXPECT_EQ(s.RtpPolicy(), 0u);
        // The policy is 0 by now, so this valid packet from a third port is refused and must not
        // move the stream a second time.
        deliver(s, rtp_packet(0, 2, 160, 7, std::vector<uint8_t>(160)), port_of(B + 26));
        // The rest of the event and the next voice frame go to the learnt address, not to the one
        // the session was built with.
        while (s.IsDtmfMode())
            s.SendDtmfStep();
        write_frame(s);
        auto p = nat.receive();
        if (policy == 1)
            p = nat.receive();  // the last event packets of the train
        EXPECT_FALSE(p.empty());
        EXPECT_TRUE(third.receive(50).empty());
        // The sockets of the test outlive each session, so leftover packets are read away before
        // the next policy is tried.
        while (!nat.receive(20).empty()) { }
        while (!far_.receive(20).empty()) { }
    }
}

// A call's session hears its peer's address and port only; a session whose far end is a stand-in
// (an idle line's) hears any source.
TEST_F(SessionTest, OnlyThePeerIsHeardUnlessTheFarEndIsAStandIn)
{
    struct Row {
        uint32_t address;
        uint16_t port;
        bool stand_in;
        bool heard;
    };
    const Row rows[] = {
        {0x7F000001, kFarPort, false, true},
        {0x7F000001, static_cast<uint16_t>(kFarPort + 2), false, false},  // another port
        {0x7F000002, kFarPort, false, false},  // another address
        {0x7F000001, static_cast<uint16_t>(kFarPort + 2), true, true},
        {0x7F000002, kFarPort, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.address << std::dec << ":" << row.port << " stand-in "
                                        << row.stand_in);
        RTP_Session s(params());
        if (row.stand_in)
            s.SetPlaceholderPeer();
        sockaddr_in from = UdpPeer::address(row.port);
        // deliver sets only the port, so the address is put in by hand here, in network order as a
        // socket would report it.
        from.sin_addr.s_addr = htonl(row.address);
        const std::vector<uint8_t> packet = rtp_packet(0, 1, 0, 7, std::vector<uint8_t>(160));
        s.RecvRtp(packet.data(), static_cast<int32_t>(packet.size()), &from);
        EXPECT_EQ(s.Receiver()->StreamActive(), row.heard);
        // A refused datagram does not reach the decoder but is counted once as dropped; an
        // accepted one leaves the count at 0.
        EXPECT_EQ(s.Receiver()->Dropped(), row.heard ? 0u : 1u);
    }
}

TEST_F(SessionTest, ReportsGoOutFromTheWritePathOnceTheRtcpPolicyAllows)
{
    RTP_Session s(params());
    s.SetSymmetricPolicy(2);
    s.SetTimeSource(far_future);
    // The schedule has a clock of its own, apart from the time source of the NTP fields, so both
    // have to be set.
    s.Rtcp()->SetScheduleClock(far_future);
    // This valid voice packet ends the waiting for RTP only, so the next frame goes out while the
    // reports are still held back.
    deliver(s, rtp_packet(0, 1, 0, 7, std::vector<uint8_t>(160)), kFarPort);
    write_frame(s);
    EXPECT_EQ(far_.receive().size(), 172u);
    EXPECT_TRUE(far_rtcp_.receive(50).empty());  // no RTCP from the peer yet
    UdpPeer nat_rtcp(port_of(B + 25));
    // An empty receiver report: version 2 with no report blocks, type 201, length 1 (the words
    // after the first), and SSRC 7.
    const std::vector<uint8_t> rr = {0x80, 201, 0, 1, 0, 0, 0, 7};
    deliver(s, rr, port_of(B + 25), true);
    EXPECT_EQ(s.RtcpPolicy(), 0u);
    // Reports are sent from Write, so another frame is needed after the RTCP address has been
    // learnt.
    write_frame(s);
    const auto report = nat_rtcp.receive();
    // A sender report with one block takes 8 + 20 + 24 = 52 bytes: header with SSRC, sender
    // figures, block. More may follow in the same datagram.
    ASSERT_GE(report.size(), 52u);
    EXPECT_EQ(report[1], 200);
    EXPECT_EQ(be32(report, 4), 0xD00Du);
    // The packet count stands at offset 20, after the 8 header bytes, the 8-byte NTP time and the
    // 4-byte RTP stamp. It includes the frame written just before the report.
    EXPECT_EQ(be32(report, 20), 2u);  // two voice packets sent
}

}  // namespace
