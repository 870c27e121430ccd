// Registration: status names, refresh intervals, address lists and the handling of each outcome
// (timers, proxy switch, SIP up and down, system events).
#include "sip/registration.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sip/sip_test_env.h"

namespace {

// Records what registration asks of the application.
class RecordingSignalling : public KX::SignallingPort {
public:
    bool SwitchToProxy(bool primary) override
    {
        switches.push_back(primary);
        return true;
    }
    void PostSystemEvent(int reason) override { events.push_back(reason); }
    // A registration timer asks this first when it fires; while held, the timer's thread waits
    // here, so the test reads what the handling of a result did before the retry acts.
    bool IsNetworkUp() override
    {
        std::unique_lock<std::mutex> lock(gate_);
        ++refires;
        gate_changed_.notify_all();
        gate_changed_.wait(lock, [this] { return !held; });
        return network_up;
    }
    void Hold()
    {
        std::lock_guard<std::mutex> lock(gate_);
        held = true;
    }
    // Waits until a timer fired at least `count` times in all; false after 10 s.
    bool WaitRefires(int count)
    {
        std::unique_lock<std::mutex> lock(gate_);
        return gate_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return refires >= count; });
    }
    void Release(bool up)
    {
        std::lock_guard<std::mutex> lock(gate_);
        network_up = up;
        held = false;
        gate_changed_.notify_all();
    }
    std::vector<bool> switches;
    std::vector<int> events;
    bool network_up = true;
    bool held = false;
    int refires = 0;

private:
    std::mutex gate_;
    std::condition_variable gate_changed_;
};

class RegistrationTest : public SipTest {
protected:
    void SetUp() override
    {
        SipTest::SetUp();
        KX::SetSignallingPort(&signalling);
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.registration_expires = 3600;
        c.backup_reg_expires = 120;
        c.use_dns_srv = true;
        c.proxy_addr = "127.0.0.1";
        c.proxy_port = 5070;
        c.backup_proxy_addr = "";
    }
    void TearDown() override
    {
        KX::SetSignallingPort(nullptr);
        SipTest::TearDown();
    }
    RecordingSignalling signalling;
};

TEST(SipRegistrationStatusTest, NamesAndTextLimit)
{
    const struct {
        int status;
        const char* name;
    } rows[] = {{0, "SIP_REGISTRATION_OK"}, {1, "SIP_REGISTRATION_TIMEOUT"}, {2, "SIP_REGISTRATION_ERROR"},
        {3, "UNKNOWN"}, {4, "SIP_INCORRECT_INTERVAL"}, {5, "SIP_REGISTRATION_REJECTED"}, {6, "UNKNOWN"},
        {-1, "UNKNOWN"}};
    SipRegistrationStatus s;
    EXPECT_STREQ(s.GetStatusName(), "SIP_REGISTRATION_ERROR");
    EXPECT_EQ(s.GetServer(), nullptr);
    for (const auto& r : rows) {
        s.SetStatus(r.status);
        EXPECT_STREQ(s.GetStatusName(), r.name) << r.status;
    }
    const std::string longer(100, 'x');
    s.SetText(longer.c_str());
    EXPECT_EQ(std::string(s.GetText()), longer.substr(0, 79));
    s.SetText(nullptr);
    EXPECT_STREQ(s.GetText(), "");
}

TEST(RefreshIntervalTest, HalfBelowSixHundredElseFiveMinutesEarly)
{
    // 1 s would give 0: the floor keeps a registrar granting tiny expiries from a REGISTER storm.
    const uint32_t rows[][2] = {{3600, 3300}, {600, 300}, {599, 299}, {2, 1}, {1, 1}, {0, 1}, {65535, 65235}};
    for (const auto& r : rows)
        EXPECT_EQ(RefreshInterval(r[0]), r[1]) << r[0];
}

TEST_F(RegistrationTest, ProxyListUsesAnAddressLiteralWithItsPortAndWalksToTheEnd)
{
    ProxyList list(true);
    EXPECT_TRUE(list.AtEnd());
    EXPECT_EQ(list.CurrentHost(), nullptr);
    EXPECT_EQ(list.Lookup(), 1);  // a literal is never looked up by SRV
    EXPECT_STREQ(list.CurrentHost(), "127.0.0.1");
    EXPECT_EQ(list.CurrentPort(), 5070);
    list.SaveActiveProxy();
    EXPECT_STREQ(KXConfigManager::instance()->sip_config().srv_proxy_addr.c_str(), "127.0.0.1");
    EXPECT_EQ(KXConfigManager::instance()->sip_config().srv_proxy_port, 5070);
    list.Add("b.example", 5071);
    list.Next();
    EXPECT_STREQ(list.CurrentHost(), "b.example");
    list.Next();
    EXPECT_TRUE(list.AtEnd());
    EXPECT_EQ(list.CurrentPort(), 0);
    list.Next();  // ignored at the end
    EXPECT_TRUE(list.AtEnd());
    list.SaveActiveProxy();
    EXPECT_STREQ(KXConfigManager::instance()->sip_config().srv_proxy_addr.c_str(), "");
    ProxyList backup(false);
    EXPECT_EQ(backup.Lookup(), 0);  // no backup proxy configured
    EXPECT_TRUE(backup.AtEnd());
}

TEST_F(RegistrationTest, SuccessArmsTheRefreshAndBringsSipUp)
{
    KXSessionManager manager;
    RecordingController* c = RecordingController::last;
    manager.GetProxyList(true).Lookup();
    manager.ProcessRegistrationResult(0, "Registration Successfull", true, "127.0.0.1");
    EXPECT_EQ(manager.GetRegistrationRecord(true).GetStatus(), 0);
    EXPECT_STREQ(manager.GetRegistrationRecord(true).GetServer(), "127.0.0.1");
    EXPECT_EQ(manager.GetRegistrationTimer(true).interval(), 3300000u);
    EXPECT_EQ(signalling.switches, std::vector<bool> {true});
    EXPECT_EQ(signalling.events, std::vector<int> {9});
    EXPECT_EQ(c->sip_states, std::vector<int> {1});
    // The backup's success while the primary is registered leaves the outbound proxy alone.
    manager.ProcessRegistrationResult(0, "Registration Successfull", false, "127.0.0.2");
    EXPECT_EQ(signalling.switches, std::vector<bool> {true});
    EXPECT_EQ(manager.GetRegistrationTimer(false).interval(), 60000u);
    // The primary fails while the backup is registered: SIP stays up, the backup takes over.
    manager.ProcessRegistrationResult(1, "Request timeout", true, nullptr);
    EXPECT_EQ(signalling.switches, (std::vector<bool> {true, false}));
    EXPECT_EQ(c->sip_states, (std::vector<int> {1, 1}));
    EXPECT_EQ(c->releases, 0);
    EXPECT_STREQ(manager.GetRegistrationRecord(true).GetServer(), "127.0.0.1");  // kept
    EXPECT_EQ(manager.GetRegistrationTimer(true).interval(), 60000u);  // the one address failed
}

TEST_F(RegistrationTest, FailuresMoveThroughTheListAndReportSipDown)
{
    KXSessionManager manager;
    RecordingController* c = RecordingController::last;
    ProxyList& list = manager.GetProxyList(true);
    list.Add("10.0.0.1", 5060);
    list.Add("10.0.0.2", 5060);
    manager.ProcessRegistrationResult(5, "Registration Failed", true, nullptr);
    EXPECT_STREQ(list.CurrentHost(), "10.0.0.2");
    EXPECT_EQ(manager.GetRegistrationTimer(true).interval(), 2000u);
    EXPECT_EQ(signalling.events, (std::vector<int> {8, 4}));
    EXPECT_EQ(c->releases, 1);
    EXPECT_EQ(c->sip_states, std::vector<int> {2});
    manager.ProcessRegistrationResult(1, "Request timeout", true, nullptr);
    EXPECT_TRUE(list.AtEnd());
    EXPECT_EQ(manager.GetRegistrationTimer(true).interval(), 60000u);
    EXPECT_EQ(signalling.events, (std::vector<int> {8, 4, 8}));  // a time-out is no rejection
    EXPECT_TRUE(signalling.switches.empty());
    // 423: immediate retry, nothing else changes. The retry timer is held when it fires, before
    // it acts, so the checks see the 423's own handling whatever the load.
    EXPECT_EQ(c->sip_states, (std::vector<int> {2, 2}));
    signalling.Hold();
    manager.ProcessRegistrationResult(4, "Interval is too brief", true, nullptr);
    ASSERT_TRUE(signalling.WaitRefires(1)) << "the retry never fired";
    EXPECT_EQ(manager.GetRegistrationTimer(true).interval(), 1u);
    EXPECT_EQ(signalling.events.size(), 3u);
    EXPECT_EQ(c->sip_states.size(), 2u);
    signalling.Release(false);  // network down: the retry reschedules itself and sends nothing
}

// A 423 is retried at once, once: a second in a row waits as a failure and moves through the
// list; after it, or after any other answer, a 423 is retried at once again.
TEST_F(RegistrationTest, A423IsRetriedAtOnceOnlyOnce)
{
    KXSessionManager manager;
    ProxyList& list = manager.GetProxyList(true);
    list.Add("10.0.0.1", 5060);
    list.Add("10.0.0.2", 5060);
    list.Add("10.0.0.3", 5060);
    PrimaryRegistrationTimer& timer = manager.GetRegistrationTimer(true);
    int fired = 0;
    // A 423 whose retry is armed at once: it fires (held, so the interval is read before it acts),
    // then finds the network down and waits its minute.
    auto retried_at_once = [&] {
        signalling.Hold();
        manager.ProcessRegistrationResult(4, "Interval is too brief", true, nullptr);
        ASSERT_TRUE(signalling.WaitRefires(++fired)) << "the retry never fired";
        EXPECT_EQ(timer.interval(), 1u);
        signalling.Release(false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (timer.interval() != 60000u && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(timer.interval(), 60000u);
    };
    ASSERT_NO_FATAL_FAILURE(retried_at_once());
    manager.ProcessRegistrationResult(4, "Interval is too brief", true, nullptr);
    EXPECT_EQ(timer.interval(), 2000u);
    EXPECT_STREQ(list.CurrentHost(), "10.0.0.2");
    ASSERT_NO_FATAL_FAILURE(retried_at_once());
    manager.ProcessRegistrationResult(4, "Interval is too brief", true, nullptr);
    EXPECT_EQ(timer.interval(), 2000u);
    EXPECT_STREQ(list.CurrentHost(), "10.0.0.3");
    ASSERT_NO_FATAL_FAILURE(retried_at_once());
    manager.ProcessRegistrationResult(1, "Request timeout", true, nullptr);
    ASSERT_NO_FATAL_FAILURE(retried_at_once());
}

// Each proxy keeps its own 423 retry: a 423 from the primary leaves the backup's first 423 its own
// retry at once, and a second from either is a failure.
TEST_F(RegistrationTest, A423FromEachProxyIsRetriedOnceOnItsOwn)
{
    KXSessionManager manager;
    manager.GetProxyList(true).Add("10.0.0.1", 5060);
    manager.GetProxyList(false).Add("10.0.0.9", 5060);
    // Each retry is held when it fires (one timer thread: one at a time), so its interval is read
    // before it acts; the network then found down, it waits its minute.
    int fired = 0;
    for (bool primary : {true, false}) {
        signalling.Hold();
        manager.ProcessRegistrationResult(4, "Interval is too brief", primary, nullptr);
        ASSERT_TRUE(signalling.WaitRefires(++fired)) << "the retry never fired";
        EXPECT_EQ(manager.GetRegistrationTimer(primary).interval(), 1u) << primary;
        signalling.Release(false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (
            manager.GetRegistrationTimer(primary).interval() != 60000u && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (bool primary : {true, false}) {
        manager.ProcessRegistrationResult(4, "Interval is too brief", primary, nullptr);
        EXPECT_NE(manager.GetRegistrationTimer(primary).interval(), 1u) << primary;
    }
}

TEST_F(RegistrationTest, UnregistrationWithoutCallObjectIsSkipped)
{
    KXSessionManager manager;
    EXPECT_TRUE(manager.UnregisterAll());
    manager.GetRegistrationRecord(true).SetStatus(0);
    EXPECT_EQ(manager.SendRegister(0, true), 0);
    EXPECT_EQ(manager.GetRegistrationRecord(true).GetStatus(), 2);
}

}  // namespace
