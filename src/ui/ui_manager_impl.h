// The UI manager: UI thread and event queue, listener registry, window stack, UI state, key
// translators and the clock texts of the idle screen.
#pragma once

#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "runtime/kx_thread.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/upper_ports.h"
#include "ui/key_translator.h"
#include "ui/ui_manager.h"

namespace KX {

// The "UI" debug group: enabled, level 1, thread id, milliseconds and group name.
class UIDebugGroup : public HXL_Debug_Group {
public:
    UIDebugGroup();
};
HXL_Debug_Group* uiDebugGroup();

// Registry of listeners, each with the exact event class it wants (null: every event).
class Listeners : public Monitor, public std::multimap<EventListener*, const std::type_info*> {
public:
    ~Listeners() override = default;
};

// Where the clock takes its regional formats and the time; start-up installs the phone's own.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual String dateFormat() { return "%d.%m.%y"; }
    virtual String timeFormat() { return "%H:%M"; }
    virtual bool isTimeSet() { return true; }
    virtual long getTime() { return static_cast<long>(::time(nullptr)); }
    // 0 UNDEFINED, 1 NOT_SPECIFIED, 2 BAD_ADDRESS, 3 ERRNOSYNC, 4 OK, 5 ERROR.
    virtual int ntpStatus() { return 4; }
};

// The one implementation of the UI manager interface; it also serves the runtime's UI port.
class Screen;

class UIManagerImpl : public KLog, public UIManager, public UIPort {
public:
    // The oldest event first.
    class EventsQueue : public Monitor, public std::vector<KXEvent*> {
    public:
        ~EventsQueue() override = default;
    };
    // The window stack; the front is the top.
    class WindowList : public Monitor, public std::list<Window*> {
    public:
        ~WindowList() override = default;
    };
    using DefaultHandlerFn = std::function<void(KXEvent*)>;

    UIManagerImpl();
    ~UIManagerImpl() override;

    static UIManagerImpl* instance();

    void Initialize(Terminal* terminal) override;
    void Shutdown() override;
    void Post(KXEvent* event, bool urgent) override;
    bool DeleteEvent(KXEvent* event) override;
    int GetUIState() override { return uiState_; }
    void SetUIState(int state) override;
    KeyTranslator* GetKeyTranslator() override { return translator_; }
    KeyTranslator* GetDefaultKeyTranslator() override { return defaultTranslator_; }
    KeyTranslator* SetKeyTranslator(KeyTranslator* translator) override;
    Window* GetActiveWindow() override;
    Window* PopWindow(Window* window) override;
    void PushWindow(Window* window, Window* after) override;
    Window* FindWindow(Comparator& comparator) override;
    Timer& GetTimer() override { return timer_; }
    void GetDateTime(String& date, String& time, long t) override;
    void AddListener(EventListener* listener, const std::type_info* type) override;
    void RemoveListener(EventListener* listener) override;
    void NotifyListeners(KXEvent* event) override;
    bool IsUserWindowActive() override;

    // UIPort.
    bool HandsetOffHook() override;

    // The clock tick, run on a timer worker every second.
    void OnClockTimer();
    // The next queued event, waiting at most ms (0: none when empty; -1: until one comes or Shutdown).
    KXEvent* GetEvent(int ms);
    // Handles one event as the UI thread does: key and line steps, listeners, active window, default.
    void HandleEvent(KXEvent* event);
    // Offers the event to the active window only.
    bool Dispatch(KXEvent* event);
    void MainLoop();

    // The curses screen, made by the UI thread on the terminal given to Initialize (null before).
    Screen* GetScreen();
    void SetScreen(Screen* screen);
    // Seams for start-up, the default handler and tests without a terminal.
    void SetActiveWindow(Window* window);
    void SetBaseWindow(Window* window) { baseWindow_ = window; }
    Window* GetBaseWindow() const { return baseWindow_; }
    void SetDefaultKeyTranslator(KeyTranslator* translator);
    void SetClockSource(std::unique_ptr<ClockSource> source);
    // Lets go of the events still queued when the UI thread ends, noting the windows that were to be
    // pushed.
    void DropQueuedEvents(std::vector<Window*>& unshown);
    // Closes and frees the screens left on the display and the stack when the UI thread ends.
    void ReleaseLeftWindows();
    void SetDefaultHandler(DefaultHandlerFn handler) { defaultHandler_ = std::move(handler); }
    // The window classes that do not count as user windows (idle, system windows).
    void SetNonUserWindowTest(std::function<bool(Window*)> test) { nonUserWindow_ = std::move(test); }
    int GetActiveLine() const { return activeLine_; }
    size_t QueuedEvents();

private:
    // The default handling of events no window took (with no handler installed by SetDefaultHandler).
    void DefaultHandler(KXEvent* event);
    void DefaultKey(KeyEvent* key);
    void DefaultTelephony(KXEvent* event);
    // A digit during a call goes out as DTMF (and is played here); any other typed key clicks.
    void KeyFeedback(KeyEvent* key);
    void AddTimer(TimerEvent* event);

    Listeners listeners_;
    int uiState_ = 2;
    int activeLine_ = 0;
    bool initialized_ = false;
    EventsQueue events_;
    Thread_Adaptor<UIManagerImpl>* thread_ = nullptr;
    bool running_ = false;
    Window* activeWindow_ = nullptr;
    Terminal* terminal_ = nullptr;
    Screen* screen_ = nullptr;
    Window* baseWindow_ = nullptr;
    KeyTranslator* defaultTranslator_ = nullptr;
    std::unique_ptr<DefKeyTranslator> ownTranslator_;
    bool ownBase_ = false;
    KeyTranslator* translator_ = nullptr;
    Timer timer_;
    Monitor clockMonitor_;
    String timeText_;
    String dateText_;
    WindowList windows_;
    bool blink_ = true;
    bool firstTick_ = true;
    std::unique_ptr<ClockSource> clock_;
    DefaultHandlerFn defaultHandler_;
    std::function<bool(Window*)> nonUserWindow_;
};

}  // namespace KX
