// The installed call-control port and its default.
#include "call/call_port.h"

#include <atomic>

#include "hxl/hxl_object_manager.h"
#include "runtime/event.h"
#include "runtime/timer.h"

namespace KX {

void CallControlPort::AddTimer(TimerEvent* event)
{
    if (HXL_Singleton<Timer>::instance()->add(event) < 0)
        delete event;
}

void CallControlPort::AddDispatchTimer(TimerEvent* event) { delete event; }

void CallControlPort::PostSessionEvent(KXEvent* event)
{
    if (event != nullptr)
        event->release();
}

namespace {
CallControlPort default_port;
std::atomic<CallControlPort*> installed {nullptr};
}  // namespace

CallControlPort* GetCallControlPort()
{
    CallControlPort* p = installed.load();
    return p ? p : &default_port;
}

void SetCallControlPort(CallControlPort* port) { installed.store(port); }

}  // namespace KX
