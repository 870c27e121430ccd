// The timers of a line session: automatic answer, the second-call ring, the disconnect after a
// call's end and the park confirmation's steps. Each reaches its session through the session's
// anchor and only posts or starts work that belongs to the dispatch thread.
#pragma once

#include <memory>

#include "call/session.h"
#include "hxl/kx_string.h"
#include "runtime/sip_event.h"
#include "runtime/timer_event.h"

// Answers a ringing call: a hook event of the speaker (setting 1) or second hook button with kind 2.
class AutoAnswerTimerEvent : public KX::TimerEvent {
public:
    AutoAnswerTimerEvent(uint32_t ms, std::shared_ptr<DialToneAnchor> anchor, uint8_t line, int setting)
        : KX::TimerEvent(ms), anchor_(std::move(anchor)), line_(line), setting_(setting) {}
    void fire() override;
    int setting() const { return setting_; }

private:
    std::shared_ptr<DialToneAnchor> anchor_;
    uint8_t line_;
    int setting_;
};

// Rings a waiting call again while the user is busy: hands the session and its call at creation
// to the session controller (the call object held meanwhile, so that its address stays its own).
class SecondCallRingTimerEvent : public KX::TimerEvent {
public:
    SecondCallRingTimerEvent(uint32_t ms, std::shared_ptr<DialToneAnchor> anchor, Sdf_st_callObject* call);
    void fire() override;

private:
    std::shared_ptr<DialToneAnchor> anchor_;
    CallObjectRef call_;
};

// Hangs the line up after the "DISPLAY_EVENTS" time when it still shows the call's end.
class DisconnectTimerEvent : public KX::TimerEvent {
public:
    DisconnectTimerEvent(uint32_t ms, std::shared_ptr<DialToneAnchor> anchor)
        : KX::TimerEvent(ms), anchor_(std::move(anchor)) {}
    void fire() override;

private:
    std::shared_ptr<DialToneAnchor> anchor_;
};

// One step of the park confirmation: step 1 the park event and the second tone, step 2 the line key.
class ParkConfirmTimerEvent : public KX::TimerEvent {
public:
    // party: the parked party's name, kept for the park result (the PBX's final NOTIFY may end and
    // clear the call before the timer fires).
    ParkConfirmTimerEvent(uint32_t ms, std::shared_ptr<DialToneAnchor> anchor, const KX::String& parkId, int step,
                          const KX::String& party = KX::String(""))
        : KX::TimerEvent(ms), anchor_(std::move(anchor)), parkId_(parkId), party_(party), step_(step) {}
    void fire() override;
    int step() const { return step_; }

private:
    std::shared_ptr<DialToneAnchor> anchor_;
    KX::String parkId_;
    KX::String party_;
    int step_;
};
