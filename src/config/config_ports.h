// Services of higher subsystems that the configuration sections call; their owners install them.
#pragma once

#include <sys/time.h>

namespace KX {
class String;
}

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

// The hardware object and the network driver: how this start came about and the hardware
// address of a network interface (TAbstractHardware::IsPowerOnReset, get_mac_address).
class ConfigHardwarePort {
public:
    virtual ~ConfigHardwarePort() = default;
    virtual bool IsPowerOnReset() = 0;
    // Fills the six bytes and returns true; false (bytes 0xFF) when the address cannot be read.
    virtual bool get_mac_address(const char* interface_name, unsigned char mac[6]) = 0;
};

// The application object (KX7phone) and the program's options, as the manager needs them.
class ConfigAppPort {
public:
    virtual ~ConfigAppPort() = default;
    // Start-up state, KX7_ZERO_STATE (0) .. KX7_IDLE (9).
    virtual int GetState() = 0;
    // The application is shutting down (its stop flag).
    virtual bool IsStopping() = 0;
    virtual void SetTftpServerChanged(bool changed) = 0;
    virtual void Reboot(bool wait_for_idle) = 0;
    virtual bool IsUnitTestMode() = 0;
    // The first number of the command line; 0 when none is given.
    virtual int InstanceNumber() = 0;
    // The unit-test link holds a TFTP server address from the command line ("-tftp").
    virtual bool HasTestTftpServer() { return false; }
    // Erases the stored configuration so that the next start uses the factory defaults; no restart.
    virtual void ResetToDefaults() { }
};

// Told of each section that a write guard changed, by its name ("sip_config", ...), on the writing
// thread once the guard has let the section go.
class ConfigChangeListener {
public:
    virtual ~ConfigChangeListener() = default;
    virtual void SectionChanged(const char* section) = 0;
};

// Installation points; a null pointer restores the stand-in behaviour described per function.
namespace config_ports {
void install(ConfigAudioPort* port);
void install(ConfigLocalePort* port);
void install(ConfigClockPort* port);
void install(ConfigBoardPort* port);
void install(ConfigHardwarePort* port);
void install(ConfigAppPort* port);
// Any number of change listeners; one removed is not called after remove returns.
void add_change_listener(ConfigChangeListener* listener);
void remove_change_listener(ConfigChangeListener* listener);
// Tells every change listener that the section changed.
void notify_section_changed(const char* section);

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

// Without a hardware object: a soft reset, and the address read from the interface by ioctl.
bool power_on_reset();
bool get_mac_address(const char* interface_name, unsigned char mac[6]);

// Without an application object: state KX7_ZERO_STATE, not stopping, no unit-test mode,
// instance 0, no "-tftp" address; the TFTP change and the reboot request are dropped.
int app_state();
bool app_stopping();
void set_tftp_server_changed(bool changed);
void reboot(bool wait_for_idle);
// Without an application object the erase request is dropped, like the reboot request.
void reset_to_defaults();
bool unit_test_mode();
int instance_number();
bool test_tftp_server();
}  // namespace config_ports
