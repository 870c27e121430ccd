// Tests of merging provisioning files: which keys apply at which level, the merge's own key rules,
// and damaged files.
#include "config/provisioning_merge.h"

#include <functional>
#include <string>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"

namespace {

// Merges short provisioning texts into a real KXConfigManager and reads the settings back. fresh()
// replaces the singleton with one that holds the defaults; SetUp() calls it before each test, and
// the table tests call it again for each case. merge() wraps the text and level into the call
// under test. Tests that prepare settings first do so under write guards in an inner block,
// because the merge takes the same guards itself. References to sections stay usable across merges
// but not across fresh().
class ProvisioningMergeTest : public ConfigNeighboursTest {
protected:
    void SetUp() override
    {
        ConfigNeighboursTest::SetUp();
        fresh();
    }
    // A manager holding every default, as after a start with nothing stored.
    void fresh()
    {
        // The old manager must go before instance() is called, or the settings of the last case
        // would carry over. Pointers and references into it end here, which is why m_ is set again
        // at once.
        HXL_Singleton<KXConfigManager>::destroy_instance();
        m_ = KXConfigManager::instance();
        // The storage is attached before the reads that follow, so the manager starts from this
        // test's own memory.
        m_->SetStorage(&storage_);
        HXL_Singleton<CfgMgrDebugGroup>::instance()->settings().max_level = 5;
        m_->read_hw_identity();
        m_->read_config_text();
        // The text is dropped: messages from the start must not mix with those a test looks for
        // after its merge.
        output();
    }
    void merge(const std::string& text, int level = 2)
    {
        provisioning_merge_options options;
        options.level = level;
        // The length is passed along with the pointer, so a text holding NUL bytes reaches the
        // merge whole.
        merge_provisioning_text(text.data(), static_cast<unsigned>(text.size()), options);
    }

    MemoryStorage storage_;
    KXConfigManager* m_ = nullptr;
};

TEST_F(ProvisioningMergeTest, KeysApplyByProvisioningLevel)
{
    // ALWAYS keys apply at levels 0, 1 and 2, USER keys at 1 and 2, NEVER keys at none.
    enum Kind { ALWAYS, USER, NEVER };
    // A row's file must give a value that differs from the default. Otherwise an applied key would
    // look refused, and a NEVER row would pass without proving anything.
    struct Row {
        const char* file;
        Kind kind;
        // Turns the field into text, so numbers, flags and strings go through one comparison. It
        // takes the manager as an argument because fresh() replaces it between runs.
        std::function<std::string(KXConfigManager&)> value;
    } rows[] = {
        {"[HW_CONFIG]\nLCD_VERSION=3\n", ALWAYS,
            [](KXConfigManager& m) { return std::to_string(m.hw_config().lcd_version); }},
        {"[HW_CONFIG]\nRING_VOLUME=3\n", USER,
            [](KXConfigManager& m) { return std::to_string(m.hw_config().ring_volume); }},
        {"[HW_CONFIG]\nLCD_CONTRAST=3\n", USER,
            [](KXConfigManager& m) { return std::to_string(m.hw_config().lcd_contrast); }},
        {"[NET_CONFIG]\nSTUN_SERVER=stun.example\n", ALWAYS,
            [](KXConfigManager& m) { return std::string(m.net_config().stun_server.c_str()); }},
        {"[NET_CONFIG]\nPREV_IP=10.0.0.9\n", NEVER,
            [](KXConfigManager& m) { return std::string(m.net_config().prev_ip.c_str()); }},
        {"[SIP_CONFIG]\nPROXY_ADDR=proxy.example\n", ALWAYS,
            [](KXConfigManager& m) { return std::string(m.sip_config().proxy_addr.c_str()); }},
        {"[SIP_CONFIG]\nENCRYPTION=0\n", ALWAYS,
            [](KXConfigManager& m) { return std::to_string(m.sip_config().encryption); }},
        {"[SIP_CONFIG]\nMUTE_STATUS=Yes\n", NEVER,
            [](KXConfigManager& m) { return std::to_string(m.sip_config().mute_status); }},
        {"[SIP_CONFIG]\nDND_STATUS=Yes\n", NEVER,
            [](KXConfigManager& m) { return std::to_string(m.sip_config().dnd_status); }},
        {"[SIP_CONFIG]\nREDIAL_BTN_NORMAL=No\n", NEVER,
            [](KXConfigManager& m) { return std::to_string(m.sip_config().redial_btn_normal); }},
        {"[AUDIO_INFO]\nMAX_JITTER=60\n", ALWAYS,
            [](KXConfigManager& m) { return std::to_string(m.audio_info().max_jitter); }},
        {"[AUDIO_INFO]\nEXT_CALL_ANSWER=1\n", USER,
            [](KXConfigManager& m) { return std::to_string(m.audio_info().ext_call_answer); }},
        {"[AUDIO_INFO]\nKEY_CLICK=2\n", USER,
            [](KXConfigManager& m) { return std::to_string(m.audio_info().key_click()); }},
        {"[AUDIO_INFO]\nDISTINCTIVE_RING=No\n", USER,
            [](KXConfigManager& m) { return std::to_string(m.audio_info().distinctive_ring); }},
        {"[GENERAL_INFO]\nTIMEZONE=60\n", ALWAYS,
            [](KXConfigManager& m) { return std::string(m.general_info().timezone.c_str()); }},
        {"[GENERAL_INFO]\nDEBUG_AUDIO=Yes\n", ALWAYS,
            [](KXConfigManager& m) { return std::to_string(m.general_info().debug_audio); }},
        {"[GENERAL_INFO]\nGREETING_MESSAGE=Hi\n", USER,
            [](KXConfigManager& m) { return std::string(m.general_info().greeting_message.c_str()); }},
        {"[GENERAL_INFO]\nCOUNTRY=Austria\n", USER,
            [](KXConfigManager& m) { return std::string(m.general_info().country().c_str()); }},
        {"[GENERAL_INFO]\nCLEAR_SETTINGS=1\n", USER,
            [](KXConfigManager& m) { return std::to_string(m.general_info().clear_settings); }},
        {"[GENERAL_INFO]\nDATE_TIME_ORDER=0\n", USER,
            [](KXConfigManager& m) { return std::to_string(m.general_info().date_time_order()); }},
        {"[GENERAL_INFO]\nSEL_LOCATION=Home\n", NEVER,
            [](KXConfigManager& m) { return std::string(m.general_info().sel_location.c_str()); }},
        {"[ADDRESS_BOOK]\nNAME01=Ann\nNUMBER01=200\n", NEVER,
            [](KXConfigManager& m) { return std::string(m.address_book().entries[1].name_.c_str()); }},
        {"[MISC_CONFIG]\nSIM_REG_FAIL=Yes\n", NEVER,
            [](KXConfigManager& m) { return std::to_string(m.misc_config().sim_reg_fail); }},
    };
    for (const Row& row : rows) {
        for (int level = 0; level <= 2; ++level) {
            // Needed for every level, not just every row: once level 1 has applied RING_VOLUME=3,
            // level 2 would find it already 3 and see no change.
            fresh();
            const std::string before = row.value(*m_);
            merge(row.file, level);
            const bool applies = row.kind == ALWAYS || (row.kind == USER && level != 0);
            // For RING_VOLUME the value must stay at level 0 and change at levels 1 and 2. The
            // check runs in both directions, so a key let in too early fails just as one left out
            // does.
            EXPECT_EQ(row.value(*m_) != before, applies) << row.file << " at level " << level;
        }
    }
}

TEST_F(ProvisioningMergeTest, MissingKeysKeepTheirSettingsButDtmfPayloadFallsBackTo101)
{
    {
        // Both guards end with this block, before merge() takes its own.
        sip_config_WA g;
        sip_config& sip = m_->sip_config();
        sip.proxy_port = 5070;
        sip.registration_expires = 600;
        sip.call_park_extension = "*99";
        sip.device_id = "desk-7";
        sip.srv_proxy_addr = "10.0.0.5";
        // Any value other than 101 will do; it makes the fallback visible.
        sip.set_dtmf_payload(120);
        general_info_WA gg;
        m_->general_info().password = "old-secret";
        m_->general_info().display_events = 5000;
    }
    // SIP_CONFIG is present but gives just DISPLAY_NAME, so the other SIP keys count as missing.
    // DISPLAY_EVENTS=0 fails the above-0 test and the empty DATE_FMT fails the not-empty test, so
    // neither reaches its field.
    merge("[SIP_CONFIG]\nDISPLAY_NAME=Desk\n[GENERAL_INFO]\nTIMEZONE=0\nDISPLAY_EVENTS=0\nDATE_FMT=\n");
    const sip_config& sip = m_->sip_config();
    EXPECT_STREQ(sip.display_name.c_str(), "Desk");
    EXPECT_EQ(sip.proxy_port, 5070);
    EXPECT_EQ(sip.registration_expires, 600);
    EXPECT_STREQ(sip.call_park_extension.c_str(), "*99");
    EXPECT_STREQ(sip.device_id.c_str(), "desk-7");
    EXPECT_STREQ(sip.srv_proxy_addr.c_str(), "10.0.0.5");  // the run-time proxy stays
    // 120 was set above and the file has no DTMF_PAYLOAD, yet the merge wrote 101.
    EXPECT_EQ(sip.dtmf_payload(), 101);
    const general_info& gen = m_->general_info();
    EXPECT_STREQ(gen.password.c_str(), "old-secret");
    EXPECT_EQ(gen.display_events, 5000);
    // The empty key did not clear the format: the first layout is still in place.
    EXPECT_STREQ(gen.date_fmt().c_str(), general_info::date_layouts[0]);
}

TEST_F(ProvisioningMergeTest, GeneralSectionRules)
{
    // Copied before the merge, to show that COUNTRY alone leaves the language as it was.
    const std::string language = m_->general_info().language().c_str();
    // Runs at level 1, the lowest that lets user keys in. One second is raised to the floor of 2
    // and stored as 2000 ms; 45 seconds are cut to 30 and stored as 30000 ms.
    merge("[GENERAL_INFO]\nCOUNTRY=Belgium\nDISPLAY_EVENTS=1\nDIGITS_TIMEOUT=45\nDATE_FMT=%Y-%m-%d\n", 1);
    const general_info& gen = m_->general_info();
    EXPECT_STREQ(gen.country().c_str(), "Belgium");
    EXPECT_STREQ(gen.language().c_str(), language.c_str());
    EXPECT_EQ(gen.display_events, 2000);
    EXPECT_EQ(gen.digits_timeout, 30000);
    EXPECT_STREQ(gen.date_fmt().c_str(), "%Y-%m-%d");

    merge("[GENERAL_INFO]\nLANGUAGE=de_DE\n");
    EXPECT_STREQ(m_->general_info().language().c_str(), "de_DE");
    // A plain language name is accepted too and is stored as a full locale name.
    merge("[GENERAL_INFO]\nLANGUAGE=english\n");
    EXPECT_STREQ(m_->general_info().language().c_str(), "en_US.iso88591");
}

TEST_F(ProvisioningMergeTest, FieldsSuppliedByDhcpStayUntilDhcpIsSwitchedOff)
{
    {
        net_config_WA g;
        net_config& net = m_->net_config();
        net.ip_addr = "10.1.1.50";
        net.domain = "lease.example";
        // Stands for a lease that supplied the address and the domain but no subnet mask.
        net.dhcp_mask = net_config::DHCP_IP_ADDR | net_config::DHCP_DOMAIN;
    }
    // The two leased fields refuse the file's values, while SUBNET_MASK has no bit set and is
    // taken, even at level 0.
    merge("[NET_CONFIG]\nIP_ADDR=192.168.5.5\nDOMAIN=file.example\nSUBNET_MASK=255.255.0.0\n", 0);
    const net_config& net = m_->net_config();
    EXPECT_STREQ(net.ip_addr.c_str(), "10.1.1.50");
    EXPECT_STREQ(net.domain.c_str(), "lease.example");
    EXPECT_STREQ(net.subnet_mask.c_str(), "255.255.0.0");

    // USE_DHCP is handled ahead of the addresses, so IP_ADDR is accepted in the very merge that
    // switches DHCP off.
    merge("[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=192.168.5.5\n");
    EXPECT_FALSE(net.use_DHCP());
    // Switching DHCP off also leaves the TFTP address fixed, though the file has no key for it.
    EXPECT_TRUE(net.tftp_addr_fixed());
    EXPECT_EQ(net.dhcp_mask, 0u);
    EXPECT_STREQ(net.ip_addr.c_str(), "192.168.5.5");
    // Clearing the mask erases no field. The file gives no DOMAIN this time, so the lease's value
    // remains.
    EXPECT_STREQ(net.domain.c_str(), "lease.example");
}

// Every key a lease may supply: the file's value is refused while the key's DHCP bit is set (every
// other bit set too, so a wrong bit shows), and taken while only the other bits are set.
TEST_F(ProvisioningMergeTest, EveryDhcpGuardedKeyIsKeptWhileDhcpSuppliedIt)
{
    struct Row {
        const char* key;
        uint32_t bit;
        // A pointer to member lets one loop set and check a different field for each row.
        KX::String net_config::*field;
        const char* lease;
        const char* file;
    } rows[] = {
        {"IP_ADDR", net_config::DHCP_IP_ADDR, &net_config::ip_addr, "10.0.0.1", "10.0.0.2"},
        {"SUBNET_MASK", net_config::DHCP_SUBNET_MASK, &net_config::subnet_mask, "255.255.0.0", "255.255.255.0"},
        {"DEFAULT_GATEWAY", net_config::DHCP_DEFAULT_GATEWAY, &net_config::default_gateway, "10.0.0.1", "10.0.0.2"},
        {"PRIMARY_DNS", net_config::DHCP_PRIMARY_DNS, &net_config::primary_dns, "10.0.0.1", "10.0.0.2"},
        {"SECONDARY_DNS", net_config::DHCP_SECONDARY_DNS, &net_config::secondary_dns, "10.0.0.1", "10.0.0.2"},
        {"HOST_NAME", net_config::DHCP_HOST_NAME, &net_config::host_name, "lease-value", "file-value"},
        {"SNTP_SERVER_ADDR", net_config::DHCP_SNTP_SERVER, &net_config::sntp_server_addr, "lease-value", "file-value"},
        {"DOMAIN", net_config::DHCP_DOMAIN, &net_config::domain, "lease-value", "file-value"},
    };
    // Collects the bits of all rows, so the unguarded run can set everything but the row's own
    // bit.
    uint32_t all = 0;
    for (const Row& r : rows)
        all |= r.bit;
    for (const Row& r : rows) {
        for (bool guarded : {true, false}) {
            {
                net_config_WA g;
                net_config& net = m_->net_config();
                // DHCP must be on here. The file has no USE_DHCP key, so the merge keeps the
                // current state, and with DHCP off it would zero the mask and accept the guarded
                // keys too.
                net.set_use_DHCP(true);
                net.*r.field = r.lease;
                // For SUBNET_MASK the second run leaves the seven other bits set. If the merge
                // tested one of those for this key, the file's value would be refused and the
                // check would fail.
                net.dhcp_mask = guarded ? all : all & ~r.bit;
            }
            merge(std::string("[NET_CONFIG]\n") + r.key + "=" + r.file + "\n", 0);
            // The read guard is held for the comparison and ends with the loop body, before the
            // next round takes the write guard.
            net_config_RA g;
            EXPECT_STREQ((m_->net_config().*r.field).c_str(), guarded ? r.lease : r.file)
                << r.key << (guarded ? " guarded" : " not guarded");
        }
    }
}

TEST_F(ProvisioningMergeTest, TftpServerOfTheTestLinkOutranksTheFile)
{
    const char file[] = "[NET_CONFIG]\nTFTP_SERVER_ADDR=10.9.9.9\nTFTP_ADDR_FIXED=Yes\n";
    // Makes the test server port answer yes. The same text is merged again with it off, so the
    // first refusal can come from nothing else.
    app_.test_tftp = true;
    merge(file);
    EXPECT_STREQ(m_->net_config().tftp_server_addr.c_str(), "");
    EXPECT_FALSE(m_->net_config().tftp_addr_fixed());
    app_.test_tftp = false;
    merge(file);
    EXPECT_STREQ(m_->net_config().tftp_server_addr.c_str(), "10.9.9.9");
    EXPECT_TRUE(m_->net_config().tftp_addr_fixed());
}

TEST_F(ProvisioningMergeTest, VoiceMailUriAndCodecAtLevelZero)
{
    // Pins the default first, so the later check proves a change.
    EXPECT_STREQ(m_->address_book().entries[0].number().c_str(), "*86");
    // One level 0 file mixes keys of both kinds: VOICE_MAIL_URI and CODEC apply, while RING_TONE2
    // is user-level and must stay at 0.
    merge("[SIP_CONFIG]\nVOICE_MAIL_URI=sip:vm@pbx.example\n[AUDIO_INFO]\nCODEC=1\nRING_TONE2=3\n", 0);
    EXPECT_STREQ(m_->address_book().entries[0].number().c_str(), "sip:vm@pbx.example");
    // The merge sets just the number of entry 0, so the name survives.
    EXPECT_STREQ(m_->address_book().entries[0].name_.c_str(), "Voice mail");
    EXPECT_EQ(m_->audio_info().codec, 1);
    // The codec is an AUDIO_INFO key, but the format list is kept in the SIP section and has to
    // follow it: codec 1 puts 8 first, codec 0 puts 0 first.
    EXPECT_EQ(std::string(m_->sip_config().sdp_formats.c_str()).substr(0, 2), "8 ");
    EXPECT_EQ(m_->audio_info().ring_tone2(), 0);
    // A codec outside the table becomes 0 in both sections.
    merge("[AUDIO_INFO]\nCODEC=7\n", 0);
    EXPECT_EQ(m_->audio_info().codec, 0);
    EXPECT_EQ(std::string(m_->sip_config().sdp_formats.c_str()).substr(0, 2), "0 ");
}

TEST_F(ProvisioningMergeTest, LocationsWalkEndsAtTheFirstGap)
{
    // L3 is missing, so the walk stops there and Rome is not added although L4 and T4 are
    // complete.
    merge("[LOCATIONS]\nDEFAULT=Head office\nL1=Paris\nT1=60\nL2=Oslo\nL4=Rome\nT4=60\n", 0);
    const locations& loc = m_->locations();
    EXPECT_STREQ(loc.default_location.c_str(), "Head office");
    ASSERT_EQ(loc.loc_list.size(), 2u);
    EXPECT_STREQ(loc.loc_list.at("Paris").c_str(), "60");
    // L2 came without T2 and is stored with an empty time zone.
    EXPECT_STREQ(loc.loc_list.at("Oslo").c_str(), "");
    // An empty L2 ends the walk just as a missing one does, so L3 is not reached. DEFAULT is
    // absent and keeps its earlier value.
    merge("[LOCATIONS]\nL1=Paris\nT1=120\nL2=\nL3=Rome\n");
    EXPECT_STREQ(loc.default_location.c_str(), "Head office");
    EXPECT_EQ(loc.loc_list.size(), 2u);
    // Adding a name that is already listed does not replace its time zone: 60 stays, though the
    // second file says 120.
    EXPECT_STREQ(loc.loc_list.at("Paris").c_str(), "60");
}

TEST_F(ProvisioningMergeTest, VlanKeysKeepWhatTheFileOmits)
{
    {
        vlan_config_WA g;
        m_->vlan_config().mode = 1;
        m_->vlan_config().vlan_id[1] = 20;
        m_->vlan_config().circuits[1] = "TTUEE";
        m_->vlan_config().cos_setting = 3;
    }
    // The empty MODE keeps 1. The keys ending in _C belong to index 2, so index 1 keeps what was
    // set above, and the lower-case circuits are stored in upper case.
    merge("[VLAN_CONFIG]\nMODE=\nVLAN_ID_C=30\nCIRCUITS_C=tueee\n");
    const vlan_config& v = m_->vlan_config();
    EXPECT_EQ(v.mode, 1);
    EXPECT_EQ(v.vlan_id[1], 20);
    EXPECT_STREQ(v.circuits[1].c_str(), "TTUEE");
    EXPECT_EQ(v.vlan_id[2], 30);
    EXPECT_STREQ(v.circuits[2].c_str(), "TUEEE");
    EXPECT_EQ(v.cos_setting, 3);

    // The membership TT is refused, and that resets the VLAN settings as a whole instead of
    // dropping one key. COS_SETTING from the same file still applies.
    merge("[VLAN_CONFIG]\nCIRCUITS_B=TT\nCOS_SETTING=6\n");
    const std::string log = output();
    EXPECT_NE(log.find("[ERR] VLAN_ID_B: invalid vlan membership: 'TT'."), std::string::npos) << log;
    EXPECT_NE(log.find("[ERR] Set to default VLAN settings."), std::string::npos) << log;
    // v refers to the live section, so these checks see the reset: mode returns to 0 and the id 30
    // merged above to -1.
    EXPECT_EQ(v.mode, 0);
    EXPECT_EQ(v.vlan_id[2], -1);
    EXPECT_EQ(v.cos_setting, 6);
}

TEST_F(ProvisioningMergeTest, VlanSectionIgnoredOnBoardsWithoutVlan)
{
    // A board that reports no VLAN support. It is local to this test, so the fixture's board has
    // to be installed again before it goes out of scope.
    FakeBoard plain("QelWren", false);
    config_ports::install(&plain);
    merge("[VLAN_CONFIG]\nMODE=on\nCOS_SETTING=1\n");
    // 0 and 5 are the defaults; the file's on and 1 must not arrive.
    EXPECT_EQ(m_->vlan_config().mode, 0);
    EXPECT_EQ(m_->vlan_config().cos_setting, 5);
    config_ports::install(&board_);
}

// The administrator password is merged at every level; its value never reaches the log.
TEST_F(ProvisioningMergeTest, AdministratorPasswordIsMergedAndNotLogged)
{
    for (int level : {0, 1, 2}) {
        // A different value per level, so a level that ignored the key would still show the
        // previous one.
        const std::string secret = "new-secret-" + std::to_string(level);
        merge("[GENERAL_INFO]\nPASSWORD=" + secret + "\n", level);
        EXPECT_STREQ(m_->general_info().password.c_str(), secret.c_str()) << level;
    }
    merge("[GENERAL_INFO]\nTIMEZONE=3\n");
    EXPECT_STREQ(m_->general_info().password.c_str(), "new-secret-2");  // kept when not given
    const std::string log = output();
    // The three values share this prefix, so one search covers them all.
    EXPECT_EQ(log.find("new-secret"), std::string::npos) << log;
}

// Everything a damaged file could reach, compared as a whole.
struct Sections {
    hw_config hw;
    vlan_config vlan;
    net_config net;
    sip_config sip;
    audio_info audio;
    general_info general;
    address_book book;
    // Copies the sections by value; references would follow the merge and compare equal to
    // themselves.
    explicit Sections(const KXConfigManager& m)
    {
        hw = m.hw_config();
        vlan = m.vlan_config();
        net = m.net_config();
        sip = m.sip_config();
        audio = m.audio_info();
        general = m.general_info();
        book = m.address_book();
    }
    bool operator==(const Sections& o) const
    {
        return hw == o.hw && vlan == o.vlan && net == o.net && sip == o.sip && audio == o.audio &&
            general == o.general && book == o.book;
    }
};

TEST_F(ProvisioningMergeTest, DamagedFilesChangeNothingElse)
{
    const std::string big_line(100000, 'A');
    std::string many_lines;
    // The 3000 lines come to 67890 bytes, enough to push whatever follows them in the section past
    // its buffer.
    for (int i = 0; i < 3000; ++i)
        many_lines += "JUNK_KEY_" + std::to_string(i) + "=xxxxxxxx\n";
    struct Case {
        const char* what;
        // Held as std::string because the binary row contains a NUL: its length of 12 is given
        // explicitly, since a plain literal would end at the third byte.
        std::string text;
    } cases[] = {
        {"html page", "<html><body><h1>404 Not Found</h1></body></html>\n"},
        {"binary", std::string("\xff\xfe\x00\x01[\xff]\n\xff=\xff\n", 12)},
        {"no closing bracket", "[HW_CONFIG\nRING_VOLUME=1\n"},
        {"long line", big_line},
        {"long header", "[" + big_line + "]\nRING_VOLUME=1\n"},
        {"unknown sections", "[ADDRESS_BOOK]\nNAME00=x\n[KX7_CONFIG]\nSERIAL_NO=1\n[MISC_CONFIG]\nPLL_FREQ=3\n"},
        {"keys outside sections", "RING_VOLUME=1\nPROXY_ADDR=evil\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        fresh();
        const Sections before(*m_);
        merge(c.text, 2);
        EXPECT_TRUE(Sections(*m_) == before) << c.what;
        // Equal values are not enough: a useless file must not mark the configuration as changed
        // or ask for a restart either.
        EXPECT_FALSE(m_->IsChanged(0)) << c.what;
        EXPECT_FALSE(m_->CheckReboot()) << c.what;
    }

    // Good keys among bad lines still apply; the lines past the section's buffer are dropped.
    fresh();
    // Taken again after fresh(), as the snapshots in the loop belonged to managers that are gone.
    const Sections before(*m_);
    // Mixes line ends and puts junk before, between and after good keys. The SPEAKER_VOLUME piece
    // gives its length, 18, so that the NUL is kept, and its literal is split because \0 followed
    // directly by 3 would be read as one octal escape.
    merge(std::string("\xff\r\n[HW_CONFIG]\r\n\xff\xff\r\nno sign here\r\n=5\r\nRING_VOLUME=7\r\r\n") +
        "LCD_VERSION=2\xff\n" +
        std::string("SPEAKER_VOLUME=\0"
                    "3\n",
            18) +
        many_lines + "PAGING_VOLUME=1\n" + "[SIP_CONFIG]\rPROXY_ADDR=pbx.example\r");
    EXPECT_EQ(m_->hw_config().ring_volume, 7);
    // The stray byte after the 2 ends the number without spoiling it.
    EXPECT_EQ(m_->hw_config().lcd_version, 2);
    // The value cut by the NUL is empty: no number, the setting is kept.
    EXPECT_EQ(m_->hw_config().speaker_volume, before.hw.speaker_volume);
    // PAGING_VOLUME follows the 67890 bytes of junk lines, so it is dropped with the rest of the
    // overlong section.
    EXPECT_EQ(m_->hw_config().paging_volume, before.hw.paging_volume);
    // A section after the overlong one is still found, even with lone carriage returns as line
    // ends.
    EXPECT_STREQ(m_->sip_config().proxy_addr.c_str(), "pbx.example");
    EXPECT_TRUE(m_->net_config() == before.net);
    EXPECT_TRUE(m_->general_info() == before.general);
}

TEST_F(ProvisioningMergeTest, RestartFollowsOnlyRestartRelevantKeys)
{
    // A changed setting and a needed restart are tracked apart: a new greeting marks a change but
    // asks for no restart.
    merge("[GENERAL_INFO]\nGREETING_MESSAGE=Hello\n");
    EXPECT_TRUE(m_->IsChanged(0));
    EXPECT_FALSE(m_->CheckReboot());
    // Merged into the same manager. The check before it was false, so the restart request comes
    // from DEBUG_AUDIO.
    merge("[GENERAL_INFO]\nDEBUG_AUDIO=Yes\n");
    EXPECT_TRUE(m_->CheckReboot());
}

}  // namespace
