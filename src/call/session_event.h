// The session-layer events through which timers come back to call control on the dispatch thread:
// the event base and the controller's no-answer forward timer (the line session's own timers are
// in session_timers.h).
#pragma once

#include "runtime/event.h"
#include "runtime/sip_event.h"
#include "runtime/timer_event.h"

class KXSession;
struct Sdf_st_callObject;

// An event of the session layer (category KX_Session_Event); no fields of its own.
class SessionEvent : public KXEvent {
public:
    SessionEvent();
    SessionEvent(const SessionEvent& other);
    ~SessionEvent() override;
    KX::String print() const override;
};

// The no-answer forward of an incoming INVITE: its call object (compared only; held, so that its
// address is not taken by another call meanwhile) and the line session that took it. Armed inside a
// ForwardTimer on the session manager's own timer queue.
class ForwardTimerEvent : public SessionEvent {
public:
    ForwardTimerEvent(Sdf_st_callObject* call, KXSession* session)
        : call_(call)
        , session_(session)
    {
    }
    KX::String print() const override;
    // Posts the event itself to the session manager's queue (at the back).
    void Post();
    Sdf_st_callObject* GetCallObject() const { return call_.get(); }
    KXSession* GetSession() const { return session_; }
    bool IsPosted() const { return posted_; }

private:
    CallObjectRef call_;
    KXSession* session_;
    bool posted_ = false;
};

// The timer that holds a forward event: posts it when due, and releases it when the timer goes
// without having fired (the queue owns a posted one).
class ForwardTimer : public KX::TimerEventT<ForwardTimerEvent> {
public:
    ForwardTimer(uint32_t ms, ForwardTimerEvent* event)
        : KX::TimerEventT<ForwardTimerEvent>(ms, event, &ForwardTimerEvent::Post)
    {
    }
    ~ForwardTimer() override;
};
