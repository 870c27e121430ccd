// The program kx7 on a wire of its own, its address leased for a minute by a DHCP server the test plays:
// a renewal during a call names another router and mask. The phone goes on renewing at T1 and keeps its
// address and the call; once the call has ended it restarts, and then runs on the new router and mask.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/e2e/kx7_proxy_calls.h"
#include "net/dhcp_test_server.h"

namespace {

using namespace kx7_e2e;
using Clock = std::chrono::steady_clock;

uint32_t ip(const char* text) { return ntohl(inet_addr(text)); }

const uint32_t kServer = ip("10.77.0.1");
const uint32_t kPhone = ip("10.77.0.50");

// A client message as the server saw it.
struct Seen {
    int type;
    uint32_t ciaddr;
    uint32_t to;  // 255.255.255.255 for a broadcast
    Clock::time_point at;
    bool answered_new;  // the answer named the new router and mask
};

// The server's leases: 10.77.0.50 for 60 s (the shortest the phone takes), T1 30 s, T2 52 s; router
// 10.77.0.1 and mask 255.255.255.0 until the test switches to router 10.77.1.1 and mask 255.255.0.0.
class Lease_Script {
public:
    std::vector<DHCP_Message> operator()(const DHCP_Message& m, uint32_t to)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int type = dhcp_message_type(m);
        seen_.push_back({type, m.ciaddr(), to, Clock::now(), false});
        if (type != DHCP_DISCOVER && type != DHCP_REQUEST)
            return {};
        if (type == DHCP_REQUEST) {
            // A request for another address than the one leased is refused.
            const uint8_t* asked = dhcp_get_option(m, DHO_REQUESTED_ADDRESS, 4);
            if ((m.ciaddr() ? m.ciaddr() : asked ? load_be32(asked + 2) : 0) != kPhone)
                return {Scripted_Server::reply(m, DHCP_NAK, 0, kServer)};
        }
        seen_.back().answered_new = switched_;
        DHCP_Message a = Scripted_Server::reply(
            m, type == DHCP_DISCOVER ? DHCP_OFFER : DHCP_ACK, kPhone, kServer, 60, switched_ ? 0xFFFF0000 : 0xFFFFFF00);
        a.put_option(DHO_RENEWAL_TIME, uint32_t(30));
        a.put_option(DHO_REBINDING_TIME, uint32_t(52));
        a.put_option(DHO_ROUTERS, switched_ ? ip("10.77.1.1") : kServer);
        a.end_options();
        return {a};
    }
    void switch_values()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        switched_ = true;
    }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
    bool switched_ = false;
};

// Renewals (REQUESTs from the leased address) from the nth message seen on.
std::vector<Seen> renewals(const std::vector<Seen>& seen, size_t from = 0)
{
    std::vector<Seen> out;
    for (size_t i = from; i < seen.size(); ++i)
        if (seen[i].type == DHCP_REQUEST && seen[i].ciaddr == kPhone)
            out.push_back(seen[i]);
    return out;
}

size_t count_of(const std::vector<Seen>& seen, int type)
{
    size_t n = 0;
    for (const Seen& s : seen)
        n += s.type == type;
    return n;
}

// What the server saw, one message a line, for the failure messages.
std::string account(const std::vector<Seen>& seen)
{
    std::ostringstream out;
    const Clock::time_point start = seen.empty() ? Clock::now() : seen.front().at;
    for (const Seen& s : seen)
        out << std::chrono::duration_cast<std::chrono::milliseconds>(s.at - start).count() << " ms: type " << s.type
            << " ciaddr " << std::hex << s.ciaddr << " to " << s.to << std::dec << (s.answered_new ? " (new)" : "")
            << "\n";
    return out.str();
}

// The phone's eth0 in the test's namespace, joined by a veth pair to the server's interface dhcps (10.77.0.1)
// in a namespace of its own; Kamailio, SIPp and kx7 (configuring its interface, in the restart loop of ./run)
// in the test's.
class Kx7DhcpRenewal : public Kx7AtProxy {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Kx7AtProxy::SetUp());
        ASSERT_EQ(std::system("command -v ethtool >/dev/null && command -v ip >/dev/null && command -v nsenter "
                              ">/dev/null"),
            0)
            << "ethtool, ip and nsenter are needed";
        ASSERT_TRUE(server_ns.ok());
        ASSERT_EQ(std::system(("ip link add eth0 type veth peer name dhcps && ip link set dhcps netns " +
                      std::to_string(server_ns.pid()) +
                      " && ip link set eth0 address 00:1a:2b:3c:4d:5e && ip link set eth0 up"
                      " && ethtool -K eth0 tx off >/dev/null")
                                  .c_str()),
            0);
        // Checksum offload off, so that frames carry finished checksums across the pair as on a wire.
        ASSERT_EQ(std::system(server_ns
                                  .sh("ip addr add 10.77.0.1/24 dev dhcps && ip link set dhcps up && "
                                      "ethtool -K dhcps tx off >/dev/null")
                                  .c_str()),
            0);
        server = std::make_unique<Scripted_Server>(
            server_ns.pid(), [this](const DHCP_Message& m, uint32_t to) { return script(m, to); }, "dhcps");
        ASSERT_TRUE(server->wait_ready());
        network_section = "[NET_CONFIG]\nUSE_DHCP=Yes\n";
        program_options = "-netcfg";
        restart_loop = true;
    }
    void TearDown() override
    {
        Kx7AtProxy::TearDown();
        EXPECT_EQ(sanitizer_reports(dir), "");
        if (HasFailure())
            printf("DHCP server saw:\n%s", account(script.seen()).c_str());
        server.reset();
    }
    std::string statuses() const { return e2e::readFile(dir + "/data/statuses"); }
    static std::string interface() { return output_of("ip -4 addr show dev eth0; ip -4 route show default"); }

    NamespaceHolder server_ns;
    Lease_Script script;
    std::unique_ptr<Scripted_Server> server;
};

TEST_F(Kx7DhcpRenewal, NewRouterInACallRenewsOnAndRestartsAfterTheCall)
{
    ASSERT_NO_FATAL_FAILURE(start("if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }"));
    ASSERT_EQ(count_of(script.seen(), DHCP_DISCOVER), 1u) << account(script.seen());
    EXPECT_NE(interface().find("inet 10.77.0.50/24 "), std::string::npos) << interface();

    // A call from SIPp through the proxy, answered on the phone; it lasts until the phone hangs up.
    auto caller = sipp_peer(dir, "call", caller_scenario(std::string(kRinging) + kAnswered + kByeFromPhone), phone_port,
        {"127.0.0.1:" + std::to_string(phone_port), "-p", std::to_string(e2e::freeUdpPort()), "-rsa",
            "127.0.0.1:" + std::to_string(proxy_port)},
        "127.0.0.1", "180s");
    ASSERT_TRUE(row_starts(0, "1. To", 20000)) << history() << messages("call");
    hook();
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history() << messages("call");

    // From now on the server's answers name the new router and mask: the next renewal (at T1, within 30 s)
    // brings them.
    script.switch_values();
    const size_t before = script.seen().size();
    ASSERT_TRUE(wait_ms(
        [&] {
            const auto r = renewals(script.seen(), before);
            return !r.empty() && r.back().answered_new;
        },
        45000))
        << account(script.seen());
    const Seen changed = renewals(script.seen(), before).back();
    const size_t after_change = script.seen().size();

    // The client renews on at the new lease's T1 (30 s), unicast to the server, while the restart waits.
    ASSERT_TRUE(wait_ms([&] { return !renewals(script.seen(), after_change).empty(); }, 45000))
        << account(script.seen());
    const Seen next = renewals(script.seen(), after_change).front();
    EXPECT_GE(next.at - changed.at, std::chrono::seconds(28)) << account(script.seen());
    EXPECT_LT(next.at - changed.at, std::chrono::seconds(40)) << account(script.seen());
    EXPECT_EQ(next.to, kServer) << account(script.seen());
    // The lease never ran out: one DISCOVER (the start's), no message but renewals since.
    const auto seen = script.seen();
    EXPECT_EQ(count_of(seen, DHCP_DISCOVER), 1u) << account(seen);
    EXPECT_EQ(renewals(seen, 2).size(), seen.size() - 2) << account(seen);
    // No restart while the call lasts; the phone keeps its address and the call.
    EXPECT_EQ(statuses(), "");
    EXPECT_NE(interface().find("inet 10.77.0.50/"), std::string::npos) << interface();
    EXPECT_TRUE(row_starts(0, "1. Connected", 1000)) << history();

    // The phone hangs up: its BYE reaches the caller, then the phone restarts (75) and starts again on the
    // new router and mask.
    hook();
    EXPECT_EQ(caller->wait(20000), 0) << messages("call");
    ASSERT_TRUE(wait_ms([&] { return statuses() == "75\n"; }, 30000)) << statuses();
    EXPECT_TRUE(wait_ms(
        [&] {
            const std::string now = interface();
            return now.find("inet 10.77.0.50/16 ") != std::string::npos &&
                now.find("default via 10.77.1.1 dev eth0") != std::string::npos;
        },
        60000))
        << interface();
    EXPECT_EQ(count_of(script.seen(), DHCP_DISCOVER), 2u) << account(script.seen());
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon", 90000)) << history();
    const std::string stored = e2e::readFile(dir + "/data/QelWren.cfg");
    EXPECT_NE(stored.find("SUBNET_MASK=255.255.0.0\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("DEFAULT_GATEWAY=10.77.1.1\n"), std::string::npos) << stored;
    EXPECT_EQ(statuses(), "75\n");
}

}  // namespace
