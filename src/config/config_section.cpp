// Free key/value configuration section: key order, getters, setters, parsing and text form.
#include "config/config_section.h"

#include <cstdlib>
#include <strings.h>
#include <vector>

#include "config/config_text.h"

bool config_key_order::operator()(const KX::String& a, const KX::String& b) const
{
    return strcasecmp(a.c_str(), b.c_str()) > 0;
}

config_section::config_section(const char* name, int store)
    : _config_section(store)
    , name_(name)
{
}

KX::String config_section::find_value(const char* key) const
{
    auto it = values_.find(KX::String(key));
    if (it == values_.end())
        return KX::String();
    return KX::String::trim(it->second, nullptr);
}

KX::String config_section::get_value(const char* key, const char* def) const
{
    KX::String v = find_value(key);
    return v.empty() ? KX::String(def) : v;
}

int config_section::get_int(const char* key, int def) const
{
    KX::String v = find_value(key);
    return v.empty() ? def : atoi(v.c_str());
}

long config_section::get_long(const char* key, long def) const
{
    KX::String v = find_value(key);
    return v.empty() ? def : atol(v.c_str());
}

float config_section::get_float(const char* key, float def) const
{
    KX::String v = find_value(key);
    return v.empty() ? def : static_cast<float>(atof(v.c_str()));
}

bool config_section::get_bool(const char* key, bool def) const
{
    KX::String v = find_value(key);
    if (v.empty())
        return def;
    v.to_lower();
    return v == "1" || v == "on" || v == "true";
}

KX::String config_section::get_indexed_value(const char* name, int index) const
{
    return get_value(KX::String::format("%d.%s", index, name).c_str(), "");
}

void config_section::set(const char* key, const char* value)
{
    // operator[] keeps the key text of an existing entry that differs only in case.
    values_[KX::String(key)] = KX::String(value);
}

void config_section::set_int(const char* key, int value) { set(key, KX::String::format("%d", value).c_str()); }

void config_section::set_long(const char* key, long value) { set(key, KX::String::format("%ld", value).c_str()); }

void config_section::set_bool(const char* key, bool value) { set(key, value ? "1" : "0"); }

void config_section::set_float(const char* key, float value)
{
    set(key, KX::String::format("%f", static_cast<double>(value)).c_str());
}

void config_section::parse(const HXL_String_List& lines)
{
    std::vector<KX::String> pieces;
    for (unsigned i = 0; i < lines.size(); ++i) {
        if (KX::String::split(lines[i], pieces, "=", -1) != 2)
            continue;
        values_[pieces[0]] = KX::String::trim(pieces[1], nullptr);
    }
}

config_section& config_section::operator=(const config_section& other)
{
    if (this != &other)
        values_ = other.values_;
    return *this;
}

bool config_section::equals(const config_section& other) const
{
    if (values_.size() != other.values_.size())
        return false;
    for (auto a = values_.begin(), b = other.values_.begin(); a != values_.end(); ++a, ++b) {
        if (a->first != b->first || a->second != b->second)
            return false;
    }
    return true;
}

HXL_String_List config_section::changed_keys(const config_section& other) const
{
    HXL_String_List keys;
    for (const auto& [key, value] : values_) {
        if (value != other.find_value(key.c_str()))
            keys.push_back(key);
    }
    return keys;
}

KX::String config_section::to_text() const
{
    KX::String text("\n[");
    text += config_text_safe(name_);
    text += "]\n";
    for (const auto& [key, value] : values_) {
        text += config_text_safe(key);
        text += "=";
        text += config_text_safe(value);
        text += "\n";
    }
    return text;
}
