// Key lines of the stored sections, in the order in which each section is written.
#include "config/section_text.h"

void write_section(cfg_writer& out, const hw_config& s)
{
    out.section("HW_CONFIG");
    out.put("LCD_VERSION", s.lcd_version);
    out.put("LCD_CONTRAST", s.lcd_contrast);
    out.put("RING_VOLUME", s.ring_volume);
    out.put("SPEAKER_VOLUME", s.speaker_volume);
    out.put("HANDSET_VOLUME", s.handset_volume);
    out.put("PAGING_VOLUME", s.paging_volume);
}

void write_section(cfg_writer& out, const vlan_config& s)
{
    indexed_key key;
    out.section("VLAN_CONFIG");
    out.put("MODE", s.mode ? "on" : "off");
    for (int i = 0; i < vlan_config::SLOTS; ++i) {
        if (s.vlan_id[i] < 0)
            continue;
        out.put(key("VLAN_ID_%c", 'A' + i), s.vlan_id[i]);
        out.put(key("CIRCUITS_%c", 'A' + i), s.circuits[i]);
    }
    out.put("COS_SETTING", s.cos_setting);
}

void write_section(cfg_writer& out, const net_config& s)
{
    out.section("NET_CONFIG");
    out.put("USE_DHCP", s.use_DHCP());
    out.put("IP_ADDR", s.ip_addr);
    out.put("SUBNET_MASK", s.subnet_mask);
    out.put("DEFAULT_GATEWAY", s.default_gateway);
    out.put("HOST_NAME", s.host_name);
    out.put("DOMAIN", s.domain);
    out.put("PRIMARY_DNS", s.primary_dns);
    out.put("SECONDARY_DNS", s.secondary_dns);
    out.put("SNTP_SERVER_ADDR", s.sntp_server_addr);
    out.put("TFTP_SERVER_ADDR", s.tftp_server_addr);
    out.put("TFTP_ADDR_FIXED", s.tftp_addr_fixed());
    out.put("TFTP_CFG_DIR", s.tftp_cfg_dir);
    out.put("DSCP_SETTING", s.dscp_setting);
    out.put("PREV_IP", s.prev_ip);
    out.put("STUN_SERVER", s.stun_server);
    out.put("STUN_SERVER_PORT", s.stun_server_port);
    out.put("SYSLOG_SRV_IP", s.syslog_srv_ip);
    out.put("SYSLOG_SRV_PORT", s.syslog_srv_port);
}

void write_section(cfg_writer& out, const sip_config& s)
{
    out.section("SIP_CONFIG");
    out.put("PHONE_SIP_PORT", s.phone_sip_port);
    out.put("RTP_START_PORT", s.rtp_start_port);
    out.put("DEVICE_ID", s.device_id);
    out.put("DISPLAY_NAME", s.display_name);
    out.put("REGISTER_W_PROXY", s.register_w_proxy);
    out.put("PROXY_ADDR", s.proxy_addr);
    out.put("PROXY_PORT", s.proxy_port);
    out.put("REGISTRAR_ADDR", s.registrar_addr);
    out.put("REGISTRAR_PORT", s.registrar_port);
    out.put("REGISTRATION_EXPIRES", s.registration_expires);
    out.put("BACKUP_REG_EXPIRES", s.backup_reg_expires);
    out.put("SESSION_EXPIRES", s.session_expires);
    out.put("SUBSCRIPTION_EXPIRES", s.subscription_expires);
    out.put("CALL_PARK_EXTENSION", s.call_park_extension);
    out.put("PAGE_EXTENSION", s.page_extension);
    out.put("FWD_CONDITION", s.fwd_condition);
    out.put("FWD_ADDRESS", s.fwd_address);
    out.put("MUTE_STATUS", s.mute_status);
    out.put("DND_STATUS", s.dnd_status);
    out.put("DISABLE_DND", s.disable_dnd);
    out.put("ENCRYPTION", s.encryption);
    out.put("PAGE_SERVER_ADDR", s.page_server_addr);
    out.put("PAGE_MODE", s.page_mode);
    out.put("BACKUP_PROXY_ADDR", s.backup_proxy_addr);
    out.put("BACKUP_PROXY_PORT", s.backup_proxy_port);
    out.put("REGISTER_W_BACKUP_PROXY", s.register_w_backup_proxy);
    out.put("SIP_INVITE_RETRANS", s.sip_invite_retrans);
    out.put("SIP_NON_INVITE_RETRANS", s.sip_non_invite_retrans);
    out.put("AUTH_PASSWORD", s.auth_password);
    out.put("VALIDATE_SIP_MSG", s.validate_sip_msg);
    out.put("ADD_RPORT", s.add_rport);
    out.put("SYM_RTP_POLICY", s.sym_rtp_policy);
    out.put("USE_DNS_SRV", s.use_dns_srv);
    out.put("DTMF_PAYLOAD", s.dtmf_payload());
    out.put("REDIAL_BTN_NORMAL", s.redial_btn_normal);
    out.put("REDIAL_SPECIAL_EXT", s.redial_special_ext);
}

void write_section(cfg_writer& out, const audio_info& s)
{
    out.section("AUDIO_INFO");
    out.put("EXT_RING_TONE", s.ext_ring_tone());
    out.put("EXT_CUST_RING", s.ext_cust_ring);
    out.put("INT_RING_TONE", s.int_ring_tone());
    out.put("INT_CUST_RING", s.int_cust_ring);
    out.put("RING_TONE2", s.ring_tone2());
    out.put("CUST_RING2", s.cust_ring2);
    out.put("MAX_JITTER", s.max_jitter);
    out.put("JB_MODE", s.jb_mode);
    out.put("KEY_CLICK", s.key_click());
    out.put("HOLD_TONE", s.hold_tone());
    out.put("INT_CALL_ANSWER", s.int_call_answer);
    out.put("EXT_CALL_ANSWER", s.ext_call_answer);
    out.put("VIREO_CALL_ANSWER", s.vireo_call_answer);
    out.put("INT_CALL_DISCONNECT", s.int_call_disconnect);
    out.put("STARTUP_TONE", s.startup_tone);
    out.put("CODEC", s.codec);
    out.put("LOCAL_PREFERRED", s.local_preferred);
    out.put("DISTINCTIVE_RING", s.distinctive_ring);
    out.put("SOUND_URL", s.sound_url);
    out.put("STUTTER_TONE", s.stutter_tone);
}

void write_section(cfg_writer& out, const general_info& s)
{
    out.section("GENERAL_INFO");
    out.put("GREETING_MESSAGE", s.greeting_message);
    out.put("PASSWORD", s.password);
    out.put("TIME_FMT", s.time_fmt());
    out.put("DATE_FMT", s.date_fmt());
    out.put("DATE_TIME_ORDER", s.date_time_order());
    out.put("TIMEZONE", s.timezone);
    out.put("COUNTRY", s.country());
    out.put("LANGUAGE", s.language());
    out.put("CLEAR_SETTINGS", s.clear_settings);
    out.put("DISPLAY_EVENTS", s.display_events / 1000);
    out.put("DIGITS_TIMEOUT", s.digits_timeout / 1000);
    out.put("DEBUG_SOCKETS", s.debug_sockets);
    out.put("UTM", s.utm);
    out.put("DEBUG_AUDIO", s.debug_audio);
    out.put("SEL_LOCATION", s.sel_location);
}

void write_section(cfg_writer& out, const address_book& s)
{
    indexed_key key;
    out.section("ADDRESS_BOOK");
    for (int i = 0; i < address_book::max_entries(); ++i) {
        if (s.is_free(i))
            continue;
        out.put(key("NAME%02d", i), s.entries[i].name_);
        out.put(key("NUMBER%02d", i), s.entries[i].number());
    }
}

void write_section(cfg_writer& out, const misc_config& s)
{
    out.section("MISC_CONFIG");
    out.put("PING_ADDRESS", s.ping_address);
    out.put("PLL_FREQ", s.pll_freq);
    out.put("POWER_CYCLE", s.power_cycle);
    out.put("SIM_ETH_FAIL", s.sim_eth_fail);
    out.put("SIM_DHCP_FAIL", s.sim_DHCP_fail);
    out.put("SIM_NETW_FAIL", s.sim_netw_fail);
    out.put("SIM_REG_FAIL", s.sim_reg_fail);
}

void write_section(cfg_writer& out, const char* header, const number_list& s)
{
    if (s.calls.empty())
        return;
    indexed_key key;
    out.section(header);
    out.put("COUNT", static_cast<int32_t>(s.calls.size()));
    int n = 1;
    for (auto it = s.calls.rbegin(); it != s.calls.rend(); ++it, ++n) {
        out.put(key("NUMBER%02d", n), it->number());
        out.put(key("NAME%02d", n), it->name_);
        out.put(key("CTYPE%02d", n), it->call_type_);
        out.put(key("CALL_TIME%02d", n), static_cast<long>(it->call_time_.tv_sec));
    }
}
