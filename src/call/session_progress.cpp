// The call session's progress on its own INVITEs: ringing, early media, acceptance (with the
// transfer report on the referring call), accepted re-INVITEs, and a REFER received on the line.
#include <strings.h>

#include "call/media_hook_controller.h"
#include "call/session.h"
#include "call/session_access.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/sip_event.h"
#include "sipkit/sipkit.h"

namespace {
using call_access::hc;
constexpr int kBye = 0, kNotify = 6;
constexpr int kToneRingBack = 3;
}  // namespace

// Tells whether call is the dialog this line already holds, so that NotifyCallAccepted can tell a
// repeated 2xx from one of another fork. The state must be one of an established call, call must
// be the object found under the line's main key, and its To tag must equal the remote tag kept
// under that key. On false the caller sends a BYE, so a wrong false would end a live call.
bool KXSession::is_confirmed_dialog(Sdf_st_callObject* call)
{
    // A line in S_State_Call_End falls to the default: a 2xx arriving after the line has ended
    // counts as foreign and is acknowledged and ended.
    switch (state_) {
    case S_State_In_Call:
    case S_State_Far_End_Hold:
    case S_State_On_Hold:
    case S_State_Trans_To_On_Hold:
    case S_State_Trans_To_Off_Hold:
    case S_State_Conference_Hold:
    case S_State_Encrypt_Trans:
        break;
    default:
        return false;
    }
    if (callKey_ == nullptr || call == nullptr || GetCallObject(false).get() != call)
        return false;
    // If the message yields no tag there is nothing to compare, and the matching call object alone
    // decides.
    KX::String tag("");
    if (!KX::CallMessages()->GetAnswerToTag(call, tag))
        return true;
    Sdf_st_error err;
    Sdf_ty_s8bit* remote = nullptr;
    // The far end's tag is on the side that is not local: when this phone is the To party it is
    // the From tag, otherwise the To tag.
    const bool got = callKey_->dLocalIsTo ? sdf_ivk_uaGetFromTagFromCallObjectKey(callKey_, &remote, &err)
                                          : sdf_ivk_uaGetToTagFromCallObjectKey(callKey_, &remote, &err);
    return got && remote != nullptr && tag == remote;
}

// Ringing counts only in S_State_Trying. In S_State_Early_Media it is dropped without a log line,
// because the far end's audio is already on the line. NotifyEarlyMedia calls this with
// callMonitor_ already held, so that monitor has to allow re-entry by its own thread.
void KXSession::NotifyCallRinging(Sdf_st_callObject* /*call*/)
{
    KX_DIAG("NotifyCallRinging: Session %c; State: %s", GetLineChar(), GetStateName());
    KX::MonitorLock lock(callMonitor_);
    KX::UnitTestReportf(8, "%d", line_);
    if (state_ == S_State_Trying) {
        // NotifyEarlyMedia reads this flag to learn that the proceeding event has gone out and
        // that a ring-back tone may have to be stopped.
        progressReported_ = true;
        post_event(KX_Tel_Proceeding_Ev_Type);
        // A park call makes progress without a ring-back tone.
        if (callPurpose_ != CP_PARK)
            StartTone(kToneRingBack);
    } else if (state_ != S_State_Early_Media) {
        KX_INFO("Far end ringing notification ignored: wrong state. Session %c.", GetLineChar());
    }
}

// Connects the far end's audio before the call is answered. It may run more than once: the same
// media again is ignored, while changed media tears down the old stream and builds a new one. The
// tone or event comes first, then the state, the destination and the start of the stream.
void KXSession::NotifyEarlyMedia(Sdf_st_callObject* call, SdpMediaInfo* media)
{
    KX_DIAG("NotifyEarlyMedia: Session %c; State: %s", GetLineChar(), GetStateName());
    KX::MonitorLock lock(callMonitor_);
    if (state_ != S_State_Trying && state_ != S_State_Early_Media) {
        KX_INFO("Far end session progress notification ignored: wrong state. Session %c.", GetLineChar());
        return;
    }
    if (state_ == S_State_Early_Media) {
        if (IsSameMedia(media, remoteMedia_.get())) {
            KX_DIAG("183 with same sdp - Ignoring");
            return;
        }
        // The stream to the old address is closed before SetDestination gives the new one.
        StopTransmission();
        CloseRtp();
    }
    if (media == nullptr) {
        Warn("Media address is empty: treat early media as ringing");
        NotifyCallRinging(call);
        return;
    }
    // The proceeding event goes out once per call. After a 180 and then a 183, the 180 has posted
    // it and started ring-back, so the 183 only stops the tone, which would otherwise compete with
    // the early media.
    if (!progressReported_) {
        progressReported_ = true;
        post_event(KX_Tel_Proceeding_Ev_Type);
    } else {
        StopTone();
    }
    // The state is set before the keys are checked, so after a refusal below the line is still in
    // a state in which NotifyCallAccepted takes the answer.
    SetState(S_State_Early_Media);
    if (!SetDestination(*media))
        return;  // no keys for a call that must stay encrypted: no early media
    SetRemoteMedia(media);
    StopTransmission();
    StartMedia();
}

// Turns the 2xx on this line's own INVITE into a connected call. The order is ACK, report to the
// referrer, connect time and event, then media and encryption. Media comes last because a refusal
// there goes through NotifyCallFailed, which expects the line to be in S_State_In_Call already.
void KXSession::NotifyCallAccepted(Sdf_st_callObject* call, SdpMediaInfo* media)
{
    KX_DIAG("NotifyCallAccepted: Session %c; State: %s", GetLineChar(), GetStateName());
    KX::MonitorLock lock(callMonitor_);
    if (state_ != S_State_Trying && state_ != S_State_Early_Media) {
        // A 2xx retransmitted for the dialog this line already confirmed is only acknowledged again
        // (RFC 3261 13.2.2.4); a 2xx of another dialog (a fork) is acknowledged and ended.
        const bool sameDialog = is_confirmed_dialog(call);
        Warn("Far end OK on INVITE: wrong state. Session %c.", GetLineChar());
        KX::CallSip()->SendAck(call);
        if (!sameDialog)
            KX::CallSip()->SendRequestWith(call, kBye, nullptr, nullptr, nullptr);
        return;
    }
    record_origin(call, media, true);
    // Read before SendAck, which takes the transaction's message. The text is also the body of the
    // final report to the referrer.
    KX::String status("");
    if (!KX::CallMessages()->GetStatusLine(call, status))
        Err("sip_getStatusLineAsString failure");
    SetState(S_State_In_Call);
    KX::CallSip()->SendAck(call);
    // The referrer ends its call on the final report (RFC 5589 6); its BYE frees the aux call.
    if (auxCallKey_ != nullptr && !status.empty() && !notify_referrer(status.c_str())) {
        Err("Error: aux call not found by key. Session %c.", GetLineChar());
        return;
    }
    // The transfer has succeeded, so there is no way back to the referring call: without
    // referOrigin_, ReferredCallFailed returns false and a later failure is handled as one of this
    // call.
    referOrigin_.reset();
    referrerGone_ = false;
    StartTalkTime();
    {
        // The session's own monitor is taken inside callMonitor_, as in ReferredCallFailed when
        // NotifyCallFailed calls it. Taking the two in the opposite order elsewhere could
        // deadlock.
        KX::MonitorLock data(*this);
        KX::CallPhone()->Monotonic(&connectTime_);
    }
    post_event(hc()->IsLineInConference(line_) ? KX_Tel_Conf_Started_Ev_Type : KX_Tel_Connected_Ev_Type);
    if (media != nullptr) {
        // With a null call NotifyCallFailed sends no second ACK, and on an active line in
        // S_State_In_Call it sends the BYE itself.
        if (!SetDestination(*media)) {
            // The answer gives no keys for a call that must stay encrypted: it is ended, never carried in clear.
            NotifyCallFailed(12, nullptr);
            return;
        }
        SetRemoteMedia(media);
        NotifyEncrypted(media->encrypted, false);
    }
    // Read only after NotifyEncrypted has been given the answer's media. Without a rejection,
    // media starts on the active line only; an inactive line is connected but silent.
    if (!encryptRejected_) {
        if (IsActive()) {
            StopTransmission();
            StartMedia();
        }
    } else {
        encryptRejected_ = false;
        // Policies 2 and 3 leave no choice of mode, and a cleared encryptRetryAllowed_ means that
        // NotifyCallFailed has already spent its one retry. In these cases the rejection ends the
        // call; otherwise the call stays up.
        const int policy = GetEncryptionPolicy();
        if (policy == 2 || policy == 3 || !encryptRetryAllowed_) {
            NotifyCallFailed(12, nullptr);
            return;
        }
        RequestEncryptMode(false);
    }
    // Allows the single encryption retry again for the next call, after NotifyCallFailed may have
    // used it for this one.
    encryptRetryAllowed_ = true;
    if (callPurpose_ == CP_PARK)
        KX::UnitTestReportf(12, "OK:%d", line_);
    else
        KX::UnitTestReportf(5, "%d:%s", line_, remoteMedia_ ? remoteMedia_->to_string().c_str() : "");
}

// The state tells which re-INVITE was answered: hold, resume or encryption change. Each branch
// sends its own ACK, the default too, since a 2xx on an INVITE has to be acknowledged whatever the
// line is doing.
void KXSession::NotifyReInviteAccepted(Sdf_st_callObject* call, SdpMediaInfo* media)
{
    KX_DIAG("NotifyReInviteAccepted: Session %c; State: %s", GetLineChar(), GetStateName());
    KX::MonitorLock lock(callMonitor_);
    switch (state_) {
    case S_State_Trans_To_On_Hold: {
        KX::CallSip()->SendAck(call);
        KX_DIAG("encrypted: %d", encrypted_);
        hc()->ToggleHold(line_);
        SetOnHold();
        if (IsTransferredLine()) {
            const uint8_t consult = hc()->GetConsultLine();
            KX_DEBG("NotifyReInviteAccepted: transferred line: %d, consult line: %d", line_, consult);
            // With the transferred call now on hold, its consult line can be opened: the soft hook
            // key is posted, the consult session is made active, and only then does it get the
            // hook event carrying its own line number.
            if (hc()->GetLineState(consult) != LS_ON_HOLD) {
                KX::CallPhone()->PostKey(0, BN_SOFT_HOOK);
                if (KXSession* other = KX::CallPhone()->GetLineSession(consult)) {
                    other->SetActive(true);
                    HookEvent hook(BN_HOOK, nullptr, HookEvent::Line {consult});
                    other->NotifyHookEvent(hook);
                }
            } else {
                KX_DEBG("Consult line is already exists and it is on hold, so do not activate it");
            }
        }
        break;
    }
    case S_State_Trans_To_Off_Hold:
        record_origin(call, media, true);
        KX::CallSip()->SendAck(call);
        SetOffHold(media);
        break;
    case S_State_Encrypt_Trans: {
        // Both values are taken before NotifyEncrypted runs, so the reports below describe the
        // request as it stood on entry.
        const bool requested = encryptRequest_ != ER_NONE;
        const bool requestedOn = encryptRequest_ == ER_ON;
        // Nothing is transmitted while the keys change; the stream starts again at the end of this
        // branch.
        if (IsActive())
            StopTransmission();
        record_origin(call, media, true);
        if (media != nullptr) {
            // An encrypted answer to anything but ER_ON skips SetDestination: with ER_OFF and
            // media->encrypted true the first test is false and the flag stays true. With ER_ON
            // the destination is tried, and a refusal puts the line's present mode into the flag.
            if (!(media->encrypted && encryptRequest_ != ER_ON) && !SetDestination(*media))
                media->encrypted = encrypted_;  // refused keys: the call keeps its keyed stream
            NotifyEncrypted(media->encrypted, false);
        }
        KX::CallSip()->SendAck(call);
        SetState(S_State_In_Call);
        const bool conference = hc()->IsLineInConference(line_);
        // In a conference the outcome of a requested change goes to the conference, true or false.
        // Outside one only a rejection needs work.
        if (!encryptRejected_) {
            if (requested && conference)
                KX::CallPhone()->NotifyConfEncryptTrans(line_, true);
        } else {
            KX_DIAG("Failed to change encryption line %c to %s.", GetLineChar(), requestedOn ? "On" : "Off");
            // Cleared here so that the next answer is not taken for a rejection as well.
            encryptRejected_ = false;
            if (requested && conference)
                KX::CallPhone()->NotifyConfEncryptTrans(line_, false);
            else
                RequestEncryptMode(false);
        }
        if (IsActive())
            StartMedia();
        break;
    }
    default:
        KX::CallSip()->SendAck(call);
        break;
    }
    // Comes after the switch so that the media recorded carries the encrypted flag as the
    // encryption branch may have corrected it.
    if (media != nullptr)
        SetRemoteMedia(media);
}

// Sends a status line to the referring call as the body of a NOTIFY. False means that the
// auxiliary call was not found; true means only that the request was handed to the SIP layer.
bool KXSession::notify_referrer(const char* sipfrag)
{
    const CallObjectRef aux = GetCallObject(true);
    if (!aux)
        return false;
    const KX::SipHeaderList notify {{"Event: refer", 59}, {"Content-Type: message/sipfrag", 17}};
    KX::CallSip()->SendRequestWith(aux.get(), kNotify, nullptr, &notify, sipfrag);
    return true;
}

// Sets the referring call aside as the auxiliary call and dials the target on the same line. The
// origin is saved first, then the key moves to the auxiliary slot, where notify_referrer looks for
// it, and only then does MakeCall use the freed main slot.
void KXSession::NotifyRefer(Sdf_st_callObject* /*call*/, ReferTarget* target)
{
    KX_DIAG("NotifyRefer: Session %c; State: %s", GetLineChar(), GetStateName());
    if (target == nullptr) {
        Err("Invalid ReferInfo for session %c", GetLineChar());
        return;
    }
    // Takes ownership of target, so it is freed on every path from here on.
    std::unique_ptr<ReferTarget> owned(target);
    {
        // ReferredCallFailed restores the line from this record. The media is copied, because
        // early media from the target may replace remoteMedia_.
        KX::MonitorLock data(*this);
        referOrigin_ = ReferOrigin {static_cast<SessionState>(state_), remoteParty_,
            remoteMedia_ ? std::make_unique<SdpMediaInfo>(*remoteMedia_) : std::unique_ptr<SdpMediaInfo>()};
    }
    // The main slot is emptied before the key goes to the auxiliary one, so that the two never
    // name the same call.
    Sdf_st_callObjectKey* key = callKey_;
    callKey_ = nullptr;
    SetAuxCallKey(key);
    // The new call asks for the mode the referring call has now.
    encryptRequest_ = encrypted_ ? ER_ON : ER_OFF;
    // Of the headers embedded in the Refer-To only Replaces goes into the new INVITE, with the
    // REFER's Referred-By: the referrer may not put arbitrary headers into a request that this phone
    // sends.
    KX::SipHeaderList headers;
    // The lengths 9 and 12 cover the names with their colons, and case is ignored as SIP requires:
    // "replaces:x" passes, "Route:x" is dropped.
    for (const KX::SipHeaderLine& h : owned->headers)
        if (strncasecmp(h.text.c_str(), "Replaces:", 9) == 0 || strncasecmp(h.text.c_str(), "Referred-By:", 12) == 0)
            headers.push_back(h);
    // The referrer hears at once that the new call is under way (RFC 3515 2.4.4 and 2.4.5).
    if (!notify_referrer("SIP/2.0 100 Trying"))
        Err("Error: aux call not found by key. Session %c.", GetLineChar());
    MakeCall(owned->url.c_str(), headers.empty() ? nullptr : &headers,
        owned->display_name.empty() ? nullptr : owned->display_name.c_str());
    // MakeCall's failure shows only in the state. No call object exists to delete, hence the null.
    if (state_ == S_State_Error)  // the target could not even be called
        ReferredCallFailed(nullptr, KX::String("SIP/2.0 503 Service Unavailable"));
}

// Gives the line back to the referring call when the transfer target fails. It returns false when
// no transfer is pending, when the target has already answered, or when the failing call is the
// referring one itself; the caller then treats the failure as an ordinary one.
bool KXSession::ReferredCallFailed(Sdf_st_callObject* call, const KX::String& status)
{
    if (!referOrigin_ || auxCallKey_ == nullptr ||
        (state_ != S_State_Trying && state_ != S_State_Early_Media && state_ != S_State_Error) ||
        (call != nullptr && IsAuxCall(call)))
        return false;
    Warn("Transfer target failed (%s). Session %c returns to the referring call.", status.c_str(), GetLineChar());
    if (call != nullptr)
        KX::CallSip()->DeleteCallFromHash(call);
    StopTone();
    // The final report ends the referrer's subscription (RFC 3515 2.4.5, RFC 5589 7.1); the referring
    // call stays, so the referrer may take it back.
    notify_referrer(status.c_str());
    // Done after the report, because notify_referrer finds the referring call through the
    // auxiliary slot.
    SetCallKey(auxCallKey_);
    auxCallKey_ = nullptr;
    // Moved out before the reset, which would destroy it. With referOrigin_ empty, a second
    // failure report finds no transfer to undo.
    ReferOrigin origin = std::move(*referOrigin_);
    referOrigin_.reset();
    // Taken before SetState overwrites the state.
    const bool earlyMedia = state_ == S_State_Early_Media;
    SetState(origin.state);
    // Clears what the failed attempt left, so that a next transfer on this line reports its
    // progress afresh.
    failureCode_ = 0;
    progressReported_ = false;
    {
        KX::MonitorLock data(*this);
        remoteParty_ = origin.party;
    }
    // Without early media from the target, remoteMedia_ was not replaced by it. When restored, the
    // stream restarts only if the referring call was being talked on; a held one gets its media
    // back but stays silent.
    if (earlyMedia) {
        // The target's early media played on the line: the referring call's media comes back.
        StopTransmission();
        remoteMedia_ = std::move(origin.media);
        if (remoteMedia_ && origin.state == S_State_In_Call && IsActive())
            StartMedia();
    }
    post_event(KX_Tel_Connected_Ev_Type);
    return true;
}
