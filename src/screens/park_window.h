// The park result: the park location (or the failure) and the parked party, or a parked conference.
#pragma once

#include <vector>

#include "ui/ui_window.h"
#include "ui/window_timer.h"

class KXbaseSession;
class ParkEvent;

namespace KX {

// Shows park results for at least the event display time; calls that ring or connect meanwhile
// get their screens prepared behind it. After the time a ringing call takes over at once; without
// one the result stays until a key, which closes it and goes on to the default handling.
class ParkWindow : public UIWindow {
public:
    ParkWindow(Window* parent, ParkEvent* event)
        : ParkWindow(parent->getScreen(), event)
    {
    }
    ParkWindow(Screen* screen, ParkEvent* event);
    ~ParkWindow() override;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;
    // Draws the result (clear, draw, refresh).
    virtual void draw();

    const std::vector<String>& parkIds() const { return parkIds_; }
    bool timedOut() const { return timedOut_; }
    bool failed() const { return failed_; }
    bool conference() const { return conference_; }
    bool ringingSeen() const { return ringingSeen_; }

private:
    KXbaseSession* session_;
    WindowTimer displayTimer_;
    std::vector<String> parkIds_;
    bool timedOut_ = false;
    bool failed_;
    bool conference_;
    bool ringingSeen_ = false;
    // The parked party's name: the one the first park event carries (taken while the call still had
    // it), else the session's at construction.
    String partyName_;
};

}  // namespace KX
