// The session controller's core: its line sessions, SIP up and down, its state, mute and feature
// flags, and the operations that release, reject or redirect calls.
#include "call/session_controller.h"

#include <mutex>

#include "call/call_port.h"
#include "call/media_hook_controller.h"
#include "call/session.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/sip_debug_group.h"
#include "runtime/upper_ports.h"
#include "sipkit/sipkit.h"

namespace {

KXMediaHookController* hc() { return KXMediaHookController::instance(); }

KX::PageReceiverMaker page_receiver_maker = nullptr;

using Guard = std::lock_guard<HXL_Mutex>;

}  // namespace

namespace KX {
void SetPageReceiverMaker(PageReceiverMaker maker) { page_receiver_maker = maker; }
}  // namespace KX

KXSessionController::KXSessionController()
    : KX::KLog(HXL_Singleton<SIPDebugGroup>::instance())
{
}

KXSessionController::~KXSessionController()
{
    availSessions_[0] = availSessions_[1] = nullptr;
    sessions_[0].reset();
    sessions_[1].reset();
    pageReceiver_.reset();
}

void KXSessionController::Initialize()
{
    KX::CallRtp()->SetRtpBasePort(KX::CallSettings()->RtpStartPort());
    KX::CallSettings()->SetMuted(false);
    sessions_[0] = std::make_unique<KXSession>(1);
    sessions_[1] = std::make_unique<KXSession>(2);
    if (page_receiver_maker != nullptr)
        pageReceiver_ = page_receiver_maker();
}

void KXSessionController::SetSipState(int32_t state)
{
    if (state == 1) {
        if (sipUp_)
            return;
        sipUp_ = true;
        KX_INFO("SessionController: Bringing SIP UP...");
    } else if (state == 2) {
        if (!sipUp_)
            return;
        sipUp_ = false;
        KX_INFO("SessionController: Bringing SIP DOWN...");
    } else {
        KX_INFO("SessionController: Restoring config...");
    }
    Guard lock(mutex_);
    for (int i = 0; i < 2; ++i) {
        availSessions_[i] = sipUp_ ? sessions_[i].get() : nullptr;
        hc()->SetLineAvailable(static_cast<uint8_t>(i + 1), sipUp_);
    }
}

// Any thread: see availSessions_.
KXSession* KXSessionController::GetSession(uint8_t line)
{
    return line == 1 || line == 2 ? availSessions_[line - 1].load() : nullptr;
}

const char* KXSessionController::GetStateName(int32_t state)
{
    switch (state) {
    case SM_State_Idle:
        return "SM_State_Idle";
    case SM_State_In_Active_Session:
        return "SM_State_In_Active_Session";
    case SM_State_In_Conference:
        return "SM_State_In_Conference";
    default:
        return "SM_Uninitialized";
    }
}

const char* KXSessionController::GetForwardConditionName(uint8_t condition)
{
    switch (condition) {
    case FWD_ALL:
        return "ALL";
    case FWD_NO_ANSW:
        return "NO_ANSW";
    case FWD_BUSY:
        return "BUSY";
    default:
        return "UNKNOWN";
    }
}

void KXSessionController::PrintState(bool toTerminal)
{
    if (toTerminal)
        KX::CallPhone()->TerminalPrint(KX::String::format("Session Controller: State: %s\n", GetStateName()).c_str());
    else
        KX_DIAG("Session Controller: State: %s", GetStateName());
}

void KXSessionController::PrintSessions(bool toTerminal)
{
    Guard lock(mutex_);
    for (KXSession* s : availSessions_)
        if (s != nullptr && s->IsSipSession())
            s->PrintState(toTerminal);
}

void KXSessionController::ToggleFeatureFlag(uint8_t mask)
{
    featureFlags_ ^= mask;
    if (mask == FF_DND)
        KX::CallPhone()->UnitTestReport(19, IsDndActive() ? "DND_ON" : "DND_OFF");
}

void KXSessionController::NotifySessionsMute(bool mute)
{
    KX_INFO("->>>NotifySessionsMute");
    if (!KX::CallSettings()->SetMuted(mute)) {
        Warn("Mute is already %s", mute ? "On" : "Off");
        return;
    }
    {
        Guard lock(mutex_);
        for (KXSession* s : availSessions_)
            if (s != nullptr)
                s->UpdateMute();
    }
    KX::PostToUI(new TelephonyEvent(mute ? KX_Tel_Muted_Ev_Type : KX_Tel_UnMuted_Ev_Type, nullptr, 0), false);
    KX_INFO("<<<-NotifySessionsMute");
}

bool KXSessionController::IsPaging()
{
    for (KXSession* s : availSessions_)
        if (s != nullptr && s->IsPagingCall())
            return true;
    return false;
}

bool KXSessionController::AreAllSessionsIdle()
{
    Guard lock(mutex_);
    for (KXSession* s : availSessions_)
        if (s != nullptr && s->GetState() != S_State_Idle)
            return false;
    return true;
}

KXSession* KXSessionController::GetIdleSession()
{
    for (KXSession* s : availSessions_)
        if (s != nullptr && s->GetState() == S_State_Idle)
            return s;
    return nullptr;
}

void KXSessionController::idle_when_no_active_line()
{
    if (hc()->GetActiveLinesCount() == 0)
        state_ = SM_State_Idle;
}

bool KXSessionController::RedirectCall(uint8_t line, const char* target)
{
    Guard lock(mutex_);
    KXSession* s = GetSession(line);
    if (s == nullptr || !s->IsSipSession()) {
        Warn("Can not redirect call: not SIP session.");
        return false;
    }
    if (s->GetState() != S_State_Ringing) {
        Warn("Can not redirect call: session is either not in ringing state.");
        return false;
    }
    const CallObjectRef callHeld = s->GetCallObject(false);
    Sdf_st_callObject* call = callHeld.get();
    KX::CallSip()->Send302Response(call, "INVITE", target != nullptr ? target : "");
    s->ClearSession();
    KX::CallSip()->DeleteCallFromHash(call);
    hc()->ClearRinging(line);
    idle_when_no_active_line();
    return true;
}

void KXSessionController::reject_ringing(KXSession* s, bool all)
{
    if (s == nullptr || s->GetState() != S_State_Ringing || (!all && !s->IsSipSession()))
        return;
    if (s->IsSipSession()) {
        const CallObjectRef callHeld = s->GetCallObject(false);
        Sdf_st_callObject* call = callHeld.get();
        if (call == nullptr) {
            Err("Call not found by id. Can't reject ringing line %d", s->GetLine());
        } else {
            KX::CallSip()->SendErrorResponse(call, "INVITE", 603);
            KX::CallLog()->AddMissedCallOf(call);
        }
    }
    const int line = s->GetLine();
    // Held across the session's end, which may take the call out of the table and free it.
    const CallObjectRef call = s->IsSipSession() ? s->GetCallObject(false) : CallObjectRef();
    s->ClearSession();
    if (call.get() != nullptr)
        KX::CallSip()->DeleteCallFromHash(call.get());
    hc()->ClearRinging(static_cast<uint8_t>(line));
    KX::UnitTestReportf(27, "%d", line);
}

void KXSessionController::RejectRingingCalls(bool all)
{
    for (KXSession* s : availSessions_)
        reject_ringing(s, all);
    idle_when_no_active_line();
}

void KXSessionController::RejectRingingCall(int32_t line)
{
    Guard lock(mutex_);
    if (line < 1 || line > 2) {
        Err("Reject Ringing Call failed: incorrect line number");
        return;
    }
    reject_ringing(availSessions_[line - 1], true);
    idle_when_no_active_line();
}

void KXSessionController::emulate_keys_in_states(bool all, const int* states, int count)
{
    for (KXSession* s : availSessions_) {
        if (s == nullptr || (!all && !s->IsSipSession()))
            continue;
        bool match = false;
        for (int i = 0; i < count; ++i)
            match = match || s->GetState() == states[i];
        if (!match)
            continue;
        HookEvent key(KXMediaHookController::LineToButton(s->GetLine()), nullptr, -1);
        hc()->UpdateController(key);
        s->NotifyHookEvent(key);
    }
    idle_when_no_active_line();
}

void KXSessionController::CancelOutgoingCalls(bool all)
{
    static const int states[] = {S_State_Trying, S_State_Dialing};
    emulate_keys_in_states(all, states, 2);
}

void KXSessionController::EndConnectedCalls(bool all)
{
    static const int states[] = {S_State_In_Call, S_State_Far_End_Hold, S_State_Error, S_State_Call_End};
    emulate_keys_in_states(all, states, 4);
}

void KXSessionController::DisconnectHeldCalls(bool all)
{
    for (int i = 0; i < 2; ++i)
        if (KXSession* s = available(i); s != nullptr && (all || s->IsSipSession()))
            DisconnectHeldLine(i, false);
}

void KXSessionController::DisconnectHeldLine(int index, bool lock)
{
    if (index < 0 || index > 1)
        return;
    std::unique_lock<HXL_Mutex> guard(mutex_, std::defer_lock);
    if (lock)
        guard.lock();
    KXSession* s = availSessions_[index];
    if (s == nullptr)
        return;
    const int st = s->GetState();
    if (st != S_State_On_Hold && st != S_State_Trans_To_Off_Hold && st != S_State_Trans_To_On_Hold &&
        st != S_State_Conference_Hold)
        return;
    hc()->ReleaseHeldLine(static_cast<uint8_t>(index + 1));
    if (s->IsSipSession()) {
        const CallObjectRef callHeld = s->GetCallObject(false);
        Sdf_st_callObject* call = callHeld.get();
        if (call == nullptr)
            Err("Call not found by id. Can't disconnect line on hold %d", index + 1);
        else
            KX::CallSip()->SendRequest(call, 0, s);
    }
    s->ClearSession();
}

void KXSessionController::ReleaseAllCalls(bool all)
{
    Guard lock(mutex_);
    RejectRingingCalls(all);
    DisconnectHeldCalls(all);
    CancelOutgoingCalls(all);
    EndConnectedCalls(all);
}

void KXSessionController::post_telephony(int type, KXSession* session)
{
    KX::PostToUI(new TelephonyEvent(type, session, 0), false);
}

void KXSessionController::NotifyConferenceStopped()
{
    for (int line = 1; line <= 2; ++line) {
        KXSession* s = availSessions_[line - 1];
        if ((hc()->IsLineInConference(static_cast<uint8_t>(line)) || beforeSet_.Contains(line)) && s != nullptr &&
            s->GetState() != S_State_Dialing)
            post_telephony(KX_Tel_Conf_Stopped_Ev_Type, s);
    }
}

void KXSessionController::UpdateState(bool lock)
{
    std::unique_lock<HXL_Mutex> guard(mutex_, std::defer_lock);
    if (lock)
        guard.lock();
    KXMediaHookController::LineSet active;
    hc()->GetActiveLines(active);
    beforeSet_.Clear();
    for (int line : active)
        beforeSet_.Add(line);
    if (beforeSet_.Count() == 0) {
        state_ = SM_State_Idle;
        if (hc()->GetFirstRingingLine() == 0)
            post_telephony(KX_Tel_Idle_Ev_Type, nullptr);
    }
}
