// Tests of the section records' setters and rules (network, SIP, audio, general, tables).
#include <type_traits>

#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/number_list.h"
#include "config/section_guards.h"
#include "runtime/event.h"

namespace {

class SectionsTest : public ConfigTest { };

TEST_F(SectionsTest, DhcpAndFixedTftpAddress)
{
    net_config n;
    n.set_use_DHCP(true);
    n.tftp_server_addr = "10.0.0.9";
    n.set_tftp_addr_fixed(false);  // DHCP on: cleared, fixed address emptied
    EXPECT_FALSE(n.tftp_addr_fixed());
    EXPECT_TRUE(n.tftp_server_addr.empty());

    n.tftp_server_addr = "10.0.0.9";
    n.set_tftp_addr_fixed(true);
    EXPECT_TRUE(n.tftp_addr_fixed());
    EXPECT_STREQ(n.tftp_server_addr.c_str(), "10.0.0.9");

    n.set_use_DHCP(false);  // DHCP off forces a fixed address and keeps it
    EXPECT_TRUE(n.tftp_addr_fixed());
    EXPECT_STREQ(n.tftp_server_addr.c_str(), "10.0.0.9");
    n.set_tftp_addr_fixed(false);  // refused while DHCP is off
    EXPECT_TRUE(n.tftp_addr_fixed());
    EXPECT_STREQ(n.tftp_server_addr.c_str(), "10.0.0.9");
}

TEST_F(SectionsTest, CommonProvisioningFileFollowsTheBoard)
{
    struct Board : ConfigBoardPort {
        const char* name() override { return "QelWren"; }
        bool supports_vlan() override { return false; }
        int eth_ports() override { return 2; }
    } board;
    EXPECT_STREQ(net_config().common_cfg_file.c_str(), "unknown_common.cfg");
    config_ports::install(&board);
    EXPECT_STREQ(net_config().common_cfg_file.c_str(), "QelWren_common.cfg");
}

TEST_F(SectionsTest, DynamicPayloadTypes)
{
    struct {
        unsigned pt;
        bool dynamic;
    } cases[] = {{95, false}, {96, true}, {127, true}, {128, false}, {65536 + 100, true}, {0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_dynamic_payload_type(c.pt), c.dynamic) << c.pt;
}

TEST_F(SectionsTest, SipTemplateFollowsCodecAndDtmf)
{
    sip_config s;
    EXPECT_STREQ(s.sdp_formats.c_str(), "0 8 18 101");
    ASSERT_EQ(s.sdp_attributes.size(), 5u);
    EXPECT_STREQ(s.sdp_attributes[3].c_str(), "a=rtpmap:101 telephone-event/8000");
    EXPECT_STREQ(s.sdp_attributes[4].c_str(), "a=fmtp:101 0-15");
    EXPECT_STREQ(s.sdp_proto.c_str(), "RTP/AVP");
    EXPECT_STREQ(s.sdp_secure_proto.c_str(), "RTP/SAVP");
    EXPECT_EQ(s.fwd_timeout, 10000);
    EXPECT_FALSE(s.backup_proxy_active);

    struct {
        int codec;
        int corrected;
        const char* formats;
    } cases[] = {
        {1, 1, "8 0 18 101"}, {2, 2, "18 0 8 101"}, {3, 3, "18 0 8 101"}, {7, 0, "0 8 18 101"}, {-1, 0, "0 8 18 101"}};
    for (const auto& c : cases) {
        int codec = c.codec;
        s.set_codec(codec);
        EXPECT_EQ(codec, c.corrected);
        EXPECT_STREQ(s.sdp_formats.c_str(), c.formats) << c.codec;
        EXPECT_STREQ(s.sdp_attributes[0].c_str(), "a=rtpmap:0 PCMU/8000");
    }

    EXPECT_TRUE(s.set_dtmf_payload(96));
    EXPECT_TRUE(s.set_dtmf_payload(127));
    EXPECT_FALSE(s.set_dtmf_payload(95));
    EXPECT_FALSE(s.set_dtmf_payload(128));
    EXPECT_EQ(s.dtmf_payload(), 127);
    EXPECT_STREQ(s.sdp_formats.c_str(), "0 8 18 101");  // until set_codec runs again
    int codec = 0;
    s.set_codec(codec);
    EXPECT_STREQ(s.sdp_formats.c_str(), "0 8 18 127");
}

TEST_F(SectionsTest, ToneSettersGoThroughTheAudioManager)
{
    FakeAudio audio;
    audio.refused = 9;
    config_ports::install(&audio);
    audio_info a;

    a.ext_cust_ring = "mine.wav";
    EXPECT_TRUE(a.set_ext_ring_tone(4));
    EXPECT_STREQ(a.ext_cust_ring.c_str(), "mine.wav");
    output();
    EXPECT_FALSE(a.set_ext_ring_tone(9));  // refused: logged, both kept
    EXPECT_NE(output().find("[ERR] couldn't set ext_ring_tone to 9"), std::string::npos);
    EXPECT_EQ(a.ext_ring_tone(), 4);
    EXPECT_STREQ(a.ext_cust_ring.c_str(), "mine.wav");
    EXPECT_TRUE(a.set_ext_ring_tone(2));
    EXPECT_EQ(a.ext_ring_tone(), 2);
    EXPECT_TRUE(a.ext_cust_ring.empty());
    EXPECT_EQ(audio.calls.back(), 102);  // external ring, type 2

    a.int_cust_ring = "in.wav";
    EXPECT_TRUE(a.set_int_ring_tone(1));
    EXPECT_TRUE(a.int_cust_ring.empty());
    EXPECT_EQ(audio.calls.back(), 1);  // internal ring, type 1

    a.cust_ring2 = "two.wav";
    EXPECT_TRUE(a.set_ring_tone2(5));
    EXPECT_TRUE(a.cust_ring2.empty());
    EXPECT_FALSE(a.set_key_click(9));
    EXPECT_TRUE(a.set_hold_tone(3));
    EXPECT_EQ(a.hold_tone(), 3);
}

TEST_F(SectionsTest, ToneRangesWithoutAnAudioManager)
{
    audio_info a;
    EXPECT_TRUE(a.set_ext_ring_tone(4));
    EXPECT_FALSE(a.set_ext_ring_tone(5));
    EXPECT_TRUE(a.set_ring_tone2(5));
    EXPECT_FALSE(a.set_ring_tone2(6));
    EXPECT_FALSE(a.set_key_click(4));
    EXPECT_FALSE(a.set_hold_tone(-1));
}

TEST_F(SectionsTest, DateAndTimeLayouts)
{
    general_info g;
    g.set_date_fmt("%d.%m.%Y");  // not a layout: an empty field takes the first
    EXPECT_STREQ(g.date_fmt().c_str(), "%m/%-d/%Y");
    g.set_date_fmt("%Y-%m-%d");
    EXPECT_STREQ(g.date_fmt().c_str(), "%Y-%m-%d");
    g.set_date_fmt("%d.%m.%Y");
    EXPECT_STREQ(g.date_fmt().c_str(), "%Y-%m-%d");
    for (const char* layout : general_info::date_layouts) {
        g.set_date_fmt(layout);
        EXPECT_STREQ(g.date_fmt().c_str(), layout);
    }

    g.set_time_fmt("%I:%M%f");
    EXPECT_STREQ(g.time_fmt().c_str(), "%H:%M");
    g.set_time_fmt("%l:%M%f");
    EXPECT_STREQ(g.time_fmt().c_str(), "%l:%M%f");
    g.set_time_fmt(nullptr);
    EXPECT_STREQ(g.time_fmt().c_str(), "%l:%M%f");

    struct {
        int order;
        bool time_first;
    } orders[] = {{0, true}, {1, false}, {2, false}, {-1, false}, {7, false}};
    for (const auto& o : orders) {
        g.set_date_time_order(o.order);
        EXPECT_EQ(g.date_time_order(), o.order);
        EXPECT_EQ(g.isTimeFirst(), o.time_first);
    }
}

TEST_F(SectionsTest, CountryTable)
{
    country_info c;
    ASSERT_EQ(c.countries.size(), 68u);
    auto it = c.countries.find(KX::String("UAE"));
    ASSERT_NE(it, c.countries.end());
    const char* next[] = {"UAE", "UK", "USA", "Ukraine", "Yemen"};
    for (const char* name : next) {
        ASSERT_NE(it, c.countries.end());
        EXPECT_STREQ(it->first.c_str(), name);
        ++it;
    }
    EXPECT_EQ(c.countries.at(KX::String("USA")).tone_index, 32);
    EXPECT_EQ(c.countries.count(KX::String("Taiwan")), 0u);
    EXPECT_STREQ(c.countries.at(KX::String("CzechRepublic")).display_name.c_str(), "CzechRepublic");
    EXPECT_EQ(country_entry().tone_index, 32);
}

TEST_F(SectionsTest, CountryKeysAreTheToneRecordNames)
{
    // Names of the call-progress tone records by index (the audio subsystem's table).
    const char* tones[] = {"Australia", "Austria", "Belgium", "Brazil", "Canada", "CzechRepublic", "Denmark", "Finland",
        "France", "Germany", "Greece", "HongKong", "India", "Indonesia", "Israel", "Italy", "Japan", "Korea", "Mexico",
        "Netherlands", "Norway", "Philippines", "China", "Romania", "Russia", "Singapore", "Spain", "Sweden",
        "Switzerland", "Thailand", "UAE", "UK", "USA", "Ireland", "NewZealand", "Argentina", "Chile", "Luxembourg",
        "Afghanistan", "Bahrain", "Egypt", "Iran", "Iraq", "Jordan", "Kuwait", "Lebanon", "Oman", "Qatar",
        "SaudiArabia", "Syria", "Yemen", "Poland", "Hungary", "Slovakia", "Lithuania", "Latvia", "Estonia", "Slovenia",
        "Bulgaria", "Cyprus", "Turkey", "Algeria", "Libya", "Morocco", "Tunisia", "Ukraine", "Belarus", "Colombia",
        "Taiwan"};
    country_info c;
    for (const auto& [key, entry] : c.countries)
        EXPECT_STREQ(key.c_str(), tones[entry.tone_index]);
}

TEST_F(SectionsTest, SettingTheCountry)
{
    FakeAudio audio;
    config_ports::install(&audio);
    KXConfigManager* m = KXConfigManager::instance();
    general_info_WA guard;
    general_info& g = m->general_info();
    EXPECT_EQ(g.country_index(), 32);  // nothing stored yet
    EXPECT_TRUE(g.set_country(KX::String("Germany")));
    EXPECT_STREQ(g.country().c_str(), "Germany");
    ASSERT_EQ(audio.countries.size(), 1u);
    EXPECT_EQ(audio.countries[0], 9);
    for (const char* refused : {"usa", "Czech Republic", "Taiwan"}) {
        EXPECT_FALSE(g.set_country(KX::String(refused)));
        EXPECT_STREQ(g.country().c_str(), "Germany");
        EXPECT_EQ(g.country_index(), 9);
    }
    EXPECT_EQ(audio.countries.size(), 1u);
}

TEST_F(SectionsTest, LanguageChangeRetranslatesAndPostsOneEvent)
{
    struct Locale : ConfigLocalePort {
        KX::String i18n(const char* text) override
        {
            return active == "de_DE.iso88591" ? KX::String("de:") + text : KX::String(text);
        }
        int set_locale(const char* locale) override
        {
            active = locale;
            return 0;
        }
        KX::String active;
    } locale;
    struct UI : KX::UIPort {
        bool HandsetOffHook() override { return false; }
        void Post(KXEvent* event, bool front) override
        {
            posted.push_back(event->print());
            fronts.push_back(front);
            event->release();
        }
        std::vector<KX::String> posted;
        std::vector<bool> fronts;
    } ui;
    config_ports::install(&locale);
    KX::SetUIPort(&ui);

    KXConfigManager* m = KXConfigManager::instance();
    {
        general_info_WA guard;
        EXPECT_TRUE(m->general_info().set_language(KX::String("de_DE.iso88591")));
        EXPECT_STREQ(m->general_info().language().c_str(), "de_DE.iso88591");
    }
    ASSERT_EQ(ui.posted.size(), 1u);
    EXPECT_STREQ(ui.posted[0].c_str(), "I18nEvent");
    EXPECT_TRUE(ui.fronts[0]);

    country_info_RA countries;
    EXPECT_STREQ(m->country_info().countries.at(KX::String("France")).display_name.c_str(), "de:France");
    EXPECT_EQ(m->country_info().countries.at(KX::String("France")).tone_index, 8);
    language_info_RA languages;
    EXPECT_STREQ(m->language_info().languages.at(KX::String("Greek")).display_name.c_str(), "de:Greek");
    EXPECT_STREQ(m->language_info().languages.at(KX::String("Greek")).locale_name.c_str(), "el_GR.iso88597");
}

TEST_F(SectionsTest, LanguageTableAndLocations)
{
    language_info l;
    ASSERT_EQ(l.languages.size(), 10u);
    EXPECT_STREQ(l.languages.begin()->first.c_str(), "English");
    EXPECT_STREQ(l.languages.rbegin()->first.c_str(), "Swedish");
    EXPECT_STREQ(l.languages.at(KX::String("Polish")).locale_name.c_str(), "pl_PL.iso88592");
    EXPECT_STREQ(language_entry().locale_name.c_str(), "en_US.iso88591");

    locations loc;
    EXPECT_TRUE(loc.add_location(KX::String("Berlin"), KX::String("CET-1")));
    EXPECT_TRUE(loc.add_location(KX::String("Berlin"), KX::String("UTC")));
    EXPECT_TRUE(loc.add_location(KX::String("Nowhere"), KX::String()));
    EXPECT_EQ(loc.loc_list.size(), 2u);
    EXPECT_STREQ(loc.loc_list.at(KX::String("Berlin")).c_str(), "CET-1");
}

// Whether changing one field of a default record asks for a restart.
template <class Section, class Change> bool restart_after(Change change)
{
    Section before;
    Section after;
    change(after);
    return after.reboot_needed(before);
}

// Every restart-relevant field of each section, one row each, and fields that take effect without a
// restart.
TEST_F(SectionsTest, RestartRelevantFieldsOfEachSection)
{
    struct Row {
        const char* field;
        bool (*restart)();
        bool expected;
    };
#define ROW(Section, field, change, expected)                                                                          \
    Row                                                                                                                \
    {                                                                                                                  \
#Section "." field, [] { return restart_after<Section>([](Section& s) { change; }); }, expected                \
    }
    const Row rows[] = {
        ROW(hw_config, "lcd_version", s.lcd_version += 1, true),
        ROW(hw_config, "lcd_contrast", s.lcd_contrast += 1, false),
        ROW(hw_config, "ring_volume", s.ring_volume += 1, false),
        ROW(vlan_config, "mode", s.mode = 1, false),
        ROW(net_config, "use_DHCP_", s.set_use_DHCP(!s.use_DHCP()), true),
        ROW(net_config, "ip_addr", s.ip_addr = "10.0.0.2", true),
        ROW(net_config, "subnet_mask", s.subnet_mask = "255.0.0.0", true),
        ROW(net_config, "default_gateway", s.default_gateway = "10.0.0.1", true),
        ROW(net_config, "primary_dns", s.primary_dns = "10.0.0.3", true),
        ROW(net_config, "secondary_dns", s.secondary_dns = "10.0.0.4", true),
        ROW(net_config, "host_name", s.host_name = "phone-7", true),
        ROW(net_config, "domain", s.domain = "example.com", true),
        ROW(net_config, "sntp_server_addr", s.sntp_server_addr = "10.0.0.5", true),
        ROW(net_config, "tftp_addr_fixed_", s.set_tftp_addr_fixed(!s.tftp_addr_fixed()), true),
        ROW(net_config, "tftp_server_addr", s.tftp_server_addr = "10.0.0.6", true),
        ROW(net_config, "stun_server set", s.stun_server = "stun.example.com", true),
        ROW(net_config, "stun_sip_mode", s.stun_sip_mode += 1, true),
        ROW(net_config, "stun_rtp_mode", s.stun_rtp_mode += 1, true),
        ROW(net_config, "dscp_setting", s.dscp_setting += 1, true),
        ROW(net_config, "syslog_srv_ip", s.syslog_srv_ip = "10.0.0.7", true),
        ROW(net_config, "syslog_srv_port", s.syslog_srv_port += 1, true),
        ROW(net_config, "stun_server_port", s.stun_server_port += 1, false),
        ROW(net_config, "tftp_cfg_dir", s.tftp_cfg_dir = "cfg/", false),
        ROW(net_config, "prev_ip", s.prev_ip = "10.0.0.8", false),
        ROW(net_config, "dhcp_mask", s.dhcp_mask ^= 1, false),
        ROW(sip_config, "phone_sip_port", s.phone_sip_port += 2, true),
        ROW(sip_config, "rtp_start_port", s.rtp_start_port += 2, true),
        ROW(sip_config, "device_id", s.device_id = "1234", true),
        ROW(sip_config, "display_name", s.display_name = "Lobby", true),
        ROW(sip_config, "register_w_proxy", s.register_w_proxy = !s.register_w_proxy, true),
        ROW(sip_config, "proxy_addr", s.proxy_addr = "proxy.example.com", true),
        ROW(sip_config, "proxy_port", s.proxy_port += 1, true),
        ROW(sip_config, "use_dns_srv", s.use_dns_srv = !s.use_dns_srv, true),
        ROW(sip_config, "registrar_addr", s.registrar_addr = "reg.example.com", true),
        ROW(sip_config, "registrar_port", s.registrar_port += 1, true),
        ROW(sip_config, "register_w_backup_proxy", s.register_w_backup_proxy = !s.register_w_backup_proxy, true),
        ROW(sip_config, "backup_proxy_addr", s.backup_proxy_addr = "backup.example.com", true),
        ROW(sip_config, "backup_proxy_port", s.backup_proxy_port += 1, true),
        ROW(sip_config, "sip_invite_retrans", s.sip_invite_retrans += 1, true),
        ROW(sip_config, "sip_non_invite_retrans", s.sip_non_invite_retrans += 1, true),
        ROW(sip_config, "dtmf_payload_", s.set_dtmf_payload(s.dtmf_payload() == 101 ? 102 : 101), true),
        ROW(sip_config, "registration_expires", s.registration_expires += 1, false),
        ROW(sip_config, "auth_password", s.auth_password = "secret", false),
        ROW(audio_info, "codec", s.codec = s.codec == 1 ? 2 : 1, true),
        ROW(audio_info, "jb_mode", s.jb_mode += 1, false),
        ROW(audio_info, "max_jitter", s.max_jitter += 1, false),
        ROW(general_info, "debug_sockets", s.debug_sockets = !s.debug_sockets, true),
        ROW(general_info, "debug_audio", s.debug_audio = !s.debug_audio, true),
        ROW(general_info, "utm", s.utm = !s.utm, false),
        ROW(general_info, "greeting_message", s.greeting_message = "Hello", false),
        ROW(number_list, "calls", s.add(PartyRecord()), false),
    };
#undef ROW
    for (const Row& r : rows)
        EXPECT_EQ(r.restart(), r.expected) << r.field;
}

// A new STUN server while one is set needs no restart; removing it does.
TEST_F(SectionsTest, StunServerCountsOnlyWhenSetOrRemoved)
{
    net_config before, after;
    before.stun_server = "a.example.com";
    after.stun_server = "b.example.com";
    EXPECT_FALSE(after.reboot_needed(before));
    after.stun_server = "";
    EXPECT_TRUE(after.reboot_needed(before));
}

TEST_F(SectionsTest, AssignmentCopiesFieldsNeverTheHead)
{
    static_assert(!std::is_copy_constructible_v<hw_config> && !std::is_copy_constructible_v<dsp_cfg>);
    hw_config a, b;
    a.set_reboot();
    a.ring_volume = 3;
    b = a;
    EXPECT_EQ(b.ring_volume, 3);
    EXPECT_FALSE(b.need_reboot());

    misc_config m1, m2;
    m1.ping_address = "10.0.0.1";
    m1.sim_DHCP_fail = true;
    m2 = m1;
    EXPECT_TRUE(m2 == m1);
    EXPECT_EQ(m2.store(), 1);

    general_info g1, g2;
    g1.utm = true;  // a stored setting: its change must be saved
    EXPECT_FALSE(g1 == g2);
    g2 = g1;
    EXPECT_TRUE(g2 == g1);
}

TEST_F(SectionsTest, VlanDefaults)
{
    vlan_config v;
    v.mode = 1;
    v.cos_setting = 2;
    v.vlan_id[3] = 77;
    v.set_defaults();
    EXPECT_EQ(v.mode, 0);
    EXPECT_EQ(v.cos_setting, 5);
    EXPECT_EQ(v.vlan_id[0], 1);
    EXPECT_STREQ(v.circuits[0].c_str(), "UUUUU");
    for (int i = 1; i < vlan_config::SLOTS; ++i) {
        EXPECT_EQ(v.vlan_id[i], -1);
        EXPECT_STREQ(v.circuits[i].c_str(), "EEEEE");
    }
}

}  // namespace
