// Window events: pushing a window, delivering an event to a window, the dial request.
#include "ui/window_events.h"

#include "hxl/hxl_assert.h"

namespace KX {

PushWindowEvent::PushWindowEvent(Window* window)
    : dest_win_(window)
{
    HXL_ASSERT(window != nullptr);
    dest_win_->addRef();
}

PushWindowEvent::~PushWindowEvent() { dest_win_->release(); }

String PushWindowEvent::print() const { return String("PushWindowEvent: dest_win= ") + dest_win_->name(); }

void PushWindowEvent::handle() { dest_win_->push(); }

WindowEvent::WindowEvent(Window* window, KXEvent* event)
    : win_(window)
    , event_(event)
{
    HXL_ASSERT(window != nullptr);
    win_->addRef();
}

WindowEvent::~WindowEvent()
{
    win_->release();
    delete event_;
}

String WindowEvent::print() const
{
    return String("WindowEvent: win=") + win_->name() + ", event=" + (event_ != nullptr ? event_->print() : String(""));
}

void WindowEvent::handle() { (void)win_->handleEvent(event_); }

String DialLocationEvent::print() const
{
    return "DialLocationEvent: name=" + party_.name_ + " number=" + party_.number();
}

}  // namespace KX
