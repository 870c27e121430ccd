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
        c.device_id = "2001";
        c.auth_password = "secret";
        manager = new KXSessionManager;
        manager->Start();
    }
    // Registers with the peer, which accepts.
    void Register()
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
    }
};

// A registration the registrar accepted: the shutdown sends the unregistration, which gets no answer
// within the deadline, and lets go of the registration's call object (taken out of the table).
TEST_F(RegistrationShutdown, ShutdownLetsGoOfTheRegistrationCallObject)
{
    ASSERT_NO_FATAL_FAILURE(Register());
    ASSERT_NE(manager->RegistrationCall(true), nullptr);
    const auto start = std::chrono::steady_clock::now();
    manager->Shutdown();
    EXPECT_GE(
        std::chrono::steady_clock::now() - start, std::chrono::milliseconds(KXSessionManager::kUnregisterDeadlineMs));
    EXPECT_NE(Next("REGISTER "), "");  // the unregistration
    EXPECT_EQ(manager->RegistrationCall(true), nullptr);
    EXPECT_EQ(manager->HashTableLength(), 0u);
}

// The registrar challenges the unregistration: the shutdown answers with credentials (Expires 0
// again) and ends as soon as the registrar accepts, well before the deadline.
TEST_F(RegistrationShutdown, ShutdownAnswersTheChallengeOfTheUnregistration)
{
    ASSERT_NO_FATAL_FAILURE(Register());
    std::chrono::steady_clock::duration took {};
    std::thread shutdown([&] {
        const auto start = std::chrono::steady_clock::now();
        manager->Shutdown();
        took = std::chrono::steady_clock::now() - start;
    });
    const std::string unregister = Next("REGISTER ");
    EXPECT_NE(HeaderOf(unregister, "Expires").find('0'), std::string::npos) << unregister;
    std::string challenge = Answer(unregister, 401, "Unauthorized");
    challenge.replace(challenge.find("PORT"), 4, std::to_string(peer.port));
    challenge.replace(challenge.find("Content-Length: 0"), 17,
        "WWW-Authenticate: Digest realm=\"kx\", nonce=\"n1\", algorithm=MD5\r\nContent-Length: 0");
    peer.send(challenge, port);
    // The first unregistration may come again (its retransmission) before the credentials.
    std::string answered = Next("REGISTER ");
    for (int i = 0; i < 3 && answered.find("Authorization:") == std::string::npos; ++i)
        answered = Next("REGISTER ");
    EXPECT_NE(answered.find("Authorization: Digest"), std::string::npos) << answered;
    EXPECT_EQ(HeaderOf(answered, "Expires"), "0") << answered;
    Reply(answered, 200, "OK");
    shutdown.join();
    EXPECT_LT(took, std::chrono::milliseconds(KXSessionManager::kUnregisterDeadlineMs));
    EXPECT_EQ(manager->HashTableLength(), 0u);
}

}  // namespace
