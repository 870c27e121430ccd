// Registration with Kamailio as Digest registrar: register, refresh on the same call object,
// unregister; a wrong password ends in one failure.
#include <chrono>
#include <thread>

#include "sip/sender_test_env.h"
#include "sipkit/e2e/peers.h"

namespace {

// Counts the registration results it hands on to the manager.
struct ResultCounter : KX::SignallingPort {
    void ProcessRegistrationResult(int status, const char* text, bool primary, const char* server) override
    {
        ++results;
        KX::SignallingPort::ProcessRegistrationResult(status, text, primary, server);
    }
    int results = 0;  // read on the test thread after the "completed" note that follows it
};

class KamailioRegistration : public SenderTest {
protected:
    void SetUp() override
    {
        SenderTest::SetUp();
        KX::SetSignallingPort(&counter);
        // The profiles take the user at the manager's start: start one for user 2001.
        KXConfigManager::instance()->sip_config().device_id = "2001";
        delete manager;
        manager = new KXSessionManager;
        manager->Start();
        controller = RecordingController::last;
        port = manager->GetPublicSipPort();
        profiles = dynamic_cast<KXProfileManager*>(manager->GetProfileManager());
    }
    void Use(e2e::Kamailio& k, const char* password)
    {
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.use_dns_srv = false;
        c.proxy_addr = "127.0.0.1";
        c.proxy_port = k.port;
        c.registrar_addr = KX::String();
        c.register_w_proxy = true;
        c.registration_expires = 120;
        c.auth_password = password;
    }
    void TearDown() override
    {
        manager->ForgetRegistrations();
        SenderTest::TearDown();
        KX::SetSignallingPort(nullptr);
    }
    // Waits for final responses until one was reported as a result (not the challenge in between);
    // the primary's status then, or -1 when nothing came.
    int Outcome()
    {
        const int before = counter.results;
        for (int i = 0; i < 4 && counter.results == before; ++i)
            if (NextEvent() != "completed")
                return -1;
        return counter.results == before ? -1 : manager->GetRegistrationRecord(true).GetStatus();
    }
    ResultCounter counter;
};

TEST_F(KamailioRegistration, RegistersRefreshesAndUnregistersWithDigest)
{
    e2e::Kamailio k("2001", "secret");
    Use(k, "secret");
    manager->GetProxyList(true).Lookup();
    ASSERT_EQ(manager->SendRegister(120, true), 1);
    ASSERT_EQ(Outcome(), 0) << k.Log();
    Sdf_st_callObject* call = manager->RegistrationCall(true);
    ASSERT_NE(call, nullptr);
    const std::string call_id = call->pCommonInfo->pCallid;
    // The result is counted before the refresh is armed, and the note that woke this thread may be
    // another transaction's: wait for the refresh to be armed.
    for (int i = 0; i < 500 && manager->GetRegistrationTimer(true).interval() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->GetRegistrationTimer(true).interval(), 60000u);
    EXPECT_EQ(manager->GetPrimaryRegistrationStatus(), 1) << "kamailio is a third-party proxy";
    ASSERT_EQ(manager->SendRegister(120, true), 1);
    ASSERT_EQ(Outcome(), 0) << k.Log();
    ASSERT_EQ(manager->RegistrationCall(true), call);
    EXPECT_EQ(std::string(call->pCommonInfo->pCallid), call_id);
    EXPECT_TRUE(manager->UnregisterAll());
    EXPECT_EQ(Outcome(), 0) << k.Log();
}

TEST_F(KamailioRegistration, WrongPasswordFailsOnce)
{
    e2e::Kamailio k("2001", "secret");
    Use(k, "wrong");
    manager->GetProxyList(true).Lookup();
    ASSERT_EQ(manager->SendRegister(120, true), 1);
    EXPECT_EQ(Outcome(), 5) << k.Log();
    EXPECT_EQ(manager->RegistrationCall(true), nullptr);
    EXPECT_EQ(controller->sip_states, std::vector<int>{2});
}

}  // namespace
