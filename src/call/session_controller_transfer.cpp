// The session controller's transfer and conference rules: the transfer key and the hook that completes
// a transfer, the conference key in each state, the conference state's hook and key rules, and the
// conference encryption transaction.
#include <cstdlib>
#include <mutex>

#include "call/call_port.h"
#include "call/media_hook_controller.h"
#include "call/session.h"
#include "call/session_controller.h"
#include "call/session_hold_rule.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"

namespace {
using KX::AP_ANALOG;
using KX::AP_MIXER0;
constexpr int kMixerAnalog = 2;  // MIXER_ANALOG is addressed as (MIXER0, 2)

KXMediaHookController* hc() { return KXMediaHookController::instance(); }

// A Refer-To text made by the session (malloc'd), freed when the holder goes.
struct ReferText {
    explicit ReferText(char* t)
        : text(t)
    {
    }
    ~ReferText() { std::free(text); }
    ReferText(const ReferText&) = delete;
    ReferText& operator=(const ReferText&) = delete;
    const char* c_str() const { return text ? text : ""; }
    char* text;
};

constexpr int kEarlyMediaOut = 7;  // an outgoing call that has received early media

bool is_ringing_out(int state) { return state == S_State_Trying || state == kEarlyMediaOut; }
}  // namespace

// ---- hook controller: the handset bit after a transfer completed by hanging up ----

void KXMediaHookController::SetPrimaryHook(bool off)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (off)
        hookBits_ |= HB_HANDSET;
    else
        hookBits_ &= static_cast<uint8_t>(~HB_HANDSET);
}

// ---- transfer ----

bool KXSessionController::IsTransferCompletionHook(HookEvent* event)
{
    const uint8_t active = hc()->GetFirstActiveLine();
    if (active == 0)
        return false;
    if (!hc()->IsTransferInProgress() || active != hc()->GetConsultLine())
        return false;
    if (!hc()->IsGoingOnHook(event->GetHook(), event->GetDnis()))
        return false;
    KXSession* consult = available(active - 1);
    if (consult == nullptr)
        return false;
    const int state = consult->GetState();
    const bool dialling = state == S_State_Dialing;
    if (!(dialling || is_ringing_out(state) || state == S_State_In_Call))
        return false;
    if (dialling && event->GetDnis() == nullptr)
        return false;
    return KXMediaHookController::ButtonToLine(event->GetHook()) == 0;
}

void KXSessionController::ProcessTransferButton(HookEvent* event)
{
    if (state_ == SM_State_Idle || state_ == SM_State_In_Conference) {
        Warn("Transfer button ignored: Wrong state.");
        return;
    }
    if (!hc()->IsTransferInProgress()) {
        const uint8_t active = hc()->GetFirstActiveLine();
        KXSession* s = active != 0 ? available(active - 1) : nullptr;
        if (s == nullptr || s->GetState() != S_State_In_Call) {
            Warn("Transfer button ignored: line is not in call state.");
            return;
        }
        if (!hc()->StartTransferConsult()) {
            Err("Failed to initiate transfer.");
            return;
        }
        const uint8_t t = hc()->GetTransferredLine();
        const uint8_t c = hc()->GetConsultLine();
        if (t == 0) {
            Err("Failed to initiate transfer: no transferred line.");
            return;
        }
        if (c == 0) {
            Err("Failed to initiate transfer: no consult call line.");
            return;
        }
        ButtonEvent hold(BN_HOLD, -1);
        notify_button(available(t - 1), &hold);
        return;
    }

    const uint8_t t = hc()->GetTransferredLine();
    const uint8_t c = hc()->GetConsultLine();
    if (t == 0) {
        Err("Failed to complete transfer: no transferred line.");
        return;
    }
    if (c == 0) {
        Err("Failed to complete transfer: no consult call line.");
        return;
    }
    KXSession* T = available(t - 1);
    KXSession* C = available(c - 1);
    if (T == nullptr || C == nullptr) {
        Err("Can not complete transfer. Consult call is in wrong state.");
        return;
    }
    const int state = C->GetState();
    bool blind = true;
    if (is_ringing_out(state) && KX::CallDispatch()->GetRegistrationStatus() != 0) {
        // Behind a proxy that is not the Talon PBX the ringing consult call is cancelled and the
        // transferred party is sent to its callee once the cancel went through.
        ReferText r(C->ConstructReferTo(false));
        const CallObjectRef consultCallHeld = C->GetCallObject(false);
        Sdf_st_callObject* consultCall = consultCallHeld.get();
        C->CancelCall(nullptr);
        C->SetActive(false);
        KX::CallDispatch()->AddDelayedBlindTransfer(r.c_str(), consultCall, T->GetCallObject(false).get());
        hc()->ReleaseHeldLine(t);
        T->ClearSession();
        HookEvent key(KXMediaHookController::LineToButton(c), nullptr, -1);
        hc()->UpdateController(key);
        if (beforeSet_.Count() == 0)
            SetState(SM_State_Idle);
    } else if (is_ringing_out(state) || state == S_State_In_Call) {
        ReferText r(C->ConstructReferTo(true));
        C->SetActive(false);
        T->CompleteTransfer(r.c_str());
        blind = false;
    } else if (state == S_State_Dialing) {
        if (event->GetDnis() == nullptr) {
            Warn("Can not complete transfer: dnis is NULL.");
            return;
        }
        ReferText r(C->ConstructReferToTarget(event->GetDnis()));
        T->CompleteTransfer(r.c_str());
        if (beforeSet_.Count() == 0)
            SetState(SM_State_Idle);
    } else {
        Err("Can not complete transfer. Consult call is in wrong state.");
        return;
    }
    // The handset goes on hook when it was put down to complete the transfer (that hook event never reached
    // the hook controller), and when a blind transfer was completed with the key: the user's part is done,
    // no call is left on the handset, and the phone is idle, so that what is typed next dials anew.
    if (hc()->IsHandsetOffHook() && (event->GetHook() == BN_HOOK || blind)) {
        KX_DEBG("Synchronizing primary hook on transfer completion.");
        hc()->SetPrimaryHook(false);
        hc()->PrintState(false);
    }
}

// ---- the conference key outside the conference state ----

namespace {
// The conference key as the hook controller takes it.
void join_lines()
{
    HookEvent conf(BN_CONF, nullptr, -1);
    hc()->UpdateController(conf);
}
}  // namespace

void KXSessionController::ProcessConfButtonWhenIdle(ButtonEvent* event)
{
    join_lines();
    if (hc()->GetActiveLinesCount() <= 1)
        return;
    SetState(SM_State_In_Conference);
    for (int line = 1; line <= 2; ++line) {
        KXSession* s = available(line - 1);
        if (!hc()->IsLineActive(static_cast<uint8_t>(line)) || s == nullptr)
            continue;
        s->SetActive(true);
        notify_button(s, event);
        if (!beforeSet_.Contains(line) && s->GetState() != S_State_Dialing)
            post_telephony(KX_Tel_Conf_Started_Ev_Type, s);
    }
}

void KXSessionController::ProcessConfButtonWhenInSession(ButtonEvent* event)
{
    for (int line = 1; line <= 2; ++line) {
        KXSession* s = available(line - 1);
        if (s == nullptr || !hc()->IsLineActive(static_cast<uint8_t>(line)))
            continue;
        if (s->GetState() == S_State_Error || s->GetState() == S_State_Call_End) {
            Warn("conference btn is non applicable due to line: %d state", line);
            return;
        }
    }
    join_lines();
    if (hc()->GetActiveLinesCount() <= 1)
        return;
    SetState(SM_State_In_Conference);
    for (int line = 1; line <= 2; ++line) {
        KXSession* s = available(line - 1);
        if (!hc()->IsLineActive(static_cast<uint8_t>(line)) || s == nullptr)
            continue;
        s->SetActive(true);
        notify_button(s, event);
        if (s->GetState() != S_State_Dialing)
            post_telephony(KX_Tel_Conf_Started_Ev_Type, s);
    }
}

// ---- the conference state ----

namespace {
bool can_hold(KXSession* s) { return session_can_hold(s->GetState()); }

// The conference's audio off the analog path, as when the whole conference is held.
void disconnect_conference_audio()
{
    KX::CallAudio()->DiscSrc(AP_MIXER0, kMixerAnalog);
    KX::CallAudio()->DiscSrc(AP_ANALOG, 0);
}
}  // namespace

void KXSessionController::ProcessButtonWhenInConference(ButtonEvent* event)
{
    const int button = event->GetButton();
    if (button == BN_CONF) {
        join_lines();
        KXSession* monitoring = GetMonitoringSession();
        KXSession* heard =
            monitoring != nullptr && !monitoring->IsUIAttached() ? monitoring->GetMonitoredSession() : nullptr;
        if (hc()->GetActiveLinesCount() <= beforeSet_.Count())
            return;
        for (int line = 1; line <= 2; ++line) {
            KXSession* s = available(line - 1);
            if (s == nullptr || !hc()->IsLineActive(static_cast<uint8_t>(line)))
                continue;
            if (!beforeSet_.Contains(line)) {
                s->SetActive(true);
                notify_button(s, event);
                if (hc()->IsLineEstablished(static_cast<uint8_t>(line)))
                    post_telephony(KX_Tel_Conf_Started_Ev_Type, s);
            } else if (s == heard) {
                post_telephony(KX_Tel_Conf_Started_Ev_Type, heard);
            }
        }
        return;
    }

    if (button == BN_HOLD) {
        KXSession* monitoring = GetMonitoringSession();
        if (monitoring != nullptr && !monitoring->IsUIAttached() && hc()->GetInConfLinesCount() == 2) {
            KX_DIAG("Put silent monitoring on hold.");
            KXSession* heard = monitoring->GetMonitoredSession();
            if (heard == nullptr || !hc()->IsLineActive(static_cast<uint8_t>(heard->GetLine())))
                return;
            if (!can_hold(heard) || !can_hold(monitoring)) {
                Warn("Hold non applicable for silent monitoring.");
                return;
            }
            ButtonEvent hold(BN_HOLD, -1);
            notify_button(heard, &hold);
            notify_button(monitoring, &hold);
            hc()->ToggleHold(hc()->GetFirstActiveLine());
            disconnect_conference_audio();
            SetState(SM_State_Idle);
            return;
        }
        if (!hc()->AreConfLinesEstablished())
            return;
        for (int line = 1; line <= 2; ++line) {
            KXSession* s = available(line - 1);
            if (s != nullptr && hc()->IsLineActive(static_cast<uint8_t>(line)) && !can_hold(s)) {
                Warn("conference hold non applicable due to line: %d state", line);
                return;
            }
        }
        for (int line = 1; line <= 2; ++line) {
            KXSession* s = available(line - 1);
            if (s != nullptr && hc()->IsLineActive(static_cast<uint8_t>(line)))
                s->PutOnConferenceHold();
        }
        hc()->ToggleHold(hc()->GetFirstActiveLine());
        disconnect_conference_audio();
        SetState(SM_State_Idle);
        post_telephony(KX_Tel_Idle_Ev_Type, nullptr);
        return;
    }

    if (button == BN_ENCRYPT) {
        for (int line = 1; line <= 2; ++line) {
            if (hc()->IsLineInConference(static_cast<uint8_t>(line)) &&
                !hc()->IsLineEstablished(static_cast<uint8_t>(line))) {
                Warn("BN_ENCRYPT ignored. Line %d not connected.", line);
                return;
            }
        }
        if (!BeginConfEncryptTrans()) {
            Warn("BN_ENCRYPT ignored. Cannot encrypt conference.");
            return;
        }
    }
    for (int line = 1; line <= 2; ++line) {
        KXSession* s = available(line - 1);
        if (s != nullptr && beforeSet_.Contains(line))
            notify_button(s, event);
    }
}

void KXSessionController::ProcessHookWhenInConference(HookEvent* event)
{
    KXMediaHookController::LineSet active;
    hc()->GetActiveLines(active);
    LineSet now;
    for (int line : active)
        now.Add(line);
    const int n = now.Count();
    if (n == 0) {
        SetState(SM_State_Idle);
        event->ClearDnis();
        for (int line = 1; line <= 2; ++line) {
            KXSession* s = available(line - 1);
            if (s != nullptr && beforeSet_.Contains(line))
                notify_hook(s, event);
        }
        NotifyConferenceStopped();
        KX::CallAudio()->DiscSrc(AP_ANALOG, 0);
        KX::CallAudio()->DiscDst(AP_ANALOG, 0);
        post_telephony(KX_Tel_Idle_Ev_Type, nullptr);
        return;
    }
    if (n == 1) {
        SetState(SM_State_In_Active_Session);
        for (int line = 1; line <= 2; ++line) {
            KXSession* s = available(line - 1);
            if (s == nullptr)
                continue;
            const bool active = now.Contains(line);
            const bool before = beforeSet_.Contains(line);
            if (active && before) {
                s->SwapMixerVsAnalog();
            } else if (active) {
                s->SetActive(true);
                notify_hook(s, event);
            } else if (before) {
                s->SetActive(false);
                notify_hook(s, event);
            }
        }
        KX::CallAudio()->DiscDst(AP_MIXER0, kMixerAnalog);
        NotifyConferenceStopped();
        return;
    }
    if (beforeSet_.Count() == 2) {
        if (event->GetDnis() != nullptr && !hc()->AreConfLinesEstablished()) {
            for (int line = 1; line <= 2; ++line) {
                KXSession* s = available(line - 1);
                if (s != nullptr && now.Contains(line) && !hc()->IsLineEstablished(static_cast<uint8_t>(line))) {
                    notify_hook(s, event);
                    break;
                }
            }
        } else {
            KX_INFO("Media source changed for conference. Ignoring Hook event.");
        }
        return;
    }
    for (int line = 1; line <= 2; ++line) {
        KXSession* s = available(line - 1);
        if (s == nullptr || now.Contains(line) || !beforeSet_.Contains(line))
            continue;
        s->SetActive(false);
        notify_hook(s, event);
        if (s->GetState() != S_State_Dialing)
            post_telephony(KX_Tel_Conf_Stopped_Ev_Type, s);
        break;
    }
}

// ---- conference encryption transaction ----

bool KXSessionController::BeginConfEncryptTrans()
{
    KX_DIAG("BeginConfEncryptTrans");
    for (int line = 1; line <= 2; ++line) {
        const auto l = static_cast<uint8_t>(line);
        KXSession* s = available(line - 1);
        if (hc()->IsLineEstablished(l) && hc()->IsLineInConference(l)) {
            if (s == nullptr || s->GetState() != S_State_In_Call) {
                EndConfEncryptTrans();
                Warn("BeginConfEncryptTrans: invalid state");
                return false;
            }
            confEncryptLineState_[line - 1] = CELS_PENDING;
        } else {
            confEncryptLineState_[line - 1] = CELS_NONE;
        }
    }
    confEncryptMode_ = hc()->IsConferenceEncrypted() ? CEM_OFF : CEM_ON;
    return true;
}

void KXSessionController::NotifyConfEncryptTrans(int line, bool success)
{
    if (confEncryptMode_ == CEM_NONE || (line != 1 && line != 2))
        return;
    KX_DIAG("NotifyConfEncryptTrans: line=%d success=%d", line, success ? 1 : 0);
    HXL_Guard<HXL_Mutex> guard(mutex_);
    int32_t& state = confEncryptLineState_[line - 1];
    if (state == CELS_PENDING) {
        state = success ? CELS_SUCCEEDED : CELS_FAILED;
    } else if (state == CELS_REVERTING && !success) {
        state = CELS_NONE;
        KX::CallDispatch()->PostSessionEvent(new ButtonEvent(KXMediaHookController::LineToButton(line), -1));
        Warn("NotifyConfEncryptTrans: line=%d can't be reverted.", line);
    }
    auto any = [this](int32_t value) { return confEncryptLineState_[0] == value || confEncryptLineState_[1] == value; };
    if (any(CELS_FAILED)) {
        RollbackConfEncryptTrans();
        // Every line failed: nothing reverts and no answer is awaited, so the transaction is over.
        if (!any(CELS_PENDING) && !any(CELS_REVERTING) && !any(CELS_FAILED))
            EndConfEncryptTrans();
        return;
    }
    if (!any(CELS_PENDING))
        EndConfEncryptTrans();
}

void KXSessionController::RollbackConfEncryptTrans()
{
    Warn("RollbackConfEncryptTrans");
    const bool allAnswered = confEncryptLineState_[0] != CELS_PENDING && confEncryptLineState_[1] != CELS_PENDING;
    const bool previous = confEncryptMode_ == CEM_OFF;  // the encryption before the transaction
    for (int line = 1; line <= 2; ++line) {
        int32_t& state = confEncryptLineState_[line - 1];
        if (state == CELS_FAILED) {
            if (allAnswered)
                state = CELS_NONE;
        } else if (state == CELS_SUCCEEDED) {
            state = CELS_REVERTING;
            // The line session reports a failed send by its state (S_State_Error), not by throwing.
            if (KXSession* s = available(line - 1))
                s->RequestEncryptMode(previous);
        }
    }
}

void KXSessionController::EndConfEncryptTrans()
{
    KX_DIAG("EndConfEncryptTrans");
    confEncryptMode_ = CEM_NONE;
    confEncryptLineState_[0] = confEncryptLineState_[1] = CELS_NONE;
}

bool KXSessionController::NoLineInEncryptTrans()
{
    for (int i = 0; i < 2; ++i)
        if (available(i) != nullptr && available(i)->GetState() == S_State_Encrypt_Trans)
            return false;
    return true;
}
