// Audio and general sections: tone setters through the audio manager, layouts, country, language.
#include "config/audio_info.h"

#include <cstring>

#include "config/config_ports.h"
#include "config/i18n_event.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/upper_ports.h"

audio_info::audio_info()
    : _config_section(0)
    , ext_ring_tone_(0)
    , int_ring_tone_(0)
    , ring_tone2_(0)
    , key_click_(0)
    , hold_tone_(0)
    , int_call_answer(0)
    , ext_call_answer(0)
    , vireo_call_answer(0)
    , int_call_disconnect(0)
    , startup_tone(1)
    , max_jitter(20)
    , jb_mode(1)
    , codec(0)
    , local_preferred(false)
    , distinctive_ring(true)
    , stutter_tone(false)
{
}

namespace {

// Stores an accepted tone, logs a refused one; then empties the custom file unless the tone
// that ended up stored is the custom one.
bool apply_tone(bool accepted, int tone, int& field, const char* what, KX::String* custom_file)
{
    if (accepted)
        field = tone;
    else
        KXConfigManager::instance()->Err("couldn't set %s to %d", what, tone);
    if (custom_file && field != audio_info::CUSTOM_TONE)
        custom_file->clear();
    return accepted;
}

}  // namespace

bool audio_info::set_ext_ring_tone(int tone, const unsigned char* data, int length)
{
    return apply_tone(
        config_ports::SetRingType(1, tone, data, length), tone, ext_ring_tone_, "ext_ring_tone", &ext_cust_ring);
}

bool audio_info::set_int_ring_tone(int tone, const unsigned char* data, int length)
{
    return apply_tone(
        config_ports::SetRingType(0, tone, data, length), tone, int_ring_tone_, "int_ring_tone", &int_cust_ring);
}

bool audio_info::set_ring_tone2(int tone, const unsigned char* data, int length)
{
    return apply_tone(
        config_ports::SetSecondCallTone(tone, data, length), tone, ring_tone2_, "ring_tone2", &cust_ring2);
}

bool audio_info::set_key_click(int sound)
{
    return apply_tone(config_ports::SetClick(sound), sound, key_click_, "key_click", nullptr);
}

bool audio_info::set_hold_tone(int tone)
{
    return apply_tone(config_ports::SetHoldTone(tone), tone, hold_tone_, "hold_tone", nullptr);
}

audio_info& audio_info::operator=(const audio_info& o)
{
    fields(*this) = fields(o);
    return *this;
}

bool audio_info::operator==(const audio_info& o) const { return fields(*this) == fields(o); }

const char* const general_info::time_layouts[2] = {"%H:%M", "%l:%M%f"};
const char* const general_info::date_layouts[10] = {"%m/%-d/%Y", "%m-%-d-%Y", "%d/%m/%Y", "%d-%m-%Y", "%Y/%m/%d",
    "%Y-%m-%d", "%m/%-d/%y", "%m-%-d-%y", "%y/%m/%d", "%y-%m-%d"};

general_info::general_info()
    : _config_section(0)
    , date_time_order_(1)
    , clear_settings(2)
    , display_events(2000)
    , digits_timeout(3000)
    , debug_sockets(false)
    , utm(false)
    , debug_audio(false)
{
}

namespace {

// Stores the layout when it is one of the accepted ones, else the first one into an empty field.
template <size_t N> void set_layout(KX::String& field, const char* layout, const char* const (&accepted)[N])
{
    for (const char* a : accepted) {
        if (layout && strcmp(layout, a) == 0) {
            field = a;
            return;
        }
    }
    if (field.empty())
        field = accepted[0];
}

}  // namespace

void general_info::set_time_fmt(const char* layout) { set_layout(time_fmt_, layout, time_layouts); }

void general_info::set_date_fmt(const char* layout) { set_layout(date_fmt_, layout, date_layouts); }

KX::String general_info::country() const
{
    HXL_Guard<HXL_Mutex> lock(mutex_);
    return country_;
}

bool general_info::set_country(const KX::String& country)
{
    HXL_Guard<HXL_Mutex> lock(mutex_);
    int tone_index;
    {
        country_info_RA guard;
        const auto& table = KXConfigManager::instance()->country_info().countries;
        auto it = table.find(country);
        if (it == table.end())
            return false;
        tone_index = it->second.tone_index;
    }
    config_ports::SetCountry(tone_index);
    country_ = country;
    return true;
}

int general_info::country_index() const
{
    HXL_Guard<HXL_Mutex> lock(mutex_);
    country_info_RA guard;
    const auto& table = KXConfigManager::instance()->country_info().countries;
    auto it = table.find(country_);
    return it == table.end() ? country_entry().tone_index : it->second.tone_index;
}

KX::String general_info::language() const
{
    HXL_Guard<HXL_Mutex> lock(mutex_);
    return language_;
}

bool general_info::set_language(const KX::String& locale)
{
    HXL_Guard<HXL_Mutex> lock(mutex_);
    language_ = locale;
    config_ports::set_locale(locale.c_str());
    {
        country_info_WA guard;
        KXConfigManager::instance()->country_info().build_country_table();
    }
    {
        language_info_WA guard;
        KXConfigManager::instance()->language_info().build_language_table();
    }
    KX::PostToUI(new I18nEvent, true);
    return true;
}

general_info& general_info::operator=(const general_info& o)
{
    fields(*this) = fields(o);
    return *this;
}

bool general_info::operator==(const general_info& o) const { return fields(*this) == fields(o); }

bool general_info::reboot_needed(const general_info& b) const
{
    return debug_sockets != b.debug_sockets || debug_audio != b.debug_audio;
}
