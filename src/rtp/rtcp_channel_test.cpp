// Tests of the RTCP channel: report interval, SR/SDES bytes, report blocks, received-packet parsing and SRTCP.
#include "rtp/rtcp_channel.h"

#include <gtest/gtest.h>

#include "net/time_service.h"
#include "rtp/rtp_log.h"
#include "rtp/rtp_media_test_support.h"
#include "rtp/srtp_context.h"

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kSalt[14] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};

double lowest() { return 0.0; }
double highest() { return 0.999999; }

int64_t seconds_after(const timeval& t0, const timeval& t1)
{
    const int64_t us = (static_cast<int64_t>(t1.tv_sec) - t0.tv_sec) * 1000000 + (t1.tv_usec - t0.tv_usec);
    EXPECT_EQ(us % 1000000, 0) << "whole seconds";
    return us / 1000000;
}

TEST(RtcpIntervalTest, FirstReportAfterThreeToElevenSecondsThenSevenToTwentyTwo)
{
    const timeval t {5000, 250000};
    struct Case {
        double (*random)();
        int64_t first, later;
    } cases[] = {{lowest, 3, 7}, {highest, 11, 22}};
    for (const Case& c : cases) {
        RTCP_Interval i(t, c.random);
        EXPECT_EQ(seconds_after(t, i.NextReport()), c.first);
        timeval before = i.NextReport();
        before.tv_usec -= 1;
        EXPECT_FALSE(i.IsReportDue(before));
        EXPECT_TRUE(i.IsReportDue(i.NextReport()));
        i.Schedule(t);
        EXPECT_EQ(seconds_after(t, i.NextReport()), c.later);
    }
}

class RtcpTest : public RtpMediaTest {
protected:
    void SetUp() override
    {
        RtpMediaTest::SetUp();
        trace<RtcpDebugGroup>();
    }
    std::unique_ptr<RTCP_Channel> make(const uint8_t* key = nullptr)
    {
        // The channel sends to the RTP port + 1.
        return std::make_unique<RTCP_Channel>(local_.fd(),
            RTP_Endpoint {0x7F000001, static_cast<uint16_t>(peer_.port() - 1)}, key, key ? kSalt : nullptr);
    }
    bool receive(RTCP_Channel& c, const std::vector<uint8_t>& bytes)
    {
        const sockaddr_in from = UdpPeer::address(40000);
        return c.Receive(bytes.data(), bytes.size(), &from);
    }
    UdpPeer local_;
    UdpPeer peer_;
};

// A sender report (no blocks) with the given NTP time.
std::vector<uint8_t> sender_report(uint32_t ntp_seconds, uint32_t ntp_fraction)
{
    std::vector<uint8_t> p = {0x80, 200, 0, 6};
    for (uint32_t w : {0x11223344u, ntp_seconds, ntp_fraction, 5u, 6u, 7u})
        for (int s = 24; s >= 0; s -= 8)
            p.push_back(static_cast<uint8_t>(w >> s));
    return p;
}

TEST_F(RtcpTest, SenderReportAndSdesCarryEveryField)
{
    auto c = make();
    const timeval now {1700000000, 500000};
    c->SendSenderReport(now, RTCP_ReceiverStats {0xA1B2C3D4, 0x1234, 2, 77, 100, 90}, 0xCAFEBABE,
        RTP_SenderInfo {48000, 300, 48000, 9, 0xCAFEBABE});
    const auto r = peer_.receive();
    const std::string cname = "CAFEBABE@kx7.phone";
    const size_t sdes = 8 + 2 + cname.size() + 1;
    ASSERT_EQ(r.size(), 52 + ((sdes + 3) & ~size_t(3)));
    EXPECT_EQ(r[0], 0x81);
    EXPECT_EQ(r[1], 200);
    EXPECT_EQ(be16(r, 2), 12);
    EXPECT_EQ(be32(r, 4), 0xCAFEBABEu);
    EXPECT_EQ(be32(r, 8), 1700000000u + 2208988800u);
    EXPECT_NEAR(be32(r, 12), 0x80000000u, 1024);  // half a second, within a microsecond
    EXPECT_EQ(be32(r, 16), 48000u);
    EXPECT_EQ(be32(r, 20), 300u);
    EXPECT_EQ(be32(r, 24), 48000u);
    EXPECT_EQ(be32(r, 28), 0xA1B2C3D4u);
    EXPECT_EQ(r[32], 25);  // 10 lost of 100 expected: 10 * 256 / 100
    EXPECT_EQ(be32(r, 32) & 0xFFFFFF, 10u);
    EXPECT_EQ(be32(r, 36), 0x00021234u);
    EXPECT_EQ(be32(r, 40), 77u);
    EXPECT_EQ(be32(r, 44), 0u);  // no sender report received yet
    EXPECT_EQ(be32(r, 48), 0u);
    EXPECT_EQ(r[52], 0x81);
    EXPECT_EQ(r[53], 202);
    EXPECT_EQ(be16(r, 54), (r.size() - 52) / 4 - 1);
    EXPECT_EQ(be32(r, 56), 0xCAFEBABEu);
    EXPECT_EQ(r[60], 1);
    EXPECT_EQ(r[61], cname.size());
    EXPECT_EQ(std::string(r.begin() + 62, r.begin() + 62 + cname.size()), cname);
    for (size_t i = 62 + cname.size(); i < r.size(); ++i)
        EXPECT_EQ(r[i], 0) << i;

    // Nothing new expected since: fraction 0, cumulative loss unchanged.
    c->SendSenderReport(now, RTCP_ReceiverStats {0xA1B2C3D4, 0x1234, 2, 77, 100, 90}, 0xCAFEBABE,
        RTP_SenderInfo {48000, 300, 48000, 9, 0xCAFEBABE});
    const auto again = peer_.receive();
    EXPECT_EQ(again[32], 0);
    EXPECT_EQ(be32(again, 32) & 0xFFFFFF, 10u);
}

// The stream's end: the compound SR + SDES + BYE with the session's SSRC (RFC 3550 6.6); a stream
// that never sent a packet sends no BYE (RFC 3550 6.3.7).
TEST_F(RtcpTest, ByeEndsTheStreamAfterItsSenderReport)
{
    auto c = make();
    const timeval now {1700000000, 0};
    const RTCP_ReceiverStats stats {0xA1B2C3D4, 0x1234, 0, 5, 100, 100};
    c->SendBye(now, stats, 0xCAFEBABE, RTP_SenderInfo {48000, 0, 0, 9, 0xCAFEBABE});
    EXPECT_TRUE(peer_.receive(300).empty());

    c->SendSenderReport(now, stats, 0xCAFEBABE, RTP_SenderInfo {48000, 1, 160, 9, 0xCAFEBABE});
    const auto report = peer_.receive();
    c->SendBye(now, stats, 0xCAFEBABE, RTP_SenderInfo {48160, 1, 160, 10, 0xCAFEBABE});
    const auto r = peer_.receive();
    ASSERT_EQ(r.size(), report.size() + 8);
    EXPECT_EQ(r[1], 200);
    EXPECT_EQ(be32(r, 16), 48160u);
    const size_t sdes = 28 + 24;
    EXPECT_EQ(r[sdes + 1], 202);
    const size_t bye = report.size();
    EXPECT_EQ(r[bye], 0x81);  // version 2, one SSRC
    EXPECT_EQ(r[bye + 1], 203);
    EXPECT_EQ(be16(r, bye + 2), 1);
    EXPECT_EQ(be32(r, bye + 4), 0xCAFEBABEu);
    EXPECT_EQ(c->GetCounts().bye, 0u);  // sent, not received

    // The far end parses it as a valid compound ending in BYE.
    auto far = make();
    EXPECT_TRUE(receive(*far, r));
    EXPECT_EQ(far->GetCounts().sr, 1u);
    EXPECT_EQ(far->GetCounts().sdes, 1u);
    EXPECT_EQ(far->GetCounts().bye, 1u);
}

// The schedule's clock of the tests: it moves only when a test moves it.
timeval schedule_time {1000, 0};
timeval schedule_clock() { return schedule_time; }

TEST_F(RtcpTest, ReceivedSenderReportGivesLsrAndDlsr)
{
    auto c = make();
    schedule_time = timeval {1000, 0};
    c->SetScheduleClock(schedule_clock);
    EXPECT_TRUE(receive(*c, sender_report(0x12345678, 0x9ABCDEF0)));
    schedule_time = timeval {1002, 500000};
    c->SendReceiverReport(RTCP_ReceiverStats {1, 1, 0, 0, 0, 0}, 0x42);
    const auto r = peer_.receive();
    ASSERT_EQ(r.size(), 32u);
    EXPECT_EQ(r[1], 201);
    EXPECT_EQ(be16(r, 2), 7);
    EXPECT_EQ(be32(r, 24), 0x56789ABCu);
    EXPECT_EQ(be32(r, 28), 5u * 65536 / 2);  // 2.5 s in 1/65536 s
    EXPECT_EQ(c->GetCounts().sr, 1u);
}

// The time of day stepped back an hour (as SNTP or the user may set it) during a call: the reports keep
// their schedule, and only their NTP time shows the step.
// A channel left on its own clock (the monotonic one) has its first report due 3 to 11 s after it was made,
// on that clock: not at once, and not at a time of day that clock never reaches.
TEST_F(RtcpTest, FirstReportOnTheDefaultClockIsDueWithinTheFirstInterval)
{
    const auto us = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; };
    const timeval before = RTCP_Channel::Monotonic();
    auto c = make();
    const timeval after = RTCP_Channel::Monotonic();
    EXPECT_FALSE(c->IsReportDue());
    EXPECT_GE(us(c->NextReport()) - us(before), 3000000);
    EXPECT_LE(us(c->NextReport()) - us(after), 11000000);
}

TEST_F(RtcpTest, ScheduleKeepsItsPaceWhenTheTimeOfDayStepsBack)
{
    auto c = make();
    schedule_time = timeval {1000, 0};
    c->SetScheduleClock(schedule_clock);
    c->Schedule(schedule_time);
    const timeval before = RTCP_Channel::Now();
    timeval stepped = before;
    stepped.tv_sec -= 3600;
    ASSERT_EQ(KX::TimeService::instance()->SetTime(stepped, KX::TIME_SOURCE_HOST), 0);
    for (int report = 0; report < 3; ++report) {
        timeval just_before = c->NextReport();
        just_before.tv_usec -= 1;
        schedule_time = just_before;
        EXPECT_FALSE(c->IsReportDue()) << report;
        schedule_time = c->NextReport();
        ASSERT_TRUE(c->IsReportDue()) << report;
        c->SendSenderReport(RTCP_Channel::Now(), RTCP_ReceiverStats {}, 0x77, RTP_SenderInfo {});
        const auto r = peer_.receive();
        ASSERT_GE(r.size(), 28u);
        // The report's time is the stepped one: an hour before the time of day the test began with.
        const int64_t ntp = int64_t(be32(r, 8)) - 2208988800;
        EXPECT_GE(ntp, before.tv_sec - 3600) << report;
        EXPECT_LT(ntp, before.tv_sec - 3600 + 60) << report;
        EXPECT_FALSE(c->IsReportDue()) << report;  // the next one follows an interval later
        EXPECT_GE(seconds_after(schedule_time, c->NextReport()), 7) << report;
    }
    timeval back = RTCP_Channel::Now();
    back.tv_sec += 3600;
    KX::TimeService::instance()->SetTime(back, KX::TIME_SOURCE_HOST);
}

TEST_F(RtcpTest, CompoundPacketsAreParsedAndMalformedOnesDropped)
{
    const std::vector<uint8_t> rr_with_block = {0x81, 201, 0, 7, 0, 0, 0, 9,  // RR, SSRC 9
        0, 0, 0, 1, 0x19, 0xFF, 0xFF, 0xFE,  // block: SSRC 1, frac 25, lost -2
        0, 1, 0, 5, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> rr_then_unknown = rr_with_block;
    rr_then_unknown.insert(rr_then_unknown.end(), {0x80, 210, 0, 1, 1, 2, 3, 4});
    const std::vector<uint8_t> sdes_two_chunks = {
        0x82, 202, 0, 6, 0, 0, 0, 1, 1, 3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 2, 2, 4, 'n', 'a', 'm', 'e', 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
        std::vector<std::string> traces;
        RTCP_Channel::Counts counts;
    } cases[] = {
        {"three bytes", {0x81, 201, 0}, false, {"RTCP packet dropped:  [from: 127.0.0.1:40000]"}, {0, 0, 0, 0, 0}},
        {"rr then unknown", rr_then_unknown, true,
            {"[ RR ] SRC 00000009", "Lost: frac 25, number -2", "Last: seq  5, cycle 1, jitter 33",
                "--- UNKNOWN 210 --- (4)"},
            {0, 1, 0, 0, 0}},
        {"sdes two chunks", sdes_two_chunks, false, {"[ SDES ]", "CNAME(\"abc\")", "SRC 00000002", "NAME(\"name\")"},
            {0, 0, 1, 0, 0}},
        {"short block", {0x81, 201, 0, 3, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0}, false,
            {"RTCP packet dropped: get_next_ptr(line", "remain 8 < required 24 bytes"}, {0, 0, 0, 0, 0}},
        {"sdes item past the end", {0x81, 202, 0, 2, 0, 0, 0, 1, 1, 40, 'a', 'b'}, false,
            {"remain 2 < required 40 bytes"}, {0, 0, 0, 0, 0}},
        {"padded packet skipped", {0xA0, 200, 0, 0}, false, {}, {0, 0, 0, 0, 0}},
        {"bye and app", {0x81, 203, 0, 1, 0, 0, 0, 7, 0x80, 204, 0, 0}, false, {"[ BYE ] (4)", "[ APP ] (0)"},
            {0, 0, 0, 1, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = make();
        output();
        EXPECT_EQ(receive(*c, k.bytes), k.valid);
        const std::string out = output();
        for (const std::string& t : k.traces)
            EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
        const auto n = c->GetCounts();
        EXPECT_EQ(n.sr, k.counts.sr);
        EXPECT_EQ(n.rr, k.counts.rr);
        EXPECT_EQ(n.sdes, k.counts.sdes);
        EXPECT_EQ(n.bye, k.counts.bye);
        EXPECT_EQ(n.app, k.counts.app);
    }
}

TEST_F(RtcpTest, EncryptedReportsAreProtectedAndForgedOnesDropped)
{
    auto c = make(kKey);
    c->SendSenderReport(RTCP_Channel::Now(), RTCP_ReceiverStats {}, 0x77, RTP_SenderInfo {});
    auto wire = peer_.receive();
    ASSERT_FALSE(wire.empty());
    KX::SRTCP_Decryptor d(kKey, kSalt);
    uint8_t* plain = nullptr;
    size_t n = 0;
    ASSERT_EQ(d.srtcp_unprotect(wire.data(), wire.size(), &plain, &n), 0);
    EXPECT_EQ(plain[1], 200);
    EXPECT_EQ(be32(std::vector<uint8_t>(plain, plain + n), 4), 0x77u);

    // A peer's channel with the same keys takes the report; a changed byte is refused.
    auto far = make(kKey);
    EXPECT_TRUE(receive(*far, wire));
    wire[10] ^= 1;
    output();
    EXPECT_FALSE(receive(*far, wire));
    EXPECT_NE(output().find("RTCP packet dropped: decryptor error:"), std::string::npos);
    EXPECT_FALSE(receive(*far, sender_report(1, 2)));  // plain RTCP on an encrypted call
}

TEST_F(RtcpTest, ReportThatCannotBeProtectedIsNotSentInClear)
{
    auto c = make(kKey);
    std::vector<uint8_t> huge(KX::SRTP_Context::MAX_PACKET_BYTES + 8, 0);
    huge[0] = 0x80;
    huge[1] = 200;
    output();
    c->SendReport(huge.data(), huge.size());
    EXPECT_NE(output().find("encrypt error"), std::string::npos);
    EXPECT_TRUE(peer_.receive(100).empty());
    EXPECT_FALSE(c->IsReportDue());  // scheduled as after a send
}

}  // namespace
