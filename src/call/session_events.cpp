// The call session's button and hook events: dialling, answering, hanging up, hold, park and
// retrieve, conference hold, line activation, mute and the session timers.
#include "call/media_hook_controller.h"
#include "call/session.h"
#include "call/session_access.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "sipkit/sipkit.h"

namespace {
using call_access::hc;
constexpr int kBye = 0, kHoldInvite = 2, kRetrieveInvite = 3;
constexpr int kCancelTransComplete = 1, kCallRelease = 2;
}  // namespace

KX::SipHeaderList KXSession::hold_headers(bool hold)
{
    KX::SipHeaderList list;
    if (!hc()->IsLineInConference(line_))
        list.push_back({KX::String::format(hold ? "%s: %s=on;" : "%s: %s=off;", "Korvan-Data", "hold").c_str(), 43});
    return list;
}

void KXSession::NotifyButtonEvent(ButtonEvent& event)
{
    KX::MonitorLock lock(callMonitor_);
    const int button = event.GetButton();
    const bool digit = button >= BN_ONE && button <= BN_POUND;
    switch (state_) {
    case S_State_Idle:
    case S_State_Idle_Reserved:
        if (button == BN_CONF) {
            SetState(S_State_Dialing);
            StartDialTone();
            KX::CallPhone()->PostKey(0, BN_SOFT_HOOK);
        }
        break;
    case S_State_Trying:
        if (button == BN_CONF)
            SwapMixerVsAnalog();
        break;
    case S_State_Ringing:
        if (button == BN_CONF && !AnswerCall()) {
            Err("Critical(?) error: Failed to answer call in NotifyButtonEvent!");
            SetState(S_State_Error);
            return;
        }
        break;
    case S_State_Early_Media:
        if (digit)
            SendDtmf(ButtonToDtmf(button), false);
        else if (button == BN_CONF)
            SwapMixerVsAnalog();
        break;
    case S_State_In_Call:
    case S_State_Far_End_Hold:
        if (button == BN_PARK && state_ == S_State_In_Call) {
            if (hc()->IsLineParked(line_)) {
                KX_INFO("Park button ignored: park is already in progress.");
                return;
            }
            if (KX::CallDispatch()->GetPrimaryRegistrationStatus() != 0) {
                KX_INFO("Park button ignored: park not supported by server.");
                PostUIEvent(new ParkEvent(this, "XX", false, 7), false);
                return;
            }
            KX_DIAG("Call Park Started (line: %c).", GetLineChar());
            ResetMedia();
            KX::String extension = KX::CallSettings()->CallParkExtension();
            if (extension.empty())
                extension = "*7";
            char* referTo = ConstructReferToTarget(extension.c_str());
            CompleteTransfer(referTo);
            free(referTo);
            hc()->ParkLine(line_);
        } else if (button == BN_HOLD) {
            const KX::SipHeaderList headers = hold_headers(true);
            const CallObjectRef callHeld = GetCallObject(false);
            Sdf_st_callObject* call = callHeld.get();
            if (call == nullptr || !KX::CallSip()->SendRequestWith(call, kHoldInvite, this, &headers, nullptr)) {
                Err("Critical(?) error: failure to put call on hold!");
                SetState(S_State_Error);
                return;
            }
            SetState(S_State_Trans_To_On_Hold);
        } else if (button == BN_CONF) {
            SwapMixerVsAnalog();
        } else if (digit) {
            SendDtmf(ButtonToDtmf(button), false);
        }
        break;
    case S_State_On_Hold:
        if (button == BN_HOLD || button == BN_CONF) {
            if (hc()->IsLineInConference(line_)) {
                RetriveConferenceLineFromHold();
                RetrieveCallFromHold();
            } else if (!RetrieveCallFromHold()) {
                Err("Critical(?) error: failed to retrieve call from hold");
                SetState(S_State_Error);
                return;
            }
        }
        break;
    case S_State_Conference_Hold:
        if (button == BN_HOLD || button == BN_CONF)
            RetriveConferenceLineFromHold();
        break;
    default:
        break;
    }
    if (button == BN_ENCRYPT)
        ChangeEncryption(!encrypted_);
}

int KXSession::GetCallPurpose(const HookEvent& event)
{
    switch (event.GetOrigin()) {
    case 0:
        return CP_PARK;
    case 1:
        return CP_PAGING;
    case 2:
        return CP_AUTO_ANSWER;
    default:
        return CP_ORDINARY;
    }
}

void KXSession::NotifyHookEvent(HookEvent* event)
{
    KX::MonitorLock lock(callMonitor_);
    KX_DIAG("Got hook for session %c.", GetLineChar());
    PrintState(false);
    if (event != nullptr && event->GetOrigin() == 2 && state_ != S_State_Ringing) {
        KX_INFO("Ignoring auto answer hook: session is not in ringing state.");
        return;
    }
    const int policy = GetEncryptionPolicy();
    const bool encryptOn = policy == 0 || policy == 2;
    const char* dnis = event != nullptr ? event->GetDnis() : nullptr;
    const bool haveDnis = dnis != nullptr && dnis[0] != '\0';
    auto monitoring = [&](bool fromIdle) {
        KX::SipHeaderList list;
        if (KXSession* watched = GetMonitoredSession()) {
            const char* mode = IsUIAttached() ? "barge_in" : "silent_mon";
            const KX::String id = watched->GetPbxCallId();
            list.push_back(
                {(fromIdle ? KX::String::format("%s: %s=%s; %s=%s; %s=%s;", "Korvan-Data", "monitoring_req_id",
                                 id.c_str(), "monitoring_session", mode, "supervisor_uri", supervisorUri_.c_str())
                           : KX::String::format("%s: %s=%s; %s=%s;", "Korvan-Data", "monitoring_req_id", id.c_str(),
                                 "monitoring_session", mode))
                        .c_str(),
                    43});
        }
        return list;
    };
    switch (state_) {
    case S_State_Idle:
    case S_State_Idle_Reserved:
        callPurpose_ = event != nullptr ? GetCallPurpose(*event) : CP_ORDINARY;
        SetState(S_State_Dialing);
        if (encryptOn) {
            post_event(KX_Tel_Encrypt_On_Ev_Type);
            encrypted_ = true;
            encryptRequest_ = ER_ON;
        }
        if (haveDnis) {
            const KX::SipHeaderList headers = monitoring(true);
            MakeCall(dnis, headers.empty() ? nullptr : &headers, nullptr);
        } else {
            StartDialTone();
            KX::CallPhone()->PostKey(0, BN_SOFT_HOOK);
        }
        break;
    case S_State_Dialing:
        StopTone();
        if (event != nullptr)
            callPurpose_ = GetCallPurpose(*event);
        if (encryptOn) {
            encrypted_ = true;
            encryptRequest_ = ER_ON;
        }
        if (haveDnis) {
            const KX::SipHeaderList headers = monitoring(false);
            MakeCall(dnis, headers.empty() ? nullptr : &headers, nullptr);
        } else {
            ClearSession();
        }
        break;
    case S_State_Trying:
    case S_State_Early_Media: {
        CancelCall(nullptr);
        release_aux();
        if (const CallObjectRef call = GetCallObject(false))
            KX::CallDispatch()->AddDelayedRequest(kCancelTransComplete, call.get());
        ClearSession();
        break;
    }
    case S_State_Ringing:
        if (!AnswerCall()) {
            Err("Critical(?) error: failed to answer call in NotifyHookEvent");
            SetState(S_State_Error);
            return;
        }
        break;
    case S_State_In_Call:
    case S_State_Far_End_Hold: {
        StopTalkTime();
        const CallObjectRef callHeld = GetCallObject(false);
        Sdf_st_callObject* call = callHeld.get();
        if (call == nullptr) {
            Err("Critical(?) error: failed to complete transaction - all not found in hash");
            SetState(S_State_Error);
            return;
        }
        if (!KX::CallSip()->SendRequestWith(call, kBye, nullptr, nullptr, nullptr))
            KX::CallDispatch()->AddDelayedRequest(kCallRelease, call);
        release_aux();
        ClearSession();
        break;
    }
    case S_State_On_Hold:
        if (IsActive() && !RetrieveCallFromHold()) {
            Err("Critical(?) error: failed to retrieve call from hold");
            SetState(S_State_Error);
            return;
        }
        break;
    case S_State_Trans_To_On_Hold:
    case S_State_Trans_To_Off_Hold:
    case S_State_Encrypt_Trans: {
        StopTalkTime();
        const CallObjectRef callHeld = GetCallObject(false);
        Sdf_st_callObject* call = callHeld.get();
        if (call == nullptr) {
            Err("Critical(?) error: failed to complete transaction - call not found in hash");
            SetState(S_State_Error);
            return;
        }
        // The BYE goes at once and gives up the pending re-INVITE: a far end that never answers it
        // must not keep the call.
        if (!KX::CallSip()->SendRequestWith(call, kBye, nullptr, nullptr, nullptr))
            KX::CallDispatch()->AddDelayedRequest(kCallRelease, call);
        ClearSession();
        break;
    }
    case S_State_Conference_Hold:
        if (IsActive())
            RetriveConferenceLineFromHold();
        break;
    case S_State_Error:
    case S_State_Call_End:
        ClearSession();
        break;
    default:
        break;
    }
    KX_DIAG("Hook processed for session %c", GetLineChar());
    PrintState(false);
}

void KXSession::release_aux()
{
    if (auxCallKey_ == nullptr)
        return;
    if (const CallObjectRef aux = GetCallObject(true))
        KX::CallSip()->SendRequestWith(aux.get(), kBye, nullptr, nullptr, nullptr);
}

bool KXSession::RetrieveCallFromHold()
{
    KX_DIAG("retrive call from Hold");
    const CallObjectRef callHeld = GetCallObject(false);
    Sdf_st_callObject* call = callHeld.get();
    if (call == nullptr) {
        SetState(S_State_Error);
        return false;
    }
    KX_DIAG("set profile in call object: %s", encrypted_ ? "SECURE" : "NORMAL");
    KX::CallSip()->SetInitDataInCallObject(call, encrypted_ ? 1 : 0);
    const KX::SipHeaderList headers = hold_headers(false);
    if (!KX::CallSip()->SendRequestWith(call, kRetrieveInvite, this, &headers, nullptr)) {
        SetState(S_State_Error);
        return false;
    }
    SetState(S_State_Trans_To_Off_Hold);
    return true;
}

void KXSession::RetriveConferenceLineFromHold()
{
    KX_DIAG("RetriveConferenceLineFromHold: %d", line_);
    KX::MonitorLock lock(callMonitor_);
    SetState(S_State_In_Call);
    post_event(KX_Tel_OffHold_Ev_Type);
    if (!hc()->IsLineInConference(line_)) {
        SwapMixerVsAnalog();
    } else {
        KX::CallAudio()->Connect(KX::AP_MIXER0, 2, KX::AP_ANALOG, 0);
        if (!KX::CallAudio()->IsConnected(KX::AP_MIXER0, 2) && !KX::CallSettings()->IsMuted())
            KX::CallAudio()->Connect(KX::AP_ANALOG, 0, KX::AP_MIXER0, 2);
    }
    KX::UnitTestReportf(19, "OFF_HOLD:%d", line_);
}

void KXSession::PutOnConferenceHold()
{
    KX::MonitorLock lock(callMonitor_);
    active_ = 0;
    SetState(S_State_Conference_Hold);
    {
        KX::MonitorLock data(*this);
        KX::CallPhone()->Monotonic(&holdTime_);
    }
    post_event(KX_Tel_OnHold_Ev_Type);
    KX::UnitTestReportf(19, "ON_HOLD:%d", line_);
}

void KXSession::SetActive(bool value)
{
    KX::MonitorLock lock(callMonitor_);
    if (!value && active_ == 1) {
        KX::UnitTestReportf(19, "DEACT:%d", line_);
        ResetMedia();
        if (state_ == S_State_Ringing)
            PlaySecondCallRing();
    } else if (value && active_ != 1) {
        post_event(KX_Tel_Line_Activated_Ev_Type);
        KX::UnitTestReportf(19, "ACTIV:%d", line_);
    }
    active_ = value ? 1 : 0;
    PrintState(false);
}

void KXSession::UpdateMute()
{
    ApplyMuteStatus();
    KX_INFO("Session %c %s.", GetLineChar(), KX::CallSettings()->IsMuted() ? "muted" : "unmuted");
}
