// The STUN client and service against a scripted responder on 127.0.0.1 and 127.0.0.2 (two ports each)
// that plays the NAT kinds: NAT type matrix, discovery states, bindings and their refresh chain.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_peers.h"
#include "net/stun_test_support.h"

namespace {

const std::uint32_t loopback = 0x7F000001;
const std::uint32_t public_address = 0xC6336401;  // 198.51.100.1, the responder's NAT

std::uint16_t free_port() { return unused_port(SOCK_DGRAM); }

struct Nat_Case {
    const char* mode;
    KX::NatType type;
    const char* line;
};

// One logged request of the responder.
struct Logged {
    int test;
    int flags;
    int client_port;
    std::string server;
};

// Blocks every wait until opened, so that a test can act while a request is waiting on the network.
class Gate_Clock : public NetWaitClock {
public:
    int wait_fd(int fd, short events, int ms) override
    {
        {
            std::unique_lock<std::mutex> g(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(g, [this] { return open_; });
        }
        return NetWaitClock::wait_fd(fd, events, ms);
    }
    void open()
    {
        std::lock_guard<std::mutex> g(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_entered(int n)
    {
        std::unique_lock<std::mutex> g(mutex_);
        return changed_.wait_for(g, std::chrono::seconds(10), [&] { return entered_ >= n; });
    }
    int entered()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
};

class Stun_E2E : public Stun_Test {
protected:
    void SetUp() override
    {
        Stun_Test::SetUp();
        NetWaitClock::install(&fast_);
        char tmpl[] = "/tmp/kx_stun_XXXXXX";
        const int fd = ::mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        ::close(fd);
        log_path_ = tmpl;
    }
    void TearDown() override
    {
        responder_.reset();
        NetWaitClock::install(nullptr);
        ::unlink(log_path_.c_str());
        Stun_Test::TearDown();
    }

    // Starts the responder in a mode and points the configuration at its first address and port.
    void start(const char* mode)
    {
        responder_.reset();
        responder_ = std::make_unique<Test_Peer>(std::vector<std::string> {
            "/usr/bin/python3", source_path("src/net/stun_test_responder.py"), mode, log_path_});
        ASSERT_TRUE(responder_->started());
        std::istringstream ports(responder_->first_line());
        ports >> port1_ >> port2_;
        set_server("127.0.0.1", port1_);
    }
    std::vector<Logged> logged()
    {
        std::ifstream in(log_path_);
        std::vector<Logged> out;
        Logged l;
        while (in >> l.test >> l.flags >> l.client_port >> l.server)
            out.push_back(l);
        return out;
    }
    // Waits (bounded generously, for a loaded machine) for the log to reach n requests.
    size_t wait_logged(size_t n)
    {
        for (int i = 0; i < 3000 && logged().size() < n; ++i)
            ::usleep(10000);
        return logged().size();
    }
    void expect_nat_type(const Nat_Case& c);
    // A service that has run its discovery against the responder in the mode.
    std::unique_ptr<KX::StunImpl> discovered(const char* mode)
    {
        start(mode);
        auto stun = std::make_unique<KX::StunImpl>();
        stun->SetDiscoveryPort(free_port());
        EXPECT_TRUE(stun->Initialize());
        return stun;
    }
    // Keeps a binding of a free local port of the phone's address; its local port.
    static std::uint16_t keep_binding(KX::StunImpl& stun)
    {
        const std::uint16_t local = free_port();
        std::uint16_t port = local;
        std::uint32_t address = 0;
        EXPECT_TRUE(stun.AddBinding(port, address, 0, true));
        return local;
    }
    std::string server(std::uint16_t port, bool alternate = false)
    {
        return std::string(alternate ? "127.0.0.2:" : "127.0.0.1:") + std::to_string(port);
    }

    Fast_Clock fast_ {30};
    std::string log_path_;
    std::unique_ptr<Test_Peer> responder_;
    std::uint16_t port1_ = 0;
    std::uint16_t port2_ = 0;
};

void Stun_E2E::expect_nat_type(const Nat_Case& c)
{
    SCOPED_TRACE(c.mode);
    start(c.mode);
    KX::StunClient client;
    EXPECT_EQ(client.DetermineNatType(loopback, free_port(), loopback, port1_), c.type);
    EXPECT_TRUE(traced(c.line));
}

TEST_F(Stun_E2E, NatTypesWithoutNat)
{
    const Nat_Case cases[] = {
        {"open", KX::StunTypeOpen, "detected open internet, no stun services are required"},
        {"symfw", KX::StunTypeSymFirewall, "test 2 failed, assuming symmetric firewall"},
        {"silent", KX::StunTypeUnknown, "test 1 failed, assuming udp is blocked"},
        // A server that refuses every request (0x0111) answers nothing: no cone NAT from it.
        {"error", KX::StunTypeUnknown, "test 1 failed, assuming udp is blocked"},
    };
    for (const Nat_Case& c : cases)
        expect_nat_type(c);
}

TEST_F(Stun_E2E, NatTypesBehindNat)
{
    const Nat_Case cases[] = {
        {"cone", KX::StunTypeConeNat, "detected full cone nat"},
        {"restricted", KX::StunTypeRestrictedNat, "detected restricted nat"},
        {"portrestricted", KX::StunTypePortRestrictedNat, "detected port restricted nat"},
        {"symmetric", KX::StunTypeSymNat, "detected symmetric nat"},
        {"nochanged", KX::StunTypeUnknown, "second test 1 failed! something is really wrong on the network!"},
    };
    for (const Nat_Case& c : cases)
        expect_nat_type(c);
}

TEST_F(Stun_E2E, TestsGoWhereTheAnswersSay)
{
    start("restricted");
    const std::uint16_t local = free_port();
    KX::StunClient client;
    ASSERT_EQ(client.DetermineNatType(loopback, local, loopback, port1_), KX::StunTypeRestrictedNat);
    // Test I, II (unanswered, so sent nine times), I to the changed address, III to the changed address.
    std::vector<Logged> sent;
    for (const Logged& l : logged()) {
        EXPECT_EQ(l.client_port, local);
        if (sent.empty() || sent.back().test != l.test)
            sent.push_back(l);
    }
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].test, 1);
    EXPECT_EQ(sent[0].flags, 0);
    EXPECT_EQ(sent[0].server, server(port1_));
    EXPECT_EQ(sent[1].test, 2);
    EXPECT_EQ(sent[1].flags, 6);
    EXPECT_EQ(sent[2].test, 10);
    EXPECT_EQ(sent[2].server, server(port2_, true));
    EXPECT_EQ(sent[3].test, 3);
    EXPECT_EQ(sent[3].flags, 2);
    EXPECT_EQ(sent[3].server, server(port2_, true));
    int test2 = 0;
    for (const Logged& l : logged())
        test2 += l.test == 2;
    EXPECT_EQ(test2, 9);
}

TEST_F(Stun_E2E, DiscoveryStates)
{
    const struct {
        const char* mode;
        bool result;
        KX::StunState state;
        bool nat_supported;
    } cases[] = {
        {"cone", true, KX::StunStateNat, true},
        {"open", true, KX::StunStateOpen, true},
        {"symmetric", false, KX::StunStateUnsupported, false},
        {"silent", false, KX::StunStateUnreachable, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        start(c.mode);
        KX::StunImpl stun;
        stun.SetDiscoveryPort(free_port());
        EXPECT_EQ(stun.Initialize(), c.result);
        EXPECT_EQ(stun.State(), c.state);
        EXPECT_EQ(stun.IsActive(), c.result);
        EXPECT_EQ(stun.IsNatSupported(), c.nat_supported);
    }
}

TEST_F(Stun_E2E, OpenInternetNeedsNoBinding)
{
    const auto service = discovered("open");
    KX::StunImpl& stun = *service;
    const size_t before = logged().size();
    std::uint16_t port = 5062;
    std::uint32_t address = 0;
    EXPECT_TRUE(stun.AddBinding(port, address, 0, true));
    EXPECT_TRUE(stun.GetBinding(port, address));
    EXPECT_EQ(port, 5062);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(stun.BindingCount(), 0);
    EXPECT_TRUE(traced("We have open configuration: not adding port for binding list."));
    EXPECT_TRUE(traced("We have open configuration: no binding is necessary."));
    ::usleep(50000);
    EXPECT_EQ(logged().size(), before);
    EXPECT_TRUE(timer_idle());
}

TEST_F(Stun_E2E, BindingsAndOneRefreshChain)
{
    const auto service = discovered("cone");
    KX::StunImpl& stun = *service;

    const std::uint16_t local = free_port();
    std::uint16_t port = local;
    std::uint32_t address = 0;
    ASSERT_TRUE(stun.AddBinding(port, address, 0, true));
    EXPECT_EQ(port, 30000);
    EXPECT_EQ(address, public_address);
    EXPECT_EQ(stun.BindingCount(), 1);
    EXPECT_TRUE(traced("Added binding entry 0.0.0.0(" + std::to_string(local) + ")"));

    // A one-time query keeps nothing and starts no second refresh chain.
    std::uint16_t query_port = free_port();
    std::uint32_t query_address = 0;
    ASSERT_TRUE(stun.QueryBinding(query_port, query_address));
    EXPECT_EQ(query_port, 30000);
    EXPECT_EQ(stun.BindingCount(), 1);

    std::uint16_t look = local;
    std::uint32_t look_address = 0;
    ASSERT_TRUE(stun.GetBinding(look, look_address));
    EXPECT_EQ(look, 30000);
    EXPECT_EQ(look_address, public_address);
    look = local + 1;
    EXPECT_FALSE(stun.GetBinding(look, look_address));

    // Every 10 s one request for the one entry, from its local endpoint.
    for (int round = 1; round <= 2; ++round) {
        const size_t before = logged().size();
        timer_clock_.advance(10000);
        ASSERT_EQ(wait_logged(before + 1), before + 1);
        ::usleep(100000);
        const std::vector<Logged> now = logged();
        ASSERT_EQ(now.size(), before + 1) << "round " << round;
        EXPECT_EQ(now.back().test, 1);
        EXPECT_EQ(now.back().flags, 0);
        EXPECT_EQ(now.back().client_port, local);
    }

    stun.RemoveBinding(local + 1, 0);
    EXPECT_EQ(stun.BindingCount(), 1);
    stun.RemoveBinding(local, 0);  // address 0 meets the entry made with 0
    EXPECT_EQ(stun.BindingCount(), 0);
    const size_t before = logged().size();
    timer_clock_.advance(10000);
    for (int i = 0; i < 200 && !traced("Skip bindings refresh. List is empty."); ++i)
        ::usleep(10000);
    EXPECT_TRUE(traced("Skip bindings refresh. List is empty."));
    EXPECT_TRUE(timer_idle());  // the chain has ended
    EXPECT_EQ(logged().size(), before);
}

TEST_F(Stun_E2E, BindingOnTheCallersSocket)
{
    const auto service = discovered("cone");
    KX::StunImpl& stun = *service;
    KX::StunClient client;
    const int fd = client.OpenPort(0, loopback);
    const std::uint16_t local = socket_port(fd);

    std::uint16_t port = local;
    std::uint32_t address = loopback;
    ASSERT_TRUE(stun.AddBinding(port, address, fd, true));
    EXPECT_EQ(port, 30000);
    const size_t before = logged().size();
    ASSERT_TRUE(stun.RefreshBindings());
    ASSERT_EQ(wait_logged(before + 1), before + 1);
    EXPECT_EQ(logged().back().client_port, local);  // sent on the caller's socket
    stun.RemoveBinding(local, loopback);
    EXPECT_EQ(stun.BindingCount(), 0);
    ::close(fd);
}

TEST_F(Stun_E2E, BindingRetriesAreBounded)
{
    const auto service = discovered("cone");
    KX::StunImpl& stun = *service;
    // The local port is taken: every binding request fails at once while discoveries succeed.
    KX::StunClient client;
    const int taken = client.OpenPort(0, loopback);
    std::uint16_t port = socket_port(taken);
    std::uint32_t address = loopback;
    EXPECT_FALSE(stun.AddBinding(port, address, 0, true));
    EXPECT_EQ(count("Binding failed. Apparently stun server is down."), 3);
    EXPECT_EQ(stun.BindingCount(), 0);
    ::close(taken);
}

TEST_F(Stun_E2E, RefreshWhileTheServerIsGone)
{
    const auto service = discovered("cone");
    KX::StunImpl& stun = *service;
    keep_binding(stun);

    responder_.reset();
    EXPECT_FALSE(stun.Connect());
    EXPECT_EQ(stun.State(), KX::StunStateUnreachable);
    for (int round = 1; round <= 2; ++round) {
        timer_clock_.advance(10000);
        for (int i = 0; i < 300 && count("Stun server is down, can not refresh bindings") < round; ++i)
            ::usleep(10000);
        EXPECT_EQ(count("Stun server is down, can not refresh bindings"), round);
        for (int i = 0; i < 300 && timer_idle(); ++i)
            ::usleep(10000);
        EXPECT_FALSE(timer_idle());  // the next attempt is queued
        EXPECT_EQ(stun.BindingCount(), 1);
    }
}

TEST_F(Stun_E2E, ServerConfigChanges)
{
    const auto service = discovered("cone");
    KX::StunImpl& stun = *service;
    keep_binding(stun);

    stun.ServerConfigChanged(HXL_String("192.0.2.7"));  // another server while active: nothing now
    EXPECT_EQ(stun.State(), KX::StunStateNat);
    EXPECT_EQ(stun.BindingCount(), 1);
    stun.ServerConfigChanged(HXL_String(""));
    EXPECT_EQ(stun.State(), KX::StunStateUninitialized);
    EXPECT_EQ(stun.BindingCount(), 0);
    EXPECT_TRUE(traced("Shutting down stun"));

    // Set again while uninitialised: one reconnection a second later, on the timer service.
    stun.ServerConfigChanged(HXL_String("127.0.0.1"));
    timer_clock_.advance(1000);
    for (int i = 0; i < 300 && stun.State() != KX::StunStateNat; ++i)
        ::usleep(10000);
    EXPECT_EQ(stun.State(), KX::StunStateNat);
}

TEST_F(Stun_E2E, NoLockHeldWhileADiscoveryWaits)
{
    const auto service = discovered("cone");
    KX::StunImpl& stun = *service;
    const std::uint16_t discovery = free_port();
    stun.SetDiscoveryPort(discovery);
    const std::uint16_t local = keep_binding(stun);

    Gate_Clock gate;
    NetWaitClock::install(&gate);
    const size_t before = logged().size();
    bool first = false;
    bool second = false;
    std::thread a([&] { first = stun.Connect(); });
    ASSERT_TRUE(gate.wait_entered(1));
    // While that discovery waits for its answer, the service answers others at once.
    std::uint16_t look = local;
    std::uint32_t look_address = 0;
    EXPECT_TRUE(stun.GetBinding(look, look_address));
    EXPECT_EQ(look, 30000);
    stun.RemoveBinding(1, 0);
    EXPECT_EQ(stun.BindingCount(), 1);
    EXPECT_TRUE(stun.IsActive());
    // A second discovery waits for the first one's result instead of running beside it.
    std::thread b([&] { second = stun.Connect(); });
    ::usleep(100000);
    EXPECT_EQ(gate.entered(), 1);
    gate.open();
    a.join();
    b.join();
    NetWaitClock::install(&fast_);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    int from_discovery_port = 0;
    for (size_t i = before; i < logged().size(); ++i)
        from_discovery_port += logged()[i].client_port == discovery;
    // Tests I and II of one discovery (one of them perhaps retransmitted); two discoveries send four.
    EXPECT_GE(from_discovery_port, 2);
    EXPECT_LE(from_discovery_port, 3);
}

}  // namespace
