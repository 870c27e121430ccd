// Services of higher subsystems that the configuration sections call; their owners install them.
#pragma once

#include <sys/time.h>

namespace KX { class String; }

// The audio manager's setters used by the audio and general sections (AudioManager). Types
// follow the audio manager: ring 0 internal, 1 external; custom tone data may be null.
class ConfigAudioPort {
public:
    virtual ~ConfigAudioPort() = default;
    virtual bool SetRingType(int ring, int type, const unsigned char* data, int length) = 0;
    virtual bool SetSecondCallTone(int type, const unsigned char* data, int length) = 0;
    virtual bool SetClick(int type) = 0;
    virtual bool SetHoldTone(int type) = 0;
    virtual void SetCountry(int tone_index) = 0;
};

// Message translation of the runtime (KX::i18n, KX::QelLocale::set_locale).
class ConfigLocalePort {
public:
    virtual ~ConfigLocalePort() = default;
    virtual KX::String i18n(const char* text) = 0;
    virtual int set_locale(const char* locale) = 0;
};

// The corrected time of day of the time service (TimeService::GetTimeOfDay).
class ConfigClockPort {
public:
    virtual ~ConfigClockPort() = default;
    virtual int GetTimeOfDay(struct timeval* tv) = 0;
};

// The board description (HardwareInfo): name, VLAN support, Ethernet ports.
class ConfigBoardPort {
public:
    virtual ~ConfigBoardPort() = default;
    virtual const char* name() = 0;
    virtual bool supports_vlan() = 0;
    virtual int eth_ports() = 0;
};

// Installation points; a null pointer restores the stand-in behaviour described per function.
namespace config_ports {
void install(ConfigAudioPort* port);
void install(ConfigLocalePort* port);
void install(ConfigClockPort* port);
void install(ConfigBoardPort* port);

// Without an audio manager the ranges the audio manager accepts are applied:
// ring types 0..4, second-call tones 0..5, clicks and hold tones 0..3; SetCountry does nothing.
bool SetRingType(int ring, int type, const unsigned char* data, int length);
bool SetSecondCallTone(int type, const unsigned char* data, int length);
bool SetClick(int type);
bool SetHoldTone(int type);
void SetCountry(int tone_index);

// Without a locale the text is returned unchanged and a locale switch succeeds without effect.
KX::String i18n(const char* text);
int set_locale(const char* locale);

// Without a time service the system clock is read.
void time_of_day(struct timeval* tv);

// Without a board description: "unknown", VLAN supported, two Ethernet ports.
const char* board_name();
bool board_supports_vlan();
int board_eth_ports();
}  // namespace config_ports
