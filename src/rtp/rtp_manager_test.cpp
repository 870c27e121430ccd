// Tests of the RTP manager and the RTP monitor: slots and ports, destinations, DTMF through the audio side,
// event forwarding, the receive thread and the statistics history.
#include "rtp/rtp_manager.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "rtp/rtp_log.h"
#include "rtp/rtp_media_ports.h"
#include "rtp/rtp_media_test_support.h"
#include "rtp/rtp_monitor.h"
#include "rtp/rtp_session.h"
#include "runtime/thread_wakeups.h"

namespace {

const uint8_t kKey[16] = {7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const uint8_t kSalt[14] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// A listener that records what it is told and lets a test wait for it.
class Listener : public KX::RTPSessionListener {
public:
    explicit Listener(RtpListenerKind kind)
        : kind(kind)
    {
    }
    void OnDtmf(char digit) override
    {
        std::lock_guard<std::mutex> l(m);
        digits += digit;
        cv.notify_all();
    }
    void OnSilence(bool) override { }
    void OnRtpStream(bool on) override
    {
        std::lock_guard<std::mutex> l(m);
        streams.push_back(on);
        cv.notify_all();
    }
    bool wait_streams(size_t n)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(5), [&] { return streams.size() >= n; });
    }
    RtpListenerKind kind;
    std::mutex m;
    std::condition_variable cv;
    std::string digits;
    std::vector<bool> streams;
};

RtpListenerKind classify(KX::RTPSessionListener* l) { return static_cast<Listener*>(l)->kind; }
bool g_stun = false;
bool stun_policy() { return g_stun; }
std::vector<std::pair<int, int>> g_payload_notes;
void payload_note(int type, int index) { g_payload_notes.emplace_back(type, index); }

class ManagerTest : public RtpMediaTest {
protected:
    void SetUp() override
    {
        RtpMediaTest::SetUp();
        set_rtp_config(port_of(B), 0, 4, 0, 101);
        trace<KoRTPDebugGroup>(HXL_DL_VERBOSE2);
        rtp_ports::install_listener_classifier(classify);
        rtp_ports::install_stun_policy(stun_policy);
        rtp_ports::install_payload_notify(payload_note);
        g_stun = false;
        g_payload_notes.clear();
        manager_ = std::make_unique<KX::KoRTPManager>(false, port_of(G));
        manager_->SetStartPort(port_of(B));
    }
    void TearDown() override
    {
        manager_.reset();
        rtp_ports::install_listener_classifier(nullptr);
        rtp_ports::install_stun_policy(nullptr);
        rtp_ports::install_payload_notify(nullptr);
        RtpMediaTest::TearDown();
    }
    // Starts the manager and makes the two line slots and the paging slot.
    void start_with_slots()
    {
        manager_->Start();
        ASSERT_EQ(manager_->CreateSession(&line1_), 0);
        ASSERT_EQ(manager_->CreateSession(&line2_), 1);
        ASSERT_EQ(manager_->CreateSession(&page_), 2);
    }
    void set_destination(int32_t id, uint16_t port, const uint8_t* key = nullptr, uint32_t peer_ssrc = 0)
    {
        const sockaddr_in far = UdpPeer::address(port);
        manager_->SetDestination(id, &far, 0, 100, 0xAAAA, 0, peer_ssrc, key, key ? kSalt : nullptr, 101, 0);
    }
    // Asleep in its wait for packets, with every wake handled (not on a lock on its way to the next pass).
    static bool asleep()
    {
        const auto in_poll = [] {
            return thread_sleeps_in("KoRTPManager", {SYS_epoll_wait, SYS_epoll_pwait, SYS_poll, SYS_ppoll});
        };
        for (int tries = 0; tries < 20000 && !in_poll(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return in_poll();
    }
    static int32_t write(KX::KoRTPManager& m, int32_t id, uint8_t type = 0)
    {
        uint8_t data[160] = {};
        uint8_t header[12] = {0x80, type};
        return m.Write(id, data, sizeof data, header);
    }
    std::unique_ptr<KX::KoRTPManager> manager_;
    Listener line1_ {RtpListenerKind::LineSession};
    Listener line2_ {RtpListenerKind::LineSession};
    Listener page_ {RtpListenerKind::PageReceiver};
};

TEST_F(ManagerTest, SlotsGetTheirIdsAndPortsInOrder)
{
    start_with_slots();
    struct Case {
        int32_t id;
        uint16_t plain, encrypted;
    } cases[] = {{0, port_of(B), port_of(E)}, {1, port_of(B + 2), port_of(E + 2)}, {2, port_of(G), 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(manager_->GetMediaPort(c.id, false), c.plain);
        EXPECT_EQ(manager_->GetMediaPort(c.id, true), c.encrypted);
        EXPECT_EQ(manager_->GetMediaAddress(c.id), 0x7F000001u);
    }
    EXPECT_EQ(manager_->GetPayloadType(0, true), 0);
    EXPECT_EQ(manager_->GetPayloadType(2, true), -1);
    EXPECT_EQ(g_payload_notes, (std::vector<std::pair<int, int>> {{6, 0}, {6, 1}, {6, 2}}));
    Listener fourth(RtpListenerKind::LineSession);
    output();
    EXPECT_EQ(manager_->CreateSession(&fourth), -1);
    EXPECT_NE(output().find("Cannot create RTP session: not enough media"), std::string::npos);
    // An unknown id is a slot without a session.
    EXPECT_EQ(write(*manager_, -1), 0);
    EXPECT_EQ(manager_->GetPayloadType(-1, true), -1);
    EXPECT_EQ(manager_->GetMediaPort(7, false), 0);
    manager_->SetDestination(-1, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0, 0);
}

TEST_F(ManagerTest, DestinationsMoveTheSlotBetweenItsPlainAndEncryptedPairs)
{
    start_with_slots();
    UdpPeer far(port_of(B + 22));
    struct Case {
        const uint8_t* key;
        uint16_t source_port;
        size_t size;
    } cases[] = {{kKey, port_of(E), 176}, {nullptr, port_of(B), 172}, {kKey, port_of(E), 176}};
    for (const Case& c : cases) {
        set_destination(0, port_of(B + 22), c.key);
        ASSERT_EQ(write(*manager_, 0), 1);
        sockaddr_in from {};
        const auto p = far.receive(2000, &from);
        EXPECT_EQ(p.size(), c.size);
        EXPECT_EQ(ntohs(from.sin_port), c.source_port);
    }
    EXPECT_EQ(manager_->GetMediaPort(0, false), port_of(B));  // the slot's ports do not change
}

// A stream ends on the wire with an RTCP BYE of its SSRC: when the slot is closed, and when a new
// destination takes it to another far end; a new destination towards the same far end with the same
// SSRC goes on with the stream and sends none.
TEST_F(ManagerTest, StreamEndsWithAnRtcpByeWhenClosedOrMovedToAnotherFarEnd)
{
    start_with_slots();
    UdpPeer rtp(port_of(B + 22)), rtcp(port_of(B + 23)), rtp2(port_of(B + 24)), rtcp2(port_of(B + 25));
    auto ends_with_bye = [](const std::vector<uint8_t>& p) {
        return p.size() >= 8 && be32(p, p.size() - 8) == 0x81CB0001u && be32(p, p.size() - 4) == 0xAAAAu;
    };
    set_destination(0, port_of(B + 22));
    ASSERT_EQ(write(*manager_, 0), 1);
    ASSERT_EQ(rtp.receive().size(), 172u);
    set_destination(0, port_of(B + 22));
    EXPECT_TRUE(rtcp.receive(300).empty());

    ASSERT_EQ(write(*manager_, 0), 1);
    set_destination(0, port_of(B + 24));
    const auto moved = rtcp.receive();
    EXPECT_TRUE(ends_with_bye(moved)) << moved.size();

    ASSERT_EQ(write(*manager_, 0), 1);
    ASSERT_EQ(rtp2.receive().size(), 172u);
    manager_->CloseSession(0);
    const auto closed = rtcp2.receive();
    EXPECT_TRUE(ends_with_bye(closed)) << closed.size();
    EXPECT_TRUE(rtcp.receive(300).empty());
}

TEST_F(ManagerTest, WritesCarryAKeyPressThenVoiceAgain)
{
    start_with_slots();
    UdpPeer far(port_of(B + 22));
    set_destination(1, port_of(B + 22));
    manager_->SendDTMF(1, '#');
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(write(*manager_, 1, 8), 1);  // consumed by the event, whatever its payload type
    EXPECT_EQ(write(*manager_, 1, 0), 1);
    for (int i = 0; i < 8; ++i) {
        const auto p = far.receive();
        ASSERT_EQ(p.size(), 16u);
        EXPECT_EQ(p[12], 11);
    }
    EXPECT_EQ(far.receive().size(), 172u);
    EXPECT_THROW(manager_->SendDTMF(1, 'x'), HXL_Exception);
    EXPECT_EQ(manager_->GetDtmfPayloadType(1), 101);
    manager_->SetDtmfPayloadType(1, 120);
    EXPECT_EQ(manager_->GetDtmfPayloadType(1), 120);
    manager_->SetPayloadType(1, 8, 8);
    EXPECT_EQ(manager_->GetPayloadType(1, true), 8);
    EXPECT_EQ(manager_->GetPayloadType(1, false), 8);
}

TEST_F(ManagerTest, ClosedSlotHasNoStatisticsAndNothingToDo)
{
    start_with_slots();
    set_destination(0, port_of(B + 22));
    const KX::RtpInfo info = manager_->GetRtpInfo(0);
    EXPECT_EQ(info.ssrc, 0xAAAAu);
    EXPECT_EQ(info.seq, 100);
    EXPECT_EQ(info.local_port, static_cast<uint32_t>(B));
    EXPECT_EQ(ntohs(info.remote.sin_port), port_of(B + 22));
    EXPECT_EQ(info.send_payload_type, 0);
    manager_->CloseSession(0);
    try {
        manager_->GetRtpInfo(0);
        FAIL();
    } catch (const KX::RTPException& e) {
        EXPECT_STREQ(e.what(), "GetRtpInfo(): invalid Id 0");
    }
    EXPECT_EQ(manager_->GetPayloadType(0, true), -1);
    EXPECT_EQ(manager_->GetDtmfPayloadType(0), -1);
    EXPECT_EQ(write(*manager_, 0), 0);
    uint8_t b[160];
    EXPECT_EQ(manager_->Read(0, b, sizeof b, nullptr), 0);
    manager_->SendDTMF(0, '1');
    output();
    manager_->Shutdown();
    manager_->Shutdown();
    const std::string out = output();
    EXPECT_NE(out.find("KoRTPManager::Shutdown() complete"), out.rfind("KoRTPManager::Shutdown() complete"));
}

// A closed slot leaves the sleeping thread asleep; it is left out from the thread's next wait on.
TEST_F(ManagerTest, ClosingASlotLeavesTheThreadAsleep)
{
    start_with_slots();
    set_destination(0, port_of(B + 22));
    set_destination(1, port_of(B + 24));
    ASSERT_TRUE(asleep());
    const uint32_t passes = manager_->Passes();
    manager_->CloseSession(0);
    ASSERT_TRUE(asleep());
    EXPECT_EQ(manager_->Passes(), passes);
    // A packet for the closed slot ends one wait at most, and the socket it waits in, which nobody reads
    // any more, wakes the thread no more; the open slot's packets still arrive.
    UdpPeer far(port_of(B + 24));
    UdpPeer old(port_of(B + 22));
    old.send_to(port_of(B), rtp_packet(0, 10, 0, 0x98, std::vector<uint8_t>(160, 0x41)));
    far.send_to(port_of(B + 2), rtp_packet(0, 10, 0, 0x99, std::vector<uint8_t>(160, 0x42)));
    ASSERT_TRUE(line2_.wait_streams(1));
    ASSERT_TRUE(asleep());
    EXPECT_LE(manager_->Passes() - passes, 2u);
    std::lock_guard<std::mutex> lock(line1_.m);
    EXPECT_TRUE(line1_.streams.empty());
}

// A call on a line's other pair wakes the thread to watch that pair; the line's next call on the same pair
// leaves the sleeping thread asleep, and that call's packets still arrive.
TEST_F(ManagerTest, NextCallOnTheSamePairLeavesTheThreadAsleep)
{
    start_with_slots();
    trace<RtpDebugGroup>(HXL_DL_INFO);
    UdpPeer far(port_of(B + 26));
    // Each step's datagram is no SRTP: the receiver on the encrypted pair drops it, if it reads it.
    auto dropped_on_encrypted_pair = [&] {
        output();
        far.send_to(port_of(E), {0x80});
        std::string seen;
        for (int tries = 0; tries < 500 && seen.find("RTP packet dropped") == std::string::npos; ++tries) {
            std::unique_lock<std::mutex> l(line1_.m);
            line1_.cv.wait_for(l, std::chrono::milliseconds(10));
            seen += output();
        }
        return seen.find("RTP packet dropped: decrypt error") != std::string::npos;
    };
    set_destination(0, port_of(B + 26));
    ASSERT_TRUE(asleep());
    set_destination(0, port_of(B + 26), kKey);
    EXPECT_TRUE(dropped_on_encrypted_pair());

    ASSERT_TRUE(asleep());
    const uint32_t passes = manager_->Passes();
    manager_->CloseSession(0);
    set_destination(0, port_of(B + 26), kKey);
    ASSERT_TRUE(asleep());
    EXPECT_EQ(manager_->Passes(), passes);
    EXPECT_TRUE(dropped_on_encrypted_pair());
}

TEST_F(ManagerTest, ReceivedEventCodesReachTheListenerAsDigits)
{
    Listener l(RtpListenerKind::LineSession);
    KX::KoRTPNotify notify(&l);
    output();
    notify.OnDtmf(11);
    notify.OnDtmf(16);
    EXPECT_EQ(l.digits, "#");
    EXPECT_NE(output().find("( 16) OnDtmf exception: unknown digit 16"), std::string::npos);
}

TEST_F(ManagerTest, ThreadDeliversPacketsAsTheyArriveAndSleepsWhenIdle)
{
    start_with_slots();
    set_destination(0, port_of(B + 22));
    UdpPeer far(port_of(B + 22));
    for (uint16_t i = 0; i < 6; ++i)
        far.send_to(
            port_of(B), rtp_packet(0, static_cast<uint16_t>(10 + i), 160u * i, 0x99, std::vector<uint8_t>(160, 0x42)));
    ASSERT_TRUE(line1_.wait_streams(1));
    uint8_t frame[160];
    uint8_t header[12];
    int32_t n = 0;
    for (int tries = 0; tries < 200 && n == 0; ++tries) {
        n = manager_->Read(0, frame, sizeof frame, header);
        if (n == 0) {
            std::unique_lock<std::mutex> l(line1_.m);
            line1_.cv.wait_for(l, std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(n, 160);
    EXPECT_EQ(frame[0], 0x42);
    // The stream stops half a second after the last packet; the thread then waits without passes.
    ASSERT_TRUE(line1_.wait_streams(2));
    EXPECT_EQ(line1_.streams, std::vector<bool>({true, false}));
    const uint32_t passes = manager_->Passes();
    {
        std::unique_lock<std::mutex> l(line1_.m);
        line1_.cv.wait_for(l, std::chrono::milliseconds(300));
    }
    EXPECT_EQ(manager_->Passes(), passes);
    // A STUN message is kept from the session while STUN is used for media.
    g_stun = true;
    trace<RtpDebugGroup>(HXL_DL_INFO);
    output();
    std::vector<uint8_t> stun = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
    stun.resize(20, 0);
    far.send_to(port_of(B), stun);
    far.send_to(port_of(B + 2), {0x80});  // line 2: dropped by its receiver, proves the pass ran
    std::string seen;
    for (int tries = 0; tries < 500 && seen.find("RTP packet dropped") == std::string::npos; ++tries) {
        std::unique_lock<std::mutex> l(line1_.m);
        line1_.cv.wait_for(l, std::chrono::milliseconds(10));
        seen += output();
    }
    EXPECT_NE(seen.find("RTP: Skipped stun response"), std::string::npos);
    EXPECT_EQ(seen.find("unexpected payload: 1 "), std::string::npos);
    manager_->Shutdown();
    EXPECT_EQ(line1_.streams.size(), 2u);
}

// A burst longer than what one read takes reaches the session whole and in order, a STUN message among
// it left out, however the reads cut it.
TEST_F(ManagerTest, BurstReachesTheSessionWholeWithStunLeftOut)
{
    start_with_slots();
    set_destination(0, port_of(B + 22));
    ASSERT_TRUE(asleep());
    g_stun = true;
    UdpPeer far(port_of(B + 22));
    std::vector<uint8_t> stun = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
    stun.resize(20, 0);
    constexpr uint16_t kBurst = 11;
    for (uint16_t i = 0; i < kBurst; ++i) {
        if (i == 5)
            far.send_to(port_of(B), stun);
        far.send_to(port_of(B),
            rtp_packet(0, static_cast<uint16_t>(10 + i), 160u * i, 0x99, std::vector<uint8_t>(160, uint8_t(i))));
    }
    // The first packet of a source passes its probation uncounted (RFC 3550, A.1).
    constexpr uint32_t kCounted = kBurst - 1;
    uint32_t received = 0;
    for (int tries = 0; tries < 500 && received < kCounted; ++tries) {
        received = manager_->GetRtpInfo(0).received;
        std::unique_lock<std::mutex> l(line1_.m);
        line1_.cv.wait_for(l, std::chrono::milliseconds(10));
    }
    EXPECT_EQ(received, kCounted);
    const KX::RtpInfo info = manager_->GetRtpInfo(0);
    EXPECT_EQ(info.remote_seq, 10 + kBurst - 1);
    EXPECT_EQ(info.lost, 0);
    manager_->Shutdown();
}

// The thread reads only the sockets that woke it, yet a line whose packets stopped still ends its stream
// half a second later while another line's packets keep the thread busy.
TEST_F(ManagerTest, SilentLineEndsItsStreamWhileAnotherLineReceives)
{
    start_with_slots();
    set_destination(0, port_of(B + 22));
    set_destination(1, port_of(B + 24));
    UdpPeer far1(port_of(B + 22)), far2(port_of(B + 24));
    far1.send_to(port_of(B), rtp_packet(0, 10, 0, 0x99, std::vector<uint8_t>(160, 0x42)));
    ASSERT_TRUE(line1_.wait_streams(1));
    bool ended = false;
    for (uint16_t i = 0; i < 600 && !ended; ++i) {
        far2.send_to(port_of(B + 2),
            rtp_packet(0, static_cast<uint16_t>(100 + i), 160u * i, 0x77, std::vector<uint8_t>(160, 1)));
        std::unique_lock<std::mutex> l(line1_.m);
        ended = line1_.cv.wait_for(l, std::chrono::milliseconds(5), [&] { return line1_.streams.size() >= 2; });
    }
    EXPECT_TRUE(ended);
    manager_->Shutdown();
    EXPECT_EQ(line1_.streams, std::vector<bool>({true, false}));
    EXPECT_EQ(line2_.streams, std::vector<bool>({true}));
}

class RtpMonitorTest : public RtpMediaTest { };

TEST_F(RtpMonitorTest, HistoryKeepsTheLast101RecordsOldestFirst)
{
    KX::RTP_Monitor monitor;
    for (uint32_t i = 0; i < 150; ++i) {
        KX::RtpInfo r {};
        r.ssrc = i;
        monitor.AddToHistory(r);
    }
    auto history = monitor.GetHistory();
    ASSERT_EQ(history.size(), 101u);
    EXPECT_EQ(history.front().ssrc, 49u);
    EXPECT_EQ(history.back().ssrc, 149u);
    monitor.ClearHistory();
    EXPECT_TRUE(monitor.GetHistory().empty());
    KX::RtpInfo last {};
    last.ssrc = 7;
    monitor.AddToHistory(last);
    ASSERT_EQ(monitor.GetHistory().size(), 1u);
    EXPECT_EQ(monitor.GetHistory()[0].ssrc, 7u);

    EXPECT_TRUE(monitor.GetCurrentStreams().empty());
    rtp_ports::install_stream_source([](int line, std::vector<KX::RtpInfo>& out) {
        if (line == 2) {
            KX::RtpInfo r {};
            r.line = 2;
            out.push_back(r);
        }
    });
    const auto current = monitor.GetCurrentStreams();
    rtp_ports::install_stream_source(nullptr);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].line, 2);
}

}  // namespace
