// Country and language tables built in code, and the locations list.
#include "config/country_info.h"

#include <cstring>

#include "config/config_ports.h"

namespace {

// Country keys and their positions in the call-progress tone table (the key is that record's name).
struct country_row {
    const char* key;
    int tone_index;
};

const country_row country_rows[] = {
    {"Afghanistan", 38},
    {"Algeria", 61},
    {"Argentina", 35},
    {"Australia", 0},
    {"Austria", 1},
    {"Bahrain", 39},
    {"Belarus", 66},
    {"Belgium", 2},
    {"Brazil", 3},
    {"Bulgaria", 58},
    {"Canada", 4},
    {"Chile", 36},
    {"China", 22},
    {"Colombia", 67},
    {"Cyprus", 59},
    {"CzechRepublic", 5},
    {"Denmark", 6},
    {"Egypt", 40},
    {"Estonia", 56},
    {"Finland", 7},
    {"France", 8},
    {"Germany", 9},
    {"Greece", 10},
    {"HongKong", 11},
    {"Hungary", 52},
    {"India", 12},
    {"Indonesia", 13},
    {"Iran", 41},
    {"Iraq", 42},
    {"Ireland", 33},
    {"Israel", 14},
    {"Italy", 15},
    {"Japan", 16},
    {"Jordan", 43},
    {"Korea", 17},
    {"Kuwait", 44},
    {"Latvia", 55},
    {"Lebanon", 45},
    {"Libya", 62},
    {"Lithuania", 54},
    {"Luxembourg", 37},
    {"Mexico", 18},
    {"Morocco", 63},
    {"Netherlands", 19},
    {"NewZealand", 34},
    {"Norway", 20},
    {"Oman", 46},
    {"Philippines", 21},
    {"Poland", 51},
    {"Qatar", 47},
    {"Romania", 23},
    {"Russia", 24},
    {"SaudiArabia", 48},
    {"Singapore", 25},
    {"Slovakia", 53},
    {"Slovenia", 57},
    {"Spain", 26},
    {"Sweden", 27},
    {"Switzerland", 28},
    {"Syria", 49},
    {"Thailand", 29},
    {"Tunisia", 64},
    {"Turkey", 60},
    {"UAE", 30},
    {"UK", 31},
    {"USA", 32},
    {"Ukraine", 65},
    {"Yemen", 50},
};

struct language_row {
    const char* key;
    const char* locale;
};

const language_row language_rows[] = {
    {"English", "en_US.iso88591"},
    {"French", "fr_FR.iso88591"},
    {"German", "de_DE.iso88591"},
    {"Greek", "el_GR.iso88597"},
    {"Italian", "it_IT.iso88591"},
    {"Polish", "pl_PL.iso88592"},
    {"Portuguese", "pt_PT.iso88591"},
    {"Russian", "ru_RU.iso88595"},
    {"Spanish", "es_ES.iso88591"},
    {"Swedish", "sv_SE.iso88591"},
};

}  // namespace

bool is_country_key(const char* name)
{
    for (const country_row& row : country_rows) {
        if (name && std::strcmp(row.key, name) == 0)
            return true;
    }
    return false;
}

country_info::country_info()
    : _config_section(-1)
{
    build_country_table();
}

void country_info::build_country_table()
{
    countries.clear();
    for (const country_row& row : country_rows) {
        country_entry entry;
        entry.tone_index = row.tone_index;
        entry.display_name = config_ports::i18n(row.key);
        countries.emplace(KX::String(row.key), entry);
    }
}

language_info::language_info()
    : _config_section(-1)
{
    build_language_table();
}

void language_info::build_language_table()
{
    languages.clear();
    for (const language_row& row : language_rows) {
        language_entry entry;
        entry.locale_name = row.locale;
        entry.display_name = config_ports::i18n(row.key);
        languages.emplace(KX::String(row.key), entry);
    }
}

locations::locations()
    : _config_section(-1)
{
}

locations& locations::operator=(const locations& other)
{
    default_location = other.default_location;
    return *this;
}

bool locations::add_location(const KX::String& name, const KX::String& time_zone)
{
    loc_list.emplace(name, time_zone);
    return true;
}
