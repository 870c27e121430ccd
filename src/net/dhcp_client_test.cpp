// Tests of where the DHCP client sends its requests in each state and when, on a simulated clock and
// a transport whose server the test scripts.
#include "net/dhcp_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "hxl/hxl_test_object_manager.h"
#include "net/dhcp_test_support.h"
#include "net/wire_bytes.h"

namespace {

constexpr uint32_t SERVER = 0x0A000001;  // 10.0.0.1
constexpr uint32_t OTHER_SERVER = 0x0A000002;  // 10.0.0.2
constexpr uint32_t LEASED = 0x0A000032;  // 10.0.0.50
constexpr uint32_t BROADCAST = 0xFFFFFFFF;
constexpr uint32_t START = 1000;

// One message as the client sent it: the uptime second, the socket kind and the destination.
struct Sent {
    uint32_t at;
    bool raw;
    uint32_t to;
    DHCP_Message message;
};

// The option codes of a message in the order written, up to the end option.
std::vector<uint8_t> option_codes(const DHCP_Message& m)
{
    std::vector<uint8_t> codes;
    for (unsigned i = DHCP_OPTIONS_START; i < DHCP_MESSAGE_SIZE && m.bytes[i] != 255;) {
        if (m.bytes[i] == 0) {
            ++i;
            continue;
        }
        codes.push_back(m.bytes[i]);
        i += 2u + m.bytes[i + 1];
    }
    return codes;
}

int message_type(const DHCP_Message& m) { return m.bytes[DHCP_OPTIONS_START + 2]; }

std::vector<uint8_t> be32(uint8_t code, uint32_t value)
{
    return {code, 4, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

// An ACK of LEASED from `server` with the lease, renewal and rebinding times.
std::vector<uint8_t> ack_options(uint32_t server, uint32_t lease, uint32_t t1, uint32_t t2)
{
    std::vector<uint8_t> o = be32(DHO_SERVER_IDENTIFIER, server);
    for (const auto& more : {be32(DHO_SUBNET_MASK, 0xFFFFFF00), be32(DHO_LEASE_TIME, lease), be32(DHO_RENEWAL_TIME, t1),
             be32(DHO_REBINDING_TIME, t2)})
        o.insert(o.end(), more.begin(), more.end());
    return o;
}

// Simulated uptime and the client's sockets. Every wait of the client ends at once at its end second
// unless an answer is waiting for it, so the time of each message sent is exact. The script decides
// the answer to each message; the client is held in its send once `halt` says so.
class Sim_Network : public DHCP_Uptime_Clock, public DHCP_Transport {
public:
    using Script = std::function<std::optional<DHCP_Message>(const Sent&, const std::vector<Sent>&)>;

    ~Sim_Network() override
    {
        if (peer_ >= 0)
            ::close(peer_);
        if (mirror_ >= 0)
            ::close(mirror_);
    }

    uint32_t uptime_sec() override
    {
        std::lock_guard<std::mutex> g(mutex_);
        return now_;
    }
    int64_t ms_until(uint32_t end_second) override
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (answer_waiting())
            return 0;
        if (end_second == jump_from_) {
            // The host slept past the end (a suspended machine): the client wakes later than it asked.
            jump_from_ = DHCP_NEVER;
            end_second = jump_to_;
        }
        if (end_second > now_)
            now_ = end_second;
        return 0;
    }

    int open(bool, int, const char*) override
    {
        int pair[2];
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair));
        std::lock_guard<std::mutex> g(mutex_);
        if (peer_ >= 0)
            ::close(peer_);
        if (mirror_ >= 0)
            ::close(mirror_);
        // A descriptor of our own on the client's socket, to see whether an answer waits on it.
        mirror_ = ::dup(pair[0]);
        peer_ = pair[1];
        return pair[0];
    }
    long send(int, bool raw, int, const uint8_t* data, unsigned size, uint32_t address) override
    {
        std::unique_lock<std::mutex> g(mutex_);
        Sent s {now_, raw, address, {}};
        s.message.clear();
        EXPECT_EQ(raw ? unsigned(DHCP_FRAME_SIZE) : unsigned(DHCP_MESSAGE_SIZE), size);
        memcpy(s.message.bytes, raw ? data + DHCP_FRAME_HEADERS : data, DHCP_MESSAGE_SIZE);
        sent_.push_back(s);
        if (std::optional<DHCP_Message> answer = script_(s, sent_)) {
            if (raw) {
                std::vector<uint8_t> frame = dhcp_server_frame(*answer);
                EXPECT_EQ(long(frame.size()), ::send(peer_, frame.data(), frame.size(), 0));
            } else {
                EXPECT_EQ(long(DHCP_MESSAGE_SIZE), ::send(peer_, answer->bytes, DHCP_MESSAGE_SIZE, 0));
            }
        }
        if (!halted_ && halt_(sent_)) {
            halted_ = true;
            changed_.notify_all();
            changed_.wait(g, [this] { return released_; });
        }
        return long(size);
    }

    // Starts a client on this network and returns the messages it sent until `halt` held.
    std::vector<Sent> run(Script script, std::function<bool(const std::vector<Sent>&)> halt)
    {
        script_ = std::move(script);
        halt_ = std::move(halt);
        DHCP_Client_Daemon* client =
            DHCP_Client_Daemon::create(nullptr, &Sim_Network::status, this, "QelWren", "lo", nullptr, this, this);
        std::unique_lock<std::mutex> g(mutex_);
        const bool halted = changed_.wait_for(g, std::chrono::seconds(60), [this] { return halted_; });
        EXPECT_TRUE(halted) << "the client never reached the end of the script";
        reports_at_halt_ = statuses();
        client->stop();
        released_ = true;
        changed_.notify_all();
        g.unlock();
        DHCP_Client_Daemon::destroy();
        return std::vector<Sent>(sent_.begin(), sent_.end());
    }

    // The reports of the client until it was halted.
    const std::vector<DhcpStatus>& reports() const { return reports_at_halt_; }

    // The next wait ending at second `from` ends at `to` instead.
    void jump(uint32_t from, uint32_t to)
    {
        jump_from_ = from;
        jump_to_ = to;
    }

private:
    std::vector<DhcpStatus> statuses()
    {
        std::lock_guard<std::mutex> g(statuses_mutex_);
        return statuses_;
    }

    static void status(void* self, DhcpStatus status)
    {
        Sim_Network* net = static_cast<Sim_Network*>(self);
        std::lock_guard<std::mutex> g(net->statuses_mutex_);
        net->statuses_.push_back(status);
    }

    bool answer_waiting()
    {
        pollfd p {mirror_, POLLIN, 0};
        return mirror_ >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t now_ = START;
    int mirror_ = -1;
    int peer_ = -1;
    uint32_t jump_from_ = DHCP_NEVER;
    uint32_t jump_to_ = 0;
    std::vector<Sent> sent_;
    Script script_;
    std::function<bool(const std::vector<Sent>&)> halt_;
    bool halted_ = false;
    bool released_ = false;
    std::mutex statuses_mutex_;
    std::vector<DhcpStatus> statuses_;
    std::vector<DhcpStatus> reports_at_halt_;
};

// The server at SERVER: offers LEASED, and acknowledges the SELECTING request with the given times.
std::optional<DHCP_Message> first_lease(const Sent& s, uint32_t lease, uint32_t t1, uint32_t t2)
{
    const uint32_t xid = s.message.xid();
    if (s.raw && message_type(s.message) == DHCP_DISCOVER)
        return dhcp_server_answer(DHCP_OFFER, xid, s.message.chaddr(), LEASED, be32(DHO_SERVER_IDENTIFIER, SERVER));
    if (s.raw && message_type(s.message) == DHCP_REQUEST)
        return dhcp_server_answer(DHCP_ACK, xid, s.message.chaddr(), LEASED, ack_options(SERVER, lease, t1, t2));
    return std::nullopt;
}

// The requests of RENEWING or REBINDING: UDP, ciaddr = the leased address, no requested address and no
// server id (RFC 2131 4.4.5), the same options as every other request.
void expect_lease_request(const Sent& s, uint32_t destination)
{
    SCOPED_TRACE(testing::Message() << "request at " << s.at);
    EXPECT_FALSE(s.raw);
    EXPECT_EQ(destination, s.to);
    EXPECT_EQ(DHCP_REQUEST, message_type(s.message));
    EXPECT_EQ(1, s.message.op());
    EXPECT_EQ(LEASED, s.message.ciaddr());
    EXPECT_EQ(0u, s.message.yiaddr());
    EXPECT_EQ((std::vector<uint8_t> {53, 60, 55}), option_codes(s.message));
}

// The seconds at which a request is sent between start and deadline, when none is answered: each
// waits half the time left, but at least 5 seconds. The last entry is the end of the last wait, where
// the next state begins (up to 4 s past the deadline).
std::vector<uint32_t> request_times(uint32_t start, uint32_t deadline)
{
    std::vector<uint32_t> times;
    uint32_t t = start;
    for (; t < deadline; t += std::max<uint32_t>((deadline - t) / 2, 5))
        times.push_back(t);
    times.push_back(t);
    return times;
}

class DhcpClientTest : public HXL_Object_Manager_Test { };

TEST_F(DhcpClientTest, UnansweredRenewalIsUnicastUntilT2ThenBroadcastUntilTheLeaseEnds)
{
    Sim_Network net;
    std::vector<Sent> sent =
        net.run([](const Sent& s, const std::vector<Sent>&) { return first_lease(s, 1000, 400, 700); },
            [](const std::vector<Sent>& all) {
                return all.size() > 2 && all.back().raw && message_type(all.back().message) == DHCP_DISCOVER;
            });
    ASSERT_GE(sent.size(), 4u);
    // SELECTING: broadcast on the raw socket, naming the address and the server, ciaddr 0.
    const Sent& selecting = sent[1];
    EXPECT_TRUE(selecting.raw);
    EXPECT_EQ(0u, selecting.message.ciaddr());
    EXPECT_EQ((std::vector<uint8_t> {53, 60, 55, 50, 54}), option_codes(selecting.message));
    const uint32_t bound = selecting.at;

    std::vector<uint32_t> renewing = request_times(bound + 400, bound + 700);
    ASSERT_EQ(bound + 700, renewing.back());
    renewing.pop_back();
    std::vector<uint32_t> rebinding = request_times(bound + 700, bound + 1000);
    const uint32_t lost = rebinding.back();
    rebinding.pop_back();
    ASSERT_EQ(2 + renewing.size() + rebinding.size() + 1, sent.size());
    for (size_t i = 0; i < renewing.size(); ++i) {
        EXPECT_EQ(renewing[i], sent[2 + i].at);
        expect_lease_request(sent[2 + i], SERVER);
    }
    for (size_t i = 0; i < rebinding.size(); ++i) {
        EXPECT_EQ(rebinding[i], sent[2 + renewing.size() + i].at);
        expect_lease_request(sent[2 + renewing.size() + i], BROADCAST);
    }
    // The lease has ended: the next DISCOVER leaves when the last wait of REBINDING ends.
    EXPECT_EQ(lost, sent.back().at);
    EXPECT_TRUE(sent.back().raw);
}

TEST_F(DhcpClientTest, AnsweredRenewalAndRebindingToAnotherServer)
{
    // Renewal 1 is acknowledged by SERVER with new times; renewals after it go unanswered until the
    // broadcast of REBINDING is acknowledged by OTHER_SERVER; the next renewal is unicast to it.
    Sim_Network net;
    std::vector<Sent> sent = net.run(
        [](const Sent& s, const std::vector<Sent>& all) -> std::optional<DHCP_Message> {
            if (s.raw)
                return first_lease(s, 1000, 400, 700);
            const uint8_t* mac = s.message.chaddr();
            if (all.size() == 3)
                return dhcp_server_answer(DHCP_ACK, s.message.xid(), mac, LEASED, ack_options(SERVER, 600, 100, 300));
            if (s.to == BROADCAST)
                return dhcp_server_answer(
                    DHCP_ACK, s.message.xid(), mac, LEASED, ack_options(OTHER_SERVER, 1000, 400, 700));
            return std::nullopt;
        },
        [](const std::vector<Sent>& all) { return !all.back().raw && all.back().to == OTHER_SERVER; });
    ASSERT_GE(sent.size(), 5u);
    const uint32_t bound = sent[1].at;
    EXPECT_EQ(bound + 400, sent[2].at);
    expect_lease_request(sent[2], SERVER);
    // The renewed lease counts from its ACK: T1 100 s, T2 300 s.
    const uint32_t renewed = sent[2].at;
    std::vector<uint32_t> renewing = request_times(renewed + 100, renewed + 300);
    // The last wait of RENEWING ends 3 s past T2 (1698 + 5).
    ASSERT_EQ(renewed + 303, renewing.back());
    const uint32_t rebinding_starts = renewing.back();
    renewing.pop_back();
    ASSERT_EQ(3 + renewing.size() + 2, sent.size());
    for (size_t i = 0; i < renewing.size(); ++i) {
        EXPECT_EQ(renewing[i], sent[3 + i].at);
        expect_lease_request(sent[3 + i], SERVER);
    }
    const Sent& rebinding = sent[3 + renewing.size()];
    EXPECT_EQ(rebinding_starts, rebinding.at);
    expect_lease_request(rebinding, BROADCAST);
    EXPECT_EQ(rebinding.at + 400, sent.back().at);
    expect_lease_request(sent.back(), OTHER_SERVER);
}

TEST_F(DhcpClientTest, LateWakeFromBoundPicksTheStateOfTheSecondItWokeAt)
{
    // T1 at bound + 400, T2 at bound + 700, the lease ends at bound + 1000.
    // The reports after the lease name each state passed: one DHCP_BUSY for RENEWING or REBINDING,
    // DHCP_CFG_UNAVAILABLE and DHCP_BUSY for INIT.
    struct Row {
        uint32_t woke;  // seconds after the lease was bound
        bool raw;
        uint32_t to;
        std::vector<DhcpStatus> reports;
    } rows[] = {
        {699, false, SERVER, {DHCP_BUSY}},  // still before T2: RENEWING
        {700, false, BROADCAST, {DHCP_BUSY}},  // at T2: REBINDING
        {999, false, BROADCAST, {DHCP_BUSY}},  // the last second of the lease: REBINDING
        {1000, true, BROADCAST, {DHCP_CFG_UNAVAILABLE, DHCP_BUSY}},  // the lease has ended: a new DISCOVER
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "woke at +" << row.woke);
        Sim_Network net;
        // The lease is bound at START (the first exchange is answered at once).
        net.jump(START + 400, START + row.woke);
        std::vector<Sent> sent =
            net.run([](const Sent& s, const std::vector<Sent>&) { return first_lease(s, 1000, 400, 700); },
                [](const std::vector<Sent>& all) { return all.size() == 3; });
        ASSERT_EQ(3u, sent.size());
        ASSERT_EQ(START, sent[1].at);
        EXPECT_EQ(START + row.woke, sent[2].at);
        if (row.raw)
            EXPECT_EQ(DHCP_DISCOVER, message_type(sent[2].message));
        else
            expect_lease_request(sent[2], row.to);
        const std::vector<DhcpStatus>& reports = net.reports();
        auto ready = std::find(reports.begin(), reports.end(), DHCP_CFG_READY);
        ASSERT_NE(reports.end(), ready);
        EXPECT_EQ(row.reports, std::vector<DhcpStatus>(ready + 1, reports.end()));
    }
}

}  // namespace

namespace {

// How long the client waits before it discovers again: after each NAK twice as long as after the one
// before, from 4 s up to 64 s; at least 10 s after a DECLINE (RFC 2131 3.1.5); from 4 s again once a lease
// was taken. Each wait may be one second longer (the client's randomisation).
TEST_F(DhcpClientTest, WaitsBeforeDiscoveringAgain)
{
    // The answers to the requests in turn (N: a NAK; D: an ACK of the subnet's network address, declined;
    // A: a lease, whose renewal is the next request), and the waits from each N or D to the next DISCOVER.
    const struct {
        const char* name;
        std::string answers;
        std::vector<uint32_t> waits;
    } rows[] = {
        {"NAKs up to the cap and past it", "NNNNNNN", {4, 8, 16, 32, 64, 64, 64}},
        {"a decline", "D", {10}},
        {"a decline after NAKs", "NNND", {4, 8, 16, 32}},
        {"a NAK after a decline", "DN", {10, 8}},
        {"NAK, NAK, lease, NAK", "NNAN", {4, 8, 4}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sim_Network net;
        size_t answered = 0;
        const size_t discovers = row.waits.size() + 1;
        auto count_discovers = [](const std::vector<Sent>& all) {
            return size_t(std::count_if(all.begin(), all.end(),
                [](const Sent& s) { return s.raw && message_type(s.message) == DHCP_DISCOVER; }));
        };
        std::vector<Sent> sent = net.run(
            [&](const Sent& s, const std::vector<Sent>&) -> std::optional<DHCP_Message> {
                const uint32_t xid = s.message.xid();
                const uint8_t* mac = s.message.chaddr();
                if (s.raw && message_type(s.message) == DHCP_DISCOVER)
                    return dhcp_server_answer(DHCP_OFFER, xid, mac, LEASED, be32(DHO_SERVER_IDENTIFIER, SERVER));
                if (message_type(s.message) != DHCP_REQUEST || answered >= row.answers.size())
                    return std::nullopt;
                switch (row.answers[answered++]) {
                case 'N':
                    return dhcp_server_answer(DHCP_NAK, xid, mac, 0, be32(DHO_SERVER_IDENTIFIER, SERVER));
                case 'D': {
                    // A /32 subnet: no other host, so no router either; the lease is declined.
                    std::vector<uint8_t> o = be32(DHO_SERVER_IDENTIFIER, SERVER);
                    for (const auto& more : {be32(DHO_SUBNET_MASK, 0xFFFFFFFF), be32(DHO_LEASE_TIME, 1000)})
                        o.insert(o.end(), more.begin(), more.end());
                    return dhcp_server_answer(DHCP_ACK, xid, mac, LEASED, o);
                }
                default:
                    return dhcp_server_answer(DHCP_ACK, xid, mac, LEASED, ack_options(SERVER, 1000, 400, 700));
                }
            },
            [&](const std::vector<Sent>& all) { return count_discovers(all) >= discovers; });
        // The waits: from each request answered by N or D to the DISCOVER after it.
        std::vector<uint32_t> waits;
        size_t request = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            if (message_type(sent[i].message) != DHCP_REQUEST || request >= row.answers.size())
                continue;
            const char answer = row.answers[request++];
            if (answer == 'A')
                continue;
            for (size_t j = i + 1; j < sent.size(); ++j)
                if (sent[j].raw && message_type(sent[j].message) == DHCP_DISCOVER) {
                    waits.push_back(sent[j].at - sent[i].at);
                    break;
                }
        }
        ASSERT_EQ(waits.size(), row.waits.size());
        for (size_t i = 0; i < waits.size(); ++i) {
            EXPECT_GE(waits[i], row.waits[i]) << "wait " << i;
            EXPECT_LE(waits[i], row.waits[i] + 1) << "wait " << i;
        }
        if (row.answers.find('D') != std::string::npos) {
            EXPECT_TRUE(std::any_of(
                sent.begin(), sent.end(), [](const Sent& s) { return message_type(s.message) == DHCP_DECLINE; }));
        }
    }
}

}  // namespace
