// The rules of the stored settings, section by section, and the checks of single values and of
// whole configuration texts against them.
#include "config/setting_rules.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_ports.h"
#include "config/config_text.h"
#include "config/country_info.h"
#include "config/hw_config.h"

namespace {

using K = setting_kind;

constexpr long I32_MIN = INT32_MIN;
constexpr long I32_MAX = INT32_MAX;
constexpr long U16_MAX = 65535;
constexpr long RTP_START_PORT_MAX = U16_MAX - 1000 - 7;
constexpr long MIN_EXPIRES = 60;
constexpr long MIN_SESSION_EXPIRES = 90;

// What the readers keep of the texts they know (any other is read as another value or none).
const char* const vlan_modes[] = {"on", "off", nullptr};
const char* const time_layouts[] = {"%H:%M", "%l:%M%f", nullptr};
const char* const date_layouts[] = {"%m/%-d/%Y", "%m-%-d-%Y", "%d/%m/%Y", "%d-%m-%Y", "%Y/%m/%d", "%Y-%m-%d",
    "%m/%-d/%y", "%m-%-d-%y", "%y/%m/%d", "%y-%m-%d", nullptr};

// Room for the texts: the largest configuration (100 address-book entries and every text at its
// longest) stays far inside the 64 KB store.
constexpr unsigned NAME_LENGTH = 64;
// The parties of the address book and the call lists: SIP addresses run long.
constexpr unsigned ENTRY_NAME_LENGTH = PARTY_NAME_LENGTH;
constexpr unsigned ENTRY_NUMBER_LENGTH = PARTY_NUMBER_LENGTH;
constexpr unsigned ADDRESS_LENGTH = 128;
constexpr unsigned IPV4_LENGTH = 15;
constexpr unsigned FLAG_LENGTH = 16;
constexpr unsigned NUMBER_LENGTH = 24;

#define FLAG(section, key)                                                                                             \
    {                                                                                                                  \
        section, key, K::flag, 0, 0, FLAG_LENGTH, false                                                                \
    }
#define NUMBER(section, key, lo, hi)                                                                                   \
    {                                                                                                                  \
        section, key, K::number, lo, hi, NUMBER_LENGTH, false                                                          \
    }
#define LIMITED(section, key, lo, hi)                                                                                  \
    {                                                                                                                  \
        section, key, K::number, lo, hi, NUMBER_LENGTH, false, false, nullptr, true                                    \
    }
#define TEXT(section, key, length)                                                                                     \
    {                                                                                                                  \
        section, key, K::text, 0, 0, length, true                                                                      \
    }
#define IPV4(section, key)                                                                                             \
    {                                                                                                                  \
        section, key, K::ipv4, 0, 0, IPV4_LENGTH, true                                                                 \
    }
#define HOST(section, key)                                                                                             \
    {                                                                                                                  \
        section, key, K::host, 0, 0, ADDRESS_LENGTH, true                                                              \
    }

const setting_rule rules[] = {
    // hw_config: display variant and contrast 1 to 20, volume steps 0 to 20.
    NUMBER("HW_CONFIG", "LCD_VERSION", I32_MIN, I32_MAX),
    NUMBER("HW_CONFIG", "LCD_CONTRAST", 1, 20),
    NUMBER("HW_CONFIG", "RING_VOLUME", 0, 20),
    NUMBER("HW_CONFIG", "SPEAKER_VOLUME", 0, 20),
    NUMBER("HW_CONFIG", "HANDSET_VOLUME", 0, 20),
    NUMBER("HW_CONFIG", "PAGING_VOLUME", 0, 20),

    // vlan_config: ids 1 to 4095 (-1 unused; 0 is the priority tag of IEEE 802.1Q, no VLAN), 802.1p
    // priority 0 to 7.
    {"VLAN_CONFIG", "MODE", K::choice, 0, 0, 3, true, false, vlan_modes},
    {"VLAN_CONFIG", "VLAN_ID_@", K::vlan_id, 1, 4095, NUMBER_LENGTH, false},
    {"VLAN_CONFIG", "CIRCUITS_@", K::circuits, 0, 0, 16, false},
    NUMBER("VLAN_CONFIG", "COS_SETTING", 0, 7),

    // net_config.
    FLAG("NET_CONFIG", "USE_DHCP"),
    IPV4("NET_CONFIG", "IP_ADDR"),
    {"NET_CONFIG", "SUBNET_MASK", K::netmask, 0, 0, IPV4_LENGTH, true},
    IPV4("NET_CONFIG", "DEFAULT_GATEWAY"),
    {"NET_CONFIG", "HOST_NAME", K::host_name, 0, 0, 63, true},
    {"NET_CONFIG", "DOMAIN", K::host_name, 0, 0, ADDRESS_LENGTH, true},
    IPV4("NET_CONFIG", "PRIMARY_DNS"),
    IPV4("NET_CONFIG", "SECONDARY_DNS"),
    HOST("NET_CONFIG", "SNTP_SERVER_ADDR"),
    HOST("NET_CONFIG", "TFTP_SERVER_ADDR"),
    FLAG("NET_CONFIG", "TFTP_ADDR_FIXED"),
    TEXT("NET_CONFIG", "TFTP_CFG_DIR", ADDRESS_LENGTH),
    NUMBER("NET_CONFIG", "DSCP_SETTING", 0, 63),
    IPV4("NET_CONFIG", "PREV_IP"),
    HOST("NET_CONFIG", "STUN_SERVER"),
    NUMBER("NET_CONFIG", "STUN_SERVER_PORT", 1, U16_MAX),
    IPV4("NET_CONFIG", "SYSLOG_SRV_IP"),
    NUMBER("NET_CONFIG", "SYSLOG_SRV_PORT", 0, U16_MAX),

    // sip_config: ports and expiry times are 16-bit fields. Port 0 is no port. The RTP pairs take
    // the start port and the seven above it, their encrypted pairs the eight 1000 higher: all of
    // them below 65536. A registration or subscription shorter than a minute is one a registrar
    // refuses (or one that keeps the phone re-registering); a session timer shorter than 90 s is
    // one RFC 4028 refuses.
    NUMBER("SIP_CONFIG", "PHONE_SIP_PORT", 1, U16_MAX),
    NUMBER("SIP_CONFIG", "RTP_START_PORT", 1, RTP_START_PORT_MAX),
    TEXT("SIP_CONFIG", "DEVICE_ID", NAME_LENGTH),
    TEXT("SIP_CONFIG", "DISPLAY_NAME", NAME_LENGTH),
    FLAG("SIP_CONFIG", "REGISTER_W_PROXY"),
    HOST("SIP_CONFIG", "PROXY_ADDR"),
    NUMBER("SIP_CONFIG", "PROXY_PORT", 1, U16_MAX),
    HOST("SIP_CONFIG", "REGISTRAR_ADDR"),
    NUMBER("SIP_CONFIG", "REGISTRAR_PORT", 1, U16_MAX),
    NUMBER("SIP_CONFIG", "REGISTRATION_EXPIRES", MIN_EXPIRES, U16_MAX),
    NUMBER("SIP_CONFIG", "BACKUP_REG_EXPIRES", MIN_EXPIRES, U16_MAX),
    NUMBER("SIP_CONFIG", "SESSION_EXPIRES", MIN_SESSION_EXPIRES, U16_MAX),
    NUMBER("SIP_CONFIG", "SUBSCRIPTION_EXPIRES", MIN_EXPIRES, U16_MAX),
    TEXT("SIP_CONFIG", "CALL_PARK_EXTENSION", NAME_LENGTH),
    TEXT("SIP_CONFIG", "PAGE_EXTENSION", NAME_LENGTH),
    NUMBER("SIP_CONFIG", "FWD_CONDITION", 0, 3),
    TEXT("SIP_CONFIG", "FWD_ADDRESS", NAME_LENGTH),
    FLAG("SIP_CONFIG", "MUTE_STATUS"),
    FLAG("SIP_CONFIG", "DND_STATUS"),
    FLAG("SIP_CONFIG", "DISABLE_DND"),
    NUMBER("SIP_CONFIG", "ENCRYPTION", 0, 3),
    HOST("SIP_CONFIG", "PAGE_SERVER_ADDR"),
    NUMBER("SIP_CONFIG", "PAGE_MODE", I32_MIN, I32_MAX),
    HOST("SIP_CONFIG", "BACKUP_PROXY_ADDR"),
    NUMBER("SIP_CONFIG", "BACKUP_PROXY_PORT", 1, U16_MAX),
    FLAG("SIP_CONFIG", "REGISTER_W_BACKUP_PROXY"),
    NUMBER("SIP_CONFIG", "SIP_INVITE_RETRANS", 1, 6),
    NUMBER("SIP_CONFIG", "SIP_NON_INVITE_RETRANS", 1, 10),
    TEXT("SIP_CONFIG", "AUTH_PASSWORD", NAME_LENGTH),
    FLAG("SIP_CONFIG", "VALIDATE_SIP_MSG"),
    FLAG("SIP_CONFIG", "ADD_RPORT"),
    NUMBER("SIP_CONFIG", "SYM_RTP_POLICY", I32_MIN, I32_MAX),
    FLAG("SIP_CONFIG", "USE_DNS_SRV"),
    NUMBER("SIP_CONFIG", "DTMF_PAYLOAD", 96, 127),
    FLAG("SIP_CONFIG", "REDIAL_BTN_NORMAL"),
    TEXT("SIP_CONFIG", "REDIAL_SPECIAL_EXT", NAME_LENGTH),
    {"SIP_CONFIG", "VOICE_MAIL_URI", K::text, 0, 0, ENTRY_NUMBER_LENGTH, true, true},

    // audio_info: tone numbers, answer modes and the codec index.
    NUMBER("AUDIO_INFO", "EXT_RING_TONE", 0, 4),
    TEXT("AUDIO_INFO", "EXT_CUST_RING", NAME_LENGTH),
    NUMBER("AUDIO_INFO", "INT_RING_TONE", 0, 4),
    TEXT("AUDIO_INFO", "INT_CUST_RING", NAME_LENGTH),
    NUMBER("AUDIO_INFO", "RING_TONE2", 0, 5),
    TEXT("AUDIO_INFO", "CUST_RING2", NAME_LENGTH),
    // The reader raises a shorter jitter buffer to 4 ms.
    LIMITED("AUDIO_INFO", "MAX_JITTER", 4, I32_MAX),
    NUMBER("AUDIO_INFO", "JB_MODE", I32_MIN, I32_MAX),
    NUMBER("AUDIO_INFO", "KEY_CLICK", 0, 3),
    NUMBER("AUDIO_INFO", "HOLD_TONE", 0, 3),
    NUMBER("AUDIO_INFO", "INT_CALL_ANSWER", 0, 2),
    NUMBER("AUDIO_INFO", "EXT_CALL_ANSWER", 0, 2),
    NUMBER("AUDIO_INFO", "VIREO_CALL_ANSWER", 0, 2),
    NUMBER("AUDIO_INFO", "INT_CALL_DISCONNECT", 0, 2),
    NUMBER("AUDIO_INFO", "STARTUP_TONE", 0, 3),
    // The codec index of the SIP section's offer (the reader takes any other as the first one).
    LIMITED("AUDIO_INFO", "CODEC", 0, 3),
    FLAG("AUDIO_INFO", "LOCAL_PREFERRED"),
    FLAG("AUDIO_INFO", "DISTINCTIVE_RING"),
    TEXT("AUDIO_INFO", "SOUND_URL", ADDRESS_LENGTH),
    FLAG("AUDIO_INFO", "STUTTER_TONE"),

    // general_info.
    TEXT("GENERAL_INFO", "GREETING_MESSAGE", 20),
    {"GENERAL_INFO", "PASSWORD", K::password, 0, 0, 32, false},
    {"GENERAL_INFO", "TIME_FMT", K::choice, 0, 0, 16, true, false, time_layouts},
    {"GENERAL_INFO", "DATE_FMT", K::choice, 0, 0, 16, true, false, date_layouts},
    NUMBER("GENERAL_INFO", "DATE_TIME_ORDER", I32_MIN, I32_MAX),
    {"GENERAL_INFO", "TIMEZONE", K::offset, -1440, 1440, 6, true},
    {"GENERAL_INFO", "COUNTRY", K::country, 0, 0, 32, false},
    TEXT("GENERAL_INFO", "LANGUAGE", 32),
    NUMBER("GENERAL_INFO", "CLEAR_SETTINGS", I32_MIN, I32_MAX),
    // Seconds, within what the reader keeps.
    LIMITED("GENERAL_INFO", "DISPLAY_EVENTS", 2, 10),
    LIMITED("GENERAL_INFO", "DIGITS_TIMEOUT", 1, 30),
    FLAG("GENERAL_INFO", "DEBUG_SOCKETS"),
    FLAG("GENERAL_INFO", "UTM"),
    FLAG("GENERAL_INFO", "DEBUG_AUDIO"),
    TEXT("GENERAL_INFO", "SEL_LOCATION", NAME_LENGTH),

    // address_book: entries 00 to 99.
    TEXT("ADDRESS_BOOK", "NAME##", ENTRY_NAME_LENGTH),
    TEXT("ADDRESS_BOOK", "NUMBER##", ENTRY_NUMBER_LENGTH),

    // locations: only a provisioning file brings them.
    TEXT("LOCATIONS", "DEFAULT", NAME_LENGTH),
    TEXT("LOCATIONS", "L*", NAME_LENGTH),
    TEXT("LOCATIONS", "T*", NAME_LENGTH),

    // The number-lists store.
    TEXT("MISC_CONFIG", "PING_ADDRESS", ADDRESS_LENGTH),
    NUMBER("MISC_CONFIG", "PLL_FREQ", I32_MIN, I32_MAX),
    FLAG("MISC_CONFIG", "POWER_CYCLE"),
    FLAG("MISC_CONFIG", "SIM_ETH_FAIL"),
    FLAG("MISC_CONFIG", "SIM_DHCP_FAIL"),
    FLAG("MISC_CONFIG", "SIM_NETW_FAIL"),
    FLAG("MISC_CONFIG", "SIM_REG_FAIL"),
    NUMBER("DIALED_NUMBERS", "COUNT", 0, I32_MAX),
    TEXT("DIALED_NUMBERS", "NUMBER*", ENTRY_NUMBER_LENGTH),
    TEXT("DIALED_NUMBERS", "NAME*", ENTRY_NAME_LENGTH),
    NUMBER("DIALED_NUMBERS", "CTYPE*", I32_MIN, I32_MAX),
    NUMBER("DIALED_NUMBERS", "CALL_TIME*", LONG_MIN, LONG_MAX),
    NUMBER("RECVED_NUMBERS", "COUNT", 0, I32_MAX),
    TEXT("RECVED_NUMBERS", "NUMBER*", ENTRY_NUMBER_LENGTH),
    TEXT("RECVED_NUMBERS", "NAME*", ENTRY_NAME_LENGTH),
    NUMBER("RECVED_NUMBERS", "CTYPE*", I32_MIN, I32_MAX),
    NUMBER("RECVED_NUMBERS", "CALL_TIME*", LONG_MIN, LONG_MAX),

    // The integrity trailers.
    TEXT("KX7_CONFIG", "SERIAL_NO", NAME_LENGTH),
    TEXT("KX7_CONFIG2", "SERIAL_NO", NAME_LENGTH),
};

// Any key of the DSP section: the DSP manager's values by index and name.
const setting_rule dsp_rule = TEXT("DSP", "", 256);

#undef FLAG
#undef NUMBER
#undef LIMITED
#undef TEXT
#undef IPV4
#undef HOST

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A key against a rule's key pattern, letters in any case.
bool key_matches(const char* pattern, const char* key)
{
    for (; *pattern; ++pattern) {
        const char p = *pattern;
        if (p == '@') {
            const char c = static_cast<char>(*key & ~0x20);
            if (c < 'A' || c > 'H')
                return false;
            ++key;
        } else if (p == '#') {
            if (!is_digit(*key++))
                return false;
        } else if (p == '*') {
            int n = 0;
            while (is_digit(*key) && n < 3) {
                ++key;
                ++n;
            }
            if (n == 0)
                return false;
        } else {
            if (*key == 0 || (*key != p && (*key ^ 0x20) != p))
                return false;
            ++key;
        }
    }
    return *key == 0;
}

bool section_known(const char* section)
{
    if (strcasecmp(section, "DSP") == 0)
        return true;
    for (const setting_rule& r : rules) {
        if (strcasecmp(r.section, section) == 0)
            return true;
    }
    return false;
}

bool dotted_quad(const char* value, uint32_t* address)
{
    in_addr a;
    if (inet_pton(AF_INET, value, &a) != 1)
        return false;
    if (address)
        *address = ntohl(a.s_addr);
    return true;
}

// Digits and dots only: meant as an address, so it must be one.
bool looks_numeric(const char* value)
{
    for (const char* p = value; *p; ++p) {
        if (!is_digit(*p) && *p != '.')
            return false;
    }
    return true;
}

// Digits with an optional leading minus, nothing else; the reader converts no other text whole.
bool decimal_text(const char* value)
{
    const char* p = value + (value[0] == '-' ? 1 : 0);
    if (!is_digit(*p))
        return false;
    while (is_digit(*p))
        ++p;
    return *p == 0;
}

// The C library's decimal conversion of the text's start, with its overflow reported.
bool decimal_in(const char* value, long min, long max)
{
    errno = 0;
    const long n = std::strtol(value, nullptr, 10);
    return errno != ERANGE && n >= min && n <= max;
}

bool one_of(const char* const* choices, const char* value)
{
    for (; choices && *choices; ++choices) {
        if (std::strcmp(*choices, value) == 0)
            return true;
    }
    return false;
}

bool dns_name(const char* name, bool underscores);

// A name a resolver looks up: a host name, where labels may also hold underscores (SRV names such
// as _sip._udp.example.com).
bool is_dns_name(const char* name) { return dns_name(name, true); }

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool no_control_characters(const char* value)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
        if (is_control(*p))
            return false;
    }
    return true;
}

// The complaint texts that carry numbers are made in a buffer of the calling thread.
thread_local char complaint[256];

const char* range_text(const setting_rule& rule)
{
    snprintf(complaint, sizeof complaint, "is not a number from %ld to %ld", rule.min, rule.max);
    return complaint;
}

}  // namespace

bool is_valid_host_name(const char* name) { return name && dns_name(name, false); }

namespace {

bool dns_name(const char* name, bool underscores)
{
    size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '.')
        --length;
    if (length == 0 || length > 253)
        return false;
    size_t label = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (c == '.') {
            if (label == 0 || name[i - 1] == '-')
                return false;
            label = 0;
            continue;
        }
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || (underscores && c == '_');
        if (!alnum && !(c == '-' && label > 0))
            return false;
        if (++label > 63)
            return false;
    }
    return name[length - 1] != '-';
}

}  // namespace

KX::String storable_text(const KX::String& text, unsigned max_length)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.c_str());
    const unsigned n = text.length();
    unsigned start = 0;
    while (start < n && (s[start] == ' ' || is_control(s[start])))
        ++start;
    unsigned end = n - start > max_length ? start + max_length : n;
    // A cut inside a UTF-8 sequence (continuation bytes after a lead byte) goes back to its start.
    if (end < n && (s[end] & 0xC0) == 0x80) {
        unsigned lead = end;
        while (lead > start && end - lead < 4 && (s[lead - 1] & 0xC0) == 0x80)
            --lead;
        if (lead > start && s[lead - 1] >= 0xC0)
            end = lead - 1;
    }
    std::string kept(reinterpret_cast<const char*>(s) + start, end - start);
    for (char& c : kept) {
        if (is_control(static_cast<unsigned char>(c)))
            c = ' ';
    }
    return KX::String(kept.c_str());
}

const setting_rule* all_setting_rules(size_t* count)
{
    *count = sizeof rules / sizeof rules[0];
    return rules;
}

const setting_rule* find_setting_rule(const char* section, const char* key)
{
    if (!section || !key)
        return nullptr;
    if (strcasecmp(section, "DSP") == 0)
        return *key ? &dsp_rule : nullptr;
    for (const setting_rule& r : rules) {
        if (strcasecmp(r.section, section) == 0 && key_matches(r.key, key))
            return &r;
    }
    return nullptr;
}

const char* setting_problem(const setting_rule& rule, const char* value)
{
    if (!value)
        value = "";
    const size_t length = std::strlen(value);
    if (rule.kind == setting_kind::password) {
        if (length < 4)
            return "must be at least 4 digits long";
        for (const char* p = value; *p; ++p) {
            if (!is_digit(*p))
                return "must consist of digits only";
        }
    }
    if (length > rule.max_length) {
        snprintf(complaint, sizeof complaint, "is longer than %u characters", rule.max_length);
        return complaint;
    }
    if (!no_control_characters(value))
        return "holds a control character";
    // An empty number is no number: it is refused, never read as 0 or as a default.
    if (length == 0 && rule.kind != setting_kind::number && rule.kind != setting_kind::vlan_id)
        return rule.empty_ok ? nullptr : "must not be empty";
    switch (rule.kind) {
    case setting_kind::number:
        if (!decimal_text(value) || !decimal_in(value, rule.min, rule.max))
            return range_text(rule);
        return nullptr;
    case setting_kind::vlan_id:
        if (!decimal_text(value) || !(decimal_in(value, -1, -1) || decimal_in(value, rule.min, rule.max))) {
            snprintf(complaint, sizeof complaint, "is neither -1 nor a number from %ld to %ld", rule.min, rule.max);
            return complaint;
        }
        return nullptr;
    case setting_kind::choice:
        if (!one_of(rule.choices, value)) {
            std::string list;
            for (const char* const* c = rule.choices; c && *c; ++c)
                list += std::string(list.empty() ? "" : ", ") + *c;
            snprintf(complaint, sizeof complaint, "is not one of %s", list.c_str());
            return complaint;
        }
        return nullptr;
    case setting_kind::ipv4:
        return dotted_quad(value, nullptr) ? nullptr : "is not an IPv4 address";
    case setting_kind::netmask: {
        uint32_t mask = 0;
        if (!dotted_quad(value, &mask) || mask == 0 || (~mask & (~mask + 1)) != 0)
            return "is not a subnet mask";
        return nullptr;
    }
    case setting_kind::host:
        if (looks_numeric(value))
            return dotted_quad(value, nullptr) ? nullptr : "is not an IPv4 address";
        return is_dns_name(value) ? nullptr : "is neither a host name nor an IPv4 address";
    case setting_kind::host_name:
        return is_valid_host_name(value) ? nullptr : "is not a valid name";
    case setting_kind::circuits: {
        const size_t needed = static_cast<size_t>(config_ports::board_eth_ports()) + 1;
        if (length < needed) {
            snprintf(complaint, sizeof complaint, "must hold at least %u letters", unsigned(needed));
            return complaint;
        }
        for (const char* p = value; *p; ++p) {
            const char c = static_cast<char>(*p & ~0x20);
            if (c != 'U' && c != 'T' && c != 'E')
                return "may hold the letters U, T and E only";
        }
        return nullptr;
    }
    case setting_kind::offset: {
        const char* p = value + (value[0] == '-' || value[0] == '+' ? 1 : 0);
        if (!*p)
            return range_text(rule);
        for (; *p; ++p) {
            if (!is_digit(*p))
                return range_text(rule);
        }
        if (!decimal_in(value, rule.min, rule.max))
            return range_text(rule);
        return nullptr;
    }
    case setting_kind::country:
        return is_country_key(value) ? nullptr : "is not a country of the phone";
    case setting_kind::flag:
        // The reader takes "yes" as on and every other text as off: only the two words mean what
        // they say.
        return strcasecmp(value, "yes") == 0 || strcasecmp(value, "no") == 0 ? nullptr : "is neither Yes nor No";
    case setting_kind::text:
    case setting_kind::password:
        return nullptr;
    }
    return nullptr;
}

const char* stored_value_still_works(const setting_rule& rule, const char* value)
{
    if (!value)
        value = "";
    if (std::strlen(value) > rule.max_length || !no_control_characters(value))
        return setting_problem(rule, value);
    switch (rule.kind) {
    case setting_kind::number:
        // Earlier readers took the number at the text's start ("5060 " or "12abc" as 5060 and 12).
        if (is_digit(value[value[0] == '-' ? 1 : 0]) &&
            (rule.reader_limits ? decimal_in(value, LONG_MIN, LONG_MAX) : decimal_in(value, rule.min, rule.max)))
            return nullptr;
        break;
    case setting_kind::vlan_id:
        // Earlier versions stored 0 as an id in use.
        if (is_digit(value[value[0] == '-' ? 1 : 0]) && decimal_in(value, -1, rule.max))
            return nullptr;
        break;
    case setting_kind::choice:
    case setting_kind::flag:
        // Earlier versions took other texts, and the readers still read them as they did ("1" for a
        // VLAN on, "true" for a flag off).
        return nullptr;
    default:
        break;
    }
    return setting_problem(rule, value);
}

KX::String setting_refusal(const char* section, const char* key, const char* value)
{
    const setting_rule* rule = find_setting_rule(section, key);
    if (!rule) {
        if (!section_known(section))
            return KX::String::format("[%s] is not a configuration section", section);
        return KX::String::format("%s is not a key of [%s]", key, section);
    }
    const char* problem = setting_problem(*rule, value);
    if (!problem)
        return KX::String();
    return KX::String::format("%s %s", key, problem);
}

KX::String setting_refusal(const char* section, const char* key, const char* value, size_t length)
{
    // Checked with each NUL as another control character: the complaint is the one any of them gets.
    std::string bytes(value ? value : "", value ? length : 0);
    for (char& c : bytes) {
        if (c == '\0')
            c = '\x01';
    }
    return setting_refusal(section, key, bytes.c_str());
}

unsigned setting_max_length(const char* section, const char* key)
{
    const setting_rule* rule = find_setting_rule(section, key);
    return rule ? rule->max_length : 0;
}

int vlan_id_clash(const int* ids, int count, int slot)
{
    if (slot < 0 || slot >= count || ids[slot] < 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (i != slot && ids[i] == ids[slot])
            return i;
    }
    return -1;
}

KX::String vlan_id_clash_refusal(int slot, int other)
{
    return KX::String::format("VLAN_ID_%c repeats the id of VLAN_ID_%c", 'A' + slot, 'A' + other);
}

bool setting_number_ok(const char* section, const char* key, long value, KX::String* why)
{
    const KX::String text = KX::String::format("%ld", value);
    const KX::String refusal = setting_refusal(section, key, text.c_str());
    if (why)
        *why = refusal;
    return refusal.empty();
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A provisioning file sets the display and digit times only with a value above 0: 0 or less in
// the file leaves them as they are, so it is no fault of the file.
bool skipped_by_provisioning(const setting_rule& rule, const char* value)
{
    const bool timer = strcasecmp(rule.key, "DISPLAY_EVENTS") == 0 || strcasecmp(rule.key, "DIGITS_TIMEOUT") == 0;
    return timer && decimal_text(value) && decimal_in(value, LONG_MIN, 0);
}

// The VLAN ids a text leaves in the slots once it is read, with the line of each that the text gives.
class vlan_ids_read {
public:
    explicit vlan_ids_read(const int* kept)
    {
        static const vlan_config defaults;
        for (int i = 0; i < vlan_config::SLOTS; ++i)
            ids_[i] = kept ? kept[i] : defaults.vlan_id[i];
    }
    // A key of the VLAN section that its rule took; the reader reads the first of a key only.
    void take(const std::string& key, const char* value, int line)
    {
        const setting_rule* rule = find_setting_rule("VLAN_CONFIG", key.c_str());
        if (!rule || rule->kind != setting_kind::vlan_id)
            return;
        const int slot = (key.back() & ~0x20) - 'A';
        if (lines_[slot] == 0) {
            ids_[slot] = static_cast<int>(std::strtol(value, nullptr, 10));
            lines_[slot] = line;
        }
    }
    // The first id of the text, in its order, that a slot kept or given before it has too.
    KX::String problem() const
    {
        int order[vlan_config::SLOTS];
        for (int i = 0; i < vlan_config::SLOTS; ++i)
            order[i] = i;
        std::stable_sort(order, order + vlan_config::SLOTS, [this](int a, int b) { return lines_[a] < lines_[b]; });
        for (int k = 0; k < vlan_config::SLOTS; ++k) {
            const int slot = order[k];
            if (lines_[slot] == 0 || ids_[slot] < 0)
                continue;
            for (int j = 0; j < k; ++j) {
                if (ids_[order[j]] == ids_[slot])
                    return KX::String::format(
                        "line %d: %s", lines_[slot], vlan_id_clash_refusal(slot, order[j]).c_str());
            }
        }
        return KX::String();
    }

private:
    int ids_[vlan_config::SLOTS];
    int lines_[vlan_config::SLOTS] = {};
};

}  // namespace

KX::String config_text_problem(const char* text, size_t length, config_door door, const int* kept_vlan_ids)
{
    static const char* const restore_sections[] = {"HW_CONFIG", "VLAN_CONFIG", "DSP", "NET_CONFIG", "SIP_CONFIG",
        "AUDIO_INFO", "GENERAL_INFO", "ADDRESS_BOOK", "KX7_CONFIG"};
    std::string section;
    bool in_section = false;
    int number = 0;
    vlan_ids_read vlan_ids(kept_vlan_ids);
    // The lines as the reader cuts them: every byte up to the text's length is read.
    ini_buffer buffer {text, text + length};
    config_text_stream in(buffer);
    const char* begin = text;
    size_t line_length = 0;
    while (in.next_line(begin, line_length)) {
        ++number;
        const std::string line(begin, line_length);
        if (line.find('\0') != std::string::npos)
            return KX::String::format("line %d: not configuration text", number);
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos || close == 1)
                return KX::String::format("line %d: a section header needs a name and ']'", number);
            section = line.substr(1, close - 1);
            bool known = section_known(section.c_str());
            if (known && door == config_door::restore) {
                known = false;
                for (const char* s : restore_sections)
                    known = known || strcasecmp(s, section.c_str()) == 0;
            }
            if (!known)
                return KX::String::format("line %d: [%s] is not a configuration section", number, section.c_str());
            in_section = true;
        } else {
            size_t i = 0;
            while (i < line.size() && is_blank(line[i]))
                ++i;
            const size_t eq = line.find('=', i);
            // The reader ignores a line without a key and an equals sign.
            if (eq != std::string::npos) {
                size_t key_end = eq;
                while (key_end > i && is_blank(line[key_end - 1]))
                    --key_end;
                if (key_end > i) {
                    if (!in_section)
                        return KX::String::format("line %d: a key outside every section", number);
                    const std::string key = line.substr(i, key_end - i);
                    size_t v = eq + 1;
                    while (v < line.size() && is_blank(line[v]))
                        ++v;
                    std::string value = line.substr(v);
                    if (strcasecmp(section.c_str(), "DSP") == 0) {
                        // The DSP section keeps its values trimmed.
                        while (!value.empty() && is_blank(value.back()))
                            value.pop_back();
                    }
                    const setting_rule* rule = find_setting_rule(section.c_str(), key.c_str());
                    if (rule && rule->provisioning_only && door != config_door::provisioning)
                        rule = nullptr;
                    if (!rule)
                        return KX::String::format(
                            "line %d: %s is not a key of [%s]", number, key.c_str(), section.c_str());
                    if (const char* problem = setting_problem(*rule, value.c_str())) {
                        if (!(door == config_door::provisioning && skipped_by_provisioning(*rule, value.c_str())))
                            return KX::String::format("line %d: %s %s", number, key.c_str(), problem);
                    } else if (strcasecmp(section.c_str(), "VLAN_CONFIG") == 0) {
                        vlan_ids.take(key, value.c_str(), number);
                    }
                }
            }
        }
    }
    return vlan_ids.problem();
}
