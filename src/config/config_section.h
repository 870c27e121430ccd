// Section head of every configuration record, the free key/value section and the DSP section.
#pragma once

#include <cstdint>
#include <map>

#include "hxl/hxl_string_list.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/kx_string.h"

// Head of every section record: its store, its read-write lock and its reboot-pending flag.
// Store 0 is the main configuration, 1 the number lists, -1 never stored. The head is never
// copied: a record's assignment copies its own fields only.
class _config_section {
public:
    explicit _config_section(int store)
        : store_(store)
        , reboot_(false)
    {
    }
    _config_section(const _config_section&) = delete;
    _config_section& operator=(const _config_section&) = delete;

    int store() const { return store_; }
    void set_reboot() { reboot_ = true; }
    void clear_reboot() { reboot_ = false; }
    bool need_reboot() const { return reboot_; }

    void rdlock() { lock_.rdlock(); }
    void wrlock() { lock_.wrlock(); }
    void unlock() { lock_.unlock(); }

private:
    const int store_;
    HXL_RW_Lock lock_;
    bool reboot_;
};

// Key order of the free sections: case-insensitive, descending, so keys differing only in case
// are one key.
struct config_key_order {
    bool operator()(const KX::String& a, const KX::String& b) const;
};

// A free-form section: an ordered map of key texts to value texts with typed getters and setters.
class config_section : public _config_section {
public:
    using value_map = std::map<KX::String, KX::String, config_key_order>;
    enum { EQUALIZER_TAPS = 18 };

    config_section(const char* name, int store);
    virtual ~config_section() = default;

    KX::String name() const { return name_; }
    config_section& as_section() { return *this; }
    const value_map& values() const { return values_; }

    // Getters; a missing key, an empty value or one of white space only gives the default.
    KX::String find_value(const char* key) const;
    KX::String get_value(const char* key, const char* def) const;
    int get_int(const char* key, int def) const;
    long get_long(const char* key, long def) const;
    float get_float(const char* key, float def) const;
    bool get_bool(const char* key, bool def) const;
    KX::String get_indexed_value(const char* name, int index) const;

    void set(const char* key, const char* value);
    void set_int(const char* key, int value);
    void set_long(const char* key, long value);
    void set_bool(const char* key, bool value);
    void set_float(const char* key, float value);

    // Stores every "key=value" line (exactly one "="), the value trimmed, over what is there.
    void parse(const HXL_String_List& lines);
    config_section& operator=(const config_section& other);
    virtual bool equals(const config_section& other) const;
    HXL_String_List changed_keys(const config_section& other) const;
    virtual KX::String to_text() const;

    // Volume lists and equalizer coefficients of the DSP tuning (mode-indexed keys).
    double get_volume_value(const char* name, double def, int mode, int volume) const;
    int get_volume_int(const char* name, int def, int mode, int volume) const;
    int get_equalizer(int index, int mode, uint16_t fir[EQUALIZER_TAPS], uint16_t iir[EQUALIZER_TAPS]) const;
    void set_equalizer(int index, int mode, const uint16_t fir[EQUALIZER_TAPS], const uint16_t iir[EQUALIZER_TAPS]);

private:
    value_map values_;
    KX::String name_;
};

// The DSP settings section "DSP": held in memory only, never written and never a change.
class dsp_cfg : public config_section {
public:
    dsp_cfg()
        : config_section("DSP", 0)
    {
    }
    dsp_cfg& operator=(const dsp_cfg& other)
    {
        config_section::operator=(other);
        return *this;
    }
    bool equals(const config_section&) const override { return true; }
    KX::String to_text() const override { return KX::String(); }
    static bool reboot_on_change() { return false; }
};
