// What the user settings screens need of the layers above them (application, diagnostics, LED manager).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "board/ip_switch.h"
#include "hxl/kx_string.h"

class HookEvent;
class ToneList;

namespace KX {

class SelfTestUI;

// The LED manager as the communications screen sees it: patterns of four phase letters (R, G, Y, O).
class InfoLedPort {
public:
    // Told of every LED set with notification, under the manager's lock.
    class Listener {
    public:
        virtual void notify_led_color(int led, const char* pattern) = 0;

    protected:
        ~Listener() = default;
    };
    virtual ~InfoLedPort() = default;
    virtual String getLed(int led) = 0;
    virtual void setLed(int led, const char* pattern, bool notify) = 0;
    virtual void addListener(Listener* listener) = 0;
    virtual void removeListener(Listener* listener) = 0;
};

// The application, call control and the diagnostics' test routines, as the settings screens reach
// them. The program installs its own; the defaults answer what a phone without them would.
class SettingsPort {
public:
    virtual ~SettingsPort() = default;
    // The TFTP server text of the information screen ("not specified" until the start-up knows better).
    virtual String tftpServer() { return "not specified"; }
    // "OK" when the provisioning file was fetched, else "not found".
    virtual String tftpStatus() { return "not found"; }
    // The application was asked to quit.
    virtual bool quitRequested() { return false; }
    // Restarts the phone at once (the default only logs that nothing restarts it).
    virtual void reboot();
    // Erases both configuration stores and stops the menu's saving step.
    virtual void resetToDefaults();
    // Makes the location the phone's (stores it, sets the zone from the provisioned table and stores the
    // offset); false when it could not set the zone. The default only logs.
    virtual bool setLocation(const char* name);
    // Sends the phone-status notification to the PBX when a subscription exists (the default sends none).
    virtual void updatePhoneStatus() { }
    // Hands a hook event to call control (takes it; the default drops it).
    virtual void postHookEvent(HookEvent* event);
    // The LED manager (the default keeps patterns of its own and tells nobody).
    virtual InfoLedPort* leds();
    // The diagnostics' test routines; the defaults say the test is not available and wait for a stop key.
    virtual void ping_run(SelfTestUI* ui, const char* host);
    virtual void audio_test(SelfTestUI* ui);
    virtual void audio_return_test(SelfTestUI* ui);
};

// Installs the port (null: the defaults again); the caller keeps it alive while installed.
void SetSettingsPort(SettingsPort* port);
SettingsPort* GetSettingsPort();

// The board as the information screens and the loopback test use it; the defaults reach the
// board detection and the switch driver of the process (tests install their own).
class SettingsBoard {
public:
    virtual ~SettingsBoard() = default;
    // The model index of the board detection (3 the two-port QelWren, 5 the one-port QelLark).
    virtual int model();
    // Link, speed and duplex of a switch port (0 LAN, 1 PC); no link when the PHY cannot be read.
    virtual PortStatus portStatus(int port);
    virtual bool readCounter(int port, int counter, uint32_t& value);
    // The hardware address of the interface; false (all 0xFF) when it cannot be read.
    virtual bool macAddress(const char* interface_name, unsigned char mac[6]);
    virtual void saveSwitchConfig();
    virtual int setupLoopback(int port);
    // One loopback exchange: 0, or an error number.
    virtual int loopbackTest();
    virtual void restoreSwitchConfig();
    // The display test routines (plant: the blinking pattern) and the LED test on the LED driver.
    virtual void displayTest(SelfTestUI* ui, bool plant);
    virtual void ledTest(SelfTestUI* ui);
    // Under the display driver's monitor: the controller's initialisation sequence, the configured
    // contrast again when asked, then whileLocked.
    virtual void resetDisplay(bool restoreContrast, const std::function<void()>& whileLocked);
    // Sets the display driver's contrast step (0..19; below 0 gives 0).
    virtual void setContrast(int step);
};

void SetSettingsBoard(SettingsBoard* board);
SettingsBoard* GetSettingsBoard();

// The audio manager's tone calls of the sound menus and the custom ring tone windows; the defaults
// reach the process's audio manager (tests install their own).
class SettingsAudio {
public:
    virtual ~SettingsAudio() = default;
    virtual int SetHoldTone(int type);
    virtual int SetClick(int type);
    virtual bool SetRingType(int ring, int type, const unsigned char* data, int size);
    virtual bool SetSecondCallTone(int type, const unsigned char* data, int size);
    // Plays a tone once on a port (type 0, index 0: the ANALOG port).
    virtual void PlayOnce(int type, int index, int tone);
    virtual void DiscDst(int type, int index);
    virtual bool CheckFormat(const unsigned char* data, int size);
    // A copy of the tone record of a ring (0 internal, 1 external, 7 second call), and putting it back.
    virtual void SaveTone(int index);
    virtual void RestoreTone(int index);

private:
    std::map<int, std::shared_ptr<ToneList>> saved_;
};

void SetSettingsAudio(SettingsAudio* audio);
SettingsAudio* GetSettingsAudio();

}  // namespace KX
