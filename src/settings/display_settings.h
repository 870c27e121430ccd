// Display settings of the user: the LCD contrast (applied while it is adjusted) and the greeting.
#pragma once

#include "admin/parameter.h"
#include "ui/form_window.h"
#include "ui/ui_window.h"
#include "ui/window_tags.h"

class general_info;

namespace KX {

// Cells of the contrast bar for a level: level × 16 / 20, rounded.
int contrastBarCells(int level);

// "Contrast": Up and Down step the level 1..20 and show it at once; Enter keeps it, Esc and Menu put
// the stored contrast back.
class LCD_Contrast : public UIWindow, public MenuTag {
public:
    explicit LCD_Contrast(Window* opener);
    bool handleEvent(KXEvent* event) override;
    void onDestroy() override;
    int level() const { return level_; }

private:
    void draw();

    Window* owner_;
    int32_t level_;
};

// "Greeting Message": a 16-character text entered in text mode; Enter stores it trimmed. A longer
// greeting (another door takes 20 characters) shows its first 16 and is kept whole when Enter confirms
// them unchanged.
class GreetingMsg : public FormWindow, public MenuTag {
public:
    explicit GreetingMsg(Window* opener);
    ~GreetingMsg() override;
    void paint() override;
    bool handleEvent(KXEvent* event) override;
    void onDestroy() override;

private:
    [[maybe_unused]] Window* owner_;
    fieldnode* fields_[2] = {nullptr, nullptr};
};

// A timer in whole seconds between two bounds, kept in milliseconds; a value outside them is
// corrected in the field with a beep and never stored.
class SettingsTimer : public NumParameter {
public:
    // text: the two-row title with the two bounds ("%d..%d"); field: DISPLAY_EVENTS or DIGITS_TIMEOUT.
    SettingsTimer(Window* opener, const char* text, int lower, int upper, int general_info::*field);
    void paint() override;
    bool handleEvent(KXEvent* event) override;
    void onDestroy() override;

private:
    const char* text_;
    int lower_;
    int upper_;
    int general_info::*setting_;
};

// "Event Timer": DISPLAY_EVENTS, 2 to 10 s.
class SettingsDisplayEvents : public SettingsTimer {
public:
    explicit SettingsDisplayEvents(Window* opener);
};

// "Dial Timeout": DIGITS_TIMEOUT, 1 to 30 s.
class SettingsDigitsTimeout : public SettingsTimer {
public:
    explicit SettingsDigitsTimeout(Window* opener);
};

}  // namespace KX
