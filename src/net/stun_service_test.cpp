// Tests of the STUN service without a server: configuration checks, the state before discovery, the
// state table, and the firewall object that owns the service.
#include <atomic>
#include <thread>
#include <vector>

#include "net/stun_test_support.h"

namespace {

// Checks what the STUN service returns and traces while no discovery has completed. The tests give
// it server settings through the fixture, call it, and compare results, state and trace lines. The
// later ones call static helpers directly or reach the service through the firewall singleton,
// whose local address comes from the fixture's own address object.
TEST_F(Stun_Test, NoValidServerMeansDisabled)
{
    KX::StunImpl stun;
    for (const char* text : {"", "stun.example", "255.255.255.255", "1.2.3"}) {
        SCOPED_TRACE(text);
        set_server(text, 3478);
        const bool valid = std::string(text) == "1.2.3";  // inet_addr reads it as 1.2.0.3
        EXPECT_EQ(stun.IsEnabled(), valid);
        if (valid)
            continue;
        EXPECT_FALSE(stun.Initialize());
        EXPECT_EQ(stun.State(), KX::StunStateUninitialized);
        std::uint16_t port = 5060;
        std::uint32_t address = 0;
        // A disabled service reports success and leaves the port alone, so a caller can go on with
        // its own local port.
        EXPECT_TRUE(stun.GetBinding(port, address));
        EXPECT_EQ(port, 5060);
    }
    // One line for each refused text; the valid one skips Initialize through the continue.
    EXPECT_EQ(count("Connection failure. Invalid stun server address."), 3);
    EXPECT_TRUE(traced("Stun is not active. Ignoring get binding."));
}

TEST_F(Stun_Test, BeforeTheFirstDiscovery)
{
    set_server("127.0.0.1", 3478);
    KX::StunImpl stun;
    std::uint16_t port = 5060;
    std::uint32_t address = 0;
    EXPECT_FALSE(stun.AddBinding(port, address, 0, true));
    EXPECT_FALSE(stun.QueryBinding(port, address));
    // One line from AddBinding and one from QueryBinding.
    EXPECT_EQ(count("Stun is not initialized"), 2);
    EXPECT_TRUE(stun.IsNatSupported());
    EXPECT_FALSE(stun.IsActive());
    // Unlike the disabled case above, a configured server that has not answered makes this fail.
    EXPECT_FALSE(stun.GetBinding(port, address));
    EXPECT_TRUE(traced("Stun server is down, can not get binding for 0.0.0.0(5060)"));
    EXPECT_EQ(stun.BindingCount(), 0);
    EXPECT_TRUE(stun.RefreshBindings());
    EXPECT_TRUE(traced("Skip bindings refresh. List is empty."));
    stun.ServerConfigChanged(HXL_String(""));  // nothing to shut down
    EXPECT_EQ(stun.State(), KX::StunStateUninitialized);
    EXPECT_TRUE(traced("New server config notified: "));
    // None of the calls above may leave a timer scheduled.
    EXPECT_TRUE(timer_idle());
}

TEST_F(Stun_Test, StateOfEachNatType)
{
    // Indexed by NAT type: 0 is unreachable, 1 open, 2 to 4 NAT, 5 to 8 unsupported.
    const KX::StunState expected[] = {KX::StunStateUnreachable, KX::StunStateOpen, KX::StunStateNat, KX::StunStateNat,
        KX::StunStateNat, KX::StunStateUnsupported, KX::StunStateUnsupported, KX::StunStateUnsupported,
        KX::StunStateUnsupported};
    for (int type = 0; type < 9; ++type)
        EXPECT_EQ(KX::StateFromNatType(type), expected[type]) << type;
}

TEST_F(Stun_Test, RecognisesStunOnSharedSockets)
{
    // A STUN header takes 20 bytes, so 19 are refused even with a good type.
    const std::uint8_t binding_answer[20] = {0x01, 0x01};
    const std::uint8_t other[20] = {0x00, 0x03};
    EXPECT_FALSE(KX::Stun::isStunMessage(binding_answer, 19));
    EXPECT_TRUE(KX::Stun::isStunMessage(binding_answer, 20));
    EXPECT_FALSE(KX::Stun::isStunMessage(other, 20));
}

TEST_F(Stun_Test, FirewallIsOneObjectWithOneService)
{
    std::vector<KX::Firewall*> seen(2);
    // Both threads may ask first; each writes its own slot, and the joins come before the reads.
    std::thread a([&] { seen[0] = HXL_Singleton<KX::Firewall>::instance(); });
    std::thread b([&] { seen[1] = HXL_Singleton<KX::Firewall>::instance(); });
    a.join();
    b.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    KX::Stun* stun = seen[0]->stun();
    ASSERT_NE(stun, nullptr);
    EXPECT_EQ(seen[0]->stun(), stun);
    EXPECT_EQ(count("StunImpl calling constructor."), 1);
    EXPECT_STREQ(seen[0]->InterfaceName().c_str(), "eth0");
    EXPECT_FALSE(seen[0]->IsBlocked());
}

TEST_F(Stun_Test, FirewallLocalAddress)
{
    KX::Firewall* firewall = HXL_Singleton<KX::Firewall>::instance();
    EXPECT_EQ(firewall->GetLocalAddress(), 0x7F000001u);
    // The second read must show the new address, so the firewall may not keep the first one.
    local_address_.address = 0x0A010203;
    EXPECT_EQ(firewall->GetLocalAddress(), 0x0A010203u);
}

}  // namespace
