// Tests of the start-up sequence, the DHCP status callback, the link watch and the location over fake services.
#include <arpa/inet.h>
#include <unistd.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "app/kx7phone.h"
#include "app/restart_bound.h"
#include "app/sys_event_notifier.h"
#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_private_files.h"
#include "runtime/button_codes.h"

namespace {

using Reasons = std::vector<int>;

// A download that ends at its first poll with the answer given (0: four bytes served).
struct Job : app::Download {
    explicit Job(int a)
        : answer(a)
    {
    }
    int Poll(char** data, long* size) override
    {
        if (answer == 0) {
            *data = static_cast<char*>(std::malloc(4));
            *size = 4;
        }
        return answer;
    }
    void Cancel() override { }
    int answer;
};

// The outside world of the start-up: link, DHCP lease, interface, provisioning, registration. Waits
// advance a virtual clock.
class Startup : public App_Test {
protected:
    // The outside world as the start-up reaches it: the fixture's fields answer, and count the calls.
    class StartupPorts : public FakePorts {
    public:
        explicit StartupPorts(Startup& test)
            : FakePorts(test)
            , t_(test)
        {
        }
        void SwitchStart(void (*)(bool)) override
        {
            if (t_.switch_throws_)
                throw HXL_Exception("switch gone");
            ++t_.switch_started_;
        }
        bool LinkUp() override { return t_.link_.load(); }
        int FirstKey() override { return t_.first_key_; }
        bool MayConfigureNetwork() override { return t_.may_configure_; }
        void DhcpStart(DHCP_Config*, void (*)(int), const char*) override { ++t_.dhcp_started_; }
        bool DhcpGetConfig(DHCP_Config& out) override
        {
            if (++t_.dhcp_polls_ < t_.lease_after_)
                return false;
            out = t_.lease_;
            return true;
        }
        bool NetRemoveSettings(const char*) override { return true; }
        bool NetInit(uint32_t a, uint32_t, uint32_t, const char*) override
        {
            t_.init_address_ = a;
            return t_.net_init_ok_;
        }
        bool SetupDns(const char*, const char*, uint32_t, uint32_t) override { return true; }
        int TftpLookup() override
        {
            ++t_.lookups_;
            if (t_.lookup_changes_) {
                // A file with a new time server each time: a setting that needs a restart.
                net_config_WA guard;
                KXConfigManager::instance()->net_config().sntp_server_addr =
                    KX::String::format("10.0.0.%d", 100 + t_.lookups_);
            }
            return t_.lookup_answer_;
        }
        bool SessionsIdle() override
        {
            {
                std::lock_guard<std::mutex> lock(t_.askers_mutex_);
                t_.idle_askers_.insert(std::this_thread::get_id());
            }
            return ++t_.idle_asked_ > t_.busy_answers_;
        }
        bool HasSessions() override { return t_.has_sessions_; }
        void ReleaseAllCalls() override { ++t_.released_; }
        void SipStart() override { ++t_.sip_started_; }
        void SipBringUp() override { ++t_.sip_up_; }
        int PrimaryRegistrationStatus() override { return t_.now_ms_ >= t_.registered_at_ ? 0 : 1; }
        int BackupRegistrationStatus() override { return 1; }
        std::unique_ptr<app::Download> HttpStart(const char* url, int) override
        {
            if (!t_.downloads_)
                return nullptr;
            t_.urls_.push_back(url);
            return std::make_unique<Job>(t_.download_answer_);
        }
        bool StunHasServer() override { return t_.stun_answers_ != nullptr; }
        int StunLookup() override
        {
            std::lock_guard<std::mutex> lock(t_.stun_mutex_);
            const int answer = t_.stun_answers_[std::min(t_.stun_lookups_, 5)];
            ++t_.stun_lookups_;
            t_.stun_asked_.notify_all();
            return answer;
        }
        bool AudioCheckFormat(const char*, long) override { return t_.format_ok_; }
        bool AudioSetRing(int kind, const char*, long) override
        {
            t_.installed_kind_ = kind;
            return true;
        }
        bool AudioSetSecondCallTone(const char*, long) override { return true; }
        void AudioPlay(const unsigned char*, size_t n) override
        {
            t_.played_ = n;
            ++t_.plays_;
        }

    private:
        Startup& t_;
    };

    void SetUp() override
    {
        App_Test::SetUp();
        app::SetPhonePorts(&startup_ports_);
        prepare();
    }
    void TearDown() override
    {
        lease_ = DHCP_Config();  // its texts go before the string manager stops
        App_Test::TearDown();
    }
    // A fresh application object and outside world for one case.
    void prepare()
    {
        HXL_Singleton<KX7phone>::destroy_instance();
        posted();
        switch_started_ = dhcp_started_ = dhcp_polls_ = lookups_ = sip_started_ = sip_up_ = 0;
        lease_after_ = 1;
        lookup_answer_ = 0;
        net_init_ok_ = true;
        now_ms_ = registered_at_ = 0;
        quit_at_ = ~0ul;
        link_ = true;
        may_configure_ = true;
        first_key_ = 0;
        switch_throws_ = has_sessions_ = downloads_ = format_ok_ = false;
        idle_asked_ = busy_answers_ = released_ = download_answer_ = plays_ = 0;
        installed_kind_ = -1;
        played_ = 0;
        urls_.clear();
        phone_ = HXL_Singleton<KX7phone>::instance();
        stun_answers_ = nullptr;
        stun_lookups_ = 0;
        pauses_.clear();
        phone_->SetPause([this](unsigned ms) {
            std::lock_guard<std::mutex> lock(stun_mutex_);
            pauses_.push_back(ms);
            now_ms_ += ms;
            if (now_ms_ >= quit_at_)
                phone_->RequestQuit();
            return false;
        });
        phone_->SetQuitHandler([](bool) {});
        set_static("192.168.1.10", "255.255.255.0", "192.168.1.1");
        set_registration(false, "", false, "");
        {
            net_config_WA guard;
            net_config& net = config().net_config();
            net.dhcp_tftp_server = "";
            net.tftp_server_addr = "";
        }
        config().CheckReboot();
    }
    static KXConfigManager& config() { return *KXConfigManager::instance(); }
    void set_static(const char* address, const char* mask, const char* gateway)
    {
        net_config_WA guard;
        net_config& net = config().net_config();
        net.set_use_DHCP(false);
        net.ip_addr = address;
        net.subnet_mask = mask;
        net.default_gateway = gateway;
    }
    void set_registration(bool primary, const char* proxy, bool backup, const char* backup_proxy)
    {
        sip_config_WA guard;
        sip_config& sip = config().sip_config();
        sip.register_w_proxy = primary;
        sip.proxy_addr = proxy;
        sip.register_w_backup_proxy = backup;
        sip.backup_proxy_addr = backup_proxy;
    }
    void run()
    {
        output();
        phone_->Startup();
        log_ = output();
    }
    bool logged(const char* text) const { return log_.find(text) != std::string::npos; }

    KX7phone* phone_ = nullptr;
    std::atomic<bool> link_ {true};
    int switch_started_ = 0, dhcp_started_ = 0, dhcp_polls_ = 0, lease_after_ = 1, lookups_ = 0, lookup_answer_ = 0;
    bool lookup_changes_ = false;
    int sip_started_ = 0, sip_up_ = 0;
    bool net_init_ok_ = true;
    uint32_t init_address_ = 0;
    DHCP_Config lease_;
    unsigned long now_ms_ = 0, registered_at_ = 0, quit_at_ = ~0ul;
    std::string log_;
    // Network namespace, keypad, switch failure, sessions (the idle answers begin after busy_answers_
    // questions), downloads and tones.
    bool may_configure_ = true;
    int first_key_ = 0;
    bool switch_throws_ = false, has_sessions_ = false;
    std::atomic<int> idle_asked_ {0};
    std::atomic<int> busy_answers_ {0};
    // The threads that asked whether the phone is idle.
    std::set<std::thread::id> idle_askers_;
    std::mutex askers_mutex_;
    int released_ = 0;
    bool downloads_ = false, format_ok_ = false;
    int download_answer_ = 0, installed_kind_ = -1;
    std::vector<std::string> urls_;
    int plays_ = 0;
    size_t played_ = 0;
    // STUN: the answers of the lookups in turn (the sixth answers every later one; null: no server), and
    // every pause asked for.
    const int* stun_answers_ = nullptr;
    int stun_lookups_ = 0;
    std::vector<unsigned> pauses_;
    std::mutex stun_mutex_;
    std::condition_variable stun_asked_;
    StartupPorts startup_ports_ {*this};
};

TEST_F(Startup, NoLinkAtPowerOn)
{
    link_ = false;
    run();
    EXPECT_EQ(phone_->GetState(), KX7phone::KX7_START_SWITCH);
    EXPECT_EQ(switch_started_, 1);
    EXPECT_EQ(posted(), (Reasons {2}));
    EXPECT_TRUE(logged("Ethernet DOWN >2 sec, trigger event")) << log_;
    EXPECT_TRUE(logged("Startup complete."));
    EXPECT_FALSE(phone_->PostSystemEvent(13, false));  // blocked until the restart
    EXPECT_TRUE(posted().empty());
}

TEST_F(Startup, StaticAddressesThatDoNotParse)
{
    const struct {
        const char *address, *mask, *gateway;
    } cases[] = {
        {"192.168.1.300", "255.255.255.0", "192.168.1.1"},
        {"192.168.1.10", "255.255.255.255", "192.168.1.1"},
        {"192.168.1.10", "255.255.255.0", ""},
        {"", "255.255.255.0", "192.168.1.1"},
    };
    for (const auto& c : cases) {
        prepare();
        set_static(c.address, c.mask, c.gateway);
        run();
        EXPECT_EQ(phone_->GetState(), KX7phone::KX7_START_NETCFG) << c.address << c.mask << c.gateway;
        EXPECT_EQ(posted(), (Reasons {5})) << c.address << c.mask << c.gateway;
        EXPECT_FALSE(phone_->NetworkUp());
    }
}

TEST_F(Startup, InterfaceSetUpFailureWithNetcfg)
{
    phone_->SetNetcfg(true);
    net_init_ok_ = false;
    run();
    EXPECT_EQ(posted(), (Reasons {6}));
    EXPECT_EQ(init_address_, 0xC0A8010Au);
    EXPECT_TRUE(logged("Couldn't initialize interface"));
}

TEST_F(Startup, WithoutRegistrarTheSystemIsReadyAtOnce)
{
    run();
    EXPECT_EQ(phone_->GetState(), KX7phone::KX7_IDLE);
    EXPECT_EQ(posted(), (Reasons {30, 30}));  // before SIP starts, then the end of the start-up
    EXPECT_EQ(sip_started_, 1);
    EXPECT_EQ(sip_up_, 1);
    EXPECT_EQ(now_ms_, 0u);  // no registration wait
    EXPECT_EQ(dhcp_started_, 0);
    EXPECT_STREQ(phone_->GetTftpStatus(), "not found");
    EXPECT_STREQ(phone_->GetTftpServer().c_str(), "not specified");
    for (const char* state : {"KX7_START_SWITCH", "KX7_START_NETCFG", "KX7_START_TFTP", "KX7_START_SYSTEM_TIME",
             "KX7_CUST_TONES_DOWNLOAD", "KX7_START_SIP_REGISTR", "KX7_IDLE"})
        EXPECT_TRUE(logged((std::string("Enter state ") + state).c_str())) << state;
    EXPECT_TRUE(logged("Startup complete."));
}

// A STUN server that does not serve holds up nothing: after two tries the lookup's window closes (23), the
// start-up ends in "System ready" with nothing busy, so the system window goes and calls are taken, and SIP
// starts on the local address. The discovery goes on in the background, 10 s after the start-up gave up
// and twice as long after each failure, until the service is up, without a word to the screen.
TEST_F(Startup, StunFailuresLeaveTheStartUpAndRetryInTheBackground)
{
    const struct {
        const char* name;
        int answers[6];
        Reasons reasons;
        unsigned first_pause;
        int lookups;  // when the background stops (0: it goes on)
    } cases[] = {
        {"silent server, up later", {2, 2, 2, 2, 2, 0}, {22, 23, 30, 30}, 1000, 6},
        {"silent server for good", {2, 2, 2, 2, 2, 2}, {22, 23, 30, 30}, 1000, 0},
        {"unusable NAT", {1, 1, 1, 1, 1, 0}, {22, 24, 22, 24, 23, 30, 30}, 10000, 6},
        {"unusable NAT for good", {1, 1, 1, 1, 1, 1}, {22, 24, 22, 24, 23, 30, 30}, 10000, 0},
        {"up at the second try", {2, 0, 2, 2, 2, 2}, {22, 23, 30, 30}, 1000, 2},
    };
    for (const auto& c : cases) {
        prepare();
        stun_answers_ = c.answers;
        run();
        EXPECT_EQ(phone_->GetState(), KX7phone::KX7_IDLE) << c.name;
        EXPECT_EQ(sip_started_, 1) << c.name;
        EXPECT_EQ(phone_->Notifier()->Busy(), 0u) << c.name;
        const bool retried = c.answers[1] != 0;
        EXPECT_EQ(logged("STUN discovery failed; the phone goes on with its local address"), retried) << c.name;
        // A service that stays away: the waits reach their cap and stay there.
        const int awaited = c.lookups ? c.lookups : 9;
        if (retried) {
            std::unique_lock<std::mutex> lock(stun_mutex_);
            ASSERT_TRUE(stun_asked_.wait_for(lock, std::chrono::seconds(30), [&] { return stun_lookups_ >= awaited; }))
                << c.name;
        }
        phone_->StopAuxThreads();  // joins the background thread, as the shutdown does
        std::lock_guard<std::mutex> lock(stun_mutex_);
        if (c.lookups) {
            EXPECT_EQ(stun_lookups_, c.lookups) << c.name;  // none after the service came up
        } else {
            EXPECT_GE(stun_lookups_, awaited) << c.name;
        }
        if (retried) {
            const std::vector<unsigned> waits {c.first_pause, 10000, 20000, 40000, 80000, 160000, 320000, 320000};
            ASSERT_GE(pauses_.size(), static_cast<size_t>(awaited - 1)) << c.name;
            EXPECT_EQ(std::vector<unsigned>(pauses_.begin(), pauses_.begin() + (awaited - 1)),
                std::vector<unsigned>(waits.begin(), waits.begin() + (awaited - 1)))
                << c.name;
        }
        // Nothing from the background reached the screen, and the last word is "System ready".
        EXPECT_EQ(posted(), c.reasons) << c.name;
        EXPECT_EQ(phone_->Notifier()->Busy(), 0u) << c.name;
    }
}

TEST_F(Startup, DhcpLeaseIsCopiedIntoTheNetworkSettings)
{
    {
        net_config_WA guard;
        config().net_config().set_use_DHCP(true);
        config().net_config().set_tftp_addr_fixed(false);
    }
    lease_after_ = 4;
    lease_.valid_fields = DHCP_Config::IP | DHCP_Config::MASK | DHCP_Config::GW | DHCP_Config::DNS1 |
        DHCP_Config::TFTP | DHCP_Config::NTP;
    lease_.ip = 0x0A000005;
    lease_.mask = 0xFFFFFF00;
    lease_.gw = 0x0A000001;
    lease_.dns1 = 0x0A000002;
    lease_.tftp = "tftp.example";
    lease_.ntp = 0x0A000003;
    lookup_answer_ = 0;
    run();
    EXPECT_EQ(dhcp_started_, 1);
    EXPECT_EQ(dhcp_polls_, 4);
    EXPECT_EQ(now_ms_, 3 * 200u);  // a 200 ms pause after each poll without a lease
    const Reasons events = posted();
    EXPECT_EQ(events, (Reasons {13, 14, 12, 30, 30}));
    {
        net_config_RA guard;
        const net_config& net = config().net_config();
        EXPECT_STREQ(net.ip_addr.c_str(), "10.0.0.5");
        EXPECT_STREQ(net.subnet_mask.c_str(), "255.255.255.0");
        EXPECT_STREQ(net.default_gateway.c_str(), "10.0.0.1");
        EXPECT_STREQ(net.primary_dns.c_str(), "10.0.0.2");
        EXPECT_STREQ(net.host_name.c_str(), "");  // no host name offered
        EXPECT_EQ(net.dhcp_mask & DHCP_Config::HOSTNAME, DHCP_Config::HOSTNAME);
        EXPECT_STREQ(net.dhcp_tftp_server.c_str(), "tftp.example");
        EXPECT_STREQ(net.sntp_server_addr.c_str(), "10.0.0.3");
    }
    EXPECT_EQ(lookups_, 1);
    EXPECT_STREQ(phone_->GetTftpStatus(), "OK");
    EXPECT_STREQ(phone_->GetTftpServer().c_str(), "tftp.example");
}

// In the host's own network namespace the DHCP client is refused: "Network_init_failed" at once.
TEST_F(Startup, DhcpRefusedOutsideAnOwnNetworkNamespace)
{
    {
        net_config_WA guard;
        config().net_config().set_use_DHCP(true);
    }
    may_configure_ = false;
    run();
    EXPECT_EQ(dhcp_started_, 0);
    EXPECT_EQ(dhcp_polls_, 0);
    EXPECT_EQ(posted(), (Reasons {13, 6}));
    EXPECT_EQ(phone_->GetState(), KX7phone::KX7_START_NETCFG);
    EXPECT_TRUE(logged("DHCP client not started"));
}

TEST_F(Startup, ProvisioningOutcomes)
{
    const struct {
        int answer;
        int status;
        Reasons events;
        const char *status_text, *server_text;
        unsigned paused;
    } cases[] = {
        {0, 0, {12}, "OK", "prov.example", 0},
        {3, 3, {12, 11}, "not found", "prov.example", 2000},
        {5, 2, {12, 10}, "not found", "not found", 2000},
        {4, 2, {12, 10}, "not found", "not found", 2000},
    };
    for (const auto& c : cases) {
        prepare();
        {
            net_config_WA guard;
            config().net_config().set_tftp_addr_fixed(true);
            config().net_config().tftp_server_addr = "prov.example";
        }
        config().CheckReboot();
        lookup_answer_ = c.answer;
        run();
        Reasons events = posted();
        events.resize(std::min(events.size(), c.events.size()));
        EXPECT_EQ(events, c.events) << c.answer;
        EXPECT_EQ(phone_->TftpStatus(), c.status) << c.answer;
        EXPECT_STREQ(phone_->GetTftpStatus(), c.status_text) << c.answer;
        EXPECT_STREQ(phone_->GetTftpServer().c_str(), c.server_text) << c.answer;
        EXPECT_EQ(now_ms_, c.paused) << c.answer;
    }
}

// A provisioning file that changes a setting needing a restart at every fetch restarts the phone three times
// within the hour, counted in the data folder across the restarts; the fourth start says why it goes on, as
// it does when the three were some minutes ago. A record that is not what the phone writes allows none
// either, and kx7.log names it and what is wrong.
TEST_F(Startup, ProvisioningRestartsAreBounded)
{
    char folder[] = "/tmp/kx_provisioning_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string saved = hxl_data_folder();
    hxl_set_data_folder(folder);
    static std::atomic<int> restarts {0};
    restarts = 0;
    int lookups = 0;
    const std::string record = std::string(folder) + "/provisioning_restarts";
    for (int start = 1; start <= 7; ++start) {
        const bool damaged = start == 6;
        if (damaged)
            std::ofstream(record, std::ios::trunc) << "100\n12x\n";
        if (start == 7) {
            // Three restarts six and a half to seven minutes ago (of the host's boot clock).
            const int64_t now = RestartBound::Now();
            std::ofstream out(record, std::ios::trunc);
            for (int64_t ago : {420, 400, 390})
                out << std::max<int64_t>(0, now - ago) << "\n";
        }
        prepare();
        phone_->SetQuitHandler([](bool restart) { restarts += restart ? 1 : 0; });
        {
            net_config_WA guard;
            config().net_config().set_tftp_addr_fixed(true);
            config().net_config().tftp_server_addr = "prov.example";
        }
        config().CheckReboot();
        lookups_ = lookups;
        lookup_changes_ = true;
        run();
        lookups = lookups_;
        EXPECT_EQ(restarts.load(), std::min(start, 3)) << start;
        EXPECT_EQ(logged("it restarted the phone 3 times within the last hour"), start > 3 && !damaged) << start;
        // A damaged record is the one reason given: no count of restarts is made up from it.
        EXPECT_EQ(logged("times within the last hour"), start > 3 && !damaged) << start;
        EXPECT_EQ(logged("The phone restarts: the provisioning file changed settings"), start <= 3) << start;
        EXPECT_EQ(logged(("the record of its restarts " + record +
                      " is damaged (not a list of times): the phone goes on without a restart")
                             .c_str()),
            damaged)
            << start;
    }
    lookup_changes_ = false;
    hxl_set_data_folder(saved.c_str());
    ::unlink(record.c_str());
    ::rmdir(folder);
}

TEST_F(Startup, NoTftpOptionAndFixedEmptyServerSkipTheLookup)
{
    {
        net_config_WA guard;
        config().net_config().dhcp_tftp_server = "learned.example";
        config().net_config().set_tftp_addr_fixed(true);
        config().net_config().tftp_server_addr = "";
    }
    run();
    EXPECT_EQ(lookups_, 0);
    EXPECT_EQ(phone_->TftpStatus(), 1);
}

TEST_F(Startup, RegistrationWaits)
{
    const struct {
        const char* name;
        bool primary;
        const char* backup_address;
        bool backup;
        unsigned long registered_at;
        bool idle;
        unsigned long waited;
    } cases[] = {
        {"primary registers after 3 s", true, "", false, 3000, true, 3000},
        {"backup address, backup off: give up after 121 polls", true, "10.0.0.8", false, ~0ul, true, 121000},
        {"primary only, unreachable: waits until quit", true, "", false, ~0ul, false, 500000},
        {"backup on, unreachable: waits until quit", true, "10.0.0.8", true, ~0ul, false, 500000},
    };
    for (const auto& c : cases) {
        prepare();
        set_registration(c.primary, "10.0.0.7", c.backup, c.backup_address);
        registered_at_ = c.registered_at;
        quit_at_ = 500000;
        run();
        EXPECT_EQ(phone_->GetState() == KX7phone::KX7_IDLE, c.idle) << c.name;
        EXPECT_EQ(now_ms_, c.waited) << c.name;
        EXPECT_EQ(posted().front(), 8) << c.name;
        EXPECT_EQ(sip_up_, c.idle ? 1 : 0) << c.name;
        EXPECT_TRUE(logged("Startup complete.")) << c.name;
    }
}

TEST_F(Startup, TestKeysAtPowerOn)
{
    const struct {
        int key;
        bool test_mode;
        int reason;
    } cases[] = {
        {BN_UP, true, 26},
        {BN_FUNC, true, 25},
        {BN_CALL3, true, 25},
        {BN_HOOK2, true, 25},
        {BN_SOFT_HOOK, true, 25},
        {BN_CALL2, true, 25},
        {BN_HOOK, true, 25},
        {BN_DOWN, false, 0},
        {BN_CALL1, false, 0},
        {0, false, 0},
    };
    for (const auto& c : cases) {
        prepare();
        first_key_ = c.key;
        EXPECT_EQ(phone_->IsTestKeyHeld(), c.test_mode) << c.key;
        if (!c.test_mode)
            continue;
        phone_->StartTestMode();
        EXPECT_EQ(posted(), (Reasons {c.reason})) << c.key;
        EXPECT_EQ(phone_->GetState(), KX7phone::KX7_ZERO_STATE);
        EXPECT_EQ(sip_started_ + lookups_ + switch_started_, 0);
    }
}

// The DHCP client's reports after the start-up.
// A DHCP lease that cannot be brought up does not leave the phone stuck: the failure is logged, and the
// next lease the client reports (a sane server's) starts the phone again. A lease without a router sets
// no default route.
TEST_F(Startup, FailedDhcpBringUpRestartsWithTheNextLease)
{
    static std::atomic<int> restarts {0};
    restarts = 0;
    phone_->SetQuitHandler([](bool restart) { restarts += restart ? 1 : 0; });
    {
        net_config_WA guard;
        config().net_config().set_use_DHCP(true);
        config().net_config().set_tftp_addr_fixed(true);
    }
    phone_->SetNetcfg(true);
    net_init_ok_ = false;
    lease_.valid_fields = DHCP_Config::IP | DHCP_Config::MASK;
    lease_.ip = 0x0A000005;
    lease_.mask = 0xFFFFFF00;
    run();
    EXPECT_EQ(phone_->GetState(), KX7phone::KX7_START_NETCFG);
    EXPECT_EQ(posted(), (Reasons {13, 14, 6}));
    EXPECT_TRUE(logged("Network bring-up failed; the phone starts again with the next DHCP lease")) << log_;
    {
        net_config_RA guard;
        EXPECT_STREQ(config().net_config().default_gateway.c_str(), "0.0.0.0");
    }
    EXPECT_EQ(init_address_, 0x0A000005u);
    EXPECT_EQ(restarts.load(), 0);
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_CFG_READY);
    EXPECT_TRUE(wait_until_ms([&] { return restarts.load() > 0; }, 30000));
    phone_->StopAuxThreads();
    EXPECT_EQ(restarts.load(), 1);

    // Static settings that cannot be used say which they are.
    prepare();
    set_static("192.168.1.10", "255.255.255.0", "");
    run();
    EXPECT_TRUE(logged("Network settings not usable: address '192.168.1.10', mask '255.255.255.0', gateway ''"))
        << log_;
    EXPECT_FALSE(logged("the phone starts again"));
}

TEST_F(Startup, DhcpStatusCallback)
{
    std::atomic<bool> restarted {false};
    static std::atomic<bool>* restart_flag;
    restart_flag = &restarted;
    phone_->SetQuitHandler([](bool restart) { *restart_flag = restart; });
    has_sessions_ = true;

    phone_->SetState(KX7phone::KX7_START_NETCFG);
    output();
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_CFG_UNAVAILABLE);
    EXPECT_TRUE(output().find("Ignored DHCP_StatusCB(DHCP_CFG_UNAVAILABLE)") != std::string::npos);
    EXPECT_EQ(released_, 0);

    phone_->SetState(KX7phone::KX7_IDLE);
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_BUSY);
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_STOPPED);
    KX7phone::DHCP_StatusCB(9);
    std::string log = output();
    EXPECT_NE(log.find("Enter DHCP_StatusCB(DHCP_UNKNOWN)"), std::string::npos);
    EXPECT_FALSE(restarted.load());

    // Lease lost: calls released, progress shown once the phone is idle.
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_CFG_UNAVAILABLE);
    EXPECT_EQ(released_, 1);
    EXPECT_FALSE(phone_->NetworkUp());
    for (int i = 0; i < 30000 && posted_.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(posted(), (Reasons {13}));
    // Lease back: progress removed, and the lost network restarts the application.
    lease_.valid_fields = DHCP_Config::IP | DHCP_Config::HOSTNAME;
    lease_.ip = 0x0A000009;
    lease_.hostname = "phone7";
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_CFG_READY);
    EXPECT_EQ(posted(), (Reasons {14, 30}));
    for (int i = 0; i < 30000 && !restarted.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(restarted.load());
    {
        net_config_RA guard;
        EXPECT_STREQ(config().net_config().ip_addr.c_str(), "10.0.0.9");
        EXPECT_STREQ(config().net_config().host_name.c_str(), "phone7");
    }
}

// The shutdown joins the DHCP progress thread while the UI still runs: a progress shown is removed by the
// time StopAuxThreads returns; a progress waiting for the phone to be idle ends without being shown; a lease
// lost after it starts no progress.
TEST_F(Startup, ShutdownJoinsTheDhcpProgressAndRemovesItsWindow)
{
    phone_->SetState(KX7phone::KX7_IDLE);
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_CFG_UNAVAILABLE);
    EXPECT_TRUE(wait_until_ms([&] { return !posted_.empty(); }, 30000));
    phone_->StopAuxThreads();
    EXPECT_EQ(posted(), (Reasons {13, 14, 30}));  // removed, and the phone is ready again
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_CFG_UNAVAILABLE);
    HXL_Singleton<KX7phone>::destroy_instance();
    EXPECT_TRUE(posted().empty());

    prepare();
    phone_->SetState(KX7phone::KX7_IDLE);
    busy_answers_ = 1 << 30;  // a call goes on: the progress waits
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_CFG_UNAVAILABLE);
    EXPECT_TRUE(wait_until_ms([&] { return idle_asked_.load() >= 2; }, 30000));
    phone_->StopAuxThreads();
    busy_answers_ = 0;
    HXL_Singleton<KX7phone>::destroy_instance();
    EXPECT_TRUE(posted().empty());
}

TEST_F(Startup, DhcpReadyWithTheNetworkUpAndNothingChangedDoesNotRestart)
{
    static std::atomic<int> restarts {0};
    restarts = 0;
    phone_->SetQuitHandler([](bool) { ++restarts; });
    run();  // the network comes up
    ASSERT_TRUE(phone_->NetworkUp());
    lease_.valid_fields = 0;
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_CFG_READY);
    EXPECT_EQ(restarts.load(), 0);
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_ERROR);
    for (int i = 0; i < 30000 && restarts.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(restarts.load(), 1);
    EXPECT_FALSE(phone_->NetworkUp());
}

// A renewal in a call whose lease names another router and mask: the new values are stored, the DHCP
// client's thread is back at once and renews again meanwhile (a second such renewal waits on the same
// restart), and the phone restarts once, when the call has ended.
TEST_F(Startup, DhcpRenewalInACallRestartsAfterTheCallWithoutHoldingTheClient)
{
    static std::atomic<int> restarts {0};
    restarts = 0;
    phone_->SetQuitHandler([](bool) { ++restarts; });
    {
        net_config_WA guard;
        config().net_config().set_use_DHCP(true);
    }
    lease_.valid_fields = DHCP_Config::IP | DHCP_Config::MASK | DHCP_Config::GW;
    lease_.ip = 0x0A000005;
    lease_.mask = 0xFFFFFF00;
    lease_.gw = 0x0A000001;
    run();
    ASSERT_TRUE(phone_->NetworkUp());
    busy_answers_ = 1 << 30;  // a call goes on
    lease_.mask = 0xFFFF0000;
    lease_.gw = 0x0A000101;
    {
        // The client's thread is back at once, not when the call ends.
        std::atomic<bool> returned {false};
        std::thread client([&] {
            KX7phone::DHCP_StatusCB(KX7phone::DHCP_CFG_READY);
            returned = true;
        });
        EXPECT_TRUE(wait_until_ms([&] { return returned.load(); }, 10000));
        if (!returned.load())
            busy_answers_ = 0;
        client.join();
    }
    {
        net_config_RA guard;
        EXPECT_STREQ(config().net_config().subnet_mask.c_str(), "255.255.0.0");
        EXPECT_STREQ(config().net_config().default_gateway.c_str(), "10.0.1.1");
    }
    EXPECT_TRUE(wait_until_ms([&] { return idle_asked_.load() >= 2; }, 30000));  // the restart waits for the call
    lease_.gw = 0x0A000102;
    KX7phone::DHCP_StatusCB(KX7phone::DHCP_CFG_READY);
    EXPECT_EQ(restarts.load(), 0);
    busy_answers_ = 0;  // the call ends
    EXPECT_TRUE(wait_until_ms([&] { return restarts.load() > 0; }, 30000));
    phone_->StopAuxThreads();
    EXPECT_EQ(restarts.load(), 1);
    net_config_RA guard;
    EXPECT_STREQ(config().net_config().default_gateway.c_str(), "10.0.1.2");
}

// A restart asked for "once idle" through the configuration's port (a firmware update that failed and
// was shown) returns to the thread that asked at once during a call, and the phone restarts after it.
TEST_F(Startup, RestartAskedInACallThroughTheConfigurationWaitsOnItsOwnThread)
{
    static std::atomic<int> restarts {0};
    restarts = 0;
    phone_->SetQuitHandler([](bool) { ++restarts; });
    run();
    busy_answers_ = 1 << 30;  // a call goes on
    std::atomic<bool> returned {false};
    {
        std::lock_guard<std::mutex> lock(askers_mutex_);
        idle_askers_.clear();
    }
    const int asked_before = idle_asked_.load();
    std::thread asker([&] {
        config_ports::reboot(true);
        config_ports::reboot(true);  // asked again while the first one waits: still one waiting thread
        returned = true;
    });
    EXPECT_TRUE(wait_until_ms([&] { return returned.load(); }, 10000));
    if (!returned.load())
        busy_answers_ = 0;
    asker.join();
    // Several looks at the call: each from the one waiting thread.
    EXPECT_TRUE(wait_until_ms([&] { return idle_asked_.load() >= asked_before + 6; }, 30000));
    {
        std::lock_guard<std::mutex> lock(askers_mutex_);
        EXPECT_EQ(idle_askers_.size(), 1u);
    }
    EXPECT_EQ(restarts.load(), 0);
    busy_answers_ = 0;  // the call ends
    EXPECT_TRUE(wait_until_ms([&] { return restarts.load() > 0; }, 30000));
    phone_->StopAuxThreads();
    EXPECT_EQ(restarts.load(), 1);
}

TEST_F(Startup, LinkWatch)
{
    static std::atomic<int> restarts {0};
    restarts = 0;
    phone_->SetQuitHandler([](bool) { ++restarts; });
    output();
    // A short bounce.
    link_ = false;
    phone_->OnLinkChange(false);
    link_ = true;
    phone_->OnLinkChange(true);
    std::string log = output();
    EXPECT_NE(log.find("Ethernet DOWN"), std::string::npos);
    EXPECT_NE(log.find("Ethernet UP after <2 sec DOWN, skip reboot"), std::string::npos);
    EXPECT_EQ(restarts.load(), 0);
    // A time-out that finds the link back does nothing.
    phone_->OnLinkDownTimeout();
    EXPECT_TRUE(posted().empty());
    EXPECT_FALSE(phone_->EventsBlocked());
    // A long loss: "not_connected", nothing else until the link returns, then a restart.
    link_ = false;
    phone_->OnLinkChange(false);
    phone_->OnLinkDownTimeout();
    EXPECT_EQ(posted(), (Reasons {2}));
    EXPECT_FALSE(phone_->PostSystemEvent(2, false));
    EXPECT_FALSE(phone_->PostSystemEvent(30, false));
    EXPECT_TRUE(posted().empty());
    link_ = true;
    phone_->OnLinkChange(true);
    EXPECT_EQ(restarts.load(), 1);
    EXPECT_NE(output().find("Ethernet UP after >2 sec DOWN, reboot"), std::string::npos);
}

TEST_F(Startup, SetLocation)
{
    {
        locations_WA guard;
        config().locations().add_location("Berlin", "CET-1CEST,M3.5.0,M10.5.0/3");
        config().locations().add_location("Nowhere", "../../etc/passwd");
    }
    output();
    EXPECT_FALSE(phone_->SetLocation(nullptr, nullptr));
    EXPECT_FALSE(phone_->SetLocation("", "UTC"));
    EXPECT_NE(output().find("SetLocation: empty location passed"), std::string::npos);

    EXPECT_TRUE(phone_->SetLocation("Berlin", nullptr));
    {
        general_info_RA guard;
        EXPECT_STREQ(config().general_info().sel_location.c_str(), "Berlin");
        const int minutes = std::atoi(config().general_info().timezone.c_str());
        EXPECT_TRUE(minutes == 60 || minutes == 120) << minutes;
    }
    EXPECT_TRUE(phone_->SetLocation("Here", "<-05>5"));
    {
        general_info_RA guard;
        EXPECT_STREQ(config().general_info().timezone.c_str(), "-300");
    }
    for (const char* bad : {"../../etc/passwd", "/etc/localtime", ":x"}) {
        EXPECT_FALSE(phone_->SetLocation("Here", bad)) << bad;
        EXPECT_NE(output().find("SetLocation: unable to set timezone"), std::string::npos) << bad;
        general_info_RA guard;
        EXPECT_STREQ(config().general_info().timezone.c_str(), "-300") << bad;  // the previous zone stays
    }
    EXPECT_FALSE(phone_->SetLocation("Nowhere", nullptr));
    EXPECT_FALSE(phone_->SetLocation("Atlantis", nullptr));
    EXPECT_NE(output().find("SetLocation: no timezone for location Atlantis"), std::string::npos);
    general_info_RA guard;
    EXPECT_STREQ(config().general_info().sel_location.c_str(), "Atlantis");
}

}  // namespace

namespace {

TEST_F(Startup, CustomToneDownloads)
{
    downloads_ = true;
    const struct {
        const char* name;
        const char* sound_url;
        const char* file;
        int answer;
        bool format_ok;
        const char* url;
        int kept;
        const char* logged;
    } cases[] = {
        {"served", "http://s/t", "ring.wav", 0, true, "http://s/t/ring.wav", 4, "Download complete(success)"},
        {"base ends in /", "http://s/t/", "ring.wav", 0, true, "http://s/t/ring.wav", 4, "Download complete(success)"},
        {"missing on the server", "http://s/t", "ring.wav", 5, true, "http://s/t/ring.wav", 0,
            "Download failed(error 5)"},
        {"bad format", "http://s/t", "ring.wav", 0, false, "http://s/t/ring.wav", 0,
            "Download failed(ring.wav has bad file format)"},
        {"empty URL", "", "ring.wav", 0, true, nullptr, 0, nullptr},
        {"empty name", "http://s/t", "", 0, true, nullptr, 0, nullptr},
        {"a path for a name", "http://s/t", "../x.wav", 0, true, nullptr, 0, "not a plain file name"},
    };
    for (const auto& c : cases) {
        urls_.clear();
        download_answer_ = c.answer;
        format_ok_ = c.format_ok;
        installed_kind_ = -1;
        {
            audio_info_WA guard;
            audio_info& a = config().audio_info();
            a.sound_url = c.sound_url;
            a.ext_cust_ring = c.file;
            a.set_ext_ring_tone(4);
        }
        output();
        phone_->DownloadCustomTones();
        const std::string log = output();
        if (c.url) {
            ASSERT_EQ(urls_.size(), 1u) << c.name;
            EXPECT_EQ(urls_[0], c.url) << c.name;
        } else {
            EXPECT_TRUE(urls_.empty()) << c.name;
        }
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
        }
        EXPECT_EQ(installed_kind_, c.kept == 4 ? 1 : -1) << c.name;
        audio_info_RA guard;
        EXPECT_EQ(config().audio_info().ext_ring_tone(), c.kept) << c.name;
    }
}

TEST_F(Startup, StartupToneChoices)
{
    const struct {
        int choice;
        int plays;
        size_t bytes;
    } cases[] = {
        {0, 0, 0},
        {1, 1, 7200},
        {2, 1, 1600},
        {3, 1, 8000},
        {4, 0, 0},
        {-1, 0, 0},
    };
    for (const auto& c : cases) {
        plays_ = 0;
        played_ = 0;
        {
            audio_info_WA guard;
            config().audio_info().startup_tone = c.choice;
        }
        phone_->PlayStartupTone();
        EXPECT_EQ(plays_, c.plays) << c.choice;
        EXPECT_EQ(played_, c.bytes) << c.choice;
    }
}

}  // namespace

namespace {

// An exception leaving the start-up is logged and asks for a restart through the ordered shutdown.
TEST_F(Startup, ExceptionInTheStartUpThreadRestarts)
{
    static std::atomic<int> restarts {0};
    restarts = 0;
    phone_->SetQuitHandler([](bool restart) { restarts += restart ? 1 : 100; });
    switch_throws_ = true;
    output();
    phone_->Start(false);
    for (int i = 0; i < 30000 && !phone_->is_stopped(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(phone_->is_stopped());
    EXPECT_EQ(restarts.load(), 1);
    EXPECT_TRUE(phone_->RestartRequested());
    const std::string log = output();
    EXPECT_NE(log.find("main, HXL_Exception 'switch gone'"), std::string::npos) << log;
    EXPECT_NE(log.find("***** REBOOTING *****"), std::string::npos);
}

// Whether a thread of this process carries the invoker's name.
bool invoker_running()
{
    DIR* tasks = opendir("/proc/self/task");
    bool found = false;
    while (dirent* e = tasks ? readdir(tasks) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        found = found || name == "ShutdownInvoker";
    }
    if (tasks)
        closedir(tasks);
    return found;
}

// A "check-sync" request reboots once no call is active: first look after 2000 ms, then every 100 ms.
TEST_F(Startup, ShutdownInvokerWaitsForNoCalls)
{
    static std::atomic<int> restarts {0};
    restarts = 0;
    phone_->SetQuitHandler([](bool) { ++restarts; });
    std::atomic<unsigned long> slept {0};
    busy_answers_ = 3;
    phone_->SetPause([&slept](unsigned ms) {
        slept += ms;
        return false;
    });
    EXPECT_TRUE(phone_->RequestShutdown());
    // The invoker ends and deletes itself after the reboot.
    for (int i = 0; i < 30000 && (restarts.load() == 0 || invoker_running()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(invoker_running());
    EXPECT_EQ(restarts.load(), 1);
    EXPECT_EQ(idle_asked_.load(), 4);
    EXPECT_EQ(slept.load(), 2000u + 3 * 100u);
}

}  // namespace
