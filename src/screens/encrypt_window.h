// The encryption warning: a three-row notice over the call screen, beeping until it ends.
#pragma once

#include "ui/ui_window.h"
#include "ui/window_timer.h"

class KXbaseSession;

namespace KX {

// Warns that media encryption did not turn out as asked; beeps 90 ms every 500 ms, ends after the
// event display time or at the first key (which still goes on to the default handling), and opens
// the ringing screen for an incoming call even while covered.
class EncryptWindow : public UIWindow {
public:
    EncryptWindow(Window* parent, const String& text)
        : EncryptWindow(parent->getScreen(), text)
    {
    }
    EncryptWindow(Screen* screen, const String& text);
    ~EncryptWindow() override = default;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;
    void onNotify(KXEvent* event) override;

private:
    WindowTimer displayTimer_;
    WindowTimer beepTimer_;
};

// Opens the ringing screen for the session behind window unless one waits on the stack already.
void prepareRingingWindow(Window* window, KXbaseSession* session);

}  // namespace KX
