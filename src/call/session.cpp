// The call session object: construction, clearing a line after a call, the RTP stream's close,
// call objects and keys, encryption policy, talk time and the dial tones.
#include "call/session.h"
#include "call/session_timers.h"

#include "call/media_hook_controller.h"
#include "runtime/events.h"
#include "runtime/kx_exception.h"
#include "sipkit/call.h"

namespace {

// Taking the pointer by reference lets the caller's member become null here, so freeing the same
// member again does nothing; ClearSession depends on this when it runs on an idle line.
void free_key(Sdf_st_callObjectKey*& key)
{
    if (key != nullptr)
        sdf_ivk_uaFreeCallObjectKey(key);
    key = nullptr;
}
}  // namespace

KXSession::KXSession(uint8_t line)
    : KXbaseSession(line)
    , mikey_(KX::CallRtp()->CreateMikey())
    , dialToneAnchor_(std::make_shared<DialToneAnchor>())
{
    progressReported_ = answered_ = talkTimeRunning_ = mikeyIdsDrawn_ = false;
    callPurpose_ = lastFailureCode_ = failureCode_ = 0;
    const uint32_t a = KX::CallPhone()->LocalAddress();
    // The highest byte of the address is written first: for 0x01020304 the four number fields are
    // 1, 2, 3 and 4.
    const KX::String identity = KX::String::format(
        "%s@%u.%u.%u.%u", KX::CallSettings()->DeviceId().c_str(), a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    mikeyIdentity_ = identity;
    mikey_->Init(identity.c_str());
    rtpId_ = KX::CallRtp()->CreateRtpSession(this);
    // A throw here means the destructor does not run, so nothing above this point may rely on
    // ClearSession for its release.
    if (rtpId_ < 0)
        throw KX::KXException("KXSession: no RTP session for the line");
    encrypted_ = encryptRejected_ = false;
    encryptRequest_ = ER_NONE;
    rtpClosed_ = encryptRetryAllowed_ = externalCall_ = uiAttached_ = true;
    callType_ = CT_NONE;
    monitoredSession_ = nullptr;
    SetSupervisorUri("");
    dialToneTimerId_ = 0;
    dialToneState_ = false;
    // Set only after the RTP check has passed, so a construction that fails there never puts its
    // pointer in the anchor.
    dialToneAnchor_->session = this;
    SetState(S_State_Idle);
}

KXSession::~KXSession()
{
    // The events ClearSession posts would carry a pointer to a session that is gone.
    uiAttached_ = false;
    // Called from a destructor, this runs this class's own versions of ClearSession, CloseRtp and
    // StopTalkTime, even when the object was of a derived class.
    ClearSession();
    // A timer still queued (or firing now: this waits for it) no longer reaches the session.
    std::lock_guard<std::recursive_mutex> lock(dialToneAnchor_->mutex);
    dialToneAnchor_->session = nullptr;
}

void KXSession::post_event(int type) { PostUIEvent(new TelephonyEvent(type, this, 0), false); }

void KXSession::ClearSession()
{
    // Once both keys are null, GetCallObject returns an empty reference for the rest of the
    // clearing.
    free_key(callKey_);
    free_key(auxCallKey_);
    referOrigin_.reset();
    referrerGone_ = false;
    KX::UnitTestReportf(7, "%d", line_);
    ResetMedia();
    // Must be tested before SetState below, which overwrites the error state.
    if (state_ == S_State_Error)
        KXMediaHookController::instance()->CompleteLineReset(line_);
    if (talkTimeRunning_)
        StopTalkTime();
    SetState(S_State_Idle);
    post_event(KX_Tel_Disconnected_Ev_Type);

    progressReported_ = answered_ = false;
    active_ = 0;
    lastFailureCode_ = failureCode_ = callPurpose_ = redirects_ = 0;
    encrypted_ = encryptRejected_ = mikeyIdsDrawn_ = false;
    encryptRequest_ = ER_NONE;
    callType_ = 0;
    destination_[0] = '\0';
    encryptRetryAllowed_ = externalCall_ = true;
    monitoredSession_ = nullptr;
    SetPbxCallId("");
    SetSupervisorUri("");
    post_event(KX_Tel_Encrypt_Off_Ev_Type);
    {
        // Other threads read the parties, so their names and numbers are emptied together with the
        // log fields under the monitor.
        KX::MonitorLock lock(*this);
        for (PartyRecord* party : {&remoteParty_, &localParty_}) {
            party->name_ = "";
            party->set_number(KX::String(""));
        }
        callLogType_ = 5;
        callLogTime_ = timeval {};
        startTime_ = releaseTime_ = 0;
        callTimeFrozen_ = false;
    }
    sdpOrigin_ = "";
    remoteMedia_.reset();
    mikey_->Reset();
    crossedOffer_.reset();
    mikeyOffered_ = false;
    lastMikeyMsg_ = "";
    remoteMikeyMsg_ = "";
    // On a line whose stream is already closed this returns early, so no second history entry is
    // made.
    CloseRtp();
}

void KXSession::CloseRtp()
{
    // The test and the change of rtpClosed_ share one lock, so of two simultaneous callers only
    // one closes the stream. The mutex is not recursive: nothing called below may come back into
    // CloseRtp on this thread. rtpId_ keeps its value after the close.
    std::lock_guard<std::mutex> lock(rtpMutex_);
    if (rtpClosed_)
        return;
    rtpClosed_ = true;
    KX::CallRtp()->AddRtpToHistory(rtpId_, line_);
    KX::CallRtp()->CloseRtpSession(rtpId_);
}

CallObjectRef KXSession::GetCallObject(bool aux)
{
    Sdf_st_callObjectKey* key = aux ? auxCallKey_ : callKey_;
    return key == nullptr ? CallObjectRef() : KX::CallSip()->FetchCallObject(key);
}

// Takes over the caller's reference. The old key is freed before the new one is stored, so key
// must not be the one already held; null just drops the old key.
void KXSession::SetCallKey(Sdf_st_callObjectKey* key)
{
    free_key(callKey_);
    callKey_ = key;
}

void KXSession::SetAuxCallKey(Sdf_st_callObjectKey* key)
{
    free_key(auxCallKey_);
    auxCallKey_ = key;
}

int KXSession::GetEncryptionPolicy()
{
    int policy = KX::CallSettings()->EncryptionSetting();
    KXMediaHookController* hc = KXMediaHookController::instance();
    // A conference replaces the configured value entirely: with a setting of 1, a line in an
    // encrypted conference gets 2, and in a plain one 3.
    if (hc->IsLineInConference(line_))
        policy = hc->IsConferenceEncrypted() ? 2 : 3;
    KX_DIAG("GetEncryptionPolicy: line %c policy %d ", GetLineChar(), policy);
    return policy;
}

void KXSession::StartTalkTime()
{
    // The flag keeps starts and stops paired at the dispatcher: a repeated start, or a stop
    // without a start, does not reach it.
    if (talkTimeRunning_)
        return;
    KX::CallDispatch()->TalkTimeStart();
    talkTimeRunning_ = true;
}

void KXSession::StopTalkTime()
{
    if (!talkTimeRunning_)
        return;
    KX::CallDispatch()->TalkTimeStop();
    talkTimeRunning_ = false;
}

// ---- dial tones ----

void KXSession::StartDialTone()
{
    const bool special = KX::CallSettings()->IsStutterToneOn() && KX::CallDispatch()->IsMessageWaiting();
    if (!special) {
        StartTone(TONE_DIAL);
        return;
    }
    // Held until dialToneState_ is set. A timer of length 0 may fire at once on its worker thread;
    // it then waits in OnDialToneTimer, otherwise its false could be overwritten by the true
    // below.
    std::lock_guard<std::recursive_mutex> lock(dialToneMutex_);
    StartTone(TONE_SPECIAL_DIAL);
    const int length = KX::CallAudio()->SpecialDialToneLength();
    KX_DEBG("Session %c: special dial tone length is %dms", GetLineChar(), length);
    // Each special tone gets a new number. If this one is 5 and the tone is cancelled, the counter
    // moves to 6 and the timer carrying 5 is ignored when it fires.
    const int id = ++dialToneTimerId_;
    // A negative length becomes 0; cast directly, -1 would turn into a delay of 4294967295.
    KX::CallPhone()->AddTimer(
        new SpecialDialTimerEvent(dialToneAnchor_, static_cast<uint32_t>(length > 0 ? length : 0), id));
    dialToneState_ = true;
    KX_DIAG("Session %c: started special dial tone", GetLineChar());
}

void KXSession::OnDialToneTimer(int id)
{
    KX_DEBG("Session %c: SpecialDialTimerEvent fired", GetLineChar());
    std::lock_guard<std::recursive_mutex> lock(dialToneMutex_);
    if (id != dialToneTimerId_) {
        KX_DIAG("Session %c: ignored dial tone event", GetLineChar());
        return;
    }
    KX_DIAG("Session %c: switching dial tone to continuous", GetLineChar());
    dialToneState_ = false;
    // Started under the lock, so a StopTone on another thread comes either before the number
    // check, which then fails, or after this tone, which it then stops.
    StartTone(TONE_DIAL);
}

void KXSession::CancelDialTone()
{
    std::lock_guard<std::recursive_mutex> lock(dialToneMutex_);
    // Without a pending timer the number stays unchanged, so repeated calls have no effect.
    if (dialToneState_) {
        ++dialToneTimerId_;
        dialToneState_ = false;
        KX_DEBG("Session %c: cancelled dial tone event", GetLineChar());
    }
}

void KXSession::StopTone()
{
    std::lock_guard<std::recursive_mutex> lock(dialToneMutex_);
    // The timer is disowned and the tone stopped under one lock, so the plain tone cannot start
    // between the two. CancelDialTone locks the same mutex again, which is why it is recursive.
    CancelDialTone();
    KXbaseSession::StopTone();
}

void KXSession::StartTone(int toneId)
{
    // The switch in OnDialToneTimer also passes through here, so a monitoring session stays silent
    // even though its special dial tone timer still runs.
    if (monitoredSession_ == nullptr)
        KXbaseSession::StartTone(toneId);
}
