// The restart and factory-defaults confirmations (No marked first) and the clear-settings menu.
#pragma once

#include "ui/child_menu.h"
#include "ui/ui_window.h"
#include "ui/window_tags.h"

namespace KX {

// A No/Yes question of two rows over a choice row; Enter confirms the marked answer, Esc and Menu
// leave without it. Every event is the window's own.
class ConfirmWindow : public MenuTag, public UIWindow {
public:
    // The owner receives the forwarded Menu key (none: Menu is only swallowed).
    ConfirmWindow(Window* parent, Window* owner, const char* question, const char* noMarked, const char* yesMarked);

    void paint() override;
    bool handleEvent(KXEvent* event) override;
    void onDestroy() override;
    bool choice() const { return choice_; }

protected:
    // Run when the window closes after Enter on Yes.
    virtual void confirmed() = 0;

    Window* owner_;
    bool choice_ = false;

private:
    const char* question_;
    const char* noMarked_;
    const char* yesMarked_;
};

// "Restart required" / "Continue?": Yes restarts the phone.
class RebootWindow : public ConfirmWindow {
public:
    // Opened from a menu: the opener gets the Menu key.
    explicit RebootWindow(Window* opener);
    // On a parent window, with nobody to hand Menu to.
    RebootWindow(Window* parent, std::nullptr_t);

protected:
    void confirmed() override;
};

// "Restore factory settings?": Yes erases both stores and restarts.
class FactoryDefaults : public ConfirmWindow {
public:
    explicit FactoryDefaults(Window* opener);
    void activate(Window* previous) override;

protected:
    void confirmed() override;
};

// When the provisioning files may replace the user's settings: never, next power on, each power on.
class ClearUserSettings : public ChildMenu {
public:
    explicit ClearUserSettings(Window* opener);
    void paint() override;
    void onCommand(const char* key) override;
};

}  // namespace KX
