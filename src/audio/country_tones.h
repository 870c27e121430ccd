// Call-progress tones of the 69 countries of the regional settings.
#pragma once

#include <cstdint>

constexpr int ceMaxCountries = 69;
constexpr int kDefaultCountry = 32;  // USA

// Two frequencies (Hz; 0 adds nothing) and an on/off/on/off cadence in ms (on1 0 = continuous).
struct ToneSlot {
    int32_t freq1;
    int32_t freq2;
    int32_t on1;
    int32_t off1;
    int32_t on2;
    int32_t off2;
};

// Slots of a country record.
enum { TS_DIAL = 0, TS_SPECIAL_DIAL = 1, TS_RINGBACK = 2, TS_UNUSED = 3, TS_BUSY = 4, TS_FAST_BUSY = 5, TS_COUNT = 6 };

// One country: its index, dialling code, name, flag (in the word's top byte), six tone slots and level (dB).
struct CountryRecord {
    int32_t index;
    int32_t dial_code;
    const char* name;
    int32_t flag;
    ToneSlot slots[TS_COUNT];
    int32_t level;
};

// The constant country table (a singleton through HXL_Singleton<CountryTones>).
class CountryTones {
public:
    // Reports every record whose index word differs from its position.
    CountryTones();

    // Indexes 0..68 only (asserted).
    const CountryRecord& GetRecord(int country) const;
    int GetFlag(int country) const;
    // First index with the dialling code, the USA when none has it.
    int FindByDialCode(int code) const;
    const CountryRecord& GetRecordByDialCode(int code) const;
    // Empty text outside 0..68.
    const char* GetName(int country) const;

    static const CountryRecord* table();
};
