// Audio and general sections: tones, answer modes, codec; regional settings, password, switches.
#pragma once

#include <tuple>

#include "config/config_section.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/kx_string.h"

// Ring, click and hold tones (set through the audio manager), answer behaviour, jitter buffer,
// preferred codec and the sound server.
class audio_info : public _config_section {
public:
    enum { CUSTOM_TONE = 4 };

    audio_info();
    audio_info& operator=(const audio_info& other);
    bool operator==(const audio_info& other) const;
    bool reboot_needed(const audio_info& before) const { return codec != before.codec; }

    int ext_ring_tone() const { return ext_ring_tone_; }
    int int_ring_tone() const { return int_ring_tone_; }
    int ring_tone2() const { return ring_tone2_; }
    int key_click() const { return key_click_; }
    int hold_tone() const { return hold_tone_; }

    // Each setter stores the value only when the audio manager accepts it (else logs and keeps
    // the old one); a ring tone that ends up other than 4 empties its custom file name.
    bool set_ext_ring_tone(int tone, const unsigned char* data = nullptr, int length = 0);
    bool set_int_ring_tone(int tone, const unsigned char* data = nullptr, int length = 0);
    bool set_ring_tone2(int tone, const unsigned char* data = nullptr, int length = 0);
    bool set_key_click(int sound);
    bool set_hold_tone(int tone);

private:
    int ext_ring_tone_;
    int int_ring_tone_;
    int ring_tone2_;
    int key_click_;
    int hold_tone_;

public:
    int int_call_answer;  // 0 ring, 1 speaker, other: second hook button
    int ext_call_answer;
    int vireo_call_answer;
    int int_call_disconnect;
    int startup_tone;
    KX::String ext_cust_ring;
    KX::String int_cust_ring;
    KX::String cust_ring2;
    int max_jitter;
    int jb_mode;
    int codec;
    bool local_preferred;
    bool distinctive_ring;
    KX::String sound_url;
    bool stutter_tone;

private:
    // The fields that assignment copies and equality compares, in copy order.
    template <class Self> static auto fields(Self& s)
    {
        return std::tie(s.ext_ring_tone_, s.ext_cust_ring, s.int_ring_tone_, s.int_cust_ring, s.ring_tone2_,
            s.cust_ring2, s.key_click_, s.hold_tone_, s.int_call_answer, s.ext_call_answer, s.vireo_call_answer,
            s.int_call_disconnect, s.codec, s.local_preferred, s.distinctive_ring, s.sound_url, s.startup_tone,
            s.stutter_tone, s.jb_mode, s.max_jitter);
    }
};

// Greeting, administrator password, date and time layouts, time zone, country and language,
// provisioning level, time-outs, debug switches and the selected location. Country and language
// have a lock of their own because changing the language rebuilds the country and language tables.
class general_info : public _config_section {
public:
    general_info();
    general_info& operator=(const general_info& other);
    bool operator==(const general_info& other) const;
    bool reboot_needed(const general_info& before) const;

    KX::String time_fmt() const { return time_fmt_; }
    KX::String date_fmt() const { return date_fmt_; }
    // A layout outside the accepted ones is ignored; an empty field then takes the first one.
    void set_time_fmt(const char* layout);
    void set_date_fmt(const char* layout);
    int date_time_order() const { return date_time_order_; }
    void set_date_time_order(int order) { date_time_order_ = order; }
    bool isTimeFirst() const { return date_time_order_ == 0; }

    KX::String country() const;
    // Accepts only a key of the country table and hands its tones to the audio manager.
    bool set_country(const KX::String& country);
    // Tone index of the stored country, 32 (USA) when it is not in the table.
    int country_index() const;
    KX::String language() const;
    // Stores the locale name, switches the locale, rebuilds the country and language tables and
    // announces the change to the UI.
    bool set_language(const KX::String& locale);

    static const char* const time_layouts[2];
    static const char* const date_layouts[10];

private:
    mutable HXL_Mutex mutex_;
    KX::String country_;
    KX::String language_;
    KX::String time_fmt_;
    KX::String date_fmt_;
    int date_time_order_;

public:
    KX::String greeting_message;
    KX::String password;
    KX::String timezone;
    int clear_settings;
    int display_events;  // milliseconds
    int digits_timeout;  // milliseconds
    bool debug_sockets;
    bool utm;
    bool debug_audio;
    KX::String sel_location;

private:
    // The fields that assignment copies and equality compares, in copy order.
    template <class Self> static auto fields(Self& s)
    {
        return std::tie(s.greeting_message, s.password, s.time_fmt_, s.date_fmt_, s.date_time_order_, s.timezone,
            s.country_, s.language_, s.clear_settings, s.display_events, s.digits_timeout, s.debug_sockets, s.utm,
            s.debug_audio, s.sel_location);
    }
};
