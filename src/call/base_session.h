// The call session base of one line: state, parties, call times, and the line's audio routing
// (RTP channel, conference mixer, tones, DTMF).
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "call/session_state.h"
#include "config/party_record.h"
#include "runtime/kx_monitor.h"
#include "runtime/log.h"

class KXEvent;

// What every line session has regardless of signalling. Routing: a line not in conference talks
// between the local device (ANALOG) and its RTP port; a line in conference talks through its
// mixer port and the local device joins the conference through MIXER_ANALOG.
class KXbaseSession : public KX::Monitor, public KX::KLog {
public:
    // Bits of mediaFlags_.
    enum : uint8_t { MF_SENDING = 0x02, MF_RECVING = 0x04, MF_SEND_REQ = 0x08, MF_RECV_REQ = 0x10, MF_TONE = 0x20 };
    // Tone ids of the audio manager used here.
    enum : int { TONE_DIAL = 2, TONE_SILENCE = 4 };

    explicit KXbaseSession(uint8_t line);
    ~KXbaseSession() override;
    KXbaseSession(const KXbaseSession&) = delete;
    KXbaseSession& operator=(const KXbaseSession&) = delete;

    virtual bool HasRtpChannel() { return true; }
    virtual int8_t GetLine() { return static_cast<int8_t>(line_); }
    virtual char GetLineChar() { return static_cast<char>('0' + line_); }
    virtual SessionState GetState() { return static_cast<SessionState>(state_); }
    virtual bool IsActive() { return active_ == 1; }
    virtual bool IsIdle() { return state_ == S_State_Idle; }
    virtual void Reserve();
    virtual void ClearSession() { }
    virtual bool IsStable();
    virtual PartyRecord GetRemoteParty();
    virtual void SetRemoteParty(const PartyRecord& party);
    virtual PartyRecord GetLocalParty();
    virtual timeval GetOfferTime();
    // On the monotonic clock (the call timers), as are the hold and encryption times.
    virtual timeval GetConnectTime();
    virtual timeval GetHoldTime();
    virtual timeval GetEncryptTime();
    virtual int32_t GetCallDuration();
    virtual int32_t GetTalkDuration();
    virtual int GetCallStatus() { return 0; }
    virtual int32_t GetFailureCode() { return failureCode_; }
    virtual void PrintState(bool toTerminal);
    virtual const char* GetStateName() { return session_state_name(state_); }
    virtual void SetActive(bool) { }
    virtual void UpdateMute() { }
    virtual bool IsEncrypted() { return false; }
    virtual bool IsPagingCall() { return false; }
    virtual bool IsTransferredLine() { return false; }
    virtual bool IsConsultLine() { return false; }
    virtual void PutOnConferenceHold() { }
    virtual void RetriveConferenceLineFromHold() { }
    virtual void SwapMixerVsAnalog();
    virtual void StopTone();
    virtual void ResetSending();
    virtual void SetSending();
    virtual void ResetRecving(int mode);
    virtual void SetRecving();
    virtual void StopTransmission();
    // The debug terminal's test media without SIP: sending is not done (only logged); receiving
    // connects the line's RTP port to the local device, through the mixer when mixed is set or the
    // line is in conference. The stops undo them.
    virtual void StartTestSending(bool mixed);
    virtual void StartTestReceiving(bool mixed);
    virtual void StopTestSending();
    virtual void StopTestReceiving();
    virtual void StartMedia();
    virtual int GetCallType() { return 0; }
    virtual void SetState(SessionState state);
    virtual void RestoreState() { state_ = prevState_; }
    virtual void ResetMedia();
    virtual void ApplyMuteStatus();
    virtual void ClearSendRequest() { mediaFlags_ &= static_cast<uint8_t>(~MF_SEND_REQ); }
    virtual void SetSendRequest() { mediaFlags_ |= MF_SEND_REQ; }
    virtual void ClearRecvRequest() { mediaFlags_ &= static_cast<uint8_t>(~MF_RECV_REQ); }
    virtual void SetRecvRequest() { mediaFlags_ |= MF_RECV_REQ; }
    virtual void ClearMediaRequests();
    virtual void SetMediaRequests() { mediaFlags_ |= MF_SEND_REQ | MF_RECV_REQ; }
    virtual void StartTone(int toneId);
    virtual void SendDtmf(char digit, bool force);
    virtual void StartCallTimer();
    virtual void MarkReleaseTime();
    // Hands the event to the UI while the session is attached to it; otherwise drops it.
    virtual void PostUIEvent(KXEvent* event, bool urgent);

    bool IsUIAttached() const { return uiAttached_; }
    void SetUIAttached(bool attached) { uiAttached_ = attached; }
    uint8_t GetMediaFlags() const { return mediaFlags_; }
    static const char* GetCallTypeName(int type);
    static char ButtonToDtmf(int button);

protected:
    // The audio ports of this line (type, index).
    int rtp_index() const { return rtpId_; }
    int mixer_index() const { return line_ - 1; }
    bool in_conference();
    // Marks the line receiving and connects its RTP port to the local device, directly or through
    // the mixer; false (with the log line) when it was receiving already.
    bool route_receiving(bool through_mixer);

    uint8_t line_;
    int32_t state_ = S_State_Uninitialized;
    int32_t prevState_ = S_State_Uninitialized;
    int32_t active_ = 0;
    int32_t failureCode_ = 0;
    uint8_t mediaFlags_ = 0;
    int32_t rtpId_ = 0;
    int32_t tone_ = 0;
    bool uiAttached_ = true;
    int32_t callLogType_ = 5;
    timeval callLogTime_ {};
    timeval offerTime_ {};
    timeval connectTime_ {};
    timeval holdTime_ {};
    timeval encryptTime_ {};
    int32_t startTime_ = 0;
    int32_t releaseTime_ = 0;
    bool callTimeFrozen_ = false;  // startTime_ holds the ended call's duration
    char destination_[512] = {};
    // Held for one event of the session: after the controller's mutex and the timer anchor, before
    // the dial tone and hook controller's mutexes; guards the call state and the parties.
    KX::Monitor callMonitor_;
    PartyRecord remoteParty_;
    PartyRecord localParty_;
    int32_t callType_ = CT_NONE;
};
