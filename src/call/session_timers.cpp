// The line session's timer events: their created, destroyed and fired lines, and what each firing
// posts or calls.
#include "call/session_timers.h"

#include "call/call_port.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"

SessionTmrEvent::SessionTmrEvent(std::shared_ptr<DialToneAnchor> anchor, uint32_t ms)
    : KX::TimerEventT<SessionTmrEvent>(ms, this, &SessionTmrEvent::fire)
    , anchor_(std::move(anchor))
{
}

SessionTmrEvent::SessionTmrEvent(const SessionTmrEvent& other)
    : SessionEvent(other)
    , KX::TimerEventT<SessionTmrEvent>(other)
    , anchor_(other.anchor_)
{
    object_ = this;
}

SessionTmrEvent::~SessionTmrEvent() = default;

void SessionTmrEvent::Trace(const char* what) const
{
    std::lock_guard<std::recursive_mutex> lock(anchor_->mutex);
    if (KXSession* session = anchor_->session)
        KX_LOG_AT(session, Debg, "Session %c: %s %s", session->GetLineChar(), SessionEvent::name(), what);
}

SecondCallRingTimerEvent::SecondCallRingTimerEvent(
    std::shared_ptr<DialToneAnchor> anchor, uint32_t ms, Sdf_st_callObject* call)
    : SessionTmrEvent(std::move(anchor), ms)
    , call_(call)
{
    Trace("created");
}

SecondCallRingTimerEvent::SecondCallRingTimerEvent(const SecondCallRingTimerEvent& other)
    : SessionTmrEvent(other)
    , call_(other.call_.Share())
{
    Trace("created");
}

SecondCallRingTimerEvent::~SecondCallRingTimerEvent() { Trace("destroyed"); }

KX::String SecondCallRingTimerEvent::print() const { return KX::String("SecondCallRingTimerEvent"); }

void SecondCallRingTimerEvent::fire()
{
    Trace("fired");
    // The controller plays the ring only while the session still rings with this call.
    KX::CallDispatch()->PostSessionEvent(new SecondCallRingTimerEvent(*this));
}

AutoAnswerTimerEvent::AutoAnswerTimerEvent(std::shared_ptr<DialToneAnchor> anchor, uint32_t ms, int mode)
    : SessionTmrEvent(std::move(anchor), ms)
    , mode_(mode)
{
    Trace("created");
}

AutoAnswerTimerEvent::~AutoAnswerTimerEvent() { Trace("destroyed"); }

void AutoAnswerTimerEvent::fire()
{
    Trace("fired");
    auto lock = Guard();
    if (GetSession() == nullptr)
        return;
    auto* hook = new HookEvent(mode_ == 1 ? BN_SPEAKER : BN_HOOK2, nullptr, HookEvent::Origin {2});
    hook->SetAssocLine(GetSession()->GetLine());
    KX::CallDispatch()->PostSessionEvent(hook);
}

DisconnectTimerEvent::DisconnectTimerEvent(std::shared_ptr<DialToneAnchor> anchor, uint32_t ms)
    : SessionTmrEvent(std::move(anchor), ms)
{
    Trace("created");
}

DisconnectTimerEvent::~DisconnectTimerEvent() { Trace("destroyed"); }

void DisconnectTimerEvent::fire()
{
    auto lock = Guard();
    if (GetSession() != nullptr)
        GetSession()->DisconnectDue();
}

SpecialDialTimerEvent::SpecialDialTimerEvent(std::shared_ptr<DialToneAnchor> anchor, uint32_t ms, int generation)
    : SessionTmrEvent(std::move(anchor), ms)
    , generation_(generation)
{
    Trace("created");
}

SpecialDialTimerEvent::~SpecialDialTimerEvent() { Trace("destroyed"); }

void SpecialDialTimerEvent::fire()
{
    auto lock = Guard();
    if (GetSession() != nullptr)
        GetSession()->OnDialToneTimer(generation_);
}
