// Country and language tables and the provisioned locations: sections that are never stored.
#pragma once

#include <map>

#include "config/config_section.h"
#include "hxl/kx_string.h"

// A country's row: its position in the call-progress tone table and its translated name.
struct country_entry {
    int tone_index = 32;
    KX::String display_name = KX::String("USA");
};

// The selectable countries by key (byte order), rebuilt when the language changes.
class country_info : public _config_section {
public:
    country_info();
    // The table is always rebuilt from code: nothing is copied and a write counts as a change.
    country_info& operator=(const country_info&) { return *this; }
    bool operator==(const country_info&) const { return false; }
    bool reboot_needed(const country_info&) const { return false; }

    void build_country_table();

    std::map<KX::String, country_entry> countries;
};

// Whether the name is the key of a country of the table ("USA", "Germany"), letter case as written.
bool is_country_key(const char* name);

// A language's row: the locale name the LANGUAGE setting stores and the translated name.
struct language_entry {
    KX::String locale_name = KX::String("en_US.iso88591");
    KX::String display_name = KX::String("English");
};

// The ten user-interface languages by English name (byte order), rebuilt on a language change.
class language_info : public _config_section {
public:
    language_info();
    language_info& operator=(const language_info&) { return *this; }
    bool operator==(const language_info&) const { return false; }
    bool reboot_needed(const language_info&) const { return false; }

    void build_language_table();

    std::map<KX::String, language_entry> languages;
};

// Named locations with their time-zone texts and the default location, filled by provisioning.
class locations : public _config_section {
public:
    locations();
    locations& operator=(const locations& other);
    bool operator==(const locations& other) const { return default_location == other.default_location; }
    bool reboot_needed(const locations&) const { return false; }

    // Keeps the first time zone given for a name; always true.
    bool add_location(const KX::String& name, const KX::String& time_zone);

    KX::String default_location;
    std::map<KX::String, KX::String> loc_list;
};
