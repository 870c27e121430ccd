// Tests of reading both stores: defaults, golden texts, the reader's tolerance and damaged stores.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"

namespace {

const char mac_text[] = "000E3A12ABCD";

std::string main_store(const std::string& body) { return "\n" + body + "\n[KX7_CONFIG]\nSERIAL_NO=" + mac_text + "\n"; }

std::string lists_store(const std::string& body)
{
    return "\n" + body + "\n[KX7_CONFIG2]\nSERIAL_NO=" + mac_text + "\n";
}

std::string golden(const char* name)
{
    const char* root = getenv("KX_SOURCE_DIR");
    EXPECT_NE(root, nullptr) << "KX_SOURCE_DIR is not set";
    std::ifstream in(std::string(root ? root : ".") + "/src/config/testdata/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ConfigTextReaderTest : public ConfigNeighboursTest {
protected:
    // A fresh manager over the storage, started as far as reading goes.
    KXConfigManager* load(const std::string& store0, const std::string& store1 = std::string())
    {
        HXL_Singleton<KXConfigManager>::destroy_instance();
        storage_.saved[0] = store0;
        storage_.saved[1] = store1;
        return start_manager(storage_);
    }
    // The texts written now, each with its terminating NUL.
    std::string written(int store)
    {
        KXConfigManager::instance()->write_config_text(store);
        return storage_.saved[store];
    }
    MemoryStorage storage_;
};

TEST_F(ConfigTextReaderTest, EmptyStartLoadsEveryDefault)
{
    KXConfigManager* m = load("", "");
    const std::string log = output();
    // Stores never written are not found, not corrupted.
    EXPECT_NE(log.find("[WARN] Main config not found, defaults used"), std::string::npos) << log;
    EXPECT_NE(log.find("[WARN] Number lists not found, defaults used"), std::string::npos) << log;
    EXPECT_EQ(log.find("corrupted"), std::string::npos) << log;
    EXPECT_NE(log.find("[WARN] Starting up from soft reset..."), std::string::npos) << log;
    EXPECT_NE(log.find("*** Meet QelWren 000E3A12ABCD ***"), std::string::npos) << log;
    EXPECT_FALSE(m->IsChanged(0));
    EXPECT_FALSE(m->IsChanged(1));
    EXPECT_FALSE(m->CheckReboot());

    const hw_config& hw = m->hw_config();
    EXPECT_EQ(hw.ring_volume, 10);
    EXPECT_EQ(hw.lcd_contrast, 11);
    const net_config& net = m->net_config();
    EXPECT_TRUE(net.use_DHCP());
    EXPECT_FALSE(net.tftp_addr_fixed());
    EXPECT_EQ(net.stun_server_port, 3478);
    EXPECT_STREQ(net.tftp_cfg_dir.c_str(), "QelWren");
    const sip_config& sip = m->sip_config();
    EXPECT_EQ(sip.phone_sip_port, 5060);
    EXPECT_EQ(sip.rtp_start_port, 33000);
    EXPECT_STREQ(sip.device_id.c_str(), mac_text);
    EXPECT_STREQ(sip.call_park_extension.c_str(), "*7");
    EXPECT_STREQ(sip.page_extension.c_str(), "*4");
    EXPECT_EQ(sip.registration_expires, 3600);
    EXPECT_EQ(sip.backup_reg_expires, 3600);
    EXPECT_EQ(sip.session_expires, 1800);
    EXPECT_EQ(sip.sip_invite_retrans, 6);
    EXPECT_EQ(sip.sip_non_invite_retrans, 10);
    EXPECT_EQ(sip.dtmf_payload(), 101);
    const audio_info& audio = m->audio_info();
    EXPECT_EQ(audio.max_jitter, 20);
    EXPECT_EQ(audio.startup_tone, 1);
    const general_info& general = m->general_info();
    EXPECT_STREQ(general.timezone.c_str(), "-480");
    EXPECT_STREQ(general.country().c_str(), "USA");
    EXPECT_STREQ(general.language().c_str(), "en_US.iso88591");
    EXPECT_EQ(general.clear_settings, 2);
    EXPECT_EQ(general.display_events, 2000);
    EXPECT_EQ(general.digits_timeout, 3000);
    EXPECT_STREQ(general.password.c_str(), "573920");
    EXPECT_STREQ(general.greeting_message.c_str(), "QelWren SIP Phone");
    EXPECT_STREQ(m->address_book().entries[0].name_.c_str(), "Voice mail");
    EXPECT_STREQ(m->address_book().entries[0].number().c_str(), "*86");
    EXPECT_TRUE(m->dialed_numbers().calls.empty());

    // The stores this phone writes now, byte for byte.
    EXPECT_EQ(written(0), golden("defaults.cfg"));
    EXPECT_EQ(written(1), golden("defaults.cf2"));
}

TEST_F(ConfigTextReaderTest, GoldenStoresRoundTrip)
{
    const std::string store0 = golden("populated.cfg");
    const std::string store1 = golden("populated.cf2");
    ASSERT_FALSE(store0.empty());
    KXConfigManager* m = load(store0, store1);
    EXPECT_EQ(output().find("corrupted"), std::string::npos);
    EXPECT_EQ(m->address_book().entries[7].number(), "sip:700@pbx");
    ASSERT_EQ(m->dialed_numbers().calls.size(), 3u);
    EXPECT_EQ(m->dialed_numbers().calls.front().name_, "Newest");
    EXPECT_EQ(written(0), store0);
    EXPECT_EQ(written(1), store1);
}

// Each case: a main-store body and what the sections show after reading it.
struct TextCase {
    const char* what;
    std::string body;
    std::function<bool(KXConfigManager&)> holds;
};

TEST_F(ConfigTextReaderTest, ReaderTolerance)
{
    const TextCase cases[] = {
        {"lower-case header", "[hw_config]\nRING_VOLUME=3\n",
            [](KXConfigManager& m) { return m.hw_config().ring_volume == 3; }},
        {"blank after [", "[ HW_CONFIG]\nRING_VOLUME=3\n",
            [](KXConfigManager& m) { return m.hw_config().ring_volume == 10; }},
        {"blanks before [", "  [HW_CONFIG]\nRING_VOLUME=3\n",
            [](KXConfigManager& m) { return m.hw_config().ring_volume == 10; }},
        {"text after ]", "[HW_CONFIG] old\nRING_VOLUME=3\n",
            [](KXConfigManager& m) { return m.hw_config().ring_volume == 3; }},
        {"no ]", "[HW_CONFIG\nRING_VOLUME=3\n", [](KXConfigManager& m) { return m.hw_config().ring_volume == 10; }},
        {"blanks around =", "[NET_CONFIG]\nUSE_DHCP = yes\n",
            [](KXConfigManager& m) { return m.net_config().use_DHCP(); }},
        {"1 is no yes", "[NET_CONFIG]\nUSE_DHCP=1\n", [](KXConfigManager& m) { return !m.net_config().use_DHCP(); }},
        {"MODE=ON", "[VLAN_CONFIG]\nMODE=ON\n", [](KXConfigManager& m) { return m.vlan_config().mode == 1; }},
        {"MODE=1", "[VLAN_CONFIG]\nMODE=1\n", [](KXConfigManager& m) { return m.vlan_config().mode == 1; }},
        {"MODE=yes", "[VLAN_CONFIG]\nMODE=yes\n", [](KXConfigManager& m) { return m.vlan_config().mode == 0; }},
        {"number prefix", "[HW_CONFIG]\nRING_VOLUME=12abc\n",
            [](KXConfigManager& m) { return m.hw_config().ring_volume == 12; }},
        // Text without digits is no number: the default, not 0.
        {"no number", "[HW_CONFIG]\nRING_VOLUME=abc\n",
            [](KXConfigManager& m) { return m.hw_config().ring_volume == 10; }},
        {"first section wins", "[HW_CONFIG]\nRING_VOLUME=3\n[HW_CONFIG]\nRING_VOLUME=4\nLCD_CONTRAST=1\n",
            [](KXConfigManager& m) { return m.hw_config().ring_volume == 3 && m.hw_config().lcd_contrast == 11; }},
        {"first key wins", "[HW_CONFIG]\nring_volume=3\nRING_VOLUME=4\n",
            [](KXConfigManager& m) { return m.hw_config().ring_volume == 3; }},
        {"empty section", "[HW_CONFIG]\n\n[AUDIO_INFO]\nJB_MODE=0\n",
            [](KXConfigManager& m) { return m.hw_config().ring_volume == 10 && m.audio_info().jb_mode == 0; }},
        {"CR LF lines", "[HW_CONFIG]\r\nRING_VOLUME=5\r\nLCD_CONTRAST=6\r\n",
            [](KXConfigManager& m) { return m.hw_config().ring_volume == 5 && m.hw_config().lcd_contrast == 6; }},
        {"comment-like key", "[HW_CONFIG]\n#RING_VOLUME=1\n",
            [](KXConfigManager& m) { return m.hw_config().ring_volume == 10; }},
        {"DHCP on clears a fixed TFTP server",
            "[NET_CONFIG]\nUSE_DHCP=Yes\nTFTP_ADDR_FIXED=No\nTFTP_SERVER_ADDR=10.1.1.1\n",
            [](KXConfigManager& m) { return m.net_config().tftp_server_addr.empty(); }},
        {"DHCP off fixes the TFTP server", "[NET_CONFIG]\nUSE_DHCP=No\nTFTP_SERVER_ADDR=10.1.1.1\n",
            [](KXConfigManager& m) {
                return m.net_config().tftp_addr_fixed() && m.net_config().tftp_server_addr == "10.1.1.1";
            }},
        {"backup expiry follows", "[SIP_CONFIG]\nREGISTRATION_EXPIRES=600\n",
            [](KXConfigManager& m) { return m.sip_config().backup_reg_expires == 600; }},
        {"refused DTMF payload", "[SIP_CONFIG]\nDTMF_PAYLOAD=90\n",
            [](KXConfigManager& m) { return m.sip_config().dtmf_payload() == 101; }},
        {"accepted DTMF payload", "[SIP_CONFIG]\nDTMF_PAYLOAD=96\n",
            [](KXConfigManager& m) { return m.sip_config().dtmf_payload() == 96; }},
        {"16-bit port out of range", "[SIP_CONFIG]\nPROXY_PORT=70000\n",
            [](KXConfigManager& m) { return m.sip_config().proxy_port == 5060; }},
        {"16-bit port at its end", "[SIP_CONFIG]\nPROXY_PORT=65535\n",
            [](KXConfigManager& m) { return m.sip_config().proxy_port == 65535; }},
        {"codec above 3", "[AUDIO_INFO]\nCODEC=7\n", [](KXConfigManager& m) { return m.audio_info().codec == 0; }},
        {"jitter raised", "[AUDIO_INFO]\nMAX_JITTER=2\n",
            [](KXConfigManager& m) { return m.audio_info().max_jitter == 4; }},
        {"jitter kept", "[AUDIO_INFO]\nMAX_JITTER=5\n",
            [](KXConfigManager& m) { return m.audio_info().max_jitter == 5; }},
        {"ring tone not custom empties the file", "[AUDIO_INFO]\nEXT_RING_TONE=2\nEXT_CUST_RING=my.wav\n",
            [](KXConfigManager& m) {
                return m.audio_info().ext_cust_ring.empty() && m.audio_info().ext_ring_tone() == 2;
            }},
        {"custom ring tone keeps the file", "[AUDIO_INFO]\nEXT_RING_TONE=4\nEXT_CUST_RING=my.wav\n",
            [](KXConfigManager& m) { return m.audio_info().ext_cust_ring == "my.wav"; }},
        {"display events low", "[GENERAL_INFO]\nDISPLAY_EVENTS=1\n",
            [](KXConfigManager& m) { return m.general_info().display_events == 2000; }},
        {"display events high", "[GENERAL_INFO]\nDISPLAY_EVENTS=60\n",
            [](KXConfigManager& m) { return m.general_info().display_events == 10000; }},
        {"digits low", "[GENERAL_INFO]\nDIGITS_TIMEOUT=0\n",
            [](KXConfigManager& m) { return m.general_info().digits_timeout == 1000; }},
        {"digits high", "[GENERAL_INFO]\nDIGITS_TIMEOUT=45\n",
            [](KXConfigManager& m) { return m.general_info().digits_timeout == 30000; }},
        {"English", "[GENERAL_INFO]\nLANGUAGE=english\n",
            [](KXConfigManager& m) { return m.general_info().language() == "en_US.iso88591"; }},
        // A country the phone does not know is no country: the default.
        {"unknown country", "[GENERAL_INFO]\nCOUNTRY=Atlantis\n",
            [](KXConfigManager& m) { return m.general_info().country() == "USA"; }},
        {"known country", "[GENERAL_INFO]\nCOUNTRY=Germany\n",
            [](KXConfigManager& m) { return m.general_info().country() == "Germany"; }},
        {"lower-case circuits", "[VLAN_CONFIG]\nVLAN_ID_B=5\nCIRCUITS_B=uuuue\n",
            [](KXConfigManager& m) {
                return m.vlan_config().circuits[1] == "UUUUE" && m.vlan_config().vlan_id[1] == 5;
            }},
        {"short circuits reset VLAN",
            "[VLAN_CONFIG]\nMODE=on\nVLAN_ID_B=5\nCIRCUITS_B=UU\nVLAN_ID_C=6\nCIRCUITS_C=UUUUU\nCOS_SETTING=3\n",
            [](KXConfigManager& m) {
                const vlan_config& v = m.vlan_config();
                return v.mode == 0 && v.vlan_id[1] == -1 && v.vlan_id[2] == -1 && v.circuits[1] == "EEEEE" &&
                    v.cos_setting == 3;
            }},
        {"DSP values", "[DSP]\n1.gain = 7\n",
            [](KXConfigManager& m) { return m.dsp_config().get_int("1.gain", 0) == 7; }},
        {"voice mail entry deleted", "[ADDRESS_BOOK]\nNAME01=Ann\nNUMBER01=12\n",
            [](KXConfigManager& m) {
                return m.address_book().entries[0].name_ == "Voice mail" && m.address_book().entries[1].name_ == "Ann";
            }},
    };
    for (const TextCase& c : cases) {
        KXConfigManager* m = load(main_store(c.body));
        EXPECT_EQ(output().find("Main config corrupted"), std::string::npos) << c.what;
        EXPECT_TRUE(c.holds(*m)) << c.what;
        EXPECT_FALSE(m->IsChanged(0)) << c.what;
        EXPECT_FALSE(m->CheckReboot()) << c.what;
    }
    // The short membership text is reported with the slot's key.
    load(main_store("[VLAN_CONFIG]\nVLAN_ID_B=5\nCIRCUITS_B=UU\n"));
    const std::string log = output();
    EXPECT_NE(log.find("[ERR] VLAN_ID_B: invalid vlan membership: 'UU'."), std::string::npos) << log;
    EXPECT_NE(log.find("[ERR] Set to default VLAN settings."), std::string::npos) << log;
}

TEST_F(ConfigTextReaderTest, RejectedStores)
{
    const std::string body = "[HW_CONFIG]\nRING_VOLUME=3\n";
    const std::string lists = "\n[MISC_CONFIG]\nPLL_FREQ=9\n";
    struct {
        const char* what;
        std::string store0;
        std::string store1;
    } cases[] = {
        {"no trailer", "\n" + body, lists},
        {"another phone", "\n" + body + "\n[KX7_CONFIG]\nSERIAL_NO=000E3A12ABCE\n",
            lists + "\n[KX7_CONFIG2]\nSERIAL_NO=000E3A12ABCE\n"},
        {"lower-case serial", "\n" + body + "\n[KX7_CONFIG]\nSERIAL_NO=000e3a12abcd\n",
            lists + "\n[KX7_CONFIG2]\nSERIAL_NO=000e3a12abcd\n"},
        {"trailers swapped", "\n" + body + "\n[KX7_CONFIG2]\nSERIAL_NO=000E3A12ABCD\n",
            lists + "\n[KX7_CONFIG]\nSERIAL_NO=000E3A12ABCD\n"},
        {"empty trailer", "\n" + body + "\n[KX7_CONFIG]\n", lists + "\n[KX7_CONFIG2]\n"},
    };
    for (const auto& c : cases) {
        KXConfigManager* m = load(c.store0, c.store1);
        const std::string log = output();
        EXPECT_NE(log.find("*** Main config corrupted!"), std::string::npos) << c.what;
        EXPECT_NE(log.find("*** Number lists corrupted!"), std::string::npos) << c.what;
        EXPECT_EQ(log.find("not found"), std::string::npos) << c.what;
        EXPECT_EQ(m->hw_config().ring_volume, 10) << c.what;
        EXPECT_EQ(m->misc_config().pll_freq, 0) << c.what;
        EXPECT_EQ(storage_.saves[0] + storage_.saves[1], 0) << c.what;  // nothing overwritten yet
    }
}

TEST_F(ConfigTextReaderTest, ByteFFInsideAValueSurvives)
{
    const std::string store0 = main_store("[GENERAL_INFO]\nGREETING_MESSAGE=Gr\xFC\xDF Gott \xFF!\n");
    KXConfigManager* m = load(store0);
    EXPECT_EQ(output().find("Main config corrupted"), std::string::npos);
    EXPECT_EQ(m->general_info().greeting_message, "Gr\xFC\xDF Gott \xFF!");
    const std::string text = written(0);
    EXPECT_NE(text.find("GREETING_MESSAGE=Gr\xFC\xDF Gott \xFF!\n"), std::string::npos);
    load(text.substr(0, text.size() - 1));
    EXPECT_EQ(output().find("Main config corrupted"), std::string::npos);
}

TEST_F(ConfigTextReaderTest, CallLists)
{
    FixedClock clock(5000, 0);
    config_ports::install(&clock);

    // Forty records: the 32 newest stay, newest first.
    std::string records = "[DIALED_NUMBERS]\nCOUNT=40\n";
    for (int i = 1; i <= 40; ++i)
        records += "NUMBER" + std::to_string(100 + i).substr(1) + "=" + std::to_string(i) + "\n";
    KXConfigManager* m = load(main_store(""), lists_store(records + "[RECVED_NUMBERS]\nCOUNT=2\nNUMBER01=7\n"));
    const number_list& dialed = m->dialed_numbers();
    ASSERT_EQ(dialed.calls.size(), 32u);
    EXPECT_EQ(dialed.calls.front().number(), "40");
    EXPECT_EQ(dialed.calls.back().number(), "9");
    EXPECT_EQ(dialed.calls.front().call_type_, PartyRecord::CT_DIALED);
    EXPECT_EQ(dialed.calls.front().call_time_.tv_sec, 5000);  // no CALL_TIME: the time of the read
    const number_list& received = m->recved_numbers();
    ASSERT_EQ(received.calls.size(), 2u);  // COUNT beyond the records: empty ones are added
    EXPECT_EQ(received.calls.back().number(), "7");
    EXPECT_EQ(received.calls.front().number(), "");
    EXPECT_EQ(received.calls.front().call_type_, PartyRecord::CT_RECEIVED);

    // A huge or negative COUNT costs no more than a full list.
    m = load(
        main_store(""), lists_store("[DIALED_NUMBERS]\nCOUNT=2000000000\n[RECVED_NUMBERS]\nCOUNT=-5\nNUMBER01=1\n"));
    EXPECT_EQ(m->dialed_numbers().calls.size(), 32u);
    EXPECT_TRUE(m->recved_numbers().calls.empty());
}

TEST_F(ConfigTextReaderTest, UnitTestModeTakesPortsFromTheInstance)
{
    app_.unit_test = true;
    app_.instance = 2;
    KXConfigManager* m = load(main_store("[SIP_CONFIG]\nPHONE_SIP_PORT=6000\nRTP_START_PORT=40000\n"));
    EXPECT_EQ(m->sip_config().phone_sip_port, 5063);
    EXPECT_EQ(m->sip_config().rtp_start_port, 34040);
}

TEST_F(ConfigTextReaderTest, BoardWithoutVlan)
{
    FakeBoard lark("QelLark", false);
    config_ports::install(&lark);
    KXConfigManager* m = load(main_store("[VLAN_CONFIG]\nMODE=on\nCOS_SETTING=2\n"));
    EXPECT_EQ(m->vlan_config().mode, 1);  // read all the same
    EXPECT_EQ(written(0).find("[VLAN_CONFIG]"), std::string::npos);
}

TEST_F(ConfigTextReaderTest, UnreadableAddressKeepsTheStore)
{
    hardware_.readable = false;
    const std::string store0 = main_store("[HW_CONFIG]\nRING_VOLUME=3\n");
    KXConfigManager* m = load(store0, lists_store("[MISC_CONFIG]\nPLL_FREQ=9\n"));
    const std::string log = output();
    EXPECT_NE(log.find("[ERR] read_hw_identity: hardware address of eth0 unreadable"), std::string::npos) << log;
    EXPECT_EQ(log.find("corrupted"), std::string::npos) << log;
    EXPECT_STREQ(m->GetMacAddress().c_str(), "FFFFFFFFFFFF");
    EXPECT_EQ(m->hw_config().ring_volume, 3);
    EXPECT_EQ(m->misc_config().pll_freq, 9);
    // Written back under the serial number it was found with, not under FFFFFFFFFFFF.
    EXPECT_NE(written(0).find("SERIAL_NO=000E3A12ABCD\n"), std::string::npos);
    EXPECT_NE(written(1).find("SERIAL_NO=000E3A12ABCD\n"), std::string::npos);

    // Once the address reads again the same store matches.
    hardware_.readable = true;
    m = load(storage_.saved[0].substr(0, storage_.saved[0].size() - 1));
    EXPECT_EQ(output().find("Main config corrupted"), std::string::npos);
    EXPECT_EQ(m->hw_config().ring_volume, 3);
}

TEST_F(ConfigTextReaderTest, PowerOnResetIsRecorded)
{
    hardware_.power_on = true;
    KXConfigManager* m = load(main_store(""));
    EXPECT_TRUE(m->IsPowerReset());
    EXPECT_NE(output().find("Starting up from power reset..."), std::string::npos);
}

TEST_F(ConfigTextReaderTest, DspSectionIsReadButNotWrittenBack)
{
    KXConfigManager* m = load(main_store("[DSP]\n0.volume=1,2,3\n"));
    EXPECT_STREQ(m->dsp_config().get_value("0.volume", "").c_str(), "1,2,3");
    EXPECT_EQ(written(0).find("[DSP]"), std::string::npos);
}

// A restored text applied while the phone runs: every main section takes the text's values up to its last
// byte, a section the text lacks takes its defaults, and the proxy that DNS SRV chose stays (the start
// forgets it); the changes mark the store, and one that needs a restart says so.
TEST_F(ConfigTextReaderTest, ARestoredTextIsReadWhileRunning)
{
    KXConfigManager* m = load(main_store("[GENERAL_INFO]\nGREETING_MESSAGE=Before\n[NET_CONFIG]\nUSE_DHCP=No\n"
                                         "IP_ADDR=10.0.0.2\n[SIP_CONFIG]\nDEVICE_ID=100\n"));
    {
        sip_config_WA g;
        m->sip_config().srv_proxy_addr = "10.0.0.9";
        m->sip_config().srv_proxy_port = 5070;
    }
    EXPECT_FALSE(m->CheckReboot());
    m->SetChanged(false, 0);
    // The last line has no line end: its value ends with the text.
    const std::string text = "[HW_CONFIG]\nRING_VOLUME=3\n[VLAN_CONFIG]\nCOS_SETTING=6\n[DSP]\n0.volume=4\n"
                             "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=10.0.0.3\n[AUDIO_INFO]\nMAX_JITTER=60\n"
                             "[ADDRESS_BOOK]\nNAME07=Reception\nNUMBER07=700\n[SIP_CONFIG]\nDEVICE_ID=2001";
    m->ApplyMainStoreText(text.data(), int(text.size()));
    EXPECT_EQ(m->hw_config().ring_volume, 3);
    EXPECT_EQ(m->vlan_config().cos_setting, 6);
    EXPECT_STREQ(m->dsp_config().get_value("0.volume", "").c_str(), "4");
    EXPECT_STREQ(m->net_config().ip_addr.c_str(), "10.0.0.3");
    EXPECT_EQ(m->audio_info().max_jitter, 60);
    EXPECT_STREQ(m->address_book().entries[7].name_.c_str(), "Reception");
    EXPECT_STREQ(m->address_book().entries[7].number().c_str(), "700");
    EXPECT_STREQ(m->sip_config().device_id.c_str(), "2001");
    EXPECT_STREQ(m->general_info().greeting_message.c_str(), "QelWren SIP Phone");
    EXPECT_STREQ(m->sip_config().srv_proxy_addr.c_str(), "10.0.0.9");
    EXPECT_EQ(m->sip_config().srv_proxy_port, 5070);
    EXPECT_TRUE(m->IsChanged(0));
    EXPECT_FALSE(m->IsChanged(1));
    EXPECT_TRUE(m->CheckReboot());

    // The next start reads the same text and forgets the chosen proxy.
    storage_.saved[0] = main_store(text);
    HXL_Singleton<KXConfigManager>::destroy_instance();
    m = start_manager(storage_);
    EXPECT_STREQ(m->sip_config().device_id.c_str(), "2001");
    EXPECT_STREQ(m->sip_config().srv_proxy_addr.c_str(), "");
    EXPECT_EQ(m->sip_config().srv_proxy_port, 5060);
}

}  // namespace
