// The phone's base screen: greeting, missed calls, date and time; every keypad call starts here.
#pragma once

#include "screens/dial_window.h"

namespace KX {

// The one idle screen at the bottom of the window stack; never destroyed. Dial and hook keys open
// the dialing screen, Up and Down the volume screen, and the PBX's location request the location menu.
class IdleWindow : public DialWindow<UIWindow> {
public:
    explicit IdleWindow(Screen* screen);
    explicit IdleWindow(Window* parent)
        : IdleWindow(parent->getScreen())
    {
    }
    ~IdleWindow() override = default;

    bool handleEvent(KXEvent* event) override;
    void destroy() override { }
    void deactivate() override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override { }
    void onNotify(KXEvent* event) override;

    void redraw();
    int missedCalls() const { return missed_calls_; }

private:
    int missed_calls_ = 0;
    String date_;
    String time_;
};

}  // namespace KX
