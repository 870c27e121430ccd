// Value readers of the configuration text: keys with defaults, call-list and address-book entries.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "config/config_ports.h"
#include "config/config_secrets.h"
#include "config/config_section.h"
#include "config/config_text.h"
#include "config/kx_config_manager.h"
#include "config/party_record.h"
#include "config/setting_rules.h"

namespace {

KXConfigManager* log() { return KXConfigManager::instance(); }

// The administrator and SIP authentication passwords are never shown, not even their defaults.
const char* shown(const char* key, const char* value)
{
    if (config_secret_key(key, strlen(key)))
        return "********";
    return value;
}

// The C library's decimal conversion, bounded instead of undefined on overflow.
long decimal(const char* text) { return strtol(text, nullptr, 10); }

}  // namespace

int cfg_reader::find_key(const char* key) const
{
    const size_t n = strlen(key);
    for (unsigned i = 0; i < lines_.size(); ++i) {
        const char* line = lines_[i].c_str();
        const char* eq = strchr(line, '=');
        const size_t name_length = eq ? static_cast<size_t>(eq - line) : strlen(line);
        if (name_length == n && strncasecmp(line, key, n) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

int cfg_reader::accepted_key(const char* key) const
{
    const int i = find_key(key);
    if (i < 0)
        return i;
    const setting_rule* rule = find_setting_rule(section_.c_str(), key);
    const char* problem = rule ? setting_problem(*rule, value_of(i)) : nullptr;
    if (!problem)
        return i;
    // A short membership resets the whole VLAN section, as its own reading rule says (and logs);
    // any other is kept. A stored password outside the policy is still this phone's: going back to
    // the well-known default would open the phone; it stays until it is changed. A value an earlier
    // version stored and the phone still reads as it did (a proxy name with an underscore, a number
    // with text after it) is kept: an upgrade never drops a setting that worked. The log names each
    // kept one until it is set again.
    const KX::String complaint = KX::String::format("%s %s", key, problem);
    if (rule->kind == setting_kind::circuits) {
        if (strlen(value_of(i)) < static_cast<size_t>(config_ports::board_eth_ports()) + 1)
            log()->Warn("[%s] %s", section_.c_str(), complaint.c_str());
        else
            log_kept(complaint);
        return i;
    }
    if ((rule->kind == setting_kind::password && *value_of(i) != '\0') ||
        !stored_value_still_works(*rule, value_of(i))) {
        log_kept(complaint);
        return i;
    }
    log()->Warn("[%s] %s: read as missing", section_.c_str(), complaint.c_str());
    return -1;
}

void cfg_reader::log_kept(const KX::String& complaint) const
{
    log()->Warn("[%s] %s: kept as stored, needs attention", section_.c_str(), complaint.c_str());
}

const char* cfg_reader::value_of(int line) const
{
    const char* text = lines_[static_cast<unsigned>(line)].c_str();
    const char* eq = strchr(text, '=');
    return eq ? eq + 1 : "";
}

long cfg_reader::get_long(const char* key, long def)
{
    const int i = accepted_key(key);
    if (i < 0) {
        log()->Debg("n/a %s=%ld (def.val.)", key, def);
        return def;
    }
    const char* value = value_of(i);
    log()->Debg("got %s=%s", key, shown(key, value));
    return decimal(value);
}

bool cfg_reader::get_bool(const char* key, bool def)
{
    const int i = accepted_key(key);
    if (i < 0) {
        log()->Debg("n/a %s=%s (def.val.)", key, def ? "Yes" : "No");
        return def;
    }
    const char* value = value_of(i);
    log()->Debg("got %s=%s", key, shown(key, value));
    return strncasecmp(value, "yes", 3) == 0;
}

void cfg_reader::get_string(KX::String& target, const char* key)
{
    const int i = accepted_key(key);
    if (i < 0) {
        log()->Debg("n/a %s (unchanged)", key);
        return;
    }
    const char* value = value_of(i);
    log()->Debg("got %s=%s", key, shown(key, value));
    target = value;
}

void cfg_reader::get_string(KX::String& target, const char* key, const char* def)
{
    const int i = accepted_key(key);
    if (i < 0) {
        log()->Debg("n/a %s=%s (def.val.)", key, shown(key, def));
        target = def;
        return;
    }
    const char* value = value_of(i);
    log()->Debg("got %s=%s", key, shown(key, value));
    target = value;
}

bool cfg_reader::get_call_entry(PartyRecord& entry, int index, int default_call_type)
{
    indexed_key key;
    KX::String number;
    get_string(number, key("NUMBER%02d", index), "");
    entry.set_number(number);
    get_string(entry.name_, key("NAME%02d", index), "");
    entry.call_type_ = static_cast<int>(get_long(key("CTYPE%02d", index), default_call_type));
    KX::String time;
    get_string(time, key("CALL_TIME%02d", index), "");
    if (time.empty()) {
        config_ports::time_of_day(&entry.call_time_);
    } else {
        entry.call_time_.tv_sec = static_cast<time_t>(decimal(time.c_str()));
        entry.call_time_.tv_usec = 0;
    }
    return true;
}

bool cfg_reader::get_book_entry(PartyRecord& entry, int index)
{
    indexed_key key;
    if (index == 0)
        get_string(entry.name_, key("NAME%02d", index), "Voice mail");
    else
        get_string(entry.name_, key("NAME%02d", index));
    KX::String number = entry.number();
    if (index == 0)
        get_string(number, key("NUMBER%02d", index), "*86");
    else
        get_string(number, key("NUMBER%02d", index));
    entry.set_number(number);
    return true;
}

void cfg_reader::load_section(config_section& section)
{
    const KX::String name = section.name();
    select_section(name.c_str());
    section.parse(lines_);
    for (unsigned i = 0; i < lines_.size(); ++i) {
        const char* line = lines_[i].c_str();
        const char* eq = strchr(line, '=');
        // The section takes the lines with one equals sign only.
        if (!eq || strchr(eq + 1, '='))
            continue;
        const KX::String key(HXL_String(line, static_cast<HXL_UINT32>(eq - line), 0));
        const setting_rule* rule = find_setting_rule(section_.c_str(), key.c_str());
        // The section keeps its values trimmed.
        const KX::String value = KX::String::trim_right(eq + 1, " \t");
        if (const char* problem = rule ? setting_problem(*rule, value.c_str()) : nullptr)
            log_kept(KX::String::format("%s %s", key.c_str(), problem));
    }
}
