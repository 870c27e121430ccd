// Tests of the RTP receiver: malformed packets, telephone events, payload types, stream start/stop,
// RFC 3550 sequence statistics, jitter, the fixed queue's prefill and SRTP.
#include "rtp/rtp_receiver.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rtp/rtp_log.h"
#include "rtp/rtp_media_test_support.h"
#include "rtp/srtp_context.h"

namespace {

const uint8_t kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const uint8_t kSalt[14] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121};

unsigned g_ms = 1000;
unsigned test_ms() { return g_ms; }

struct RecordingNotify : RTP_Notify {
    void OnDtmf(uint32_t event) override { events.push_back(event); }
    void OnRtpStream(bool on) override { streams.push_back(on); }
    std::vector<uint32_t> events;
    std::vector<bool> streams;
};

class ReceiverTest : public RtpMediaTest {
protected:
    void SetUp() override
    {
        RtpMediaTest::SetUp();
        trace<RtpDebugGroup>(HXL_DL_INFO);
        g_ms = 1000;
    }
    std::unique_ptr<RTP_Receiver> make(int32_t type = 0, const uint8_t* key = nullptr, bool check_ssrc = false)
    {
        auto r = std::make_unique<RTP_Receiver>(-1, RTP_Endpoint {0x7F000001, 4000}, type, &notify_, key,
            key ? kSalt : nullptr, 0, 0x5151, 4, 0, check_ssrc);
        r->SetDtmfPayloadType(101);
        r->SetClock(test_ms);
        return r;
    }
    bool feed(RTP_Receiver& r, const std::vector<uint8_t>& p)
    {
        const sockaddr_in from = UdpPeer::address(4000);
        return r.Receive(p.data(), static_cast<int32_t>(p.size()), &from);
    }
    static std::vector<uint8_t> voice(uint8_t type, uint16_t seq, uint32_t ts = 0, uint32_t ssrc = 0x5151)
    {
        return rtp_packet(type, seq, ts, ssrc, std::vector<uint8_t>(160, static_cast<uint8_t>(seq)));
    }
    static RTP_ReceiverStatistics stats(RTP_Receiver& r)
    {
        RTP_ReceiverStatistics s {};
        r.GetStatistics(s);
        return s;
    }
    RecordingNotify notify_;
};

// Inside the peer's stream another SSRC is dropped before decoding (its events never reported) until
// the peer's own SSRC has been silent 500 ms; then the new one is the peer's (a peer's restart).
TEST_F(ReceiverTest, AnotherSsrcWhileThePeersStreamRunsIsDropped)
{
    auto r = make(0);
    ASSERT_TRUE(feed(*r, voice(0, 1)));
    struct Step {
        unsigned at;
        uint32_t ssrc;
        bool taken;
    } steps[] = {
        {1000, 0x6262, false},
        {1499, 0x6262, false},
        {1499, 0x5151, true},
        {1998, 0x6262, false},
        {1999, 0x6262, true},
        {2000, 0x5151, false},
    };
    uint16_t seq = 2;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        g_ms = s.at;
        const size_t events = notify_.events.size();
        EXPECT_EQ(feed(*r, rtp_packet(101, seq, seq, s.ssrc, dtmf_payload(5, false, 0), true)), s.taken);
        EXPECT_EQ(notify_.events.size(), events + (s.taken ? 1 : 0));
        ++seq;
    }
}

TEST_F(ReceiverTest, MalformedPacketsAreDroppedWithTheirTextAndChangeNothing)
{
    std::vector<uint8_t> csrc_past_end = voice(0, 1);
    csrc_past_end.resize(20);
    csrc_past_end[0] = 0x85;  // five CSRCs need 20 bytes after the header
    std::vector<uint8_t> extension_past_end = rtp_packet(0, 1, 0, 1, {0, 0, 0, 3, 1, 2, 3, 4}, false, 0x90);
    std::vector<uint8_t> padding_past_end = rtp_packet(0, 1, 0, 1, {1, 2, 5}, false, 0xA0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {"eleven bytes", std::vector<uint8_t>(11, 0x80), "get_next_ptr() error"},
        {"version 3", rtp_packet(0, 1, 0, 1, {1}, false, 0xC0), "unsupported RTP version 3"},
        {"csrc past end", csrc_past_end, "get_next_ptr() error"},
        {"extension past end", extension_past_end, "get_next_ptr() error"},
        {"padding past end", padding_past_end, "get_next_ptr() error"},
        {"short event", rtp_packet(101, 1, 0, 1, {1, 2, 3}), "get_next_ptr() error"},
        {"unknown type", rtp_packet(9, 1, 0, 1, {1}), "unsupported payload type 9"},
        {"event type not negotiated", rtp_packet(100, 1, 0, 1, dtmf_payload(5, false, 0)),
            "unsupported payload type 100"},
    };
    auto r = make(-1);
    uint32_t dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        output();
        EXPECT_FALSE(feed(*r, c.bytes));
        EXPECT_NE(output().find("RTP packet dropped: " + c.text + " [from: 127.0.0.1:4000]"), std::string::npos);
        EXPECT_EQ(r->Dropped(), ++dropped);
    }
    const RTP_ReceiverStatistics s = stats(*r);
    EXPECT_EQ(s.expected, 0u);
    EXPECT_EQ(s.received, 0u);
    EXPECT_EQ(s.ssrc, 0u);
    EXPECT_EQ(r->GetExpectedPayloadType(), -1);
    EXPECT_TRUE(notify_.events.empty());
    EXPECT_TRUE(notify_.streams.empty());
}

TEST_F(ReceiverTest, HeaderPiecesAreSkippedAndOnlyVersionTwoCountsAsValid)
{
    auto r = make(0);
    // Two CSRCs, a one-word extension and three bytes of padding around a 4-byte payload.
    std::vector<uint8_t> full = rtp_packet(
        0, 10, 0, 1, {0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 'a', 'b', 'c', 'd', 0, 0, 3}, false, 0xB2);
    struct Case {
        uint8_t first_byte;
        bool valid;
    } cases[] = {{0xB2, true}, {0x72, false}, {0x32, false}, {0xB2, true}, {0xB2, true}};
    uint16_t seq = 10;
    for (const Case& c : cases) {
        full[0] = c.first_byte;
        full[3] = static_cast<uint8_t>(seq++);
        EXPECT_EQ(feed(*r, full), c.valid) << int(c.first_byte);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        uint8_t frame[200];
        ASSERT_EQ(r->GetFrame(frame, sizeof frame, nullptr), 4) << i;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(frame), 4), "abcd");
    }
    EXPECT_EQ(r->Dropped(), 0u);
}

TEST_F(ReceiverTest, TelephoneEventsAreReportedOncePerEventUnlessMarked)
{
    auto r = make(0);
    struct Case {
        uint8_t type;
        uint32_t ts;
        bool marker;
        uint8_t event;
        bool reported;
    } cases[] = {
        {101, 1000, true, 5, true},  // new event
        {101, 1000, false, 5, false},  // repeat, same timestamp
        {101, 1160, false, 5, false},  // repeat, timestamp 160 higher
        {101, 1160, true, 5, true},  // marked repeat
        {101, 1480, false, 11, true},  // another timestamp: new event
        {99, 2000, true, 7, false},  // not the negotiated event type: ignored as a foreign payload
    };
    std::vector<uint32_t> expected;
    uint16_t seq = 1;
    for (const Case& c : cases) {
        feed(*r, rtp_packet(c.type, seq++, c.ts, 0x5151, dtmf_payload(c.event, false, 160), c.marker));
        if (c.reported)
            expected.push_back(c.event);
        EXPECT_EQ(notify_.events, expected) << c.ts;
    }
    EXPECT_TRUE(notify_.streams.empty());  // events do not start the audio stream
}

TEST_F(ReceiverTest, ForeignPayloadTypeIsIgnoredAndTheFirstTypeIsAdopted)
{
    auto fixed = make(0);
    feed(*fixed, voice(0, 100, 0, 0xABC));
    feed(*fixed, voice(0, 101, 160, 0xABC));
    const RTP_ReceiverStatistics before = stats(*fixed);
    output();
    EXPECT_FALSE(feed(*fixed, voice(8, 500, 99999, 0xABC)));
    EXPECT_NE(output().find("unexpected payload: 8 ssrc=2748 expected 0"), std::string::npos);
    const RTP_ReceiverStatistics after = stats(*fixed);
    EXPECT_EQ(after.last_seq, before.last_seq);
    EXPECT_EQ(after.expected, before.expected);
    EXPECT_EQ(after.received, before.received);
    EXPECT_EQ(after.jitter, before.jitter);
    EXPECT_EQ(fixed->Dropped(), 0u);

    auto adopting = make(-1);
    EXPECT_TRUE(feed(*adopting, voice(8, 1)));
    EXPECT_EQ(adopting->GetExpectedPayloadType(), 8);
    EXPECT_FALSE(feed(*adopting, voice(0, 2)));
    EXPECT_EQ(stats(*adopting).last_seq, 1u);
}

TEST_F(ReceiverTest, StreamStopsOnceAfterFiveHundredMillisecondsWithoutPackets)
{
    auto r = make(0);
    r->Receive(nullptr, 0, nullptr);  // no stream yet: nothing counts
    feed(*r, voice(0, 1));
    EXPECT_EQ(notify_.streams, std::vector<bool>({true}));
    r->Receive(nullptr, 0, nullptr);  // silence starts at 1000
    EXPECT_EQ(r->SilenceDeadlineMs(1000), 500);
    g_ms = 1499;
    r->Receive(nullptr, 0, nullptr);
    EXPECT_EQ(notify_.streams.size(), 1u);
    g_ms = 1500;
    r->Receive(nullptr, 0, nullptr);
    EXPECT_EQ(notify_.streams, std::vector<bool>({true, false}));
    g_ms = 5000;
    r->Receive(nullptr, 0, nullptr);
    EXPECT_EQ(notify_.streams.size(), 2u);
    EXPECT_EQ(r->SilenceDeadlineMs(5000), -1);
    feed(*r, voice(0, 2));
    EXPECT_EQ(notify_.streams, std::vector<bool>({true, false, true}));
    // A packet in between restarts the count.
    r->Receive(nullptr, 0, nullptr);
    g_ms = 5400;
    feed(*r, voice(0, 3));
    r->Receive(nullptr, 0, nullptr);
    g_ms = 5800;
    r->Receive(nullptr, 0, nullptr);
    EXPECT_EQ(notify_.streams.size(), 3u);
}

TEST_F(ReceiverTest, SequenceStatisticsFollowRfc3550)
{
    struct Step {
        uint16_t seq;
        uint32_t expected, received, wraps;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"first packet does not count, the next re-initialises",
            {{100, 1, 0, 0}, {101, 1, 1, 0}, {102, 2, 2, 0}, {105, 5, 3, 0}}},
        {"wrap", {{65533, 1, 0, 0}, {65534, 1, 1, 0}, {65535, 2, 2, 0}, {0, 3, 3, 1}, {1, 4, 4, 1}}},
        {"probation restarts on a gap", {{10, 1, 0, 0}, {12, 3, 0, 0}, {13, 1, 1, 0}}},
        {"jump of 3000 waits for the next packet",
            {{10, 1, 0, 0}, {11, 1, 1, 0}, {3011, 1, 1, 0}, {3012, 1, 1, 0}, {3013, 2, 2, 0}}},
        {"jump of 2999 is a permissible gap", {{10, 1, 0, 0}, {11, 1, 1, 0}, {3010, 3000, 2, 0}}},
        {"reordered within 100", {{10, 1, 0, 0}, {11, 1, 1, 0}, {12, 2, 2, 0}, {8, 2, 3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = make(0);
        for (const Step& s : c.steps) {
            feed(*r, voice(0, s.seq));
            const RTP_ReceiverStatistics st = stats(*r);
            EXPECT_EQ(st.last_seq, s.seq);
            EXPECT_EQ(st.expected, s.expected) << s.seq;
            EXPECT_EQ(st.received, s.received) << s.seq;
            EXPECT_EQ(st.wraps, s.wraps) << s.seq;
        }
    }
}

// Interarrival jitter in timestamp units from the packets' arrival times (RFC 3550 6.4.1), on streams
// whose jitter is known: the expected values follow from the RFC's estimator by closed form.
TEST_F(ReceiverTest, JitterIsMeasuredInTimestampUnitsFromArrivalTimes)
{
    // 2^32 timestamp units of 125 us: the arrival clock in units wraps there.
    const uint64_t wrap_us = (uint64_t {1} << 32) * 125u;
    struct Case {
        const char* name;
        uint64_t start_us;
        uint64_t late_us;  // every odd packet arrives this late; even packets are on time
        int packets;
        double expected;
    } cases[] = {
        // A constant network delay is no jitter.
        {"constant delay", 5'000'037, 0, 50, 0.0},
        // 5 ms late every other packet: |D| = 40 units each step, J = 40 (1 - (15/16)^(n-1)).
        {"5 ms every other packet", 7'000'000, 5'000, 100, 40.0 * (1 - std::pow(15.0 / 16.0, 99))},
        {"2.125 ms every other packet", 7'000'000, 2'125, 300, 17.0 * (1 - std::pow(15.0 / 16.0, 299))},
        // Two packets: one step of 1 ms = 8 units, J = 8 / 16.
        {"one step of 1 ms", 1'000'000, 1'000, 2, 0.5},
        {"arrival clock wraps", wrap_us - 30'000, 3'000, 40, 24.0 * (1 - std::pow(15.0 / 16.0, 39))},
    };
    for (const Case& c : cases) {
        static uint64_t arrival;
        auto r = make(0);
        r->SetArrivalClock([] { return arrival; });
        for (int i = 0; i < c.packets; ++i) {
            arrival = c.start_us + 20'000u * static_cast<uint64_t>(i) + (i % 2 ? c.late_us : 0);
            feed(*r, voice(0, static_cast<uint16_t>(i + 1), 0xFFFFFF00u + 160u * static_cast<uint32_t>(i)));
        }
        EXPECT_EQ(stats(*r).jitter, static_cast<uint32_t>(c.expected)) << c.name;
        EXPECT_EQ(stats(*r).max_jitter, static_cast<uint32_t>(c.expected)) << c.name;
    }
}

// The 20 ms arrival ticks stay the session's polling clock; they take no part in the jitter.
TEST_F(ReceiverTest, ArrivalTicksDoNotMoveTheJitter)
{
    static uint64_t arrival;
    auto r = make(0);
    r->SetArrivalClock([] { return arrival; });
    for (int i = 0; i < 20; ++i) {
        arrival = 3'000'000u + 20'000u * static_cast<uint64_t>(i);
        r->TickArrival(static_cast<uint32_t>(i % 3));
        feed(*r, voice(0, static_cast<uint16_t>(i + 1), 160u * static_cast<uint32_t>(i)));
    }
    EXPECT_EQ(stats(*r).jitter, 0u);
}

TEST_F(ReceiverTest, FixedQueuePlaysOnlyOnceMoreThanFourPacketsAreHeld)
{
    auto r = make(0);
    uint8_t frame[160];
    uint8_t header[12];
    uint16_t seq = 1;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            feed(*r, voice(0, seq, 160u * seq));
            ++seq;
            EXPECT_EQ(r->GetFrame(frame, sizeof frame, header), 0) << round << " " << i;
        }
        feed(*r, voice(0, seq, 160u * seq));
        ++seq;
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(r->GetFrame(frame, sizeof frame, header), 160) << round << " " << i;
        EXPECT_EQ(header[1], 0);
        EXPECT_EQ(header[3], static_cast<uint8_t>(seq - 1));
        EXPECT_EQ(frame[0], static_cast<uint8_t>(seq - 1));
        EXPECT_EQ(r->GetFrame(frame, sizeof frame, header), 0);
    }
}

TEST_F(ReceiverTest, EncryptedStreamIsDecryptedAndForgeriesDropped)
{
    KX::SRTP_Encryptor e(kKey, kSalt);
    auto protect = [&](const std::vector<uint8_t>& p) {
        uint8_t* out = nullptr;
        size_t n = 0;
        EXPECT_EQ(e.encrypt(p.data(), p.size(), &out, &n), 0);
        return std::vector<uint8_t>(out, out + n);
    };
    auto r = make(0, kKey, true);
    EXPECT_TRUE(feed(*r, protect(voice(0, 1, 0, 0x5151))));
    auto forged = protect(voice(0, 2, 160, 0x5151));
    forged[20] ^= 0x40;
    output();
    EXPECT_FALSE(feed(*r, forged));
    EXPECT_NE(output().find("RTP packet dropped: decrypt error: 7"), std::string::npos);
    EXPECT_FALSE(feed(*r, voice(0, 3, 320, 0x5151)));  // plain packet on an encrypted stream
    KX::SRTP_Encryptor other(kKey, kSalt);
    uint8_t* out = nullptr;
    size_t n = 0;
    const auto foreign = voice(0, 1, 0, 0x6666);
    ASSERT_EQ(other.encrypt(foreign.data(), foreign.size(), &out, &n), 0);
    EXPECT_FALSE(feed(*r, std::vector<uint8_t>(out, out + n)));
    EXPECT_NE(output().find("decrypt error: 1"), std::string::npos);
    EXPECT_EQ(r->Dropped(), 3u);
    EXPECT_EQ(notify_.streams, std::vector<bool>({true}));
}

}  // namespace
