// Provisioning lookup against tftpd-hpa on port 69 of a private namespace: the two files in order, results,
// the configuration reader's merge, CLEAR_SETTINGS, restart flags, the guard on password and names, and the
// requests seen on the wire.
#include "net/provisioning.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "config/section_guards.h"
#include "net/net_test_support.h"

namespace {

class Provisioning_E2E : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        ASSERT_NO_FATAL_FAILURE(enter_private_network());
        ASSERT_EQ(mkdir("/tmp/tftpboot", 0777), 0);
        ASSERT_EQ(mkdir("/tmp/tftpboot/unknown", 0777), 0);
        ASSERT_TRUE(tftpd_.start({"/usr/sbin/in.tftpd", "--foreground", "--listen", "--address", "127.0.0.1:69",
            "--secure", "--user", "root", "/tmp/tftpboot"}))
            << "tftpd-hpa is not installed";
        ASSERT_TRUE(wait_for_port("udp", 69));
        m_ = KXConfigManager::instance();
        const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        m_->SetMacAddress(mac);
        net_config_WA g;
        m_->net_config().set_tftp_addr_fixed(true);
        m_->net_config().tftp_server_addr = "127.0.0.1";
        m_->net_config().tftp_cfg_dir = "unknown";  // the reader's default: the board name
    }
    void TearDown() override
    {
        tftpd_.stop();
        Net_Test::TearDown();
    }
    static void put_file(const std::string& name, const std::string& text)
    {
        std::ofstream("/tmp/tftpboot/" + name) << text;
    }
    void set_level(int level)
    {
        general_info_WA g;
        m_->general_info().clear_settings = level;
    }
    int lookup()
    {
        Provisioning_Hooks hooks;
        hooks.tftp_server_changed = [this](bool changed) { server_changed_ = changed; };
        return tftp_lookup_config(hooks);
    }

    KXConfigManager* m_ = nullptr;
    Child_Process tftpd_;
    bool server_changed_ = false;
};

const char* const common_name = "unknown_common.cfg";
const char* const phone_name = "unknown/001A2B3C4D5E.cfg";

TEST_F(Provisioning_E2E, BothFilesInOrderSeenAsOctetRequests)
{
    put_file(common_name, "[GENERAL_INFO]\nGREETING_MESSAGE=common\nTIMEZONE=60\n");
    put_file(phone_name, "[GENERAL_INFO]\nGREETING_MESSAGE=phone\n");
    Child_Process tshark;
    // dumpcap is tshark's capture engine; it says "Capturing on" once the capture runs.
    ASSERT_TRUE(tshark.start(
        {"/usr/bin/dumpcap", "-q", "-i", "any", "-f", "udp port 69", "-w", "/tmp/lookup.pcapng"}, "/tmp/dumpcap.err"))
        << "tshark is not installed";
    ASSERT_TRUE(wait_for_text("/tmp/dumpcap.err", "Capturing on"));
    // dumpcap announces the capture before it is live; it writes the file's header once it is.
    ASSERT_TRUE(wait_for_nonempty_file("/tmp/lookup.pcapng"));
    usleep(200 * 1000);

    struct stat header { };
    stat("/tmp/lookup.pcapng", &header);
    EXPECT_EQ(lookup(), PROVISION_MERGED);
    // Captured packets reach the file only when the kernel hands over their buffer block: wait for them
    // before stopping the capture.
    ASSERT_TRUE(wait_for_file_growth("/tmp/lookup.pcapng", header.st_size));
    tshark.stop(SIGINT);

    {
        general_info_RA g;
        EXPECT_STREQ(m_->general_info().greeting_message.c_str(), "phone");
        EXPECT_STREQ(m_->general_info().timezone.c_str(), "60");
    }
    FILE* p = popen("/usr/bin/tshark -r /tmp/lookup.pcapng -Y tftp.opcode==1 -T fields -e tftp.source_file "
                    "-e tftp.type 2>/dev/null",
        "r");
    ASSERT_NE(p, nullptr);
    std::string requests;
    char line[256];
    while (fgets(line, sizeof(line), p))
        requests += line;
    pclose(p);
    std::ifstream err("/tmp/dumpcap.err");
    std::stringstream capture_log;
    capture_log << err.rdbuf();
    EXPECT_EQ(requests, std::string(common_name) + "\toctet\n" + phone_name + "\toctet\n") << capture_log.str();
}

TEST_F(Provisioning_E2E, ResultsAndClearSettings)
{
    struct Case {
        const char* common;  // null: absent
        const char* phone;
        int level;
        int result;
        int clear_settings_after;
        int ring_after;  // RING_VOLUME is user-level, LCD_VERSION always applies
        int lcd_after;
    } cases[] = {
        {nullptr, nullptr, 1, PROVISION_NOT_FOUND, 0, 10, 1},
        {nullptr, "[HW_CONFIG]\nRING_VOLUME=5\n", 2, PROVISION_MERGED, 2, 5, 1},
        {"[HW_CONFIG]\nRING_VOLUME=4\nLCD_VERSION=4\n", nullptr, 0, PROVISION_NOT_FOUND, 0, 10, 4},
        {"[HW_CONFIG]\nRING_VOLUME=4\n", "[HW_CONFIG]\nRING_VOLUME=6\n", 1, PROVISION_MERGED, 0, 6, 1},
    };
    for (const Case& c : cases) {
        unlink((std::string("/tmp/tftpboot/") + common_name).c_str());
        unlink((std::string("/tmp/tftpboot/") + phone_name).c_str());
        if (c.common)
            put_file(common_name, c.common);
        if (c.phone)
            put_file(phone_name, c.phone);
        set_level(c.level);
        {
            hw_config_WA g;
            m_->hw_config().ring_volume = 10;
            m_->hw_config().lcd_version = 1;
        }
        EXPECT_EQ(lookup(), c.result) << c.level;
        general_info_RA g;
        EXPECT_EQ(m_->general_info().clear_settings, c.clear_settings_after);
        hw_config_RA h;
        EXPECT_EQ(m_->hw_config().ring_volume, c.ring_after) << c.level;
        EXPECT_EQ(m_->hw_config().lcd_version, c.lcd_after) << c.level;
    }
    EXPECT_TRUE(traced("TFTP: error <File not found> reading from unknown_common.cfg"));
}

TEST_F(Provisioning_E2E, FailingCommonFileStopsTheLookup)
{
    put_file(common_name, "x");
    chmod((std::string("/tmp/tftpboot/") + common_name).c_str(), 0);  // tftpd answers "Permission denied"
    put_file(phone_name, "[GENERAL_INFO]\nGREETING_MESSAGE=phone\n");
    set_level(2);
    const int result = lookup();
    EXPECT_EQ(result, PROVISION_FAILED) << trace();
    general_info_RA g;
    EXPECT_STRNE(m_->general_info().greeting_message.c_str(), "phone");
}

TEST_F(Provisioning_E2E, UnusableServerMergesNothing)
{
    {
        net_config_WA g;
        m_->net_config().tftp_server_addr = "no-such-host.invalid";
    }
    EXPECT_EQ(lookup(), PROVISION_NO_CLIENT);
    EXPECT_TRUE(traced("TFTP error: Can not construct tftp client. Wrong remote ip address."));
}

// The administrator password of a file is merged (and never logged). A file that a setting's rule refuses
// is refused whole, whatever else it holds: the log names the line and the rule, and no setting changes.
TEST_F(Provisioning_E2E, PasswordIsMergedAndRefusedFilesChangeNothing)
{
    {
        general_info_WA g;
        m_->general_info().password = "1111";
    }
    set_level(2);
    const struct {
        std::string text;
        std::string logged;
    } refused[] = {
        {"[GENERAL_INFO]\nPASSWORD=24680\n[NET_CONFIG]\nHOST_NAME=bad name;x\n",
            "line 4: HOST_NAME is not a valid name"},
        {"[GENERAL_INFO]\nPASSWORD=\n", "line 2: PASSWORD must be at least 4 digits long"},
        {"[GENERAL_INFO]\nPASSWORD=" + std::string(5000, '7') + "\n", "line 2: PASSWORD is longer than 32 characters"},
        {"[SIP_CONFIG]\nDEVICE_ID=ok\nDISPLAY_NAME=" + std::string(65400, 'x') + "\n",
            "line 3: DISPLAY_NAME is longer than 64 characters"},
        {"[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=999.1.1.1\nSUBNET_MASK=0.0.0.0\nDEFAULT_GATEWAY=garbage\n",
            "line 3: IP_ADDR is not an IPv4 address"},
        {"[SIP_CONFIG]\nRTP_START_PORT=70000\n", "line 2: RTP_START_PORT is not a number from 1 to 64528"},
        {"[NET_CONFIG]\nSTUN_SERVER_PORT=99999\n", "line 2: STUN_SERVER_PORT is not a number from 1 to 65535"},
        {"[SIP_CONFIG]\nPROXY_PORT=65536\n", "line 2: PROXY_PORT is not a number from 1 to 65535"},
        {"[SIP_CONFIG]\nREGISTRATION_EXPIRES=-1\n", "line 2: REGISTRATION_EXPIRES is not a number from 60 to 65535"},
        {"[NET_CONFIG]\nDSCP_SETTING=-5\n", "line 2: DSCP_SETTING is not a number from 0 to 63"},
        {"[NET_CONFIG]\nSYSLOG_SRV_PORT=-1\n", "line 2: SYSLOG_SRV_PORT is not a number from 0 to 65535"},
        {"[GENERAL_INFO]\nGREETING_MESSAGE=hi\n[A]\nK=v\n", "line 3: [A] is not a configuration section"},
        {"[NET_CONFIG]\nK=v\n", "line 2: K is not a key of [NET_CONFIG]"},
    };
    for (const auto& c : refused) {
        sip_config sip_before;
        net_config net_before;
        general_info general_before;
        {
            sip_config_RA s;
            sip_before = m_->sip_config();
            net_config_RA n;
            net_before = m_->net_config();
            general_info_RA g;
            general_before = m_->general_info();
        }
        put_file(phone_name, c.text);
        EXPECT_EQ(lookup(), PROVISION_FAILED) << c.logged;
        EXPECT_TRUE(traced("refused, " + c.logged)) << c.logged;
        sip_config_RA s;
        EXPECT_TRUE(m_->sip_config() == sip_before) << c.logged;
        net_config_RA n;
        EXPECT_TRUE(m_->net_config() == net_before) << c.logged;
        general_info_RA g;
        EXPECT_TRUE(m_->general_info() == general_before) << c.logged;
    }
    EXPECT_FALSE(traced("24680"));

    put_file(phone_name, "[GENERAL_INFO]\nPASSWORD=13579\n[NET_CONFIG]\nHOST_NAME=phone-7\n");
    EXPECT_EQ(lookup(), PROVISION_MERGED);
    EXPECT_FALSE(traced("13579"));
    general_info_RA g;
    EXPECT_STREQ(m_->general_info().password.c_str(), "13579");
    net_config_RA n;
    EXPECT_STREQ(m_->net_config().host_name.c_str(), "phone-7");
}

TEST_F(Provisioning_E2E, RestartFlagsAndServerChange)
{
    set_level(2);
    put_file(phone_name, "[GENERAL_INFO]\nGREETING_MESSAGE=hello\n");
    EXPECT_EQ(lookup(), PROVISION_MERGED);
    EXPECT_FALSE(m_->general_info().need_reboot());

    put_file(phone_name, "[GENERAL_INFO]\nDEBUG_AUDIO=Yes\n");
    EXPECT_EQ(lookup(), PROVISION_MERGED);
    EXPECT_TRUE(m_->general_info().need_reboot());

    // Common file raises the hardware flag, the phone file undoes the change: the flag goes.
    put_file(common_name, "[HW_CONFIG]\nRING_VOLUME=9\n");
    int ring;
    {
        hw_config_RA g;
        ring = m_->hw_config().ring_volume;
    }
    put_file(phone_name, "[HW_CONFIG]\nRING_VOLUME=" + std::to_string(ring) + "\n");
    EXPECT_EQ(lookup(), PROVISION_MERGED);
    EXPECT_FALSE(m_->hw_config().need_reboot());
    EXPECT_FALSE(server_changed_);

    put_file(phone_name, "[NET_CONFIG]\nTFTP_SERVER_ADDR=127.0.0.9\n");
    EXPECT_EQ(lookup(), PROVISION_MERGED);
    EXPECT_TRUE(server_changed_);
}

}  // namespace
