// The call session's release and failure: BYE, CANCEL, final failures with the encryption retry,
// the retransmission time-out, and the session timers that post their work to the dispatch thread.
#include "call/media_hook_controller.h"
#include "call/session.h"
#include "call/session_access.h"
#include "call/session_timers.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "sipkit/sipkit.h"

namespace {
using call_access::hc;
constexpr int kBye = 0;
constexpr int kToneBusy = 5, kToneFastBusy = 6;
}  // namespace

// Runs when the timer of start_disconnect_timer fires. The line may have been cleared or reused by
// then, so the event counts only while the line is still in S_State_Call_End.
void KXSession::DisconnectDue()
{
    if (state_ == S_State_Call_End) {
        KX_DEBG("Session %c: DisconnectTimerEvent fired", GetLineChar());
        post_line_key();
    } else {
        KX_DIAG("Session %c : DisconnectTimerEvent ignored - not in call end state.", GetLineChar());
    }
}

void KXSession::post_event(int type, int code) { PostUIEvent(new TelephonyEvent(type, this, code), false); }

// Queues a press of the line's own button, so the line ends by the same path as when the user
// presses it, not inside the caller's work under callMonitor_.
void KXSession::post_line_key()
{
    KX::CallDispatch()->PostSessionEvent(
        new HookEvent(KXMediaHookController::LineToButton(line_), nullptr, HookEvent::Line {line_}));
}

// The event gets sessionAnchor() and not a bare pointer to the session, since the timer can
// outlive the line's use. The delay is the DisplayEvents setting.
void KXSession::start_disconnect_timer()
{
    KX::CallPhone()->AddTimer(
        new DisconnectTimerEvent(sessionAnchor(), static_cast<uint32_t>(KX::CallSettings()->DisplayEvents())));
}

// Clears the key exchange as a whole: a message or crossed offer left over would be matched
// against the next call's offer. The mikey_ object itself stays and is only reset.
void KXSession::reset_mikey()
{
    mikey_->Reset();
    crossedOffer_.reset();
    mikeyOffered_ = false;
    lastMikeyMsg_ = "";
    remoteMikeyMsg_ = "";
}

// ---- release ----

void KXSession::NotifyCallReleased(Sdf_st_callObject* call)
{
    KX_DIAG("NotifyCallReleased: Session %c; State: %s", GetLineChar(), GetStateName());
    KX::MonitorLock lock(callMonitor_);
    KX_DIAG("Session %d: NotifyCallReleased", line_);
    // The referring call has hung up while the line may still be calling the transfer target. Only
    // the auxiliary call is dropped; the line's own state and media stay as they are.
    if (IsAuxCall(call)) {
        KX_DEBG("Freeing aux call object.");
        SetAuxCallKey(nullptr);
        // Has to come before the reset below, which empties what it tests. NotifyCallFailed reads
        // the flag to end the line by itself if the target then fails.
        referrerGone_ = referOrigin_.has_value();
        referOrigin_.reset();  // nothing left to go back to
        KX::CallSip()->DeleteCallFromHash(call);
        return;
    }
    StopTalkTime();
    SetState(S_State_Call_End);
    // An active line outside a conference stays in S_State_Call_End so that the user notices the
    // hang-up.
    if (IsActive() && !hc()->IsLineInConference(line_)) {
        StopTransmission();
        CloseRtp();
        if (IsUIAttached()) {
            const int disconnect = KX::CallSettings()->IntCallDisconnect();
            // Setting 2 ends the line at once, setting 1 plays busy until the timer fires, and
            // other values play busy until the user acts. A third-party call with a nonzero
            // VireoCallAnswer is treated like setting 2.
            if (disconnect == 2 || (callType_ == CT_THIRD_PARTY && KX::CallSettings()->VireoCallAnswer() != 0)) {
                post_line_key();
            } else if (disconnect == 1) {
                StartTone(kToneBusy);
                start_disconnect_timer();
            } else {
                MarkReleaseTime();
                post_event(KX_Tel_FarEndDisconnect_Ev_Type);
                StartTone(kToneBusy);
            }
        }
        KX::CallSip()->DeleteCallFromHash(call);
        KX::UnitTestReportf(7, "Far:%d", line_);
        return;
    }
    // On an inactive or conference line no busy tone is played, so the session is cleared at once.
    ClearSession();
    KX::CallSip()->DeleteCallFromHash(call);
}

// Returns true only when the CANCEL ended the call, that is, when the INVITE was still unanswered.
bool KXSession::NotifyCancel(Sdf_st_callObject* call)
{
    KX::MonitorLock lock(callMonitor_);
    switch (state_) {
    case S_State_Ringing:
        // The line can still be in S_State_Ringing after the answer has gone out; answered_ covers
        // that gap, as an INVITE gets only one final response.
        if (answered_) {
            Warn("CANCEL ignored: final response on INVITE has been sent already.");
            return false;
        }
        // The 487 and the missed-call entry need the call and the remote party, so ClearSession
        // comes last.
        KX::CallSip()->SendTracedResponse(call, "INVITE", 487);
        KX::CallLog()->AddMissedCall(remoteParty_);
        hc()->ClearRinging(line_);
        ClearSession();
        return true;
    case S_State_In_Call:
    case S_State_Far_End_Hold:
        // The INVITE already has its 200: the CANCEL changes nothing (RFC 3261 9.2), and its own
        // 200 is the SIP layer's.
        Warn("CANCEL ignored: final response on INVITE has been sent already.");
        return false;
    default:
        Warn("Can not cancel session(%c), not in ringing state.", GetLineChar());
        return false;
    }
}

// Handles a failed INVITE or re-INVITE, or with a null call a failure found by this phone. The
// cases are tried in order: return to the referring call, failed hold or resume, failed encryption
// change, and last the loss of the call itself, with one retry in the other encryption mode. The
// first three leave a call on the line and return early.
void KXSession::NotifyCallFailed(uint8_t code, Sdf_st_callObject* call)
{
    KX_DIAG("NotifyCallFailed: Session %c; State: %s", GetLineChar(), GetStateName());
    KX::MonitorLock lock(callMonitor_);
    // The status line is read before the ACK, which takes the transaction's message.
    KX::String status("");
    // Read only while a transfer is pending. The substitute makes sure that the referrer gets a
    // status line even when there is no response to quote.
    if (referOrigin_ && (call == nullptr || !KX::CallMessages()->GetStatusLine(call, status) || status.empty()))
        status = "SIP/2.0 500 Server Internal Error";
    if (call != nullptr)
        KX::CallSip()->SendAck(call);
    if (referOrigin_ && ReferredCallFailed(call, status))
        return;
    // The call survives a refused hold or resume and goes back to its former state. Code 13 is
    // excepted and goes on to the end of the call.
    if ((state_ == S_State_Trans_To_On_Hold || state_ == S_State_Trans_To_Off_Hold) && code != 13) {
        const bool on = state_ == S_State_Trans_To_On_Hold;
        Err("NotifyCallFailed: Failed to put line %c %s hold.", GetLineChar(), on ? "on" : "off");
        RestoreState();
        if (IsTransferredLine())
            hc()->EndTransferConsult();
        failureCode_ = on ? 9 : 10;
        post_event(KX_Tel_Proceeding_Ev_Type, failureCode_);
        return;
    }
    if (state_ == S_State_Encrypt_Trans) {
        Err("NotifyCallFailed: Failed to change encryption line %c to %s.", GetLineChar(),
            encryptRequest_ == ER_ON ? "On" : "Off");
        RestoreState();
        // Tested before encryptRequest_ is cleared. A failed switch to encryption discards its key
        // exchange; a failed switch to clear keeps it, as the call is still encrypted.
        if (encryptRequest_ == ER_ON)
            reset_mikey();
        post_event(KX_Tel_Encrypt_Rejected_Ev_Type);
        encryptRequest_ = ER_NONE;
        if (hc()->IsLineInConference(line_)) {
            KX_DIAG("NotifyCallFailed: Failed to change encryption for conference.");
            KX::CallPhone()->NotifyConfEncryptTrans(line_, false);
        }
        return;
    }
    reset_mikey();
    const int policy = GetEncryptionPolicy();
    // One retry with the mode flipped: an encrypted call refused with code 3 is dialed again with
    // ER_OFF. The flag is cleared first, so a second code 3 falls through to the branches below.
    if (code == 3 && encryptRetryAllowed_ && KX::CallDispatch()->GetRegistrationStatus() == 0 && policy != 2 &&
        policy != 3) {
        KX_DEBG("Retrying call with different encryption settings.");
        encryptRetryAllowed_ = false;
        encrypted_ = !encrypted_;
        encryptRequest_ = encrypted_ ? ER_ON : ER_OFF;
        // The purpose marks the redial only while MakeCall runs.
        callPurpose_ = CP_ENCRYPT_RETRY;
        MakeCall(destination_, nullptr, nullptr);
        callPurpose_ = CP_ORDINARY;
    } else if (!IsActive()) {
        SetState(S_State_Error);
        ClearSession();
    } else {
        StopTransmission();
        lastFailureCode_ = failureCode_ = code;
        // A null call here means that this phone gave up on an answered call, for instance over
        // missing keys. The far end still believes in the call and needs the BYE.
        if (state_ == S_State_In_Call) {
            if (call == nullptr)
                if (const CallObjectRef main = GetCallObject(false))
                    KX::CallSip()->SendRequestWith(main.get(), kBye, nullptr, nullptr, nullptr);
            SetState(S_State_Call_End);
            StartCallTimer();
        } else {
            SetState(S_State_Call_End);
        }
        const int disconnect = KX::CallSettings()->IntCallDisconnect();
        if (callType_ == CT_THIRD_PARTY || callType_ == CT_THIRD_PARTY_CONF || disconnect == 2 || referrerGone_) {
            // No one is left to hear the failure (a transfer whose referrer hung up): the line ends.
            post_line_key();
        } else if (IsUIAttached()) {
            StartTone(code == 1 ? kToneBusy : kToneFastBusy);
            post_event(KX_Tel_Proceeding_Ev_Type, code);
            if (disconnect == 1)
                start_disconnect_timer();
        }
    }
    // The failed call is dropped last; after a retry this is the old call, not the new one.
    if (call != nullptr)
        KX::CallSip()->DeleteCallFromHash(call);
    if (callPurpose_ == CP_PARK)
        KX::UnitTestReportf(12, "ERR:%d", line_);
    if (code == 8)
        KX::UnitTestReportf(27, "%d", line_);
}

// Ends the call at once, with no tone or wait. ack_not_sent changes only the log text. The idle
// test follows CompleteLineReset so that this line no longer counts as active.
void KXSession::NotifyRetransmissionTimeout(Sdf_st_callObject* call, bool ack_not_sent)
{
    if (ack_not_sent)
        Err("The call's ACK could not be sent along its route: the call is ended.");
    else
        Err("Retransmission timeout. Far end not responding.");
    if (IsTransferredLine())
        hc()->EndTransferConsult();
    hc()->CompleteLineReset(line_);
    if (hc()->GetFirstActiveLine() == 0)
        KX::CallPhone()->SetControllerIdle();
    ClearSession();
    if (call != nullptr)
        KX::CallSip()->DeleteCallFromHash(call);
}
