// Provisioning merge: which keys of a provisioning file apply at which level, and the rules that
// differ from reading the stored text.
#include "config/provisioning_merge.h"

#include <climits>

#include "config/config_ports.h"
#include "config/config_text.h"
#include "config/config_text_keys.h"
#include "config/section_guards.h"

namespace {

// Walks a provisioning text section by section and writes the keys it finds into the live
// configuration. merge_provisioning_text() selects a section in one cfg_reader, takes that
// section's write guard and passes a merge_keys wrapper to the section's merge function. The
// wrapper refers to that same reader, so its lookups see the section selected last. Its plain
// field lookups hand in the current value as the fallback, and for fields behind a setter the
// setter runs even when the key is absent. Level 0 shuts out the user-level keys.
KXConfigManager* manager() { return KXConfigManager::instance(); }

// The key lookups of one section: a key missing from the file keeps the field's value.
class merge_keys {
public:
    explicit merge_keys(cfg_reader& r)
        : r_(r)
    {
    }

    void number(const char* key, int& field) { field = static_cast<int>(r_.get_long(key, field)); }
    // The field's type picks the overload, so a uint16_t field such as a port goes through
    // get_u16() and not through the int cast.
    void number(const char* key, uint16_t& field) { field = get_u16(r_, key, field); }
    void flag(const char* key, bool& field) { field = r_.get_bool(key, field); }
    void text(const char* key, KX::String& field) { r_.get_string(field, key); }
    // A field kept behind its section's setter: the setter gets the file's value or the current one.
    template <class Set> void number_through(const char* key, int current, Set set)
    {
        set(static_cast<int>(r_.get_long(key, current)));
    }
    template <class Set> void flag_through(const char* key, bool current, Set set) { set(r_.get_bool(key, current)); }
    // The value when the file gives one that is not empty.
    bool nonempty(const char* key, KX::String& value)
    {
        // A missing key leaves the string as it was, so without this clear a value from an earlier
        // lookup would pass for this key's: merge_general() uses one string for DATE_FMT,
        // TIME_FMT, COUNTRY and LANGUAGE.
        value.clear();
        r_.get_string(value, key);
        return !value.empty();
    }
    // The value when the file gives one above 0.
    bool positive(const char* key, long& value)
    {
        // With 0 as the fallback, a missing key and a value of 0 or less are refused alike. value
        // is overwritten even then, so use it only after a true result.
        value = r_.get_long(key, 0);
        return value > 0;
    }
    // Tells an absent key from one that is present but empty, which text() alone does not report.
    bool has(const char* key) const { return r_.find_key(key) >= 0; }
    cfg_reader& reader() { return r_; }

private:
    // Borrowed: the reader must outlive the wrapper.
    cfg_reader& r_;
};

// LCD_VERSION applies at level 0 too; the contrast and the volumes need a user level.
void merge_hw(merge_keys& k, hw_config& s, bool user)
{
    k.number("LCD_VERSION", s.lcd_version);
    if (!user)
        return;
    k.number("LCD_CONTRAST", s.lcd_contrast);
    k.number("RING_VOLUME", s.ring_volume);
    k.number("SPEAKER_VOLUME", s.speaker_volume);
    k.number("HANDSET_VOLUME", s.handset_volume);
    k.number("PAGING_VOLUME", s.paging_volume);
}

// A field DHCP supplied is the lease's, not the file's.
void merge_unless_dhcp(merge_keys& k, const net_config& s, uint32_t bit, const char* key, KX::String& field)
{
    // With the bits for IP_ADDR and DOMAIN set, those two keys are ignored while SUBNET_MASK from
    // the same file is taken.
    if (!(s.dhcp_mask & bit))
        k.text(key, field);
}

void merge_net(merge_keys& k, net_config& s)
{
    // Must come before the address keys, because the outcome decides whether the lease still
    // protects them.
    k.flag_through("USE_DHCP", s.use_DHCP(), [&](bool use) { s.set_use_DHCP(use); });
    // Without this, bits left from an old lease would go on refusing the file's addresses. With
    // USE_DHCP=No and IP_ADDR in one file, the address takes effect in the same merge. The lease's
    // values themselves stay until a key replaces them.
    if (!s.use_DHCP())
        s.dhcp_mask = 0;
    merge_unless_dhcp(k, s, net_config::DHCP_IP_ADDR, "IP_ADDR", s.ip_addr);
    merge_unless_dhcp(k, s, net_config::DHCP_SUBNET_MASK, "SUBNET_MASK", s.subnet_mask);
    merge_unless_dhcp(k, s, net_config::DHCP_DEFAULT_GATEWAY, "DEFAULT_GATEWAY", s.default_gateway);
    merge_unless_dhcp(k, s, net_config::DHCP_PRIMARY_DNS, "PRIMARY_DNS", s.primary_dns);
    merge_unless_dhcp(k, s, net_config::DHCP_SECONDARY_DNS, "SECONDARY_DNS", s.secondary_dns);
    merge_unless_dhcp(k, s, net_config::DHCP_HOST_NAME, "HOST_NAME", s.host_name);
    merge_unless_dhcp(k, s, net_config::DHCP_SNTP_SERVER, "SNTP_SERVER_ADDR", s.sntp_server_addr);
    merge_unless_dhcp(k, s, net_config::DHCP_DOMAIN, "DOMAIN", s.domain);
    // A server named on the command line of a test phone outranks the file.
    if (!config_ports::test_tftp_server()) {
        // The address and its fixed flag are held back together, so the file cannot change one
        // without the other. The flag's fallback is read after set_use_DHCP() has run.
        k.text("TFTP_SERVER_ADDR", s.tftp_server_addr);
        k.flag_through("TFTP_ADDR_FIXED", s.tftp_addr_fixed(), [&](bool fixed) { s.set_tftp_addr_fixed(fixed); });
    }
    k.text("TFTP_CFG_DIR", s.tftp_cfg_dir);
    k.number("DSCP_SETTING", s.dscp_setting);
    k.text("STUN_SERVER", s.stun_server);
    k.number("STUN_SERVER_PORT", s.stun_server_port);
    k.text("SYSLOG_SRV_IP", s.syslog_srv_ip);
    k.number("SYSLOG_SRV_PORT", s.syslog_srv_port);
}

// There is no level here: these keys apply at level 0 as well.
void merge_sip(merge_keys& k, sip_config& s)
{
    read_sip_ports(k.reader(), s, s.phone_sip_port, s.rtp_start_port);
    k.text("DEVICE_ID", s.device_id);
    k.text("DISPLAY_NAME", s.display_name);
    k.text("PROXY_ADDR", s.proxy_addr);
    k.number("PROXY_PORT", s.proxy_port);
    k.flag("REGISTER_W_PROXY", s.register_w_proxy);
    k.flag("USE_DNS_SRV", s.use_dns_srv);
    k.number("REGISTRATION_EXPIRES", s.registration_expires);
    k.text("REGISTRAR_ADDR", s.registrar_addr);
    k.number("REGISTRAR_PORT", s.registrar_port);
    k.text("BACKUP_PROXY_ADDR", s.backup_proxy_addr);
    k.number("BACKUP_PROXY_PORT", s.backup_proxy_port);
    k.flag("REGISTER_W_BACKUP_PROXY", s.register_w_backup_proxy);
    k.number("BACKUP_REG_EXPIRES", s.backup_reg_expires);
    k.number("ENCRYPTION", s.encryption);
    k.number("SESSION_EXPIRES", s.session_expires);
    k.number("SUBSCRIPTION_EXPIRES", s.subscription_expires);
    KX::String voice_mail;
    // The voice mail number lives in entry 0 of the address book, not in this section, so the
    // book's own write guard is taken while the SIP guard is held. The presence check keeps a file
    // without the key from wiping the number; a key that is present but empty does clear it.
    if (k.has("VOICE_MAIL_URI")) {
        k.text("VOICE_MAIL_URI", voice_mail);
        address_book_WA guard;
        // set_number() renews the digits along with the number; the entry's name is not touched.
        manager()->address_book().entries[0].set_number(voice_mail);
    }
    k.text("CALL_PARK_EXTENSION", s.call_park_extension);
    k.text("PAGE_EXTENSION", s.page_extension);
    k.number("FWD_CONDITION", s.fwd_condition);
    k.text("FWD_ADDRESS", s.fwd_address);
    k.text("PAGE_SERVER_ADDR", s.page_server_addr);
    k.number("PAGE_MODE", s.page_mode);
    k.number("SIP_INVITE_RETRANS", s.sip_invite_retrans);
    k.number("SIP_NON_INVITE_RETRANS", s.sip_non_invite_retrans);
    k.text("AUTH_PASSWORD", s.auth_password);
    k.flag("VALIDATE_SIP_MSG", s.validate_sip_msg);
    k.flag("ADD_RPORT", s.add_rport);
    k.number("SYM_RTP_POLICY", s.sym_rtp_policy);
    // Unlike the other keys, a file without it brings the payload type back to 101.
    s.set_dtmf_payload(get_u16(k.reader(), "DTMF_PAYLOAD", 101));
    k.flag("DISABLE_DND", s.disable_dnd);
}

void merge_audio(merge_keys& k, audio_info& s, bool user)
{
    // The codec and the media description built from it follow the file at every level.
    read_codec(k.reader(), s, s.codec);
    k.text("SOUND_URL", s.sound_url);
    k.number("MAX_JITTER", s.max_jitter);
    // Checks the field and not the key, so a stored value below 4 is raised as well when the file
    // gives none. MAX_JITTER=2 ends as 4.
    if (s.max_jitter < 4)
        s.max_jitter = 4;
    k.number("JB_MODE", s.jb_mode);
    // Level 0 ends here; the ring tones, key click and answer tones below are user-level.
    if (!user)
        return;
    // Each custom file comes before its tone, whose setter may empty it.
    k.text("EXT_CUST_RING", s.ext_cust_ring);
    // Runs even when the file names just EXT_CUST_RING, with the current tone handed back to the
    // setter.
    k.number_through("EXT_RING_TONE", s.ext_ring_tone(), [&](int tone) { s.set_ext_ring_tone(tone); });
    k.text("INT_CUST_RING", s.int_cust_ring);
    k.number_through("INT_RING_TONE", s.int_ring_tone(), [&](int tone) { s.set_int_ring_tone(tone); });
    k.text("CUST_RING2", s.cust_ring2);
    k.number_through("RING_TONE2", s.ring_tone2(), [&](int tone) { s.set_ring_tone2(tone); });
    k.number_through("KEY_CLICK", s.key_click(), [&](int sound) { s.set_key_click(sound); });
    k.number_through("HOLD_TONE", s.hold_tone(), [&](int tone) { s.set_hold_tone(tone); });
    k.number("INT_CALL_ANSWER", s.int_call_answer);
    k.number("EXT_CALL_ANSWER", s.ext_call_answer);
    k.number("VIREO_CALL_ANSWER", s.vireo_call_answer);
    k.number("INT_CALL_DISCONNECT", s.int_call_disconnect);
    k.number("STARTUP_TONE", s.startup_tone);
    k.flag("DISTINCTIVE_RING", s.distinctive_ring);
    k.flag("STUTTER_TONE", s.stutter_tone);
    k.flag("LOCAL_PREFERRED", s.local_preferred);
}

void merge_general(merge_keys& k, general_info& s, const provisioning_merge_options& options)
{
    const bool user = options.level != 0;
    if (user)
        k.text("GREETING_MESSAGE", s.greeting_message);
    // The file's author administers the phone: the administrator password is one of its keys (the
    // reader never shows its value).
    k.text("PASSWORD", s.password);
    // Both are scratch variables shared by the lookups below, and are valid only right after a
    // lookup that returned true.
    KX::String value;
    long seconds = 0;
    if (user) {
        if (k.nonempty("DATE_FMT", value))
            s.set_date_fmt(value.c_str());
        if (k.nonempty("TIME_FMT", value))
            s.set_time_fmt(value.c_str());
        k.number_through("DATE_TIME_ORDER", s.date_time_order(), [&](int order) { s.set_date_time_order(order); });
    }
    k.text("TIMEZONE", s.timezone);
    if (user) {
        // The country comes first: the language's setter rebuilds the translated country names.
        if (k.nonempty("COUNTRY", value))
            s.set_country(value);
        // locale_of() maps the file's spelling to a locale name: english becomes en_US.iso88591,
        // while de_DE stays de_DE.
        if (k.nonempty("LANGUAGE", value))
            s.set_language(locale_of(value));
        k.number("CLEAR_SETTINGS", s.clear_settings);
        // The range is 2 to 10 seconds, so 1 is stored as 2000 ms. A value of 0 never reaches the
        // clamp and leaves the setting alone.
        if (k.positive("DISPLAY_EVENTS", seconds))
            s.display_events = seconds_to_ms(seconds, 2, 10);
        // Here the range is 1 to 30 seconds: 45 is stored as 30000 ms.
        if (k.positive("DIGITS_TIMEOUT", seconds))
            s.digits_timeout = seconds_to_ms(seconds, 1, 30);
    }
    k.flag("DEBUG_SOCKETS", s.debug_sockets);
    k.flag("UTM", s.utm);
    k.flag("DEBUG_AUDIO", s.debug_audio);
}

void merge_locations(merge_keys& k, locations& s)
{
    k.text("DEFAULT", s.default_location);
    // The walk has no upper bound; the first Ln that is missing or empty ends it. With L1, L2 and
    // L4 in the file, L4 is never looked up.
    for (int n = 1;; ++n) {
        indexed_key key;
        KX::String name;
        if (!k.nonempty(key("L%d", n), name))
            break;
        KX::String time_zone;
        // The result is ignored on purpose: a location without Tn is added with an empty time
        // zone.
        k.nonempty(key("T%d", n), time_zone);
        s.add_location(name, time_zone);
    }
}

}  // namespace

// Sections are applied in the order below, whatever their order in the text. ADDRESS_BOOK and
// MISC_CONFIG are not selected here, so a file that names them has no effect on those settings.
void merge_provisioning_text(const char* text, unsigned length, const provisioning_merge_options& options)
{
    KXConfigManager* m = manager();
    const bool user = options.level != 0;
    // The reader takes a signed 32-bit length. A length of 3000000000 would turn negative in the
    // cast, so it is cut to 2147483647 first.
    cfg_reader r(text, length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length));
    merge_keys k(r);
    // A section that is not found costs no guard. Each guard ends with its block, so it is
    // released before the next section's is taken.
    if (r.select_section("HW_CONFIG") > 0) {
        hw_config_WA guard;
        merge_hw(k, m->hw_config(), user);
    }
    // The board is asked first, so without VLAN support the section is not even selected.
    if (config_ports::board_supports_vlan() && r.select_section("VLAN_CONFIG") > 0) {
        vlan_config_WA guard;
        read_vlan_keys(r, m->vlan_config(), true);
    }
    {
        // This section goes through the manager's own LoadSection() at every level. There is no
        // select_section() check here, so the guard is taken for every file.
        dsp_config_WA guard;
        m->LoadSection(r, m->dsp_config());
    }
    if (r.select_section("NET_CONFIG") > 0) {
        net_config_WA guard;
        merge_net(k, m->net_config());
    }
    if (r.select_section("SIP_CONFIG") > 0) {
        sip_config_WA guard;
        merge_sip(k, m->sip_config());
    }
    if (r.select_section("AUDIO_INFO") > 0) {
        audio_info_WA guard;
        merge_audio(k, m->audio_info(), user);
    }
    if (r.select_section("GENERAL_INFO") > 0) {
        general_info_WA guard;
        merge_general(k, m->general_info(), options);
    }
    if (r.select_section("LOCATIONS") > 0) {
        locations_WA guard;
        merge_locations(k, m->locations());
    }
}
