// The main menu (the tree of phone settings, information and self tests) and the saving-config window
// shown after it closes.
#pragma once

#include <atomic>

#include "runtime/timer_event.h"
#include "screens/window_tags.h"
#include "ui/menu_window.h"
#include "ui/ui_event.h"
#include "ui/window_timer.h"

namespace KX {

// The one window holding the whole menu tree, one list shown at a time. It holds back the configuration
// saves while open, restarts its 60-second input time-out on every key (ending in an emulated MENU key),
// and keeps the administrator logged in; its destruction arms the auto-logout and opens SavingConfig.
class MainMenu : public MenuWindow, public MenuTag {
public:
    static constexpr int kInputTimeoutMs = 60000;
    static constexpr int kUIState = 6;

    MainMenu(Screen* parent, const char* startList);
    ~MainMenu() override;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;
    void onNotify(KXEvent* event) override;
    // Opens the window of a command key through the menu command table; unknown keys are only logged.
    void onCommand(const char* key) override;
    // The tree as added, in order (one item per entry, the root item first).
    static MenuItems buildTree();

protected:
    // The input timer ran out.
    virtual void onInputTimeout();
    // The closing steps: auto-logout armed, menu indication ended, saving window opened.
    void closingSteps();

    WindowTimer inputTimer_;
};

// "Saving config" / "Please wait" while a timer worker writes the saves the menu held back; closes
// itself when the save has ended and it is (or next becomes) the active window. A save that could not
// be stored leaves "Config not saved" on the screen for the event display time (or until Enter or Escape).
class SavingConfig : public UIWindow {
public:
    explicit SavingConfig(Screen* parent);
    ~SavingConfig() override;

    void activate(Window* previous) override;
    // The save (timer worker).
    void run();
    // The end of the save, on the UI thread.
    void handleDone();

private:
    // Closes the window, and tells of a save that failed.
    void finish();

    // The event that reports the end of the save; its release drops the window use taken for it.
    class Done : public NonDispatchEvent {
    public:
        explicit Done(SavingConfig* owner)
            : owner_(owner)
        {
        }
        ~Done() override = default;
        void handle() override { owner_->handleDone(); }
        void release() override { owner_->Window::release(); }

    private:
        SavingConfig* owner_;
    };
    Done done_;
    std::atomic<bool> saved_ {true};
};

// Registers the makers of the menu commands whose windows this library owns.
void registerScreenMenuCommands();

}  // namespace KX
