// The window timer: a window's time-out on the UI timer service, delivered on the UI thread.
#pragma once

#include <memory>

#include "runtime/kx_monitor.h"
#include "runtime/log.h"
#include "ui/ui_event.h"

namespace KX {

class Window;

// A window's one-shot or periodic timer. Its expiry is the timer itself, queued as a non-dispatch
// event that calls the owner's handleEvent; a window tells its timers apart by identity (is).
// While armed, and while an expiry waits in the queue, it holds a use of the owner. A stopped timer
// really stops: an expiry of an earlier arming that fires late is recognised by its id and dropped.
class WindowTimer : public Monitor, public NonDispatchEvent, public KLog {
public:
    WindowTimer(Window* owner, bool periodic);
    ~WindowTimer() override;
    WindowTimer(const WindowTimer&) = delete;
    WindowTimer& operator=(const WindowTimer&) = delete;

    void start(int ms);
    void stop();
    bool isRunning();
    // Run by the armed timer event on a timer worker: ignored unless id is the arming in force.
    void Fired(long id);
    // Delivers the expiry to the owner (UI thread).
    void handle() override;
    // Drops the expiry's use of the owner; never deletes the timer.
    void release() override;

    // True when event is this timer's expiry.
    bool is(const KXEvent* event) const { return event == static_cast<const KXEvent*>(this); }
    int period() const { return period_ms_; }
    // The id of the arming in force on the timer service (0: not armed).
    long timerId()
    {
        MonitorLock lock(*this);
        return timer_id_;
    }

    // Shared with the armed timer events, so that a firing never reaches a destroyed timer.
    struct Link;

private:
    void arm();

    Window* owner_;
    long timer_id_ = 0;
    bool periodic_;
    int32_t period_ms_ = 0;
    std::shared_ptr<Link> link_;
};

}  // namespace KX
