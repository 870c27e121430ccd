// The system window of start-up and network trouble, and the windows it opens over itself: progress
// windows for the lookups and the registration, the menus reached from them, the boot self-test menu
// and the restart window.
#pragma once

#include "screens/main_menu.h"
#include "screens/progress_window.h"
#include "ui/system_window_tag.h"
#include "ui/ui_window.h"
#include "ui/window_timer.h"

namespace KX {

class KeyTranslator;

// The product title and one status text per system event until "System ready"; while it exists hook
// buttons are filtered out and incoming calls are refused.
class SystemWindow : public UIWindow, public SystemWindowTag {
public:
    static constexpr int kUIState = 12;

    SystemWindow(Screen* parent, int reason);
    ~SystemWindow() override;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;
    void onNotify(KXEvent* event) override;
    // Draws the screen of the stored reason.
    void showStatus();
    int reason() const { return reason_; }
    bool timerRunning() { return timer_.isRunning(); }

private:
    int32_t reason_;
    WindowTimer timer_;
    KeyTranslator* savedTranslator_ = nullptr;
    KeyTranslator* hookFilter_ = nullptr;
};

// A lookup's progress over the system window: the next system event closes it and goes on to the system
// window; MENU opens the main menu where allowed.
class SysProgress : public ProgressWindow, public SystemWindowTag {
public:
    SysProgress(SystemWindow* systemWindow, const String& title, bool menuAllowed);
    ~SysProgress() override;

    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onNotify(KXEvent* event) override;
    bool menuAllowed() const { return menuAllowed_; }

protected:
    SystemWindow* systemWindow_;
    bool menuAllowed_;
};

// "SIP registration": a refusal shows "Rejected" and keeps the window (and the time) running.
class RegistrationProgress : public SysProgress {
public:
    explicit RegistrationProgress(SystemWindow* systemWindow);
    ~RegistrationProgress() override;

    bool handleEvent(KXEvent* event) override;
    void onNotify(KXEvent* event) override;
    void drawProgress() override;
    bool rejected() const { return rejected_; }

private:
    bool rejected_ = false;
};

// The main menu as reached from the system screens; with a next window, its going pushes that window
// instead of the menu's closing steps.
class SysMainMenu : public MainMenu {
public:
    SysMainMenu(Screen* parent, Window* nextWindow, const char* startList);
    ~SysMainMenu() override;

    void onDestroy() override;

protected:
    Window* nextWindow_;
};

// A system menu without the input time-out.
class SysMainMenuNoTimeout : public SysMainMenu {
public:
    SysMainMenuNoTimeout(Screen* parent, Window* nextWindow, const char* startList);
    ~SysMainMenuNoTimeout() override;

protected:
    void onInputTimeout() override { }
};

// The boot self-test menu at "Menu|Self Test": the key held at power-on starts its test at once;
// leaving it restarts the phone.
class BootSelfTest : public SysMainMenuNoTimeout {
public:
    explicit BootSelfTest(Screen* parent);
    ~BootSelfTest() override;

    void paint() override;
    // The self-test command of a keypad code held at power-on (null: none).
    static const char* commandOfKey(int key);
};

// "Restarting phone": asks for the restart when active and swallows every event.
class Reboot : public UIWindow, public SystemWindowTag {
public:
    explicit Reboot(Screen* parent);
    ~Reboot() override;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
};

}  // namespace KX
