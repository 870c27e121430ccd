// The interface through which the whole system reaches the UI manager, and the key translator interface.
#pragma once

#include <typeinfo>

#include "hxl/kx_string.h"
#include "runtime/event.h"
#include "runtime/kx_exception.h"
#include "runtime/kx_monitor.h"

namespace KX {

class Window;
class Terminal;
class Timer;
class KeyEvent;

// The UI's exception.
class UIException : public KXException {
public:
    explicit UIException(const char* message)
        : KXException(message)
    {
    }
};

// Turns a terminal key into a phone button; windows install their own while they are active.
class KeyTranslator {
public:
    // Fills in the event's button (and may change its key code); true when it carries a button.
    virtual bool TranslateKey(KeyEvent* event) = 0;
    virtual bool isFuncMode() = 0;
    // The on-hook flag, flipped by every handset hook key the default translator sees.
    virtual bool isOnHook() = 0;
    // How long function-key mode lasts once entered (0: until the function key again).
    virtual void setFuncKeyTime(int ms) = 0;
    virtual void reset() = 0;
    virtual ~KeyTranslator() = default;
};

// The UI manager: event queue, window stack, UI state, key translators, listeners and clock texts.
class UIManager : public Monitor {
public:
    // Accepts or refuses one window (FindWindow).
    class Comparator {
    public:
        virtual bool operator()(Window* window) = 0;

    protected:
        ~Comparator() = default;
    };

    ~UIManager() override = default;

    virtual void Initialize(Terminal* terminal) = 0;
    virtual void Shutdown() = 0;
    virtual void Post(KXEvent* event, bool urgent) = 0;
    // Takes the first queued occurrence out (true) without releasing it; false when none is queued.
    virtual bool DeleteEvent(KXEvent* event) = 0;
    virtual int GetUIState() = 0;
    virtual void SetUIState(int state) = 0;
    virtual KeyTranslator* GetKeyTranslator() = 0;
    virtual KeyTranslator* GetDefaultKeyTranslator() = 0;
    virtual KeyTranslator* SetKeyTranslator(KeyTranslator* translator) = 0;
    virtual Window* GetActiveWindow() = 0;
    virtual Window* PopWindow(Window* window) = 0;
    virtual void PushWindow(Window* window, Window* after) = 0;
    virtual Window* FindWindow(Comparator& comparator) = 0;
    virtual Timer& GetTimer() = 0;
    virtual void GetDateTime(String& date, String& time, long t) = 0;
    virtual void AddListener(EventListener* listener, const std::type_info* type) = 0;
    virtual void RemoveListener(EventListener* listener) = 0;
    virtual void NotifyListeners(KXEvent* event) = 0;
    virtual bool IsUserWindowActive() = 0;

    // The one UI manager of the process, made on first use.
    static UIManager* instance();
};

}  // namespace KX
