// The message box: a short text over or in place of the current screen, gone after the event display
// time or at the first key.
#pragma once

#include "screens/window_tags.h"
#include "ui/ui_window.h"
#include "ui/window_timer.h"

namespace KX {

// Shows its text from row 0; any key closes it (MENU goes to the opener, every other key goes on to
// the default handling), and so does the display time. A box that timed out or saw a key while covered
// closes the moment it is active again.
class ErrorWindow : public MenuTag, public UIWindow {
public:
    ErrorWindow(Window* opener, const String& text);
    ~ErrorWindow() override;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;
    void onNotify(KXEvent* event) override;

private:
    WindowTimer timer_;
    Window* opener_;
};

}  // namespace KX
