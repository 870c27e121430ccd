// The call session base: states, parties, call times, audio routing of the line, tones and DTMF.
#include "call/base_session.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>

#include "call/call_port.h"
#include "call/media_hook_controller.h"
#include "call/session_hold_rule.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/button_codes.h"
#include "runtime/event.h"
#include "runtime/upper_ports.h"

namespace {

// The "SS" trace channel shared by the line sessions: enabled, errors and warnings, flags 0x23.
class SSDebugGroup : public HXL_Debug_Group {
public:
    SSDebugGroup()
        : HXL_Debug_Group("SS", true, HXL_DL_WARNING, 0x23)
    {
    }
};

// The monotonic second, as the session's connection and hold times take it: a step of the time of day
// moves no call's timer or duration.
int32_t now_seconds()
{
    timeval now {};
    KX::CallPhone()->Monotonic(&now);
    return static_cast<int32_t>(now.tv_sec);
}

// Seconds as milliseconds, formed wide and kept within the result's range.
int32_t as_ms(int64_t seconds) { return static_cast<int32_t>(std::clamp<int64_t>(seconds * 1000, 0, INT32_MAX)); }

using KX::AP_ANALOG;
using KX::AP_MIXER0;
using KX::AP_RTP0;
using KX::AP_TONE;
constexpr int kMixerAnalog = 2;  // MIXER_ANALOG is addressed as (MIXER0, 2)

}  // namespace

KXbaseSession::KXbaseSession(uint8_t line)
    : KX::KLog(HXL_Singleton<SSDebugGroup>::instance())
    , line_(line)
{
}

KXbaseSession::~KXbaseSession() = default;

bool KXbaseSession::in_conference() { return KXMediaHookController::instance()->IsLineInConference(line_); }

void KXbaseSession::Reserve()
{
    if (state_ == S_State_Idle)
        state_ = S_State_Idle_Reserved;
}

bool KXbaseSession::IsStable() { return session_can_hold(state_); }

PartyRecord KXbaseSession::GetRemoteParty()
{
    KX::MonitorLock lock(*this);
    return remoteParty_;
}

void KXbaseSession::SetRemoteParty(const PartyRecord& party)
{
    KX::MonitorLock lock(*this);
    remoteParty_ = party;
}

PartyRecord KXbaseSession::GetLocalParty()
{
    KX::MonitorLock lock(*this);
    return localParty_;
}

timeval KXbaseSession::GetOfferTime()
{
    KX::MonitorLock lock(*this);
    return offerTime_;
}

timeval KXbaseSession::GetConnectTime()
{
    KX::MonitorLock lock(*this);
    return connectTime_;
}

timeval KXbaseSession::GetHoldTime()
{
    KX::MonitorLock lock(*this);
    return holdTime_;
}

timeval KXbaseSession::GetEncryptTime()
{
    KX::MonitorLock lock(*this);
    return encryptTime_;
}

int32_t KXbaseSession::GetCallDuration()
{
    KX::MonitorLock lock(*this);
    if (startTime_ == 0)
        return 0;
    if (callTimeFrozen_)
        return as_ms(startTime_);
    // An attempt that ended before it was answered stops at its release, else it runs on.
    const int64_t end = state_ == S_State_Call_End && releaseTime_ != 0 ? releaseTime_ : now_seconds();
    return as_ms(end - startTime_);
}

int32_t KXbaseSession::GetTalkDuration()
{
    KX::MonitorLock lock(*this);
    // A call that never connected has talked for no time (counted from the epoch, the product
    // overflows); the product is formed wide and kept within the result's range.
    if (connectTime_.tv_sec == 0)
        return 0;
    const int64_t end = releaseTime_ != 0 ? releaseTime_ : now_seconds();
    return as_ms(end - static_cast<int64_t>(connectTime_.tv_sec));
}

void KXbaseSession::StartCallTimer()
{
    KX::MonitorLock lock(*this);
    // At the end of a call the start time becomes its duration, once: a second end keeps it.
    if (state_ == S_State_Call_End) {
        if (!callTimeFrozen_ && startTime_ != 0)
            startTime_ = now_seconds() - startTime_;
        callTimeFrozen_ = startTime_ != 0;
    } else {
        startTime_ = now_seconds();
        callTimeFrozen_ = false;
    }
}

void KXbaseSession::MarkReleaseTime()
{
    KX::MonitorLock lock(*this);
    releaseTime_ = now_seconds();
}

void KXbaseSession::PrintState(bool toTerminal)
{
    const char* active = IsActive() ? "yes" : "no";
    if (toTerminal) {
        KX::CallPhone()->TerminalPrint(KX::String::format("Session %c; State: %s; Active: %s; Call Type: %s\n",
            GetLineChar(), GetStateName(), active, GetCallTypeName(callType_))
                                           .c_str());
    } else {
        KX_DIAG("Session %c; State: %s; Active: %s, Call Type: %s", GetLineChar(), GetStateName(), active,
            GetCallTypeName(callType_));
    }
    KX::UnitTestReportf(44, "LINE:%d,%s,%s", line_, GetStateName(), active);
}

void KXbaseSession::SetState(SessionState state)
{
    prevState_ = state_;
    state_ = state;
    PrintState(false);
}

const char* KXbaseSession::GetCallTypeName(int type)
{
    switch (type) {
    case CT_NONE:
        return "CT_NONE";
    case CT_THIRD_PARTY:
        return "CT_THIRD_PARTY";
    case CT_THIRD_PARTY_CONF:
        return "CT_THIRD_PARTY_CONF";
    default:
        return "Unknown";
    }
}

char KXbaseSession::ButtonToDtmf(int button)
{
    if (button >= BN_ONE && button <= BN_NINE)
        return static_cast<char>('1' + (button - BN_ONE));
    switch (button) {
    case BN_ZERO:
        return '0';
    case BN_STAR:
        return '*';
    case BN_POUND:
        return '#';
    default:
        return 0;
    }
}

void KXbaseSession::PostUIEvent(KXEvent* event, bool urgent)
{
    if (event == nullptr)
        return;
    if (uiAttached_)
        KX::PostToUI(event, urgent);
    else
        event->release();
}

// ---- media ----

void KXbaseSession::SetSending()
{
    ClearSendRequest();
    if (mediaFlags_ & MF_SENDING) {
        Warn("SetSending ignored: session %c is already sending.", GetLineChar());
        return;
    }
    const bool conference = in_conference();
    if (!KX::CallSettings()->IsMuted()) {
        mediaFlags_ |= MF_SENDING;
        StopTone();
        if (!conference) {
            KX::CallAudio()->Connect(AP_ANALOG, 0, AP_RTP0, rtp_index());
        } else {
            Warn("DEBUG: SetSending (line %c == in_conference)", GetLineChar());
            if (!KX::CallAudio()->IsConnected(AP_MIXER0, kMixerAnalog) && state_ != S_State_Conference_Hold)
                KX::CallAudio()->Connect(AP_ANALOG, 0, AP_MIXER0, kMixerAnalog);
            KX::CallAudio()->Connect(AP_MIXER0, mixer_index(), AP_RTP0, rtp_index());
        }
        KX_INFO("Session %c started sending.", GetLineChar());
        return;
    }
    SetSendRequest();
    KX_INFO("SetSending set request flag: session %c is muted.", GetLineChar());
    if (!conference)
        KX::CallAudio()->Connect(AP_TONE, TONE_SILENCE, AP_RTP0, rtp_index());
    else
        KX::CallAudio()->Connect(AP_MIXER0, mixer_index(), AP_RTP0, rtp_index());
}

void KXbaseSession::ResetSending()
{
    if (!(mediaFlags_ & MF_SENDING)) {
        Warn("ResetSending ignored: session %c is not sending.", GetLineChar());
        return;
    }
    ClearSendRequest();
    mediaFlags_ &= static_cast<uint8_t>(~MF_SENDING);
    KX::CallAudio()->DiscDst(AP_RTP0, rtp_index());
    KX_INFO("Session %c stopped sending.", GetLineChar());
}

void KXbaseSession::SetRecving()
{
    if (!uiAttached_) {
        ResetRecving(0);
        return;
    }
    ClearRecvRequest();
    route_receiving(in_conference());
}

bool KXbaseSession::route_receiving(bool through_mixer)
{
    if (mediaFlags_ & MF_RECVING) {
        Warn("SetRecving ignored: session %c is already receiving.", GetLineChar());
        return false;
    }
    mediaFlags_ |= MF_RECVING;
    StopTone();
    if (!through_mixer) {
        KX::CallAudio()->Connect(AP_RTP0, rtp_index(), AP_ANALOG, 0);
    } else {
        if (in_conference())
            Warn("DEBUG: SetRecving (line %c == in_conference)", GetLineChar());
        if (!KX::CallAudio()->IsConnected(AP_ANALOG, 0) && state_ != S_State_Conference_Hold)
            KX::CallAudio()->Connect(AP_MIXER0, kMixerAnalog, AP_ANALOG, 0);
        KX::CallAudio()->Connect(AP_RTP0, rtp_index(), AP_MIXER0, mixer_index());
    }
    KX_INFO("Session %c started receiving.", GetLineChar());
    return true;
}

void KXbaseSession::StartTestSending(bool) { KX_INFO("Sending is not implemented yet for test mode."); }

void KXbaseSession::StartTestReceiving(bool mixed) { route_receiving(mixed || in_conference()); }

void KXbaseSession::StopTestSending() { ResetSending(); }

void KXbaseSession::StopTestReceiving()
{
    // The device's source too: with the mixer path it is the mixer's output, made for this receiving.
    ResetRecving(1);
}

void KXbaseSession::ResetRecving(int mode)
{
    ClearRecvRequest();
    if (!(mediaFlags_ & MF_RECVING)) {
        Warn("ResetRecving ignored: session %c is not receiving.", GetLineChar());
        return;
    }
    mediaFlags_ &= static_cast<uint8_t>(~MF_RECVING);
    KX::CallAudio()->DiscSrc(AP_RTP0, rtp_index());
    if (mode == 1 && KX::CallAudio()->IsConnected(AP_ANALOG, 0))
        KX::CallAudio()->DiscDst(AP_ANALOG, 0);
    KX_INFO("Session %c stopped receiving.", GetLineChar());
}

void KXbaseSession::StopTransmission()
{
    mediaFlags_ &= static_cast<uint8_t>(~(MF_SENDING | MF_RECVING));
    KX::CallAudio()->DiscDst(AP_RTP0, rtp_index());
    KX::CallAudio()->DiscSrc(AP_RTP0, rtp_index());
    KX_INFO("Session %c stopped transmission.", GetLineChar());
}

void KXbaseSession::StartMedia()
{
    SetSending();
    SetRecving();
}

void KXbaseSession::ResetMedia()
{
    StopTone();
    mediaFlags_ = 0;
    KX::CallAudio()->DiscDst(AP_RTP0, rtp_index());
    KX::CallAudio()->DiscSrc(AP_RTP0, rtp_index());
    KX_INFO("ResetMedia for session %c", GetLineChar());
}

void KXbaseSession::ClearMediaRequests()
{
    ClearSendRequest();
    ClearRecvRequest();
}

void KXbaseSession::ApplyMuteStatus()
{
    if (KX::CallSettings()->IsMuted()) {
        if (mediaFlags_ & MF_SENDING) {
            mediaFlags_ &= static_cast<uint8_t>(~MF_SENDING);
            SetSendRequest();
        }
        KX::CallAudio()->ReplaceSrc(AP_ANALOG, 0, AP_TONE, TONE_SILENCE, false);
        KX::UnitTestReportf(19, "MUTE:%d", line_);
        return;
    }
    if (mediaFlags_ & MF_SEND_REQ) {
        if (in_conference())
            KX::CallAudio()->DiscDst(AP_MIXER0, kMixerAnalog);
        else
            KX::CallAudio()->DiscDst(AP_RTP0, rtp_index());
        if (IsActive())
            SetSending();
    }
    KX::UnitTestReportf(19, "UNMUTE:%d", line_);
}

void KXbaseSession::StartTone(int toneId)
{
    if (!uiAttached_)
        return;
    if (mediaFlags_ & MF_TONE)
        StopTone();
    if (!in_conference())
        KX::CallAudio()->Connect(AP_TONE, toneId, AP_ANALOG, 0);
    else
        KX::CallAudio()->Connect(AP_TONE, toneId, AP_MIXER0, mixer_index());
    mediaFlags_ |= MF_TONE;
    tone_ = toneId;
    KX_INFO("Session %c started tone %d.", GetLineChar(), toneId);
}

void KXbaseSession::StopTone()
{
    if (!(mediaFlags_ & MF_TONE))
        return;
    if (KX::CallAudio()->IsTonePlaying()) {
        KX_DEBG("Tone is active for session %c. Disconnecting source.", GetLineChar());
        if (KX::CallAudio()->IsConnected(AP_MIXER0, mixer_index()))
            KX::CallAudio()->DiscDst(AP_MIXER0, mixer_index());
        else
            KX::CallAudio()->DiscDst(AP_ANALOG, 0);
    } else {
        KX_DEBG("Tone is not active for session %c.", GetLineChar());
    }
    mediaFlags_ &= static_cast<uint8_t>(~MF_TONE);
    KX_INFO("Session %c stopped tone.", GetLineChar());
}

void KXbaseSession::SwapMixerVsAnalog()
{
    KX_DEBG("SwapMixerVsAnalog called for session %c.", GetLineChar());
    if (mediaFlags_ & MF_TONE) {
        StopTone();
        StartTone(tone_);
    }
    if ((mediaFlags_ & MF_SENDING) || (KX::CallSettings()->IsMuted() && (mediaFlags_ & MF_SEND_REQ))) {
        ResetSending();
        SetSending();
    }
    if (mediaFlags_ & MF_RECVING) {
        ResetRecving(0);
        SetRecving();
    }
    if (!in_conference() && KX::CallAudio()->IsConnected(AP_MIXER0, kMixerAnalog))
        KX::CallAudio()->DiscDst(AP_MIXER0, kMixerAnalog);
}

void KXbaseSession::SendDtmf(char digit, bool force)
{
    if (!(mediaFlags_ & MF_SENDING) && !force && !KX::CallSettings()->IsMuted()) {
        Warn("Session %c is not sending: ignoring dtmf.", GetLineChar());
        return;
    }
    KX_INFO("Session %c send dtmf %c.", GetLineChar(), digit);
    KX::CallRtp()->SendDtmf(rtpId_, digit);
}
