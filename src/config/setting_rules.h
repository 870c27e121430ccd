// The rule of every stored setting (type, range, length, address syntax, password policy) and the
// checks that the keypad, the web forms, a restored backup, a provisioning file, the debug shell and
// the stored-text reader all apply through them.
#pragma once

#include <cstddef>

#include "hxl/kx_string.h"

// What a setting's value must be.
enum class setting_kind {
    flag,  // Yes/No: any text ("yes" in any case is true, anything else false)
    number,  // decimal digits (a leading minus allowed) of a number from min to max
    text,  // any text of at most max_length characters
    ipv4,  // a dotted-quad address
    netmask,  // a dotted-quad mask of contiguous ones, at least one
    host,  // a DNS name (underscores allowed, as in SRV names) or a dotted-quad address
    host_name,  // a host or domain name (letters, digits, hyphens, dots)
    password,  // the administrator password: decimal digits only, at least 4
    circuits,  // a VLAN membership: one of U, T, E per switch port and one more
    offset,  // minutes from UTC as a signed decimal text, from min to max
    choice,  // one of the texts the setting keeps, as written (null-ended list)
    country,  // a country of the phone's table, by its key
    vlan_id,  // a VLAN id from min to max, or -1 for a slot not in use
};

struct setting_rule {
    const char* section;  // header in the configuration text
    // The key; '@' stands for one letter A to H, '#' for one digit, '*' for one to three digits.
    const char* key;
    setting_kind kind;
    long min;
    long max;
    unsigned max_length;  // texts, addresses and names
    bool empty_ok;  // an empty value is accepted (texts and addresses)
    bool provisioning_only = false;  // a key that only a provisioning file brings
    const char* const* choices = nullptr;  // the texts of a choice
    // A number the reader brings into the range itself (a stored value outside it is kept so).
    bool reader_limits = false;
};

// For a stored value its rule refuses: null when the phone still reads it as an earlier version did
// (a number followed by other text, a text of a choice that its reader maps), so the reader keeps it
// and logs the rule's complaint as needing attention; else the complaint, and the value is read as
// missing.
const char* stored_value_still_works(const setting_rule& rule, const char* value);

// The rule of a key in a section (both in any letter case); null when the section or key has none.
// Keys of the DSP section are free: any key has the DSP value rule.
const setting_rule* find_setting_rule(const char* section, const char* key);

// Every rule of the table, for walks over all settings.
const setting_rule* all_setting_rules(size_t* count);

// Why the value breaks the rule, as a short text ("is not an IPv4 address"); null when it conforms.
const char* setting_problem(const setting_rule& rule, const char* value);

// The complaint about a value for a section and key, naming the key and the rule ("IP_ADDR is not
// an IPv4 address", "ZZZ is not a key of NET_CONFIG"); empty when the value conforms. The value
// itself is never part of the text, so secrets stay out of logs and pages.
KX::String setting_refusal(const char* section, const char* key, const char* value);

// The same for a text of length bytes that may hold NUL bytes (a posted field): a NUL is a control
// character like any other and is refused as one, never taken as the end of the text.
KX::String setting_refusal(const char* section, const char* key, const char* value, size_t length);

// The longest text the setting's rule takes: the length of every entry that edits it, on a page or
// on the keypad. 0 when the section or key has no rule.
unsigned setting_max_length(const char* section, const char* key);

// The web and keypad doors of a number: the value when it conforms, else the complaint.
bool setting_number_ok(const char* section, const char* key, long value, KX::String* why = nullptr);

// A host or domain name as RFC 1123 allows it: dot-separated labels of 1 to 63 letters, digits and
// hyphens, not starting or ending with a hyphen, 253 characters at most, one trailing dot allowed.
// False for a null name.
bool is_valid_host_name(const char* name);

// The longest name and number of a party of the address book and the call lists.
constexpr unsigned PARTY_NAME_LENGTH = 128;
constexpr unsigned PARTY_NUMBER_LENGTH = 256;

// A text from outside (a caller's name or number) in the form the stored-text reader keeps: control
// characters become blanks, leading blanks go (the reader drops them), and the text is cut to
// max_length bytes, never inside a UTF-8 sequence.
KX::String storable_text(const KX::String& text, unsigned max_length);

// The VLAN slots as a whole: no two slots in use (an id of 0 or more) share an id. The other slot in
// use with the id of ids[slot] (count slots from A), or -1 when there is none or the slot is unused.
int vlan_id_clash(const int* ids, int count, int slot);
// The complaint of a slot whose id another slot has ("VLAN_ID_C repeats the id of VLAN_ID_A").
KX::String vlan_id_clash_refusal(int slot, int other);

// Which sections a whole configuration text may bring through its door.
enum class config_door {
    restore,  // a backup of the main store restored from the web page
    provisioning,  // a file fetched by TFTP at start-up
};

// Checks a whole configuration text as the reader will read it: every section must be one the door
// knows, every key one of its section, every value within its rule (a provisioning file's 0 or less
// for DISPLAY_EVENTS and DIGITS_TIMEOUT, which leaves them unchanged, excepted), and no VLAN id the
// text gives may be that of another slot in use once the text is read. kept_vlan_ids holds the eight
// ids the slots keep for the keys the text does not give (a provisioning file: the stored ones); null
// stands for the defaults a restored backup starts from (slot A 1, the others not in use). Returns
// the first problem as "line %d: ..." (empty when the text is acceptable).
KX::String config_text_problem(const char* text, size_t length, config_door door, const int* kept_vlan_ids = nullptr);
