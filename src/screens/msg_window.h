// Short full-screen notices: a message with its own display time, and the feature-not-available notice.
#pragma once

#include "ui/ui_window.h"
#include "ui/window_timer.h"

namespace KX {

// A fixed text over the current screen; Enter (confirmed) or escape ends it, and so does its time
// when above 0. A time that runs out while the message is covered ends it when it is active again.
class MsgWindow : public UIWindow {
public:
    MsgWindow(Window* parent, const String& text, int timeMs);
    ~MsgWindow() override = default;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void paint() override;
    // Ends the message (closes the window); confirmed tells whether the user pressed Enter.
    virtual void done(bool confirmed);

protected:
    int32_t time_;
    WindowTimer timer_;
};

// "<feature> not done in version <software version>" for two seconds or until the first key,
// which goes no further.
class NotImplemented : public UIWindow {
public:
    NotImplemented(Window* parent, const String& feature);
    ~NotImplemented() override = default;

    bool handleEvent(KXEvent* event) override;

private:
    WindowTimer timer_;
    // Closed already (by a key or the timer): a late expiry does nothing.
    bool closed_ = false;
};

// Call control found no free line: over an active window, the resource message for the event
// display time (true); a covered window shows nothing and leaves the event to others (false).
bool pushResourceError(Window* window);

}  // namespace KX
