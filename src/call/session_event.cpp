// The session-layer events of timers: their texts, and the forward timer's post.
#include "call/session_event.h"

#include "call/call_port.h"

SessionEvent::SessionEvent()
    : KXEvent(KX_Session_Event)
{
}
SessionEvent::SessionEvent(const SessionEvent& other) = default;
SessionEvent::~SessionEvent() = default;

KX::String SessionEvent::print() const { return event_type_name(this); }

KX::String ForwardTimerEvent::print() const { return KX::String("ForwardTimerEvent"); }

void ForwardTimerEvent::Post()
{
    posted_ = true;
    KX::CallDispatch()->PostSessionEvent(this);
}

ForwardTimer::~ForwardTimer()
{
    if (object_ != nullptr && !object_->IsPosted())
        object_->release();
}
