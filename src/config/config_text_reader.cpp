// Reading both stores' texts into the sections: integrity check, defaults and reading rules.
#include <strings.h>

#include <cstring>

#include "config/config_ports.h"
#include "config/config_text.h"
#include "config/config_text_keys.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "config/setting_rules.h"

namespace {

// Directory of the maker's sound server from which custom ring tones are fetched.
const char default_sound_url[] = "http://sound.kx7.invalid/tones/";

void read_keys(cfg_reader& r, hw_config& s)
{
    s.lcd_version = static_cast<int>(r.get_long("LCD_VERSION", 1));
    s.lcd_contrast = static_cast<int>(r.get_long("LCD_CONTRAST", 11));
    s.ring_volume = static_cast<int>(r.get_long("RING_VOLUME", 10));
    s.speaker_volume = static_cast<int>(r.get_long("SPEAKER_VOLUME", 10));
    s.handset_volume = static_cast<int>(r.get_long("HANDSET_VOLUME", 10));
    s.paging_volume = static_cast<int>(r.get_long("PAGING_VOLUME", 10));
}

void read_keys(cfg_reader& r, vlan_config& s) { read_vlan_keys(r, s, false); }

void read_keys(cfg_reader& r, net_config& s)
{
    s.set_use_DHCP(r.get_bool("USE_DHCP", true));
    r.get_string(s.ip_addr, "IP_ADDR");
    r.get_string(s.subnet_mask, "SUBNET_MASK");
    r.get_string(s.default_gateway, "DEFAULT_GATEWAY");
    r.get_string(s.host_name, "HOST_NAME");
    r.get_string(s.domain, "DOMAIN");
    r.get_string(s.primary_dns, "PRIMARY_DNS");
    r.get_string(s.secondary_dns, "SECONDARY_DNS");
    r.get_string(s.sntp_server_addr, "SNTP_SERVER_ADDR");
    r.get_string(s.tftp_server_addr, "TFTP_SERVER_ADDR");
    // Its default follows USE_DHCP: without DHCP the server address is fixed.
    s.set_tftp_addr_fixed(r.get_bool("TFTP_ADDR_FIXED", !s.use_DHCP()));
    s.dscp_setting = static_cast<int>(r.get_long("DSCP_SETTING", 0));
    r.get_string(s.stun_server, "STUN_SERVER");
    s.stun_server_port = static_cast<uint16_t>(r.get_long("STUN_SERVER_PORT", 3478));
    r.get_string(s.syslog_srv_ip, "SYSLOG_SRV_IP");
    s.syslog_srv_port = static_cast<int>(r.get_long("SYSLOG_SRV_PORT", 0));
    r.get_string(s.tftp_cfg_dir, "TFTP_CFG_DIR", config_ports::board_name());
    r.get_string(s.prev_ip, "PREV_IP");
}

void read_keys(cfg_reader& r, sip_config& s, const KX::String& mac, bool at_start)
{
    read_sip_ports(r, s, 5060, 33000);
    r.get_string(s.device_id, "DEVICE_ID", mac.c_str());
    r.get_string(s.display_name, "DISPLAY_NAME");
    r.get_string(s.proxy_addr, "PROXY_ADDR");
    s.proxy_port = get_u16(r, "PROXY_PORT", 5060);
    // The proxy DNS SRV chose is no setting: a text read while running leaves it to the registration.
    if (at_start) {
        s.srv_proxy_addr.clear();
        s.srv_proxy_port = 5060;
    }
    s.register_w_proxy = r.get_bool("REGISTER_W_PROXY", true);
    s.use_dns_srv = r.get_bool("USE_DNS_SRV", false);
    s.registration_expires = get_u16(r, "REGISTRATION_EXPIRES", 3600);
    r.get_string(s.registrar_addr, "REGISTRAR_ADDR");
    s.registrar_port = get_u16(r, "REGISTRAR_PORT", 5060);
    r.get_string(s.backup_proxy_addr, "BACKUP_PROXY_ADDR");
    s.backup_proxy_port = get_u16(r, "BACKUP_PROXY_PORT", 5060);
    s.register_w_backup_proxy = r.get_bool("REGISTER_W_BACKUP_PROXY", false);
    s.backup_reg_expires = get_u16(r, "BACKUP_REG_EXPIRES", s.registration_expires);
    s.session_expires = get_u16(r, "SESSION_EXPIRES", 1800);
    s.subscription_expires = get_u16(r, "SUBSCRIPTION_EXPIRES", 3600);
    r.get_string(s.call_park_extension, "CALL_PARK_EXTENSION", "*7");
    r.get_string(s.page_extension, "PAGE_EXTENSION", "*4");
    s.fwd_condition = static_cast<int>(r.get_long("FWD_CONDITION", 0));
    r.get_string(s.fwd_address, "FWD_ADDRESS");
    s.mute_status = r.get_bool("MUTE_STATUS", false);
    s.dnd_status = r.get_bool("DND_STATUS", false);
    s.disable_dnd = r.get_bool("DISABLE_DND", false);
    s.encryption = static_cast<int>(r.get_long("ENCRYPTION", 1));
    r.get_string(s.page_server_addr, "PAGE_SERVER_ADDR");
    s.page_mode = static_cast<int>(r.get_long("PAGE_MODE", 0));
    s.sip_invite_retrans = static_cast<int>(r.get_long("SIP_INVITE_RETRANS", 6));
    s.sip_non_invite_retrans = static_cast<int>(r.get_long("SIP_NON_INVITE_RETRANS", 10));
    r.get_string(s.auth_password, "AUTH_PASSWORD");
    s.validate_sip_msg = r.get_bool("VALIDATE_SIP_MSG", true);
    s.add_rport = r.get_bool("ADD_RPORT", false);
    s.sym_rtp_policy = static_cast<int>(r.get_long("SYM_RTP_POLICY", 0));
    s.redial_btn_normal = r.get_bool("REDIAL_BTN_NORMAL", true);
    r.get_string(s.redial_special_ext, "REDIAL_SPECIAL_EXT");
    s.set_dtmf_payload(get_u16(r, "DTMF_PAYLOAD", 101));
}

void read_keys(cfg_reader& r, audio_info& s)
{
    // Each custom file comes before its tone, whose setter may empty it.
    r.get_string(s.ext_cust_ring, "EXT_CUST_RING");
    s.set_ext_ring_tone(static_cast<int>(r.get_long("EXT_RING_TONE", 0)));
    r.get_string(s.int_cust_ring, "INT_CUST_RING");
    s.set_int_ring_tone(static_cast<int>(r.get_long("INT_RING_TONE", 0)));
    r.get_string(s.cust_ring2, "CUST_RING2");
    s.set_ring_tone2(static_cast<int>(r.get_long("RING_TONE2", 0)));
    s.set_key_click(static_cast<int>(r.get_long("KEY_CLICK", 0)));
    s.set_hold_tone(static_cast<int>(r.get_long("HOLD_TONE", 0)));
    s.int_call_answer = static_cast<int>(r.get_long("INT_CALL_ANSWER", 0));
    s.ext_call_answer = static_cast<int>(r.get_long("EXT_CALL_ANSWER", 0));
    s.vireo_call_answer = static_cast<int>(r.get_long("VIREO_CALL_ANSWER", 0));
    s.int_call_disconnect = static_cast<int>(r.get_long("INT_CALL_DISCONNECT", 0));
    s.startup_tone = static_cast<int>(r.get_long("STARTUP_TONE", 1));
    read_codec(r, s, 0);
    s.local_preferred = r.get_bool("LOCAL_PREFERRED", false);
    s.distinctive_ring = r.get_bool("DISTINCTIVE_RING", true);
    r.get_string(s.sound_url, "SOUND_URL", default_sound_url);
    s.stutter_tone = r.get_bool("STUTTER_TONE", false);
    s.max_jitter = static_cast<int>(r.get_long("MAX_JITTER", 20));
    if (s.max_jitter < 4)
        s.max_jitter = 4;
    s.jb_mode = static_cast<int>(r.get_long("JB_MODE", 1));
}

void read_keys(cfg_reader& r, general_info& s)
{
    KX::String greeting(config_ports::board_name());
    greeting += " SIP Phone";
    r.get_string(s.greeting_message, "GREETING_MESSAGE", greeting.c_str());
    r.get_string(s.password, "PASSWORD", "573920");
    KX::String layout;
    r.get_string(layout, "DATE_FMT", "");
    s.set_date_fmt(layout.c_str());
    r.get_string(layout, "TIME_FMT", "");
    s.set_time_fmt(layout.c_str());
    s.set_date_time_order(static_cast<int>(r.get_long("DATE_TIME_ORDER", 1)));
    r.get_string(s.timezone, "TIMEZONE", "-480");
    KX::String country;
    r.get_string(country, "COUNTRY", "USA");
    s.set_country(country);
    // The country comes first: the language's setter rebuilds the translated country names.
    KX::String language;
    r.get_string(language, "LANGUAGE", "en_US.iso88591");
    s.set_language(locale_of(language));
    s.clear_settings = static_cast<int>(r.get_long("CLEAR_SETTINGS", 2));
    s.display_events = seconds_to_ms(r.get_long("DISPLAY_EVENTS", 2), 2, 10);
    s.digits_timeout = seconds_to_ms(r.get_long("DIGITS_TIMEOUT", 3), 1, 30);
    s.debug_sockets = r.get_bool("DEBUG_SOCKETS", false);
    s.utm = r.get_bool("UTM", false);
    s.debug_audio = r.get_bool("DEBUG_AUDIO", false);
    // Read back so that a restored backup keeps the location chosen from the menu.
    r.get_string(s.sel_location, "SEL_LOCATION");
}

void read_keys(cfg_reader& r, address_book& s)
{
    for (int i = 0; i < address_book::max_entries(); ++i)
        r.get_book_entry(s.entries[i], i);
}

void read_keys(cfg_reader& r, misc_config& s)
{
    r.get_string(s.ping_address, "PING_ADDRESS");
    s.pll_freq = static_cast<int>(r.get_long("PLL_FREQ", 0));
    s.sim_eth_fail = r.get_bool("SIM_ETH_FAIL", false);
    s.sim_DHCP_fail = r.get_bool("SIM_DHCP_FAIL", false);
    s.sim_netw_fail = r.get_bool("SIM_NETW_FAIL", false);
    s.sim_reg_fail = r.get_bool("SIM_REG_FAIL", false);
}

void read_keys(cfg_reader& r, number_list& s, int default_call_type)
{
    const long count = r.get_long("COUNT", 0);
    // The list keeps the newest records only, so earlier positions would be dropped again: a
    // large COUNT costs no more than a full list.
    const long first = count > number_list::MAX_CALLS ? count - number_list::MAX_CALLS + 1 : 1;
    for (long i = first; i <= count; ++i) {
        PartyRecord record;
        r.get_call_entry(record, static_cast<int>(i), default_call_type);
        s.add(record);
    }
}

// Selects the section and reads its keys under the section's write guard, whether present or not.
template <class Guard, class Section, class... Extra>
void read_always(cfg_reader& r, const char* header, Section& s, const Extra&... extra)
{
    Guard guard;
    r.select_section(header);
    read_keys(r, s, extra...);
}

// The same, only when the section is present.
template <class Guard, class Section, class... Extra>
void read_present(cfg_reader& r, const char* header, Section& s, const Extra&... extra)
{
    if (r.select_section(header) <= 0)
        return;
    Guard guard;
    read_keys(r, s, extra...);
}

}  // namespace

uint16_t get_u16(cfg_reader& r, const char* key, long def)
{
    // A number that does not fit the field keeps the default: it is never wrapped.
    const long value = r.get_long(key, def);
    return static_cast<uint16_t>(value >= 0 && value <= 0xFFFF ? value : def);
}

int seconds_to_ms(long seconds, long low, long high)
{
    if (seconds < low)
        return static_cast<int>(low * 1000);
    return static_cast<int>((seconds > high ? high : seconds) * 1000);
}

KX::String locale_of(const KX::String& language)
{
    if (strcasecmp(language.c_str(), "English") == 0)
        return KX::String("en_US.iso88591");
    return language;
}

void read_vlan_keys(cfg_reader& r, vlan_config& s, bool keep_missing)
{
    KX::String mode;
    r.get_string(mode, "MODE");
    if (!keep_missing || !mode.empty())
        s.mode = (strcasecmp(mode.c_str(), "on") == 0 || strcmp(mode.c_str(), "1") == 0) ? 1 : 0;
    const unsigned needed = static_cast<unsigned>(config_ports::board_eth_ports()) + 1;
    for (int i = 0; i < vlan_config::SLOTS; ++i) {
        indexed_key id_key;
        indexed_key circuits_key;
        const long id_default = keep_missing ? s.vlan_id[i] : (i == 0 ? 1 : -1);
        s.vlan_id[i] = static_cast<int>(r.get_long(id_key("VLAN_ID_%c", 'A' + i), id_default));
        if (keep_missing)
            r.get_string(s.circuits[i], circuits_key("CIRCUITS_%c", 'A' + i));
        else
            r.get_string(s.circuits[i], circuits_key("CIRCUITS_%c", 'A' + i), i == 0 ? "UUUUU" : "EEEEE");
        if (s.circuits[i].length() < needed) {
            KXConfigManager* m = KXConfigManager::instance();
            m->Err("%s: invalid vlan membership: '%s'.", id_key("VLAN_ID_%c", 'A' + i), s.circuits[i].c_str());
            m->Err("Set to default VLAN settings.");
            s.set_defaults();
            break;
        }
        s.circuits[i].to_upper();
    }
    // No two slots in use share an id; an earlier version may have stored them so, and they stay.
    if (!keep_missing) {
        for (int slot = 1; slot < vlan_config::SLOTS; ++slot) {
            const int earlier = vlan_id_clash(s.vlan_id, slot + 1, slot);
            if (earlier >= 0)
                r.log_kept(vlan_id_clash_refusal(slot, earlier));
        }
    }
    s.cos_setting = static_cast<int>(r.get_long("COS_SETTING", keep_missing ? s.cos_setting : 5));
}

void read_sip_ports(cfg_reader& r, sip_config& s, uint16_t sip_default, uint16_t rtp_default)
{
    if (config_ports::unit_test_mode()) {
        // Test phones on one host each take their own ports from the instance number.
        const int instance = config_ports::instance_number();
        s.phone_sip_port = static_cast<uint16_t>(instance + 5061);
        s.rtp_start_port = static_cast<uint16_t>(34024 + 8 * instance);
    } else {
        s.phone_sip_port = get_u16(r, "PHONE_SIP_PORT", sip_default);
        s.rtp_start_port = get_u16(r, "RTP_START_PORT", rtp_default);
    }
}

void read_codec(cfg_reader& r, audio_info& s, long codec_default)
{
    s.codec = static_cast<int>(r.get_long("CODEC", codec_default));
    sip_config_WA guard;
    KXConfigManager::instance()->sip_config().set_codec(s.codec);
}

bool KXConfigManager::store_accepted(cfg_reader& r, int store)
{
    stored_serial_[store].clear();
    bool accepted = false;
    if (r.select_section(store == 0 ? "KX7_CONFIG" : "KX7_CONFIG2") > 0) {
        KX::String serial;
        r.get_string(serial, "SERIAL_NO", "");
        if (mac_known_) {
            accepted = serial == mac_address_ || (accept_unknown_serial_ && serial == "FFFFFFFFFFFF");
            if (!accepted)
                Err("store %d: its SERIAL_NO %s is not this phone's %s", store, serial.c_str(), mac_address_.c_str());
        } else {
            // Without a readable address the store cannot be matched; it is kept as found, and
            // written back under its own serial number, rather than lost.
            Warn("store %d kept without identity check (SERIAL_NO=%s)", store, serial.c_str());
            stored_serial_[store] = serial;
            accepted = true;
        }
    }
    if (!accepted) {
        // Nothing stored yet (a first start, or the lists never saved) is no fault of the store.
        if (r.text_length() == 0)
            Warn(store == 0 ? "Main config not found, defaults used" : "Number lists not found, defaults used");
        else
            Err(store == 0 ? "*** Main config corrupted!" : "*** Number lists corrupted!");
        r.discard();
    }
    return accepted;
}

void KXConfigManager::read_main_sections(cfg_reader& r, bool at_start)
{
    read_always<hw_config_WA>(r, "HW_CONFIG", hw_config_);
    read_always<vlan_config_WA>(r, "VLAN_CONFIG", vlan_config_);
    {
        dsp_config_WA guard;
        LoadSection(r, dsp_config_);
    }
    read_always<net_config_WA>(r, "NET_CONFIG", net_config_);
    read_always<sip_config_WA>(r, "SIP_CONFIG", sip_config_, mac_address_, at_start);
    read_always<audio_info_WA>(r, "AUDIO_INFO", audio_info_);
    read_always<general_info_WA>(r, "GENERAL_INFO", general_info_);
    read_always<address_book_WA>(r, "ADDRESS_BOOK", address_book_);
}

void KXConfigManager::ApplyMainStoreText(const char* text, int length)
{
    Info("Applying the restored configuration");
    cfg_reader r(text, length);
    read_main_sections(r, false);
}

bool KXConfigManager::read_config_text()
{
    HXL_Guard<HXL_Mutex> lock(text_mutex_);
    {
        cfg_reader r(text_, LoadConfig(text_, TEXT_BUFFER_SIZE, 0));
        store_accepted(r, 0);
        read_main_sections(r, true);
    }
    power_reset_ = config_ports::power_on_reset();
    Warn("Starting up from %s reset...\n", power_reset_ ? "power" : "soft");
    // Applying the stored values is neither a change to save nor a reason to restart.
    CheckReboot();
    SetChanged(false, 0);

    {
        cfg_reader r(text_, LoadConfig(text_, TEXT_BUFFER_SIZE, 1));
        store_accepted(r, 1);
        read_present<misc_config_WA>(r, "MISC_CONFIG", misc_config_);
        read_present<dialed_numbers_WA>(r, "DIALED_NUMBERS", dialed_numbers_, PartyRecord::CT_DIALED);
        read_present<recved_numbers_WA>(r, "RECVED_NUMBERS", recved_numbers_, PartyRecord::CT_RECEIVED);
    }
    SetChanged(false, 1);
    return true;
}
