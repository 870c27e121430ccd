// The DHCP client against dnsmasq and a scripted server, across a veth pair between two private namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/dhcp_client.h"
#include "net/dhcp_test_server.h"
#include "net/if_info.h"
#include "net/net_test_support.h"
#include "net/socket_error.h"
#include "net/wire_bytes.h"

namespace {

constexpr const char* VENDOR = "QelWren";

uint32_t ip(const char* text) { return ntohl(inet_addr(text)); }

// Uptime that runs `factor` times faster than real time, so that lease times of minutes pass in
// seconds.
class Fast_Uptime : public DHCP_Uptime_Clock {
public:
    explicit Fast_Uptime(unsigned factor)
        : factor_(factor)
        , start_ms_(monotonic_ms())
    {
    }
    uint32_t uptime_sec() override { return uint32_t(scaled_ms() / 1000); }
    int64_t ms_until(uint32_t end_second) override
    {
        int64_t left = int64_t(end_second) * 1000 - scaled_ms();
        return left <= 0 ? 0 : (left + factor_ - 1) / factor_;
    }

private:
    int64_t scaled_ms() { return 1000000 + (monotonic_ms() - start_ms_) * factor_; }
    int64_t factor_;
    long long start_ms_;
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The client side "eth0" lives in the test's own namespace; its peer "dhcps" (10.77.0.1/24) in a
// second one that a sleeping child holds. Checksum offload is off, so that frames carry finished
// checksums across the veth pair as they would on a wire.
class Dhcp_E2E : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        trace_all("dhcp");
        ASSERT_NO_FATAL_FAILURE(enter_private_network());
        ASSERT_TRUE(holder_.start({"/usr/bin/unshare", "--net", "--uts", "/bin/sleep", "600"}));
        const std::string own = ns_of("self");
        for (int i = 0;
             i < 500 && (ns_of(std::to_string(holder_.pid())) == own || ns_of(std::to_string(holder_.pid())).empty());
             ++i)
            usleep(10000);
        ASSERT_NE(ns_of(std::to_string(holder_.pid())), own);
        run_command("ip link add eth0 type veth peer name dhcps");
        run_command("ip link set dhcps netns " + std::to_string(holder_.pid()));
        run_command(in_server("ip addr add 10.77.0.1/24 dev dhcps"));
        run_command(in_server("ip link set dhcps up"));
        run_command(in_server("ip link set lo up"));
        run_command(in_server("ethtool -K dhcps tx off >/dev/null"));
        run_command("ip link set eth0 up && ethtool -K eth0 tx off >/dev/null");
        // /sys still shows the host's interfaces: ask this namespace's eth0 itself.
        uint8_t mac[6];
        ASSERT_TRUE(get_mac_address("eth0", mac));
        char text[18];
        std::snprintf(
            text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        mac_ = text;
    }
    void TearDown() override
    {
        DHCP_Client_Daemon::destroy();
        Net_Test::TearDown();
    }

    static std::string ns_of(const std::string& pid)
    {
        char link[128] = {};
        ssize_t n = readlink(("/proc/" + pid + "/ns/net").c_str(), link, sizeof(link) - 1);
        return n > 0 ? std::string(link, size_t(n)) : std::string();
    }
    std::string in_server(const std::string& command)
    {
        return "nsenter -t " + std::to_string(holder_.pid()) + " -n -- sh -c '" + command + "'";
    }

    void start_dnsmasq(const std::string& range, const std::string& lease_file = "/tmp/dnsmasq.leases")
    {
        std::vector<std::string> argv = {"/usr/bin/nsenter", "-t", std::to_string(holder_.pid()), "-n", "--",
            "/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--port=0", "--interface=dhcps",
            "--bind-interfaces", "--user=root", "--pid-file=", "--no-ping", "--dhcp-authoritative",
            "--dhcp-range=" + range, "--dhcp-leasefile=" + lease_file, "--dhcp-option=option:router,10.77.0.1",
            "--dhcp-option=option:dns-server,10.77.0.1,10.77.0.2,10.77.0.3",
            "--dhcp-option=option:ntp-server,10.77.0.9", "--dhcp-option=option:domain-name,lan.test",
            "--dhcp-option=2,3600", "--dhcp-host=" + mac_ + ",phone7", "--log-dhcp", "--log-facility=/tmp/dnsmasq.log"};
        ASSERT_TRUE(dnsmasq_.start(argv)) << "dnsmasq is not installed";
        ASSERT_TRUE(wait_udp_port(dnsmasq_.pid(), 67)) << read_file("/tmp/dnsmasq.log");
    }

    // Waits until the process's namespace has a socket on the UDP port.
    static bool wait_udp_port(pid_t pid, unsigned port)
    {
        char wanted[16];
        std::snprintf(wanted, sizeof(wanted), ":%04X ", port);
        for (int i = 0; i < 500; ++i) {
            if (read_file("/proc/" + std::to_string(pid) + "/net/udp").find(wanted) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }

    static void status_callback(void* user_data, DhcpStatus status)
    {
        auto* self = static_cast<Dhcp_E2E*>(user_data);
        std::lock_guard<std::mutex> g(self->statuses_mutex_);
        self->statuses_.push_back(status);
        // The lease is readable while the owner handles the report.
        DHCP_Config lease;
        if (status == DHCP_CFG_READY)
            self->ready_had_lease_ = DHCP_Client_Daemon::get_config(lease, false);
        if (status == DHCP_CFG_UNAVAILABLE)
            self->unavailable_had_lease_ = DHCP_Client_Daemon::get_config(lease, false);
    }

    void start_client(unsigned factor)
    {
        clock_ = std::make_unique<Fast_Uptime>(factor);
        DHCP_Client_Daemon::create(nullptr, status_callback, this, VENDOR, "eth0", "eth0", clock_.get());
    }

    std::vector<DhcpStatus> statuses()
    {
        std::lock_guard<std::mutex> g(statuses_mutex_);
        return statuses_;
    }
    void clear_statuses()
    {
        std::lock_guard<std::mutex> g(statuses_mutex_);
        statuses_.clear();
    }

    // Waits up to ms for the condition.
    static bool eventually(const std::function<bool()>& condition, int ms = 5000)
    {
        for (int i = 0; i < ms / 5; ++i) {
            if (condition())
                return true;
            usleep(5000);
        }
        return condition();
    }
    bool bound_again()
    {
        return eventually([this] {
            auto s = statuses();
            return !s.empty() && s.back() == DHCP_CFG_READY;
        });
    }

    // What the owner does with a lease: the address on the interface, so that renewals can leave.
    static void apply(const DHCP_Config& lease)
    {
        char text[64];
        std::snprintf(text, sizeof(text), "%u.%u.%u.%u", lease.ip >> 24, (lease.ip >> 16) & 255, (lease.ip >> 8) & 255,
            lease.ip & 255);
        run_command(std::string("ip addr add ") + text + "/24 dev eth0");
    }

    Child_Process holder_;
    Child_Process dnsmasq_;
    std::string mac_;
    std::unique_ptr<Fast_Uptime> clock_;
    std::mutex statuses_mutex_;
    std::vector<DhcpStatus> statuses_;
    bool ready_had_lease_ = false;
    bool unavailable_had_lease_ = true;
};

// Reads the frames of a pcap file (Ethernet link type).
std::vector<std::vector<uint8_t>> pcap_frames(const std::string& path)
{
    std::string data = read_file(path);
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 24;
    while (pos + 16 <= data.size()) {
        uint32_t length;
        std::memcpy(&length, data.data() + pos + 8, 4);
        pos += 16;
        if (pos + length > data.size())
            break;
        frames.emplace_back(data.begin() + long(pos), data.begin() + long(pos + length));
        pos += length;
    }
    return frames;
}

TEST_F(Dhcp_E2E, LeaseFromDnsmasqWithTheDiscoverOnTheWire)
{
    ASSERT_NO_FATAL_FAILURE(start_dnsmasq("10.77.0.50,10.77.0.60,255.255.255.0,1h"));
    // tshark's capture engine, writing classic pcap.
    Child_Process capture;
    ASSERT_TRUE(capture.start(
        {"/bin/sh", "-c", "exec dumpcap -i eth0 -f 'udp port 67' -P -w /tmp/dhcp.pcap 2>/tmp/dumpcap.err"}));
    ASSERT_TRUE(eventually([] { return read_file("/tmp/dumpcap.err").find("Capturing") != std::string::npos; }, 15000))
        << "tshark (dumpcap) is not installed";
    // The line comes before the capture is live; the file's header is written once it is.
    ASSERT_TRUE(eventually([] { return !read_file("/tmp/dhcp.pcap").empty(); }, 15000));
    usleep(200000);
    start_client(1);

    DHCP_Config lease;
    ASSERT_TRUE(DHCP_Client_Daemon::get_config(lease, true)) << trace();
    // Captured packets reach the file only when the kernel hands over their buffer block (the pcap
    // header alone is 24 bytes): wait for them before stopping the capture.
    ASSERT_TRUE(eventually([] { return read_file("/tmp/dhcp.pcap").size() > 24; }, 10000));
    capture.stop(SIGINT);

    EXPECT_EQ(statuses(), (std::vector<DhcpStatus> {DHCP_BUSY, DHCP_BUSY, DHCP_CFG_READY}));
    EXPECT_TRUE(ready_had_lease_);
    EXPECT_GE(lease.ip, ip("10.77.0.50"));
    EXPECT_LE(lease.ip, ip("10.77.0.60"));
    EXPECT_EQ(ip("255.255.255.0"), lease.mask);
    EXPECT_EQ(ip("10.77.0.1"), lease.gw);
    EXPECT_EQ(ip("10.77.0.3"), lease.dns3);
    EXPECT_EQ(ip("10.77.0.9"), lease.ntp);
    EXPECT_EQ(3600, lease.utc_offset);
    EXPECT_STREQ("phone7", lease.hostname.c_str()) << read_file("/tmp/dnsmasq.log");
    EXPECT_STREQ("lan.test", lease.domain.c_str());
    EXPECT_EQ(ip("10.77.0.1"), lease.dhcp_server);
    const uint32_t expected_bits = DHCP_Config::IP | DHCP_Config::MASK | DHCP_Config::GW | DHCP_Config::DNS1 |
        DHCP_Config::DNS2 | DHCP_Config::DNS3 | DHCP_Config::HOSTNAME | DHCP_Config::DOMAIN | DHCP_Config::NTP |
        DHCP_Config::UTC_OFFSET | DHCP_Config::DHCP_SERVER;
    EXPECT_EQ(expected_bits, lease.valid_fields & ~uint32_t(DHCP_Config::TFTP));

    // The first DISCOVER as captured: Ethernet broadcast, IPv4 0.0.0.0 → 255.255.255.255, UDP 68 → 67.
    std::vector<uint8_t> discover;
    for (const auto& f : pcap_frames("/tmp/dhcp.pcap"))
        if (f.size() == 14 + DHCP_FRAME_SIZE && load_be16(&f[14 + 22]) == 67 && f[14 + 28 + 242] == 1) {
            discover = f;
            break;
        }
    ASSERT_EQ(14u + DHCP_FRAME_SIZE, discover.size()) << read_file("/tmp/dumpcap.err");
    const uint8_t* e = discover.data();
    EXPECT_EQ(std::vector<uint8_t>(6, 0xFF), std::vector<uint8_t>(e, e + 6));
    const uint8_t* ip_header = e + 14;
    const uint8_t ip_fixed[] = {0x45, 0x00, 0x02, 0x40, 0, 0, 0, 0, 64, 17};
    EXPECT_EQ(0, std::memcmp(ip_header, ip_fixed, sizeof(ip_fixed)));
    EXPECT_EQ(0u, load_be32(ip_header + 12));
    EXPECT_EQ(0xFFFFFFFFu, load_be32(ip_header + 16));
    EXPECT_EQ(68, load_be16(ip_header + 20));
    EXPECT_EQ(556, load_be16(ip_header + 24));
    const uint8_t* m = ip_header + 28;
    const uint8_t head[] = {1, 1, 6, 0};
    EXPECT_EQ(0, std::memcmp(m, head, 4));
    for (int i = 8; i < 28; ++i)
        EXPECT_EQ(0, m[i]) << i;
    char mac_text[18];
    std::snprintf(
        mac_text, sizeof(mac_text), "%02x:%02x:%02x:%02x:%02x:%02x", m[28], m[29], m[30], m[31], m[32], m[33]);
    EXPECT_EQ(mac_, mac_text);
    EXPECT_EQ(DHCP_MAGIC, load_be32(m + 236));
    std::vector<uint8_t> options(308, 0);
    const uint8_t expected[] = {
        53, 1, 1, 60, 7, 'Q', 'e', 'l', 'W', 'r', 'e', 'n', 55, 9, 1, 2, 3, 6, 12, 15, 42, 66, 26, 255};
    std::memcpy(options.data(), expected, sizeof(expected));
    EXPECT_EQ(options, std::vector<uint8_t>(m + 240, m + 548));

    // tshark reads it as a DHCP Discover with our vendor class and a good UDP checksum.
    run_command("tshark -r /tmp/dhcp.pcap -o udp.check_checksum:TRUE -Y 'dhcp.option.dhcp == 1 && "
                "udp.checksum.status == 1' -T fields -e dhcp.option.vendor_class_id > /tmp/fields.txt 2>/dev/null");
    EXPECT_EQ(0u, read_file("/tmp/fields.txt").find("QelWren")) << read_file("/tmp/fields.txt");
}

TEST_F(Dhcp_E2E, RenewalRebindingToAnotherServerAndNak)
{
    // Two-minute leases (dnsmasq's shortest) on an uptime 50 times faster: T1 1.2 s, T2 2.1 s.
    ASSERT_NO_FATAL_FAILURE(start_dnsmasq("10.77.0.50,10.77.0.60,255.255.255.0,2m"));
    start_client(50);
    DHCP_Config lease;
    ASSERT_TRUE(DHCP_Client_Daemon::get_config(lease, true)) << trace();
    apply(lease);
    const uint32_t address = lease.ip;

    // Renewal: unicast to the server, ACK.
    clear_statuses();
    ASSERT_TRUE(eventually([this] { return statuses().size() >= 2; })) << trace();
    EXPECT_EQ(statuses(), (std::vector<DhcpStatus> {DHCP_BUSY, DHCP_CFG_READY}));
    EXPECT_TRUE(traced("sending dhcprequest (RENEWING)"));

    // The server moves to 10.77.0.2: renewals to 10.77.0.1 go unanswered until T2, then the broadcast
    // of REBINDING reaches it and it answers as the new server.
    run_command(in_server("ip addr del 10.77.0.1/24 dev dhcps && ip addr add 10.77.0.2/24 dev dhcps"));
    clear_statuses();
    ASSERT_TRUE(eventually([this] { return statuses().size() >= 3; })) << trace();
    EXPECT_EQ(statuses(), (std::vector<DhcpStatus> {DHCP_BUSY, DHCP_BUSY, DHCP_CFG_READY}))
        << read_file("/tmp/dnsmasq.log");
    EXPECT_TRUE(traced("sending dhcprequest (REBINDING)"));
    EXPECT_TRUE(traced("rebound to a different server 10.77.0.2 (was 10.77.0.1)")) << trace();
    ASSERT_TRUE(DHCP_Client_Daemon::get_config(lease, false));
    EXPECT_EQ(address, lease.ip);
    EXPECT_EQ(ip("10.77.0.2"), lease.dhcp_server);

    // A server that no longer knows the lease refuses the renewal: the client starts over and gets
    // an address of the new range.
    dnsmasq_.stop();
    ASSERT_NO_FATAL_FAILURE(start_dnsmasq("10.77.0.100,10.77.0.110,255.255.255.0,2m", "/tmp/other.leases"));
    clear_statuses();
    ASSERT_TRUE(eventually([this] { return statuses().size() >= 5; })) << trace();
    EXPECT_EQ(
        statuses(), (std::vector<DhcpStatus> {DHCP_BUSY, DHCP_CFG_UNAVAILABLE, DHCP_BUSY, DHCP_BUSY, DHCP_CFG_READY}))
        << trace();
    EXPECT_FALSE(unavailable_had_lease_);
    EXPECT_TRUE(traced("got NACK"));
    ASSERT_TRUE(DHCP_Client_Daemon::get_config(lease, false));
    EXPECT_GE(lease.ip, ip("10.77.0.100"));

    // A stop during the sleep in BOUND ends the thread at once, reporting STOPPED.
    clear_statuses();
    const long long before = monotonic_ms();
    DHCP_Client_Daemon::destroy();
    EXPECT_LT(monotonic_ms() - before, 1000);
    EXPECT_EQ(statuses(), (std::vector<DhcpStatus> {DHCP_STOPPED}));
}

// Leases a host cannot use are declined (DHCPDECLINE for the address, with the server id) and the client
// starts again after a wait; a router outside the subnet is left out of a lease that is taken.
TEST_F(Dhcp_E2E, UnusableLeasesAreDeclinedAndAnOffSubnetRouterIsLeftOut)
{
    const uint32_t server = ip("10.77.0.1");
    const uint32_t offers[] = {0xFFFFFFFF, ip("127.0.0.1"), ip("224.0.0.1"), ip("10.77.0.80")};
    std::mutex mutex;
    std::vector<uint32_t> declined;
    std::atomic<unsigned> discovers {0};
    Scripted_Server script(holder_.pid(), [&](const DHCP_Message& m) -> std::vector<DHCP_Message> {
        const unsigned round = std::min(discovers.load(), 4u) - (dhcp_message_type(m) == DHCP_DISCOVER ? 0 : 1);
        switch (dhcp_message_type(m)) {
        case DHCP_DISCOVER:
            ++discovers;
            return {Scripted_Server::reply(m, DHCP_OFFER, offers[std::min(round, 3u)], server)};
        case DHCP_REQUEST: {
            DHCP_Message ack = Scripted_Server::reply(m, DHCP_ACK, offers[std::min(round, 3u)], server, 3600);
            ack.put_option(DHO_ROUTERS, ip("10.77.1.1"));
            ack.end_options();
            return {ack};
        }
        case DHCP_DECLINE: {
            const uint8_t* address = dhcp_get_option(m, DHO_REQUESTED_ADDRESS, 4);
            const uint8_t* id = dhcp_get_option(m, DHO_SERVER_IDENTIFIER, 4);
            std::lock_guard<std::mutex> lock(mutex);
            if (address && id && load_be32(id + 2) == server)
                declined.push_back(load_be32(address + 2));
            return {};
        }
        default:
            return {};
        }
    });
    start_client(10);
    DHCP_Config lease;
    ASSERT_TRUE(DHCP_Client_Daemon::get_config(lease, true)) << trace();
    EXPECT_EQ(ip("10.77.0.80"), lease.ip);
    EXPECT_EQ(0u, lease.valid_fields & DHCP_Config::GW);
    EXPECT_EQ(0u, lease.gw);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(declined, (std::vector<uint32_t> {0xFFFFFFFF, ip("127.0.0.1"), ip("224.0.0.1")})) << trace();
    }
    EXPECT_EQ(3, count("refused (not a unicast address): declined")) << trace();
    EXPECT_EQ(1, count("router 10.77.1.1 of the lease left out: outside the subnet")) << trace();
    EXPECT_EQ(4u, discovers.load());
}

// A server that refuses every REQUEST gets no storm: each NAK is followed by a wait of 4 s, then twice as
// long each time (plus a random second), before the next DISCOVER.
TEST_F(Dhcp_E2E, NakToEveryRequestBacksOff)
{
    const uint32_t server = ip("10.77.0.1");
    std::atomic<int> discovers {0};
    Scripted_Server script(holder_.pid(), [&](const DHCP_Message& m) -> std::vector<DHCP_Message> {
        if (dhcp_message_type(m) == DHCP_DISCOVER) {
            ++discovers;
            return {Scripted_Server::reply(m, DHCP_OFFER, ip("10.77.0.81"), server)};
        }
        if (dhcp_message_type(m) == DHCP_REQUEST)
            return {Scripted_Server::reply(m, DHCP_NAK, 0, server)};
        return {};
    });
    start_client(10);
    ASSERT_TRUE(eventually([&] { return discovers.load() >= 4; }, 20000)) << trace();
    for (const int wait : {4, 8, 16}) {
        EXPECT_TRUE(traced("discovering again in " + std::to_string(wait) + " s") ||
            traced("discovering again in " + std::to_string(wait + 1) + " s"))
            << wait << trace();
    }
    EXPECT_LE(count("got NACK"), 4) << trace();  // one NAK for each DISCOVER so far
}

TEST_F(Dhcp_E2E, OffersWithoutServerIdAndNakFromAnotherServer)
{
    const uint32_t server = ip("10.77.0.1");
    std::atomic<int> discovers {0}, requests {0};
    Scripted_Server script(holder_.pid(), [&](const DHCP_Message& m) -> std::vector<DHCP_Message> {
        if (dhcp_message_type(m) == DHCP_DISCOVER) {
            // The first exchange: two offers without a server id and one with yiaddr 0, then a good one.
            if (discovers++ == 0)
                return {Scripted_Server::reply(m, DHCP_OFFER, ip("10.77.0.70"), 0),
                    Scripted_Server::reply(m, DHCP_OFFER, ip("10.77.0.71"), 0),
                    Scripted_Server::reply(m, DHCP_OFFER, 0, server),
                    Scripted_Server::reply(m, DHCP_OFFER, ip("10.77.0.72"), server)};
            return {Scripted_Server::reply(m, DHCP_OFFER, ip("10.77.0.73"), server)};
        }
        if (dhcp_message_type(m) == DHCP_REQUEST) {
            // The first REQUEST is refused by a server the client did not select.
            if (requests++ == 0)
                return {Scripted_Server::reply(m, DHCP_NAK, 0, ip("10.77.0.99"))};
            return {Scripted_Server::reply(m, DHCP_ACK, ip("10.77.0.73"), server, 3600)};
        }
        return {};
    });
    start_client(1);
    DHCP_Config lease;
    ASSERT_TRUE(DHCP_Client_Daemon::get_config(lease, true)) << trace();
    EXPECT_EQ(ip("10.77.0.73"), lease.ip);
    EXPECT_EQ(3, count("bogus offer"));
    EXPECT_TRUE(traced("Got an offer from 10.77.0.1 for 10.77.0.72"));
    EXPECT_EQ(1, count("got NACK"));
    EXPECT_EQ(2, discovers.load());
    EXPECT_EQ(statuses(), (std::vector<DhcpStatus> {DHCP_BUSY, DHCP_BUSY, DHCP_BUSY, DHCP_BUSY, DHCP_CFG_READY}));
}

TEST_F(Dhcp_E2E, AckForAnotherAddressIsIgnoredWhileRenewing)
{
    const uint32_t server = ip("10.77.0.1");
    std::atomic<int> renewals {0};
    Scripted_Server script(holder_.pid(), [&](const DHCP_Message& m) -> std::vector<DHCP_Message> {
        if (dhcp_message_type(m) == DHCP_DISCOVER)
            return {Scripted_Server::reply(m, DHCP_OFFER, ip("10.77.0.80"), server)};
        if (m.ciaddr() == 0)
            return {Scripted_Server::reply(m, DHCP_ACK, ip("10.77.0.80"), server, 100)};
        // Renewing and rebinding: an ACK naming another address, and silence after it, until the
        // third request, which gets the right ACK.
        int n = renewals++;
        if (n == 0)
            return {Scripted_Server::reply(m, DHCP_ACK, ip("10.77.0.81"), server, 100)};
        if (n < 2)
            return {};
        return {Scripted_Server::reply(m, DHCP_ACK, ip("10.77.0.80"), server, 100)};
    });
    // A 100 s lease on an uptime 50 times faster: T1 1 s, T2 1.76 s.
    start_client(50);
    DHCP_Config lease;
    ASSERT_TRUE(DHCP_Client_Daemon::get_config(lease, true)) << trace();
    apply(lease);
    clear_statuses();
    ASSERT_TRUE(bound_again()) << trace();
    EXPECT_EQ(1, count("bogus ACK"));
    EXPECT_GE(renewals.load(), 3);
    EXPECT_EQ(DHCP_CFG_READY, statuses().back());
}

TEST_F(Dhcp_E2E, SilentNetworkAndStopDuringTheWait)
{
    start_client(50);
    // Six windows of 2, 4, 8, 16, 16 and 16 s, then INIT_REBOOT and INIT again with a fresh xid.
    ASSERT_TRUE(
        eventually([this] { return count("timeout while waiting for offer") >= 1 && statuses().size() >= 3; }, 4000))
        << trace();
    const std::string t = trace();
    const std::string first_cycle = t.substr(0, t.find("timeout while waiting for offer"));
    size_t sends = 0;
    for (size_t at = first_cycle.find("sending discover"); at != std::string::npos;
         at = first_cycle.find("sending discover", at + 1))
        ++sends;
    EXPECT_EQ(6u, sends);
    auto s = statuses();
    EXPECT_EQ(
        (std::vector<DhcpStatus> {DHCP_BUSY, DHCP_BUSY, DHCP_BUSY}), std::vector<DhcpStatus>(s.begin(), s.begin() + 3));
    DHCP_Config lease;
    EXPECT_FALSE(DHCP_Client_Daemon::get_config(lease, false));
    const long long before = monotonic_ms();
    DHCP_Client_Daemon::destroy();
    EXPECT_LT(monotonic_ms() - before, 500);
    EXPECT_EQ(DHCP_STOPPED, statuses().back());
}

TEST_F(Dhcp_E2E, MissingInterfaceEndsInError)
{
    DHCP_Client_Daemon::create(nullptr, status_callback, this, VENDOR, "nosuch0", nullptr);
    DHCP_Config lease;
    EXPECT_FALSE(DHCP_Client_Daemon::get_config(lease, true));
    EXPECT_EQ(DhcpStatus(DHCP_ERROR), statuses().back());
    EXPECT_TRUE(traced("bind(raw) failed"));
}

}  // namespace
