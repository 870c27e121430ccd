// Registration with Kamailio as Digest registrar: register, refresh on the same call object,
// unregister; a wrong password ends in one failure; a silent primary hands over to the backup
// Kamailio and back; a proxy named by DNS SRV (dnsmasq) is tried in priority order; a call to
// baresip through Kamailio answers the proxy's Digest challenge.
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "hxl/hxl_private_files.h"
#include "net/net_setup.h"
#include "net/net_test_support.h"
#include "sip/sender_test_env.h"
#include "sipkit/e2e/peers.h"

namespace {

// Counts the registration results it hands on to the manager, and records the proxy switches
// (which it makes for real).
struct ResultCounter : KX::SignallingPort {
    // Counted once the manager has applied it, so that a test seeing the count sees its effects.
    void ProcessRegistrationResult(int status, const char* text, bool primary, const char* server) override
    {
        KX::SignallingPort::ProcessRegistrationResult(status, text, primary, server);
        std::lock_guard<std::mutex> lock(mutex);
        ++results;
        counted.notify_all();
    }
    bool SwitchToProxy(bool primary) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            switches.push_back(primary);
        }
        return KX::SignallingPort::SwitchToProxy(primary);
    }
    int Results()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }
    // Waits up to ms until more than `count` results were counted; the count then.
    int WaitBeyond(int count, int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        counted.wait_for(lock, std::chrono::milliseconds(ms), [&] { return results > count; });
        return results;
    }
    std::vector<bool> Switches()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return switches;
    }
    std::mutex mutex;
    std::condition_variable counted;
    int results = 0;
    std::vector<bool> switches;
};

// The rows (fields separated by tabs) of the frames a capture saw that match the display filter. The
// capture runs on for half a second first: it flushes what it saw, and a retry storm would show there.
std::string CaptureRows(e2e::Capture& capture, const std::string& filter, const std::vector<std::string>& fields)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    capture.peer->stop();
    std::vector<std::string> argv {"tshark", "-r", capture.file, "-Y", filter, "-T", "fields"};
    for (const std::string& f : fields)
        argv.insert(argv.end(), {"-e", f});
    return e2e::runCapture(argv);
}

size_t CountLines(const std::string& text, const std::string& line)
{
    std::istringstream in(text);
    size_t n = 0;
    for (std::string l; std::getline(in, l);)
        n += l.find(line) != std::string::npos;
    return n;
}

class KamailioRegistration : public SenderTest {
protected:
    void SetUp() override
    {
        SenderTest::SetUp();
        KX::SetSignallingPort(&counter);
        // The profiles take the user at the manager's start: start one for user 2001.
        {
            sip_config_WA guard;
            sip_config& c = KXConfigManager::instance()->sip_config();
            c.device_id = "2001";
            // A REGISTER without answer times out after three sends (0.5 s, 1 s, 2 s apart).
            c.sip_non_invite_retrans = 3;
        }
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
    // Runs on the dispatch thread, as the phone's registration timers do: a REGISTER sent from another
    // thread could race its own answer there.
    template <class F> auto OnDispatch(F f)
    {
        struct Run {
            explicit Run(F fn)
                : f(fn)
            {
            }
            F f;
            decltype(f()) result {};
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            void fire()
            {
                auto r = f();
                std::lock_guard<std::mutex> g(m);
                result = r;
                done = true;
                cv.notify_all();
            }
        } run(f);
        manager->timers().add(new KX::TimerEventT<Run>(0, &run, &Run::fire));
        std::unique_lock<std::mutex> g(run.m);
        run.cv.wait(g, [&] { return run.done; });
        return run.result;
    }
    // Sends a request from the dispatch thread: the outcome taken next is its own.
    template <class F> auto Send(F f)
    {
        taken = counter.Results();
        return OnDispatch(f);
    }
    int Register(bool primary)
    {
        return Send([=, this] { return manager->SendRegister(120, primary); });
    }
    // Waits up to ms for the result of the request sent last (an answer's or a time-out's), or for the
    // next result after the one taken last; the registration's status then, or -1 when none came. The
    // count it starts from is taken before the request goes out: on a loaded machine the whole exchange
    // may be over before this thread runs again.
    int Outcome(bool primary = true, int ms = 30000)
    {
        const int now = counter.WaitBeyond(taken, ms);
        if (now == taken)
            return -1;
        taken = now;
        // The answer's handling goes on after the result (a failed registration's call object is let go):
        // the dispatch thread ends it before it runs this.
        OnDispatch([] { return true; });
        return manager->GetRegistrationRecord(primary).GetStatus();
    }
    ResultCounter counter;
    int taken = 0;  // the results counted when the last request went out or the last outcome was taken
};

TEST_F(KamailioRegistration, RegistersRefreshesAndUnregistersWithDigest)
{
    e2e::Kamailio k("2001", "secret");
    Use(k, "secret");
    manager->GetProxyList(true).Lookup();
    ASSERT_EQ(Register(true), 1);
    ASSERT_EQ(Outcome(), 0) << k.Log();
    Sdf_st_callObject* call = manager->RegistrationCall(true);
    ASSERT_NE(call, nullptr);
    const std::string call_id = call->pCommonInfo->pCallid;
    // The note that woke this thread may be another transaction's: wait for the refresh to be armed.
    for (int i = 0; i < 500 && manager->GetRegistrationTimer(true).interval() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->GetRegistrationTimer(true).interval(), 60000u);
    EXPECT_EQ(manager->GetPrimaryRegistrationStatus(), 1) << "kamailio is a third-party proxy";
    ASSERT_EQ(Register(true), 1);
    ASSERT_EQ(Outcome(), 0) << k.Log();
    ASSERT_EQ(manager->RegistrationCall(true), call);
    EXPECT_EQ(std::string(call->pCommonInfo->pCallid), call_id);
    EXPECT_TRUE(Send([this] { return manager->UnregisterAll(); }));
    EXPECT_EQ(Outcome(), 0) << k.Log();
}

TEST_F(KamailioRegistration, WrongPasswordFailsOnce)
{
    e2e::Kamailio k("2001", "secret");
    e2e::Capture capture(k.port);
    Use(k, "wrong");
    manager->GetProxyList(true).Lookup();
    ASSERT_EQ(Register(true), 1);
    EXPECT_EQ(Outcome(), 5) << k.Log();
    EXPECT_EQ(manager->RegistrationCall(true), nullptr);
    EXPECT_EQ(controller->sip_states, std::vector<int> {2});
    // What Kamailio saw: one REGISTER without and one with credentials, each challenged; the next
    // attempt waits for the 60 s timer (the list's one address failed).
    EXPECT_EQ(manager->GetRegistrationTimer(true).interval(), 60000u);
    const std::string seen = CaptureRows(capture, "sip", {"sip.Method", "sip.Status-Code"});
    EXPECT_EQ(CountLines(seen, "REGISTER"), 2u) << seen;
    EXPECT_EQ(CountLines(seen, "401"), 2u) << seen;
}

TEST_F(KamailioRegistration, SilentPrimaryHandsOverToTheBackupAndTakesOverAgain)
{
    e2e::Kamailio primary("2001", "secret");
    e2e::Kamailio backup("2001", "secret");
    Use(primary, "secret");
    {
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.backup_proxy_addr = "127.0.0.1";
        c.backup_proxy_port = backup.port;
        c.register_w_backup_proxy = true;
        c.backup_reg_expires = 120;
    }
    manager->GetProxyList(true).Lookup();
    manager->GetProxyList(false).Lookup();
    // The outbound proxy's port of profile 0 (the calls' profile).
    auto outbound = [&]() -> int {
        HXL_Guard<HXL_Mutex> guard(profiles->Lock());
        Sdf_st_transportInfo* info = nullptr;
        Sdf_st_error err;
        if (sdf_ivk_uaGetOutboundProxyInfoFromInitData(profiles->GetProfile(0), &info, &err) != Sdf_co_success || !info)
            return -1;
        const int port = info->dPort;
        sdf_ivk_uaFreeTransportInfo(info);
        return port;
    };
    auto backup_active = [] {
        sip_config_RA guard;
        return KXConfigManager::instance()->sip_config().backup_proxy_active;
    };
    // Both registered; calls go through the primary.
    ASSERT_EQ(Register(true), 1);
    ASSERT_EQ(Outcome(true), 0) << primary.Log();
    ASSERT_EQ(Register(false), 1);
    ASSERT_EQ(Outcome(false), 0) << backup.Log();
    EXPECT_EQ(counter.Switches(), std::vector<bool> {true});
    EXPECT_EQ(outbound(), primary.port);
    EXPECT_FALSE(backup_active());
    // The primary goes silent: its refresh times out, the calls move to the backup, SIP stays up.
    primary.peer->stop();
    ASSERT_EQ(Register(true), 1);
    ASSERT_EQ(Outcome(true, 40000), 1);
    EXPECT_EQ(counter.Switches(), (std::vector<bool> {true, false}));
    EXPECT_EQ(outbound(), backup.port);
    EXPECT_TRUE(backup_active());
    EXPECT_EQ(controller->sip_states, (std::vector<int> {1, 1}));
    EXPECT_EQ(manager->GetRegistrationTimer(true).interval(), 60000u);  // its one address failed
    // The primary answers again: its next registration (the 60 s timer's, sent here at once) takes
    // the calls back.
    ASSERT_TRUE(primary.Start()) << primary.Log();
    ASSERT_EQ(Register(true), 1);
    ASSERT_EQ(Outcome(true), 0) << primary.Log();
    EXPECT_EQ(counter.Switches(), (std::vector<bool> {true, false, true}));
    EXPECT_EQ(outbound(), primary.port);
    EXPECT_FALSE(backup_active());
}

TEST_F(KamailioRegistration, CallToBaresipThroughKamailioAnswersTheChallengeWithTheSameOffer)
{
    e2e::Kamailio k("2001", "secret");
    e2e::Baresip far;
    ASSERT_GE(far.ctrl, 0) << far.Log();
    e2e::Capture capture(k.port);
    Use(k, "secret");
    ASSERT_TRUE(profiles->SetOutboundProxy(0, "127.0.0.1", k.port));
    controller->takes_calls = true;
    Sdf_st_callObject* call = nullptr;
    Sdf_st_error err;
    sdf_ivk_uaInitCall(&call, &err);
    ASSERT_TRUE(SetProfileInCallObject(call, profiles, 0, &err));
    sdf_ivk_uaSetTo(call, nullptr, "200@127.0.0.1", far.port, "sip", &err);
    // The answer's handling takes the call out of the table at its end: keep a reference meanwhile.
    AddCallObjectRef(call);
    ASSERT_TRUE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, nullptr, "RTP/AVP", "", nullptr));
    // 407 → ACK and the INVITE again with credentials (no event); then baresip rings and answers.
    std::string event;
    for (int i = 0; i < 10 && event != "sip " + std::to_string(KX_Sip_Ok); ++i)
        event = NextEvent();
    ASSERT_EQ(event, "sip " + std::to_string(KX_Sip_Ok)) << k.Log() << far.Log();
    ASSERT_TRUE(manager->SendAck(call));
    ASSERT_TRUE(far.WaitEvent("CALL_ESTABLISHED", 5000)) << far.Log();
    // baresip hangs up: its BYE comes along the recorded route and is answered.
    ASSERT_TRUE(far.Command("hangup"));
    for (int i = 0; i < 10 && event != "sip " + std::to_string(KX_Sip_Bye); ++i)
        event = NextEvent();
    EXPECT_EQ(event, "sip " + std::to_string(KX_Sip_Bye));
    EXPECT_TRUE(far.WaitEvent("CALL_CLOSED", 5000)) << far.Log();
    // Call control lets the ended call go, as a line session does when it clears.
    manager->DeleteCallFromHash(call);
    EXPECT_EQ(manager->HashTableLength(), 0u);
    // What went through Kamailio: two INVITEs of the phone with one offer, one 407, one ACK of it
    // and the ACK of the 200.
    const std::string rows = CaptureRows(
        capture, "sip.Method == \"INVITE\" && udp.dstport == " + std::to_string(k.port), {"sip.CSeq", "sdp.owner"});
    std::istringstream in(rows);
    std::vector<std::string> invites;
    for (std::string line; std::getline(in, line);)
        invites.push_back(line);
    ASSERT_EQ(invites.size(), 2u) << rows;
    const auto offer = [](const std::string& row) { return row.substr(row.find('\t') + 1); };
    EXPECT_EQ(offer(invites[0]), offer(invites[1])) << rows;
    EXPECT_FALSE(offer(invites[0]).empty()) << rows;
    sdf_ivk_uaFreeCallObject(&call);
}

// The same in a network and mount namespace of the test's own, where dnsmasq on 127.0.0.1 answers
// both the phone's SRV lookups and the stack's name lookups of the chosen targets.
class KamailioSrvRegistration : public KamailioRegistration {
protected:
    void SetUp() override
    {
        // The private /tmp hides the source tree when it lies under /tmp: Kamailio's template first.
        ASSERT_FALSE(e2e::Kamailio::Template().empty());
        ASSERT_NO_FATAL_FAILURE(enter_private_network());
        folder_ = std::make_unique<Test_Folder>("kx7_srv");  // in the private /tmp
        hxl_set_data_folder(folder_->path().c_str());
        // The phone's resolver file, as the network set-up writes it.
        const std::string resolver = resolver_file();
        e2e::writeFile(resolver, "nameserver 127.0.0.1\n");
        ASSERT_EQ(::mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        KamailioRegistration::SetUp();
    }
    void TearDown() override
    {
        KamailioRegistration::TearDown();
        dnsmasq_.stop();
        hxl_set_data_folder(nullptr);
    }
    Child_Process dnsmasq_;
    std::unique_ptr<Test_Folder> folder_;
};

TEST_F(KamailioSrvRegistration, TargetsAreTriedInPriorityOrderAndTheAnsweringOneIsKept)
{
    e2e::Kamailio k("2001", "secret");
    e2e::RawPeer silent;  // the first target by priority: it hears the REGISTER and never answers
    // Listed out of order, with weights: priority decides (lowest first); the last is never needed.
    ASSERT_NO_FATAL_FAILURE(start_dnsmasq(dnsmasq_,
        {"--srv-host=_sip._udp.example.com,c.example.com,5099,30,50",
            "--srv-host=_sip._udp.example.com,b.example.com," + std::to_string(k.port) + ",20,10",
            "--srv-host=_sip._udp.example.com,a.example.com," + std::to_string(silent.port) + ",10,60",
            "--host-record=a.example.com,127.0.0.1", "--host-record=b.example.com,127.0.0.1",
            "--host-record=c.example.com,127.0.0.1"}));
    Use(k, "secret");
    {
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.use_dns_srv = true;
        c.proxy_addr = "example.com";
        c.proxy_port = 5060;  // not used: each target brings its own port
    }
    ProxyList& list = manager->GetProxyList(true);
    ASSERT_EQ(list.Lookup(), 3);
    EXPECT_STREQ(list.CurrentHost(), "a.example.com");
    EXPECT_EQ(list.CurrentPort(), silent.port);
    ASSERT_EQ(Register(true), 1);
    const std::string first = silent.Receive(5000);
    EXPECT_EQ(first.rfind("REGISTER sip:a.example.com", 0), 0u) << first;
    // Its time-out moves on to the next target, which the 2 s retry registers with.
    ASSERT_EQ(Outcome(true, 40000), 1);
    EXPECT_STREQ(list.CurrentHost(), "b.example.com");
    ASSERT_EQ(Outcome(true, 10000), 0) << k.Log();
    sip_config_RA guard;
    const sip_config& c = KXConfigManager::instance()->sip_config();
    EXPECT_STREQ(c.srv_proxy_addr.c_str(), "b.example.com");
    EXPECT_EQ(c.srv_proxy_port, k.port);
}

}  // namespace
