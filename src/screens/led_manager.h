// The LED manager: turns the UI's events into colour patterns on the phone's six logical LEDs.
#pragma once

#include <list>

#include "board/led.h"
#include "hxl/kx_string.h"
#include "runtime/event.h"
#include "runtime/kx_monitor.h"
#include "runtime/log.h"

class KXbaseSession;
class HXL_Debug_Group;
class TelephonyEvent;

namespace KX {

class WindowChangedEvent;

// The "leds" debug group: enabled, warnings, thread id, milliseconds and group name.
HXL_Debug_Group* ledsDebugGroup();

// How the LED rules see call control's sessions. The default reads the line number, encryption and
// UI attachment through the screens' session port and knows no paging call, conference or
// monitoring session; start-up installs the phone's own.
class LedCallPort {
public:
    virtual ~LedCallPort() = default;
    virtual int lineNumber(KXbaseSession* session);
    virtual bool isEncrypted(KXbaseSession* session);
    virtual bool isPagingCall(KXbaseSession* /*session*/) { return false; }
    virtual bool isUIAttached(KXbaseSession* session);
    // The hook controller's view: the line takes part in a conference.
    virtual bool isLineInConference(int /*line*/) { return false; }
    // The first active line session that silently monitors or barges into another (null: none).
    virtual KXbaseSession* monitoringSession() { return nullptr; }
    // The session that a monitoring session watches (null: none).
    virtual KXbaseSession* monitoredSession(KXbaseSession* /*monitor*/) { return nullptr; }
    // The "MUTE_STATUS" setting, read under its section's read guard.
    virtual bool muteStatus();
};

void SetLedCallPort(LedCallPort* port);
LedCallPort* GetLedCallPort();

// The single owner of what the LEDs show: listens to every event the UI thread takes from its
// queue, keeps the indications that share an LED, and hands each new pattern to the LED driver.
class LEDManager : public KLog, public EventListener, public Monitor {
public:
    // Told of every pattern set with notification on.
    class Listener {
    public:
        virtual void notify_led_color(int led, const char* pattern) = 0;

    protected:
        ~Listener() = default;
    };

    // Over the given driver (the TLed singleton by default); subscribes to every UI event.
    explicit LEDManager(LEDS* leds = nullptr);
    ~LEDManager() override;
    LEDManager(const LEDManager&) = delete;
    LEDManager& operator=(const LEDManager&) = delete;

    // The process's manager, made on first use.
    static LEDManager* instance();

    // Shows the pattern (held back for LEDs 0-3 in save mode); an LED of 6 or more is refused with a
    // warning and changes nothing.
    void setLed(int led, const char* pattern, bool notify);
    // The pattern the driver holds for the LED (0..5).
    String getLed(int led);
    void addListener(Listener* listener);
    // Removes every entry equal to the listener.
    void removeListener(Listener* listener);

    // The event rules.
    void onNotify(KXEvent* event) override;

    // State read by tests and the debug terminal.
    bool saving() const { return saving_; }
    int activeLine() const { return active_line_; }
    const String& message() const { return message_; }
    const String& encryption(int entry) const { return encryption_[entry]; }

private:
    void telephonyRule(TelephonyEvent* event);
    void windowChanged(WindowChangedEvent* event);
    void messageDisplay();
    void encryptOff(int line);
    void setLineLed(int line, const char* pattern);
    bool lineValid(int line, int type);
    void updateEncryptionLed(int line);
    static String maskPattern(const String& base, const String& shape);
    void updatePageMuteLed(KXbaseSession* session);
    void updateMuteMarks();
    bool menuShown() const { return menu_active_ && menu_window_; }

    std::list<Listener*> listeners_;
    LEDS* leds_;
    bool saving_ = false;
    bool menu_window_ = false;
    bool menu_active_ = false;
    String speaker_;
    String mute_;
    String page_;
    String dnd_;
    String forward_;
    String message_;
    String saved_[MAX_LED_INDEX];
    bool encrypt_window_ = false;
    String encryption_[3];
    int active_line_ = 0;
};

}  // namespace KX
