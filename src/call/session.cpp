// The call session object: encryption policy, monitored session and dial tones.
#include "call/session.h"

#include "call/call_port.h"
#include "call/media_hook_controller.h"

KXSession::KXSession(uint8_t line) : KXbaseSession(line)
{
    callType_ = CT_NONE;
    SetState(S_State_Idle);
}

KXSession::~KXSession() = default;

int KXSession::GetEncryptionPolicy()
{
    int policy = KX::GetCallControlPort()->EncryptionSetting();
    KXMediaHookController* hc = KXMediaHookController::instance();
    if (hc->IsLineInConference(line_))
        policy = hc->IsConferenceEncrypted() ? 2 : 3;
    Diag("GetEncryptionPolicy: line %c policy %d ", GetLineChar(), policy);
    return policy;
}

void KXSession::StartDialTone()
{
    KX::CallControlPort* port = KX::GetCallControlPort();
    const bool special = port->IsStutterToneOn() && port->IsMessageWaiting();
    if (!special) {
        StartTone(TONE_DIAL);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(dialToneMutex_);
    StartTone(TONE_SPECIAL_DIAL);
    const int length = port->SpecialDialToneLength();
    Debg("Session %c: special dial tone length is %dms", GetLineChar(), length);
    const int id = ++dialToneTimerId_;
    port->StartDialToneTimer(this, length, id);
    dialToneState_ = true;
    Diag("Session %c: started special dial tone", GetLineChar());
}

void KXSession::OnDialToneTimer(int id)
{
    Debg("Session %c: SpecialDialTimerEvent fired", GetLineChar());
    std::lock_guard<std::recursive_mutex> lock(dialToneMutex_);
    if (id != dialToneTimerId_) {
        Diag("Session %c: ignored dial tone event", GetLineChar());
        return;
    }
    Diag("Session %c: switching dial tone to continuous", GetLineChar());
    dialToneState_ = false;
    StartTone(TONE_DIAL);
}

void KXSession::StopTone()
{
    std::lock_guard<std::recursive_mutex> lock(dialToneMutex_);
    if (dialToneState_) {
        ++dialToneTimerId_;
        dialToneState_ = false;
        Debg("Session %c: cancelled dial tone event", GetLineChar());
    }
    KXbaseSession::StopTone();
}

void KXSession::StartTone(int toneId)
{
    if (monitoredSession_ == nullptr)
        KXbaseSession::StartTone(toneId);
}
