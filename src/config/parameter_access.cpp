// Settings by section and key name: the table of accepted rows with their value forms, read under the
// section's read guard and changed inside its write guard.
#include "config/parameter_access.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>

#include "config/section_guards.h"
#include "config/setting_rules.h"

namespace {

std::atomic<void (*)()> volume_applier {nullptr};

const char* const not_available = "*N/A*";

KX::String yes_no(bool value) { return value ? "yes" : "no"; }

bool is_yes(const char* value) { return strcasecmp(value, "yes") == 0; }

KX::String number(int value) { return KX::String::format("%d", value); }

// One accepted key of a section: how its value is read (null: not offered for reading) and stored.
template <class Record> struct Row {
    const char* key;
    KX::String (*get)(const Record&);
    void (*set)(Record&, const char*);
};

#define TEXT_ROW(field)                                                                                                \
    {                                                                                                                  \
#field, [](const Record& r) { return KX::String(r.field); }, [](Record & r, const char* v) { r.field = v; }    \
    }
#define BOOL_ROW(field)                                                                                                \
    {                                                                                                                  \
#field, [](const Record& r) { return yes_no(r.field); },                                                       \
            [](Record & r, const char* v) { r.field = is_yes(v); }                                                     \
    }
#define INT_ROW(field)                                                                                                 \
    {                                                                                                                  \
#field, [](const Record& r) { return number(int(r.field)); },                                                  \
            [](Record & r, const char* v) { r.field = static_cast<decltype(r.field)>(std::atoi(v)); }                  \
    }

template <class Record> struct Table;

template <> struct Table<net_config> {
    using Record = net_config;
    static constexpr Row<Record> rows[] = {
        {"use_DHCP", [](const Record& r) { return yes_no(r.use_DHCP()); },
            [](Record& r, const char* v) { r.set_use_DHCP(is_yes(v)); }},
        TEXT_ROW(ip_addr),
        TEXT_ROW(domain),
        TEXT_ROW(sntp_server_addr),
        TEXT_ROW(tftp_server_addr),
    };
};

template <> struct Table<sip_config> {
    using Record = sip_config;
    static constexpr Row<Record> rows[] = {
        TEXT_ROW(device_id),
        INT_ROW(phone_sip_port),
        TEXT_ROW(proxy_addr),
        TEXT_ROW(backup_proxy_addr),
        TEXT_ROW(registrar_addr),
        INT_ROW(proxy_port),
        INT_ROW(backup_proxy_port),
        INT_ROW(registrar_port),
        BOOL_ROW(register_w_proxy),
        BOOL_ROW(register_w_backup_proxy),
        BOOL_ROW(use_dns_srv),
        INT_ROW(registration_expires),
        INT_ROW(backup_reg_expires),
        INT_ROW(subscription_expires),
        TEXT_ROW(call_park_extension),
        TEXT_ROW(page_extension),
        INT_ROW(fwd_condition),
        TEXT_ROW(fwd_address),
        BOOL_ROW(mute_status),
        BOOL_ROW(dnd_status),
        BOOL_ROW(disable_dnd),
        BOOL_ROW(redial_btn_normal),
        TEXT_ROW(redial_special_ext),
        {"dtmf_payload", [](const Record& r) { return number(r.dtmf_payload()); },
            [](Record& r, const char* v) { (void)r.set_dtmf_payload(static_cast<uint16_t>(std::atoi(v))); }},
        {"add_rport", nullptr, [](Record& r, const char* v) { r.add_rport = is_yes(v); }},
        {"sym_rtp_policy", nullptr, [](Record& r, const char* v) { r.sym_rtp_policy = std::atoi(v); }},
    };
};

template <> struct Table<general_info> {
    using Record = general_info;
    // The administrator password can be set but is never read back: secrets stay out of debug answers.
    static constexpr Row<Record> rows[] = {
        TEXT_ROW(greeting_message),
        {"password", nullptr, [](Record& r, const char* v) { r.password = v; }},
        BOOL_ROW(debug_sockets),
        BOOL_ROW(utm),
        BOOL_ROW(debug_audio),
    };
};

template <> struct Table<misc_config> {
    using Record = misc_config;
    static constexpr Row<Record> rows[] = {
        BOOL_ROW(sim_eth_fail),
        BOOL_ROW(sim_DHCP_fail),
        BOOL_ROW(sim_netw_fail),
        BOOL_ROW(sim_reg_fail),
    };
};

template <> struct Table<hw_config> {
    using Record = hw_config;
    static constexpr Row<Record> rows[] = {
        INT_ROW(ring_volume),
        INT_ROW(speaker_volume),
        INT_ROW(handset_volume),
        INT_ROW(paging_volume),
        INT_ROW(lcd_contrast),
    };
};

template <> struct Table<audio_info> {
    using Record = audio_info;
    static constexpr Row<Record> rows[] = {
        INT_ROW(vireo_call_answer),
    };
};

#undef TEXT_ROW
#undef BOOL_ROW
#undef INT_ROW

template <class Record> const Row<Record>* find_row(const char* key)
{
    for (const Row<Record>& row : Table<Record>::rows) {
        if (strcasecmp(row.key, key) == 0)
            return &row;
    }
    return nullptr;
}

template <class Access> KX::String get_in(const char* key)
{
    using Record = typename Access::record;
    const Row<Record>* row = find_row<Record>(key);
    if (!row || !row->get)
        return not_available;
    section_read_guard<Access> guard;
    return row->get(Access::get());
}

// The row's key in the configuration text is its name in capitals.
KX::String text_key(const char* key)
{
    KX::String upper(key);
    upper.to_upper();
    return upper;
}

template <class Access> bool set_in(const char* header, const char* key, const char* value, KX::String* refusal)
{
    using Record = typename Access::record;
    const Row<Record>* row = find_row<Record>(key);
    if (!row)
        return false;
    const KX::String why = setting_refusal(header, text_key(key).c_str(), value);
    if (!why.empty()) {
        if (refusal)
            *refusal = why;
        return false;
    }
    section_write_guard<Access> guard;
    row->set(Access::get(), value);
    return true;
}

// The section names and the accessors behind them ("test_config" reaches misc_config).
enum Section { NET, SIP, GENERAL, TEST, HW, AUDIO, UNKNOWN };

Section section_of(const char* name)
{
    static const char* const names[] = {
        "net_config", "sip_config", "general_info", "test_config", "hw_config", "audio_info"};
    for (int i = 0; i < UNKNOWN; ++i) {
        if (name && strcasecmp(name, names[i]) == 0)
            return static_cast<Section>(i);
    }
    return UNKNOWN;
}

}  // namespace

KX::String get_parameter(const char* section, const char* key)
{
    if (!key)
        return not_available;
    switch (section_of(section)) {
    case NET:
        return get_in<net_config_access>(key);
    case SIP:
        return get_in<sip_config_access>(key);
    case GENERAL:
        return get_in<general_info_access>(key);
    case TEST:
        return get_in<misc_config_access>(key);
    case HW:
        return get_in<hw_config_access>(key);
    case AUDIO:
        return get_in<audio_info_access>(key);
    default:
        return not_available;
    }
}

bool set_parameter(const char* section, const char* key, const char* value, KX::String* refusal)
{
    if (!key || !value || strcasecmp(value, not_available) == 0)
        return false;
    if (value[0] == '@' && value[1] == 0)
        value = "";
    bool accepted = false;
    const Section s = section_of(section);
    switch (s) {
    case NET:
        accepted = set_in<net_config_access>("NET_CONFIG", key, value, refusal);
        break;
    case SIP:
        accepted = set_in<sip_config_access>("SIP_CONFIG", key, value, refusal);
        break;
    case GENERAL:
        accepted = set_in<general_info_access>("GENERAL_INFO", key, value, refusal);
        break;
    case TEST:
        accepted = set_in<misc_config_access>("MISC_CONFIG", key, value, refusal);
        break;
    case HW:
        accepted = set_in<hw_config_access>("HW_CONFIG", key, value, refusal);
        break;
    case AUDIO:
        accepted = set_in<audio_info_access>("AUDIO_INFO", key, value, refusal);
        break;
    default:
        break;
    }
    if (!accepted)
        return false;
    if (s == HW) {
        if (void (*apply)() = volume_applier.load())
            apply();
    }
    // The restart-pending flags are taken and dropped: a change made here never asks for a restart.
    KXConfigManager::instance()->CheckReboot();
    return true;
}

void begin_set() { KXConfigManager::instance()->LockSave(0); }

void end_set() { KXConfigManager::instance()->UnlockSave(0); }

void install_volume_applier(void (*apply)()) { volume_applier.store(apply); }
