// The UI manager's default handling of events no window took (the call screens come from here), the
// window comparators that find waiting screens, and the hold reminder.
#pragma once

#include "runtime/event.h"
#include "ui/ui_manager.h"

class KXbaseSession;
class ParkEvent;

namespace KX {

class KeyEvent;
class Screen;

// What the default handling needs of the phone screens, call control and audio; start-up installs
// the phone's own. Each factory returns a new window on the UI's screen, or null when it has none.
class DefaultHandlerPort {
public:
    virtual ~DefaultHandlerPort() = default;

    virtual Window* newIdleWindow() { return nullptr; }
    virtual Window* newRingingWindow(KXbaseSession*) { return nullptr; }
    virtual Window* newInCallWindow(KXbaseSession*) { return nullptr; }
    virtual Window* newConferenceWindow(KXbaseSession*) { return nullptr; }
    virtual Window* newParkWindow(ParkEvent*) { return nullptr; }
    virtual Window* newSystemWindow(int /*reason*/) { return nullptr; }
    virtual Window* newEncryptWindow(const String& /*text*/) { return nullptr; }
    virtual Window* newLocationMenu() { return nullptr; }
    virtual Window* newMainMenu(const String& /*title*/) { return nullptr; }
    virtual Window* newForwardWindow() { return nullptr; }
    virtual Window* newCollectWindow(KeyEvent*, int /*line*/) { return nullptr; }
    // The name-resolution progress window for a DnResolveEvent whose status is not 0; null otherwise.
    virtual Window* newResolveWindow(KXEvent*) { return nullptr; }

    virtual bool isRingingWindow(Window*) { return false; }
    virtual bool isInCallWindow(Window*) { return false; }
    virtual bool isConferenceWindow(Window*) { return false; }
    // A window carrying the SystemWindowTag marker.
    virtual bool isSystemWindow(Window* window);
    virtual bool isProceedingWindow(Window*) { return false; }
    // The session a ringing window answers (null: none).
    virtual KXbaseSession* ringingSession(Window*) { return nullptr; }
    // Whether a call screen's line list holds the session.
    virtual bool windowHasSession(Window*, KXbaseSession*) { return false; }

    // Call control (the media hook controller, sessions, the session manager's queue).
    virtual int firstActiveLine() { return 0; }
    virtual int firstIdleLine() { return 0; }
    virtual int lineState(int /*line*/) { return 0; }
    virtual bool isButtonStateCurrent(int /*button*/) { return false; }
    // The audio devices holding the phone off hook (HookDevice bits); -1 without call control.
    enum HookDevice { kHandset = 0x01, kSpeaker = 0x02, kHeadset = 0x04 };
    virtual int hookDevices() { return -1; }
    virtual int heldLinesCount() { return 0; }
    // Whether the monitoring session, or the session it monitors, is on the line.
    virtual bool isMonitorLine(int /*line*/) { return false; }
    // The session's line number (by default through the line reader call control registers).
    virtual int sessionLine(KXbaseSession* session);
    virtual bool isSessionEncrypted(KXbaseSession*) { return false; }
    virtual int volumeMode() { return 0; }
    virtual void cancelDialTone(int /*line*/) { }
    // Takes the event over; without call control it is released.
    virtual void postToCallControl(KXEvent* event) { event->release(); }
    virtual bool hasLocations() { return false; }
    virtual void setLocale() { }

    // Audio: the digit played locally for 90 ms, the key click and the hold tone.
    virtual void playDtmf(char) { }
    virtual void playClick() { }
    virtual void playHoldTone() { }
};

void SetDefaultHandlerPort(DefaultHandlerPort* port);
DefaultHandlerPort* GetDefaultHandlerPort();

// Accepts a ringing window waiting on the stack (never the active window).
class ringing_comp : public UIManager::Comparator {
public:
    bool operator()(Window* window) override;
};

// Accepts a system window waiting on the stack.
class system_comp : public UIManager::Comparator {
public:
    bool operator()(Window* window) override;
};

// Accepts an in-call window waiting on the stack that lists the session (any session when null).
class in_call_comp : public UIManager::Comparator {
public:
    explicit in_call_comp(KXbaseSession* session)
        : session_(session)
    {
    }
    bool operator()(Window* window) override;

private:
    KXbaseSession* session_;
};

// Accepts a conference window waiting on the stack that lists the session (any when null).
class conf_comp : public UIManager::Comparator {
public:
    explicit conf_comp(KXbaseSession* session)
        : session_(session)
    {
    }
    bool operator()(Window* window) override;

private:
    KXbaseSession* session_;
};

// Plays the hold tone every 30 s while line 1 or 2 is on hold; lives as long as the UI thread's loop.
class HoldNotifier : public EventListener {
public:
    HoldNotifier();
    virtual ~HoldNotifier();
    void onNotify(KXEvent* event) override;
    bool onHold(int line) const { return line == 1 || line == 2 ? onHold_[line - 1] : false; }
    int ticks() const { return ticks_; }

private:
    bool onHold_[2] = {false, false};
    int32_t ticks_ = 0;
};

}  // namespace KX
