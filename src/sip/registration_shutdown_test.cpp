// The session manager's shutdown and the call object of the phone's registration.
#include <chrono>
#include <thread>

#include "sip/sender_test_env.h"

namespace {

// A started manager whose registrar is the test's UDP peer.
class RegistrationShutdown : public SenderTest {
protected:
    void SetUp() override
    {
        SenderTest::SetUp();
        // The manager again, now with the peer as its registrar.
        delete manager;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.proxy_addr = "127.0.0.1";
        c.proxy_port = peer.port;
        c.register_w_proxy = true;
        c.use_dns_srv = false;
        manager = new KXSessionManager;
        manager->Start();
    }
};

// A registration the registrar accepted: the shutdown sends the unregistration, which gets no answer
// once the stack stops, and lets go of the registration's call object (taken out of the table).
TEST_F(RegistrationShutdown, ShutdownLetsGoOfTheRegistrationCallObject)
{
    manager->GetProxyList(true).Lookup();
    ASSERT_EQ(manager->SendRegister(3600, true), 1);
    const std::string request = Next("REGISTER ");
    ASSERT_NE(request, "");
    Reply(request, 200, "OK");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (manager->GetRegistrationRecord(true).GetStatus() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(manager->GetRegistrationRecord(true).GetStatus(), 0);
    ASSERT_NE(manager->RegistrationCall(true), nullptr);
    manager->Shutdown();
    EXPECT_NE(Next("REGISTER "), "");  // the unregistration
    EXPECT_EQ(manager->RegistrationCall(true), nullptr);
    EXPECT_EQ(manager->HashTableLength(), 0u);
}

}  // namespace
