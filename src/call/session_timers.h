// The timers of a line session: automatic answer, the second-call ring, the disconnect after a
// call's end, the special dial tone's end and the park confirmation's steps. Each reaches its
// session through the session's anchor and only posts or starts work that belongs to the dispatch
// thread.
#pragma once

#include <memory>

#include <mutex>

#include "call/session.h"
#include "call/session_event.h"
#include "hxl/kx_string.h"
#include "runtime/sip_event.h"
#include "runtime/timer_event.h"

// A session timer's event: armed by a line session on a timer, which owns it until it fired. It
// reaches the session through the session's anchor, so one that fires (or is handled from the
// queue) after the session is gone does nothing. fire overrides the timer base's fire.
class SessionTmrEvent : public SessionEvent, public KX::TimerEventT<SessionTmrEvent> {
public:
    SessionTmrEvent(std::shared_ptr<DialToneAnchor> anchor, uint32_t ms);
    SessionTmrEvent(const SessionTmrEvent& other);
    ~SessionTmrEvent() override;
    const char* name() const override { return SessionEvent::name(); }
    void fire() override = 0;
    // The session while it exists; the caller holds the anchor (Guard) or runs on the dispatch thread.
    KXSession* GetSession() const { return anchor_->session; }

protected:
    // Holds the anchor's lock for a firing: the session is not destroyed meanwhile.
    std::unique_lock<std::recursive_mutex> Guard() const
    {
        return std::unique_lock<std::recursive_mutex>(anchor_->mutex);
    }
    // Logs "Session %c: <class> <what>" at the debug level on the session's channel, while it exists.
    void Trace(const char* what) const;

private:
    std::shared_ptr<DialToneAnchor> anchor_;
};

// Rings a waiting call again while the user is busy: when due, posts a copy of itself (the session
// and the call that was its main call at creation, held meanwhile so that its address stays its own)
// for the session controller.
class SecondCallRingTimerEvent : public SessionTmrEvent {
public:
    SecondCallRingTimerEvent(std::shared_ptr<DialToneAnchor> anchor, uint32_t ms, Sdf_st_callObject* call);
    SecondCallRingTimerEvent(const SecondCallRingTimerEvent& other);
    ~SecondCallRingTimerEvent() override;
    KX::String print() const override;
    void fire() override;
    // Compared only, never used.
    Sdf_st_callObject* GetCallObject() const { return call_.get(); }

private:
    CallObjectRef call_;
};

// Answers a ringing call: a hook event of the speaker (mode 1) or the headset hook, kind 2.
class AutoAnswerTimerEvent : public SessionTmrEvent {
public:
    AutoAnswerTimerEvent(std::shared_ptr<DialToneAnchor> anchor, uint32_t ms, int mode);
    ~AutoAnswerTimerEvent() override;
    void fire() override;
    int mode() const { return mode_; }

private:
    int mode_;
};

// Hangs the line up after the "DISPLAY_EVENTS" time when it still shows the call's end.
class DisconnectTimerEvent : public SessionTmrEvent {
public:
    DisconnectTimerEvent(std::shared_ptr<DialToneAnchor> anchor, uint32_t ms);
    ~DisconnectTimerEvent() override;
    void fire() override;
};

// The end of a special dial tone: the session's generation of the tone it was armed for.
class SpecialDialTimerEvent : public SessionTmrEvent {
public:
    SpecialDialTimerEvent(std::shared_ptr<DialToneAnchor> anchor, uint32_t ms, int generation);
    ~SpecialDialTimerEvent() override;
    void fire() override;
    int generation() const { return generation_; }

private:
    int generation_;
};

// One step of the park confirmation: step 1 the park event and the second tone, step 2 the line key.
class ParkConfirmTimerEvent : public KX::TimerEvent {
public:
    // party: the parked party's name, kept for the park result (the PBX's final NOTIFY may end and
    // clear the call before the timer fires).
    ParkConfirmTimerEvent(uint32_t ms, std::shared_ptr<DialToneAnchor> anchor, const KX::String& parkId, int step,
        const KX::String& party = KX::String(""))
        : KX::TimerEvent(ms)
        , anchor_(std::move(anchor))
        , parkId_(parkId)
        , party_(party)
        , step_(step)
    {
    }
    void fire() override;
    int step() const { return step_; }

private:
    std::shared_ptr<DialToneAnchor> anchor_;
    KX::String parkId_;
    KX::String party_;
    int step_;
};
