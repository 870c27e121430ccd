// Registration against a scripted registrar on loopback: refreshes on one Call-ID, the proxy kind
// from the Server header, 423, Digest challenges with a wrong password, other schemes, rejection.
#include <mutex>

#include "sip/sender_test_env.h"

namespace {

class CountingSignalling : public KX::SignallingPort {
public:
    void PostSystemEvent(int reason) override { events.push_back(reason); }
    bool SwitchToProxy(bool) override { return true; }
    std::vector<int> events;  // read after the "completed" note, which follows them
};

class Registrar : public SenderTest {
protected:
    void SetUp() override
    {
        SenderTest::SetUp();
        KX::SetSignallingPort(&signalling);
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.use_dns_srv = false;
        c.proxy_addr = "127.0.0.1";
        c.proxy_port = peer.port;
        c.registrar_addr = KX::String();
        c.register_w_proxy = true;
        c.registration_expires = 3600;
        c.device_id = "2001";
        c.auth_password = "right";
    }
    void TearDown() override
    {
        manager->ForgetRegistrations();
        SenderTest::TearDown();
        KX::SetSignallingPort(nullptr);
    }
    // Sends the answer with extra header lines and waits until the phone handled it.
    void Respond(const std::string& request, int code, const std::string& reason, const std::string& extra = "")
    {
        std::string r = Answer(request, code, reason);
        r.insert(r.find("Content-Length: "), extra);
        r.replace(r.find("PORT"), 4, std::to_string(peer.port));
        peer.send(r, port);
        ASSERT_EQ(NextEvent(), "completed");
    }
    std::string FirstRegister()
    {
        manager->GetProxyList(true).Lookup();
        EXPECT_EQ(manager->SendRegister(3600, true), 1);
        return Next("REGISTER ");
    }
    const SipRegistrationStatus& Status() { return manager->GetRegistrationRecord(true); }

    CountingSignalling signalling;
};

TEST_F(Registrar, RefreshKeepsTheCallIdAndUnregisterSendsExpiresZero)
{
    const std::string first = FirstRegister();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(HeaderOf(first, "Expires"), "3600");
    const std::string from = HeaderOf(first, "From");
    EXPECT_EQ(HeaderOf(first, "To"), from.substr(0, from.find(";tag="))) << first;  // To is the profile's From
    Respond(first, 200, "OK", "Expires: 3600\r\n");
    EXPECT_EQ(Status().GetStatus(), 0);
    EXPECT_STREQ(Status().GetServer(), "127.0.0.1");
    EXPECT_EQ(manager->GetPrimaryRegistrationStatus(), 1);  // no Server header: a third-party proxy
    EXPECT_EQ(manager->GetRegistrationTimer(true).interval(), 3300000u);
    EXPECT_EQ(controller->sip_states, std::vector<int> {1});
    EXPECT_EQ(signalling.events, std::vector<int> {9});

    ASSERT_EQ(manager->SendRegister(3600, true), 1);
    const std::string refresh = Next("REGISTER ");
    EXPECT_EQ(HeaderOf(refresh, "Call-ID"), HeaderOf(first, "Call-ID"));
    EXPECT_NE(HeaderOf(refresh, "CSeq"), HeaderOf(first, "CSeq"));
    EXPECT_EQ(HeaderOf(refresh, "Expires"), "3600");  // one Expires, not a copy per refresh
    Respond(refresh, 200, "OK", "Server: Korvan Talon 7.2\r\n");
    EXPECT_EQ(manager->GetPrimaryRegistrationStatus(), 0);

    EXPECT_TRUE(manager->UnregisterAll());
    const std::string bye = Next("REGISTER ");
    EXPECT_EQ(HeaderOf(bye, "Call-ID"), HeaderOf(first, "Call-ID"));
    EXPECT_EQ(HeaderOf(bye, "Expires"), "0");
}

// A REGISTER due while the previous one is unanswered cannot start its transaction: the call object
// in use is let go (out of the table), and the next REGISTER starts on a new one.
TEST_F(Registrar, RegisterWhileOneIsUnansweredLetsGoOfTheCallObject)
{
    const std::string first = FirstRegister();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(manager->HashTableLength(), 1u);
    EXPECT_EQ(manager->SendRegister(3600, true), 0);
    EXPECT_EQ(manager->RegistrationCall(true), nullptr);
    EXPECT_EQ(manager->HashTableLength(), 0u);
    EXPECT_NE(output().find("Failed to start REGISTER transaction."), std::string::npos);

    ASSERT_EQ(manager->SendRegister(3600, true), 1);
    const std::string next = Next("REGISTER ");
    ASSERT_FALSE(next.empty());
    EXPECT_NE(HeaderOf(next, "Call-ID"), HeaderOf(first, "Call-ID"));
    EXPECT_EQ(manager->HashTableLength(), 1u);
    Respond(next, 200, "OK");
    EXPECT_EQ(Status().GetStatus(), 0);
}

TEST_F(Registrar, IntervalTooBriefRetriesAtOnceOnANewCallObject)
{
    const std::string first = FirstRegister();
    ASSERT_FALSE(first.empty());
    Respond(first, 423, "Interval Too Brief", "Min-Expires: 7200\r\n");
    EXPECT_EQ(Status().GetStatus(), 4);
    const std::string again = Next("REGISTER ");  // the 1 ms timer's REGISTER
    ASSERT_FALSE(again.empty());
    EXPECT_NE(HeaderOf(again, "Call-ID"), HeaderOf(first, "Call-ID"));
    EXPECT_EQ(HeaderOf(again, "Expires"), "7200") << "the registrar's minimum";
    EXPECT_TRUE(controller->sip_states.empty());
}

TEST_F(Registrar, GrantedExpiryDrivesTheRefreshButIsNotStored)
{
    const std::string first = FirstRegister();
    ASSERT_FALSE(first.empty());
    Respond(first, 200, "OK", "Expires: 1800\r\n");
    EXPECT_EQ(manager->GetRegistrationTimer(true).interval(), 1500000u);  // 1800 - 300 s
    {
        sip_config_RA guard;
        EXPECT_EQ(KXConfigManager::instance()->sip_config().registration_expires, 3600);
    }
    manager->GetRegistrationTimer(true).Cancel();
    manager->GetRegistrationTimer(true).Fired();
    const std::string refresh = Next("REGISTER ");
    EXPECT_EQ(HeaderOf(refresh, "Expires"), "1800");
}

TEST_F(Registrar, WrongPasswordIsAnsweredOnceThenFails)
{
    const std::string first = FirstRegister();
    ASSERT_FALSE(first.empty());
    Respond(first, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"kx\", nonce=\"n1\", algorithm=MD5\r\n");
    const std::string authorised = Next("REGISTER ");
    ASSERT_FALSE(authorised.empty());
    EXPECT_NE(HeaderOf(authorised, "Authorization").find("username=\"2001\""), std::string::npos) << authorised;
    EXPECT_EQ(authorised.find("right"), std::string::npos);  // never the password itself
    EXPECT_EQ(HeaderOf(authorised, "Call-ID"), HeaderOf(first, "Call-ID"));
    Respond(authorised, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"kx\", nonce=\"n2\", algorithm=MD5\r\n");
    EXPECT_EQ(Status().GetStatus(), 5);
    EXPECT_STREQ(Status().GetText(), "Registration Failed");
    EXPECT_EQ(manager->RegistrationCall(true), nullptr);
    EXPECT_EQ(signalling.events, (std::vector<int> {8, 4}));
    EXPECT_EQ(controller->sip_states, std::vector<int> {2});
    EXPECT_EQ(manager->GetRegistrationTimer(true).interval(), 60000u);  // the only address failed
}

TEST_F(Registrar, ChallengedRefreshIsAnsweredAgain)
{
    const std::string challenge = "WWW-Authenticate: Digest realm=\"kx\", nonce=\"n1\", algorithm=MD5\r\n";
    std::string request = FirstRegister();
    for (int round = 0; round < 2; ++round) {
        ASSERT_FALSE(request.empty());
        Respond(request, 401, "Unauthorized", challenge);
        const std::string authorised = Next("REGISTER ");
        ASSERT_NE(HeaderOf(authorised, "Authorization"), "") << round << authorised;
        Respond(authorised, 200, "OK");
        ASSERT_EQ(Status().GetStatus(), 0) << round;
        ASSERT_EQ(manager->SendRegister(3600, true), 1);
        request = Next("REGISTER ");
    }
}

TEST_F(Registrar, BasicChallengeIsNotAnswered)
{
    const std::string first = FirstRegister();
    ASSERT_FALSE(first.empty());
    Respond(first, 401, "Unauthorized", "WWW-Authenticate: Basic realm=\"kx\"\r\n");
    EXPECT_EQ(Status().GetStatus(), 5);
    EXPECT_EQ(manager->RegistrationCall(true), nullptr);
}

TEST_F(Registrar, ForbiddenReportsFailureAndSipDown)
{
    const std::string first = FirstRegister();
    ASSERT_FALSE(first.empty());
    Respond(first, 403, "Forbidden");
    EXPECT_EQ(Status().GetStatus(), 5);
    EXPECT_EQ(signalling.events, (std::vector<int> {8, 4}));
    EXPECT_EQ(controller->releases, 1);
    EXPECT_EQ(controller->sip_states, std::vector<int> {2});
}

}  // namespace
