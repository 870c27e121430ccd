// Tests of the section guards: which changes mark a store and which need a restart.
#include "config/section_guards.h"

#include <atomic>
#include <functional>
#include <thread>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_test_env.h"

namespace {

class SectionGuardsTest : public ConfigTest {
protected:
    KXConfigManager* m() { return KXConfigManager::instance(); }
    void clear_flags()
    {
        m()->SetChanged(false, 0);
        m()->SetChanged(false, 1);
    }
};

struct GuardCase {
    const char* what;
    std::function<void(KXConfigManager&)> change;  // runs its own write guard
    int marked_store;  // -1: no store marked
    _config_section& (*section)(KXConfigManager&);  // whose reboot-pending flag is checked
    bool reboot;
};

template <class Guard, class F> std::function<void(KXConfigManager&)> under(F f)
{
    return [f](KXConfigManager& m) {
        Guard g;
        f(m);
    };
}

_config_section& hw(KXConfigManager& m) { return m.hw_config(); }
_config_section& vlan(KXConfigManager& m) { return m.vlan_config(); }
_config_section& dsp(KXConfigManager& m) { return m.dsp_config(); }
_config_section& net(KXConfigManager& m) { return m.net_config(); }
_config_section& sip(KXConfigManager& m) { return m.sip_config(); }
_config_section& audio(KXConfigManager& m) { return m.audio_info(); }
_config_section& gen(KXConfigManager& m) { return m.general_info(); }
_config_section& country(KXConfigManager& m) { return m.country_info(); }
_config_section& language(KXConfigManager& m) { return m.language_info(); }
_config_section& loc(KXConfigManager& m) { return m.locations(); }
_config_section& book(KXConfigManager& m) { return m.address_book(); }
_config_section& dialed(KXConfigManager& m) { return m.dialed_numbers(); }
_config_section& recved(KXConfigManager& m) { return m.recved_numbers(); }
_config_section& misc(KXConfigManager& m) { return m.misc_config(); }

using M = KXConfigManager;

TEST_F(SectionGuardsTest, MarkAndRestartMatrix)
{
    KXConfigManager& mgr = *m();
    {
        net_config_WA g;  // a STUN server to change from
        mgr.net_config().stun_server = "stun1.example.com";
    }

    const GuardCase cases[] = {
        {"hw no change", under<hw_config_WA>([](M&) {}), -1, hw, false},
        {"ring volume", under<hw_config_WA>([](M& x) { x.hw_config().ring_volume++; }), 0, hw, false},
        {"lcd version", under<hw_config_WA>([](M& x) { x.hw_config().lcd_version ^= 1; }), 0, hw, true},
        {"vlan id", under<vlan_config_WA>([](M& x) { x.vlan_config().vlan_id[2] = 5; }), 0, vlan, false},
        {"dsp setting", under<dsp_config_WA>([](M& x) { x.dsp_config().set("0.vol", "3"); }), -1, dsp, false},
        {"stun renamed", under<net_config_WA>([](M& x) { x.net_config().stun_server = "stun2"; }), 0, net, false},
        {"stun cleared", under<net_config_WA>([](M& x) { x.net_config().stun_server.clear(); }), 0, net, true},
        {"stun set", under<net_config_WA>([](M& x) { x.net_config().stun_server = "stun3"; }), 0, net, true},
        {"stun port", under<net_config_WA>([](M& x) { x.net_config().stun_server_port = 1; }), 0, net, false},
        {"tftp dir", under<net_config_WA>([](M& x) { x.net_config().tftp_cfg_dir = "d"; }), 0, net, false},
        {"prev ip", under<net_config_WA>([](M& x) { x.net_config().prev_ip = "1.2.3.4"; }), 0, net, false},
        {"dhcp tftp", under<net_config_WA>([](M& x) { x.net_config().dhcp_tftp_server = "1.1.1.1"; }), -1, net, false},
        {"stun for rtp", under<net_config_WA>([](M& x) { x.net_config().stun_rtp_mode = 1; }), 0, net, true},
        {"dhcp mask", under<net_config_WA>([](M& x) { x.net_config().dhcp_mask = 0x80; }), 0, net, false},
        {"ip address", under<net_config_WA>([](M& x) { x.net_config().ip_addr = "10.1.1.1"; }), 0, net, true},
        {"syslog port", under<net_config_WA>([](M& x) { x.net_config().syslog_srv_port = 514; }), 0, net, true},
        {"auth password", under<sip_config_WA>([](M& x) { x.sip_config().auth_password = "pw"; }), 0, sip, false},
        {"session expires", under<sip_config_WA>([](M& x) { x.sip_config().session_expires = 90; }), 0, sip, false},
        {"srv proxy", under<sip_config_WA>([](M& x) { x.sip_config().srv_proxy_port = 5070; }), 0, sip, false},
        {"fwd timeout", under<sip_config_WA>([](M& x) { x.sip_config().fwd_timeout = 5; }), -1, sip, false},
        {"backup active", under<sip_config_WA>([](M& x) { x.sip_config().backup_proxy_active = true; }), -1, sip,
            false},
        {"sdp template", under<sip_config_WA>([](M& x) { x.sip_config().sdp_session_name = "x"; }), -1, sip, false},
        {"proxy port", under<sip_config_WA>([](M& x) { x.sip_config().proxy_port = 5070; }), 0, sip, true},
        {"dtmf payload", under<sip_config_WA>([](M& x) { x.sip_config().set_dtmf_payload(100); }), 0, sip, true},
        {"ring tone", under<audio_info_WA>([](M& x) { x.audio_info().set_ext_ring_tone(3); }), 0, audio, false},
        {"codec", under<audio_info_WA>([](M& x) { x.audio_info().codec = 2; }), 0, audio, true},
        {"utm", under<general_info_WA>([](M& x) { x.general_info().utm = true; }), 0, gen, false},
        {"debug audio", under<general_info_WA>([](M& x) { x.general_info().debug_audio = true; }), 0, gen, true},
        {"country table", under<country_info_WA>([](M& x) { x.country_info().build_country_table(); }), -1, country,
            false},
        {"language table", under<language_info_WA>([](M& x) { x.language_info().build_language_table(); }), -1,
            language, false},
        {"locations", under<locations_WA>([](M& x) { x.locations().default_location = "Here"; }), -1, loc, false},
        {"address book", under<address_book_WA>([](M& x) { x.address_book().entries[4].name_ = "Zed"; }), 0, book,
            false},
        {"dialed call", under<dialed_numbers_WA>([](M& x) { x.dialed_numbers().add(PartyRecord()); }), 1, dialed,
            false},
        {"received call", under<recved_numbers_WA>([](M& x) { x.recved_numbers().add(PartyRecord()); }), 1, recved,
            false},
        {"pll frequency", under<misc_config_WA>([](M& x) { x.misc_config().pll_freq = 17; }), 1, misc, false},
        {"set and set back", under<hw_config_WA>([](M& x) {
             x.hw_config().lcd_contrast++;
             x.hw_config().lcd_contrast--;
         }),
            -1, hw, false},
    };

    for (const GuardCase& c : cases) {
        clear_flags();
        c.section(mgr).clear_reboot();
        c.change(mgr);
        EXPECT_EQ(mgr.IsChanged(0), c.marked_store == 0) << c.what;
        EXPECT_EQ(mgr.IsChanged(1), c.marked_store == 1) << c.what;
        EXPECT_EQ(c.section(mgr).need_reboot(), c.reboot) << c.what;
    }
}

TEST_F(SectionGuardsTest, StoreFlags)
{
    KXConfigInfo& info = *m();
    EXPECT_FALSE(info.IsChanged(0));
    EXPECT_FALSE(info.IsChanged(1));
    EXPECT_FALSE(info.IsSaveSuppressed());
    info.SetChanged(true, -1);
    EXPECT_FALSE(info.IsChanged(-1));
    EXPECT_FALSE(info.IsChanged(0));
    info.SetChanged(true, 1);
    EXPECT_TRUE(info.IsChanged(1));
    EXPECT_FALSE(info.IsChanged(0));

    // After a factory reset, guards still mark their stores.
    info.SetSaveSuppressed(true);
    {
        misc_config_WA g;
        m()->misc_config().sim_reg_fail = true;
    }
    EXPECT_TRUE(info.IsChanged(1));
    EXPECT_TRUE(info.IsSaveSuppressed());
}

TEST_F(SectionGuardsTest, WriteGuardsLogTheirSection)
{
    HXL_Singleton<CfgMgrDebugGroup>::instance()->settings().max_level = 3;
    output();
    {
        recved_numbers_WA g;
    }
    const std::string log = output();
    const size_t open = log.find("[DIAG] ***WA constructor:recved_numbers");
    const size_t close = log.find("[DIAG] ***WA de-structor:recved_numbers");
    ASSERT_NE(open, std::string::npos) << log;
    ASSERT_NE(close, std::string::npos) << log;
    EXPECT_LT(open, close);
}

TEST_F(SectionGuardsTest, RebootFlagIsOnlySetNeverCleared)
{
    {
        hw_config_WA g;
        m()->hw_config().lcd_version = 0;
    }
    EXPECT_TRUE(m()->hw_config().need_reboot());
    {
        hw_config_WA g;
        m()->hw_config().ring_volume = 3;
    }
    EXPECT_TRUE(m()->hw_config().need_reboot());
}

TEST_F(SectionGuardsTest, WriteGuardWaitsForReaders)
{
    std::atomic<bool> written {false};
    std::thread writer;
    {
        hw_config_RA reader;
        writer = std::thread([&] {
            hw_config_WA g;
            m()->hw_config().paging_volume = 1;
            written = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(written.load());
        hw_config_RA second_reader;  // readers share the lock
        EXPECT_EQ(m()->hw_config().paging_volume, 10);
    }
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_TRUE(m()->IsChanged(0));
}

TEST_F(SectionGuardsTest, AccessorsReturnTheOneRecord)
{
    KXConfigManager* mgr = m();
    const KXConfigManager* cm = mgr;
    EXPECT_EQ(&cm->sip_config(), &mgr->sip_config());
    EXPECT_EQ(&cm->dialed_numbers(), &mgr->dialed_numbers());
    EXPECT_NE(&mgr->dialed_numbers(), &mgr->recved_numbers());
    const int stores[] = {mgr->hw_config().store(), mgr->vlan_config().store(), mgr->dsp_config().store(),
        mgr->net_config().store(), mgr->sip_config().store(), mgr->audio_info().store(), mgr->general_info().store(),
        mgr->country_info().store(), mgr->language_info().store(), mgr->locations().store(),
        mgr->dialed_numbers().store(), mgr->recved_numbers().store(), mgr->address_book().store(),
        mgr->misc_config().store()};
    const int expected[] = {0, 0, 0, 0, 0, 0, 0, -1, -1, -1, 1, 1, 0, 1};
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(stores[i], expected[i]) << i;

    const unsigned char mac[6] = {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xff};
    mgr->SetMacAddress(mac);
    EXPECT_STREQ(mgr->GetMacAddress().c_str(), "001A2BC3D4FF");
}

}  // namespace
