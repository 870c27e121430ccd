// Tests of settings by section and key: every row of the table, the special values, case-blind names,
// grouped saves and the restart flags.
#include "config/parameter_access.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"

namespace {

class CountingStorage : public ConfigStorage {
public:
    uint32_t Load(int, char*, uint32_t) override { return 0; }
    bool Save(int store, const char*, uint32_t) override
    {
        ++saves[store];
        return true;
    }
    std::atomic<int> saves[2] = {0, 0};
};

class ParameterTest : public ConfigTest {
protected:
    std::string get(const char* section, const char* key) { return get_parameter(section, key).c_str(); }
};

TEST_F(ParameterTest, EveryRowRoundTrips)
{
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* read_back;
    } cases[] = {
        {"net_config", "use_DHCP", "no", "no"},
        {"net_config", "use_DHCP", "yes", "yes"},
        {"net_config", "ip_addr", "10.0.0.7", "10.0.0.7"},
        {"net_config", "domain", "example.com", "example.com"},
        {"net_config", "sntp_server_addr", "ntp.example.com", "ntp.example.com"},
        {"net_config", "tftp_server_addr", "10.0.0.2", "10.0.0.2"},
        {"sip_config", "device_id", "201", "201"},
        {"sip_config", "phone_sip_port", "5070", "5070"},
        {"sip_config", "proxy_addr", "pbx.example.com", "pbx.example.com"},
        {"sip_config", "backup_proxy_addr", "pbx2.example.com", "pbx2.example.com"},
        {"sip_config", "registrar_addr", "reg.example.com", "reg.example.com"},
        {"sip_config", "proxy_port", "65535", "65535"},
        {"sip_config", "backup_proxy_port", "5062", "5062"},
        {"sip_config", "registrar_port", "5063", "5063"},
        {"sip_config", "register_w_proxy", "yes", "yes"},
        {"sip_config", "register_w_backup_proxy", "YES", "yes"},
        {"sip_config", "use_dns_srv", "yes", "yes"},
        {"sip_config", "registration_expires", "3600", "3600"},
        {"sip_config", "backup_reg_expires", "1800", "1800"},
        {"sip_config", "subscription_expires", "900", "900"},
        {"sip_config", "call_park_extension", "*70", "*70"},
        {"sip_config", "page_extension", "*80", "*80"},
        {"sip_config", "fwd_condition", "3", "3"},
        {"sip_config", "fwd_address", "300", "300"},
        {"sip_config", "mute_status", "yes", "yes"},
        {"sip_config", "dnd_status", "yes", "yes"},
        {"sip_config", "disable_dnd", "yes", "yes"},
        {"sip_config", "redial_btn_normal", "no", "no"},
        {"sip_config", "redial_special_ext", "*66", "*66"},
        {"sip_config", "dtmf_payload", "100", "100"},
        {"general_info", "greeting_message", "Hello", "Hello"},
        {"general_info", "debug_sockets", "yes", "yes"},
        {"general_info", "utm", "YES", "yes"},
        {"general_info", "debug_audio", "yes", "yes"},
        {"test_config", "sim_eth_fail", "yes", "yes"},
        {"test_config", "sim_DHCP_fail", "yes", "yes"},
        {"test_config", "sim_netw_fail", "yes", "yes"},
        {"test_config", "sim_reg_fail", "yes", "yes"},
        {"hw_config", "ring_volume", "7", "7"},
        {"hw_config", "speaker_volume", "8", "8"},
        {"hw_config", "handset_volume", "9", "9"},
        {"hw_config", "paging_volume", "10", "10"},
        {"hw_config", "lcd_contrast", "20", "20"},
        {"audio_info", "vireo_call_answer", "2", "2"},
        {"NET_CONFIG", "USE_DHCP", "No", "no"},
        {"net_config", "domain", "@", ""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(set_parameter(c.section, c.key, c.value)) << c.section << " " << c.key;
        EXPECT_EQ(get(c.section, c.key), c.read_back) << c.section << " " << c.key << "=" << c.value;
    }
}

TEST_F(ParameterTest, RefusedNamesAndValues)
{
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        bool settable;
    } cases[] = {
        {"sip_config", "add_rport", "no", true},
        {"sip_config", "sym_rtp_policy", "1234", true},
        {"general_info", "password", "1234", true},
        {"misc_config", "sim_reg_fail", "no", false},
        {"net_config", "host_name", "phone", false},
        {"nosuch", "ip_addr", "1.2.3.4", false},
        {"sip_config", "auth_password", "1234", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get(c.section, c.key), "*N/A*") << c.key;
        EXPECT_EQ(set_parameter(c.section, c.key, c.value), c.settable) << c.key;
    }
    KXConfigManager* m = KXConfigManager::instance();
    {
        general_info_RA g;
        EXPECT_STREQ(m->general_info().password.c_str(), "1234");
    }
    EXPECT_FALSE(set_parameter("net_config", "ip_addr", "*n/a*"));
    EXPECT_TRUE(set_parameter("sip_config", "add_rport", "yes"));
    {
        sip_config_RA g;
        EXPECT_TRUE(m->sip_config().add_rport);
    }
}

// A value that its setting's rule refuses is not stored: the answer is false, with the rule.
TEST_F(ParameterTest, ValuesTheRulesRefuseAreNotStored)
{
    const std::string too_long(65, 'd');
    const struct {
        const char* section;
        const char* key;
        const char* value;
        const char* refusal;
        const char* kept;
    } cases[] = {
        {"sip_config", "proxy_port", "70000", "PROXY_PORT is not a number from 1 to 65535", "5060"},
        {"sip_config", "proxy_port", "-1", "PROXY_PORT is not a number from 1 to 65535", "5060"},
        // A number is all digits, and empty is none: never the text's start or 0.
        {"sip_config", "proxy_port", "12abc", "PROXY_PORT is not a number from 1 to 65535", "5060"},
        {"sip_config", "proxy_port", "", "PROXY_PORT is not a number from 1 to 65535", "5060"},
        {"sip_config", "subscription_expires", " 900x", "SUBSCRIPTION_EXPIRES is not a number from 60 to 65535", ""},
        {"general_info", "utm", "y", "UTM is neither Yes nor No", "no"},
        {"sip_config", "fwd_condition", "-3", "FWD_CONDITION is not a number from 0 to 3", "0"},
        {"sip_config", "dtmf_payload", "50", "DTMF_PAYLOAD is not a number from 96 to 127", "101"},
        {"hw_config", "lcd_contrast", "abc", "LCD_CONTRAST is not a number from 1 to 20", "11"},
        {"net_config", "ip_addr", "999.1.2.3", "IP_ADDR is not an IPv4 address", "10.0.0.1"},
        {"sip_config", "device_id", too_long.c_str(), "DEVICE_ID is longer than 64 characters", "dev"},
        {"general_info", "password", "@", "PASSWORD must be at least 4 digits long", ""},
        {"general_info", "password", "12ab", "PASSWORD must consist of digits only", ""},
    };
    KXConfigManager* m = KXConfigManager::instance();
    {
        sip_config_WA s;
        m->sip_config().proxy_port = 5060;
        m->sip_config().fwd_condition = 0;
        m->sip_config().set_dtmf_payload(101);
        m->sip_config().device_id = "dev";
        hw_config_WA h;
        m->hw_config().lcd_contrast = 11;
        net_config_WA n;
        m->net_config().ip_addr = "10.0.0.1";
        general_info_WA g;
        m->general_info().password = "573920";
    }
    for (const auto& c : cases) {
        KX::String refusal;
        EXPECT_FALSE(set_parameter(c.section, c.key, c.value, &refusal)) << c.key << "=" << c.value;
        EXPECT_STREQ(refusal.c_str(), c.refusal) << c.key << "=" << c.value;
        if (*c.kept) {
            EXPECT_EQ(get(c.section, c.key), c.kept) << c.key;
        }
    }
    general_info_RA g;
    EXPECT_STREQ(m->general_info().password.c_str(), "573920");
}

int volume_applications = 0;

TEST_F(ParameterTest, ChangesAskForNoRestartAndApplyVolumes)
{
    KXConfigManager* m = KXConfigManager::instance();
    install_volume_applier([] { ++volume_applications; });
    EXPECT_TRUE(set_parameter("net_config", "ip_addr", "10.1.2.3"));
    EXPECT_TRUE(set_parameter("hw_config", "ring_volume", "3"));
    EXPECT_EQ(volume_applications, 1);
    EXPECT_TRUE(m->IsChanged(0));
    EXPECT_FALSE(m->net_config().need_reboot());
    EXPECT_FALSE(m->hw_config().need_reboot());

    m->SetChanged(false, 1);
    EXPECT_TRUE(set_parameter("test_config", "sim_reg_fail", "yes"));
    EXPECT_TRUE(m->IsChanged(1));
    install_volume_applier(nullptr);
}

TEST_F(ParameterTest, GroupedChangesAreSavedOnce)
{
    CountingStorage storage;
    KXConfigManager* m = KXConfigManager::instance();
    m->SetStorage(&storage);
    m->saver(0)->start();
    m->saver(1)->start();
    begin_set();
    EXPECT_TRUE(set_parameter("sip_config", "proxy_addr", "a"));
    EXPECT_TRUE(set_parameter("sip_config", "proxy_port", "5090"));
    EXPECT_TRUE(set_parameter("sip_config", "device_id", "77"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(storage.saves[0], 0);
    end_set();
    for (int i = 0; i < 3000 && storage.saves[0] < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(storage.saves[0], 1);
    m->saver(0)->stop_and_join();
    m->saver(1)->stop_and_join();
    m->SetStorage(nullptr);
}

}  // namespace
