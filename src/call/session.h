// The call session object of one line: the session base plus the SIP side of the call (its call
// objects, media description and SDP writers), the call's encryption with its MIKEY exchange, the
// RTP destination, the line attributes and the dial tones.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "call/base_session.h"
#include "call/call_port.h"
#include "hxl/kx_string.h"
#include "runtime/sip_event.h"
#include "runtime/timer_event.h"

struct Sdf_st_nameInfo;
struct Sdf_st_callObject;
struct Sdf_st_callObjectKey;
struct SipMsgBody;

class KXSession;
class ButtonEvent;
class HookEvent;

// The Refer-To of a received REFER as the SIP layer parsed it: the headers embedded in the URI,
// the target and its display name (empty when none).
struct ReferTarget {
    KX::SipHeaderList headers;
    KX::String url;
    KX::String display_name;
};

// Where a dialled destination goes: the request-URI text (without scheme), its port, and the name
// shown for the callee when no display name is given.
struct CallTarget {
    KX::String text;  // cut at its first ':'
    KX::String number;  // as built, with a port written after a ':'

    uint16_t port = 5060;
    KX::String name;
    bool port_ignored = false;  // a ":" without a port above 0 was written
};

// What a session's timers share with it; the session clears it when it goes. Recursive: a firing
// that holds it may destroy another timer event, which traces under it.
struct DialToneAnchor {
    // After the controller's mutex, before the session's locks; guards session.
    std::recursive_mutex mutex;
    KXSession* session = nullptr;
};

// The call session of line 1 or 2; the session controller owns both. Runs on the SIP dispatch
// thread; the UI and debug terminal read parties and RTP statistics under their locks.
class KXSession : public KXbaseSession, public KX::LineRtpListener {
public:
    // Tone id of the special (stutter) dial tone.
    enum : int { TONE_SPECIAL_DIAL = 12 };
    // Why the line was taken (callPurpose_).
    enum : int { CP_ORDINARY = 0, CP_PARK = 1, CP_PAGING = 2, CP_ENCRYPT_RETRY = 3, CP_AUTO_ANSWER = 4 };
    // encryptRequest_: no change, on, off asked for.
    enum : int { ER_NONE = 0, ER_ON = 1, ER_OFF = 2 };
    // Method codes of the session manager's re-INVITEs that change the encryption.
    enum : int { REQ_ENCRYPT_ON = 4, REQ_ENCRYPT_OFF = 5 };

    // Builds the session of line 1 or 2; throws KX::KXException when the RTP manager has no session for it.
    explicit KXSession(uint8_t line);
    ~KXSession() override;

    // Ends whatever the line held and returns it to S_State_Idle; may be called on an idle line.
    void ClearSession() override;
    // Records the stream's statistics and closes the line's RTP stream, once per stream.
    virtual void CloseRtp();
    // The call object of the main (false) or auxiliary (true) call, held for the caller; empty when
    // there is none.
    virtual CallObjectRef GetCallObject(bool aux);
    // 0 normally on, 1 normally off, 2 always on, 3 never on; a conference line follows the conference.
    virtual int GetEncryptionPolicy();

    // ---- media description and parties ----
    // Keeps a copy of the peer's media description (null: unchanged).
    virtual void SetRemoteMedia(const SdpMediaInfo* media);
    const SdpMediaInfo* GetRemoteMedia() const { return remoteMedia_.get(); }
    // The parties from the SIP stack's name records of the From and To headers (null: unchanged).
    virtual void SetLocalPartyInfo(const Sdf_st_nameInfo* info);
    virtual void SetRemotePartyInfo(const Sdf_st_nameInfo* info);
    // The SDP writers: the phone's media into the first body of the server (response to the received
    // request) or client (own request) transaction's message.
    virtual void SetLocalMediaPortInSrvTran(Sdf_st_callObject* call);
    virtual void SetLocalMediaAddrInSrvTran(Sdf_st_callObject* call);
    virtual void SetLocalMediaProtoInSrvTran(Sdf_st_callObject* call);
    virtual void SetLocalMediaPortInClientTran(Sdf_st_callObject* call);
    virtual void SetLocalMediaAddrInClientTran(Sdf_st_callObject* call);
    virtual void SetMikeyMsgInSrvTran(Sdf_st_callObject* call, const char* mikey);
    // The line's local RTP port (for encrypted or plain media, or for the call's own setting), the
    // transport text and the local RTP address as a dotted quad.
    virtual uint16_t GetLocalMediaPort(bool encrypted);
    virtual KX::String GetLocalMediaProto(bool encrypted);
    virtual uint16_t GetLocalMediaPort() { return GetLocalMediaPort(encrypted_); }
    virtual KX::String GetLocalMediaAddress();
    virtual KX::String GetLocalMediaProto() { return GetLocalMediaProto(encrypted_); }

    // The status code (0 to 15) whose text the line shows.
    int GetCallStatus() override;
    // The name shown for a From or To header: its display name, else (or for "Anonymous") the user part.
    static KX::String MakePartyName(const Sdf_st_nameInfo* info, bool unescape);
    // The display name without its quotes or the PBX's external-call marker; at most 511 characters.
    static KX::String ExtractDisplayName(const char* display);
    // The characters before the first '@'; empty without one (at most 511 characters).
    static KX::String GetUserPart(const char* address);
    // Just behind an "e:" or else "ext call:" marker (any case), or null.
    static const char* FindExternalMarker(const char* display);
    // Percent-decoding of a URL text; a '%' without two hex digits is kept as it is.
    static KX::String UnescapeUrl(const char* text);

    // Notifications of the line's RTP session.
    virtual void NotifyDtmf(char digit);
    virtual void NotifySilence();
    virtual void NotifyRtpStream(bool /*on*/) { }
    void OnDtmf(char digit) override { NotifyDtmf(digit); }
    void OnSilence(bool) override { NotifySilence(); }
    void OnRtpStream(bool on) override { NotifyRtpStream(on); }

    // ---- encryption, media destination and line attributes ----
    bool IsEncrypted() override { return encrypted_; }
    bool IsPagingCall() override { return callPurpose_ == CP_PAGING; }
    // Whether the session carries SIP calls; every line session does.
    virtual bool IsSipSession() { return true; }
    // Asks the peer with a re-INVITE to turn the encryption on or off; false when nothing was sent.
    virtual bool RequestEncryptMode(bool on);
    // The encryption button's (or the controller's) request; true when the change is under way or set.
    bool ChangeEncryption(bool on);
    // The encryption the peer's SDP now shows; byFarEnd: the peer made the change.
    virtual void NotifyEncrypted(bool encrypted, bool byFarEnd);
    virtual KX::String CreateMikeyRequest();
    virtual KX::String CreateMikeyResponse();
    // The derived SRTP master salt as upper-case hex, empty before the exchange completed.
    virtual KX::String GetSrtpSaltText();
    // Points the RTP channel at the peer's media; clears media.encrypted when MIKEY gave no keys. False
    // (nothing changed) when keys are missing for a call that must stay encrypted (it was encrypted,
    // or the policy is "always on"): the caller ends or refuses the call.
    virtual bool SetDestination(SdpMediaInfo& media);
    // True when the new media (and, with a call object, the SDP origin) change nothing of the call's media.
    virtual bool IsKeepAlive(Sdf_st_callObject* call, const SdpMediaInfo* media);
    virtual bool IsSameMedia(const SdpMediaInfo* a, const SdpMediaInfo* b);
    // The stream's statistics record (line in its first field); false when there is none.
    virtual bool GetRtpInfo(KX::RtpInfo* out);
    // Under rtpMutex_: false while the stream is closed, else the record is filled.
    bool FillRtpInfo(KX::RtpInfo* out);
    int GetRemotePayloadType();
    // The far end confirmed a hold or a retrieve.
    void SetOnHold();
    void SetOffHold(SdpMediaInfo* media);
    virtual KX::String GetPbxCallId() { return pbxCallId_; }
    virtual void SetPbxCallId(const char* id);
    virtual KX::String GetSupervisorUri() { return supervisorUri_; }
    virtual void SetSupervisorUri(const char* uri) { supervisorUri_ = uri ? uri : ""; }
    KXSession* GetMonitoredSession() const { return monitoredSession_; }
    void SetMonitoredSession(KXSession* session) { monitoredSession_ = session; }
    // True when call is the line's auxiliary call (the call being transferred or replaced).
    virtual bool IsAuxCall(Sdf_st_callObject* call);
    bool IsTransferredLine() override;
    bool IsConsultLine() override;

    // ---- button and hook events ----
    virtual void NotifyButtonEvent(ButtonEvent& event);
    // A null event tells a line that was just replaced by another one: its rules run as for a hook
    // without a number (dialling is given up, a call is ended or cancelled).
    virtual void NotifyHookEvent(HookEvent* event);
    void NotifyHookEvent(HookEvent& event) { NotifyHookEvent(&event); }
    // True when the retrieve re-INVITE was started.
    virtual bool RetrieveCallFromHold();
    void RetriveConferenceLineFromHold() override;
    void PutOnConferenceHold() override;
    void SetActive(bool value) override;
    void UpdateMute() override;

    // ---- incoming calls and re-INVITEs ----
    // answerCall: the "answer_call" value of the INVITE's maker-data header (empty when absent).
    virtual void NotifyNewCall(Sdf_st_callObject* call, SdpMediaInfo* media, const char* answerCall);
    virtual void ReplaceExistingCall(Sdf_st_callObject* call, SdpMediaInfo* media);
    virtual void PlaySecondCallRing();
    virtual void NotifyReInvite(Sdf_st_callObject* call, SdpMediaInfo* media);
    virtual void NotifyAck(Sdf_st_callObject* call, SdpMediaInfo* media);

    // ---- progress and acceptance ----
    virtual void NotifyCallRinging(Sdf_st_callObject* call);
    virtual void NotifyEarlyMedia(Sdf_st_callObject* call, SdpMediaInfo* media);
    virtual void NotifyCallAccepted(Sdf_st_callObject* call, SdpMediaInfo* media);
    virtual void NotifyReInviteAccepted(Sdf_st_callObject* call, SdpMediaInfo* media);
    // Takes the target over (null: refused).
    virtual void NotifyRefer(Sdf_st_callObject* call, ReferTarget* target);

    // ---- release and failure ----
    virtual void NotifyCallReleased(Sdf_st_callObject* call);
    // True when the ringing call was cancelled.
    virtual bool NotifyCancel(Sdf_st_callObject* call);
    virtual void NotifyCallFailed(uint8_t code, Sdf_st_callObject* call);
    // The call a received REFER made failed with this status line (or got no answer): the referrer
    // hears it in the final NOTIFY and the line goes back to the referring call. False when no such
    // call is pending on the line.
    bool ReferredCallFailed(Sdf_st_callObject* call, const KX::String& status);
    // Reports the transfer this line carries out to its referrer: a NOTIFY with the sipfrag given in
    // the referring call's dialog; false when that call is gone.
    bool notify_referrer(const char* sipfrag);
    virtual void NotifyRetransmissionTimeout(Sdf_st_callObject* call, bool ack_not_sent = false);

    // ---- outgoing call and answer ----
    // Places a call; the outcome is the state and a proceeding event to the UI.
    virtual void MakeCall(const char* destination, const KX::SipHeaderList* headers, const char* displayName);
    // The stack call object of a new INVITE to destination_ (the creator's reference), or empty (logged).
    virtual CallObjectRef CreateNewCall(const char* displayName);
    virtual bool AnswerCall();
    static int GetCallPurpose(const HookEvent& event);
    // The request-URI text, port and callee name for a destination (escaped, as destination_ holds it).
    static CallTarget BuildCallTarget(
        const char* destination, bool displayGiven, const char* domain, uint16_t defaultPort);

    // ---- transfer, park and redirection ----
    // Allocated texts (free them); empty, never null, on failure.
    virtual char* ConstructReferToTarget(const char* target);
    KX::String MakeTargetUri(const char* target);
    virtual char* ConstructReferTo(bool withReplaces);
    virtual bool CompleteTransfer(const char* referTo);
    virtual void NotifyReferAccepted(Sdf_st_callObject* call, bool keepCall);
    virtual void NotifyOnRefer(Sdf_st_callObject* call);
    virtual void NotifyParked(Sdf_st_callObject* call, const char* parkId);
    virtual void NotifyParkFailed(Sdf_st_callObject* call);
    virtual bool CancelCall(Sdf_st_callObject* call);
    virtual void NotifyCancelCompleted(Sdf_st_callObject* call);
    virtual void NotifyCallRedirected(Sdf_st_callObject* call);
    // Whether a sipfrag body reports a final 2xx.
    static bool IsFinalSuccessFrag(const char* body);
    // The park confirmation's steps after the first tone (run by its timers).
    void ParkConfirmed(const KX::String& parkId, int step, const KX::String& party = KX::String(""));
    // The disconnect timer fired: the line-key hook event when the line still shows the call's end.
    void DisconnectDue();
    bool IsAnswered() const { return answered_; }
    // What the session's timers hold of it: a timer that fires after the session is gone does nothing.
    std::shared_ptr<DialToneAnchor> sessionAnchor() const { return dialToneAnchor_; }
    int GetCallPurposeValue() const { return callPurpose_; }
    int GetCallTypeValue() const { return callType_; }
    const char* GetDestination() const { return destination_; }
    bool IsTalkTimeRunning() const { return talkTimeRunning_; }
    void SetEncryptedFlag(bool on) { encrypted_ = on; }
    void SetEncryptRejected(bool on) { encryptRejected_ = on; }
    void SetAnswered(bool on) { answered_ = on; }

    // ---- talk time ----
    virtual void StartTalkTime();
    virtual void StopTalkTime();

    // ---- dial tones ----
    // Starts the line's dial tone; the stutter form while a message waits, for its length, then the plain one.
    virtual void StartDialTone();
    // The special-dial-tone timer numbered id fired; only the current number switches the tone.
    virtual void OnDialToneTimer(int id);
    // Disowns the pending special dial tone's timer: the tone playing stays as it is.
    void CancelDialTone();
    // Also ends a pending special dial tone, disowning its timer.
    void StopTone() override;
    // A session that monitors another line plays no tones.
    void StartTone(int toneId) override;
    bool IsDialToneTimerPending() const { return dialToneState_; }

    // The call-object keys (each holds one reference, given back by ClearSession).
    void SetCallKey(Sdf_st_callObjectKey* key);
    void SetAuxCallKey(Sdf_st_callObjectKey* key);
    Sdf_st_callObjectKey* GetCallKey() const { return callKey_; }
    Sdf_st_callObjectKey* GetAuxCallKey() const { return auxCallKey_; }

    void SetCallPurpose(int purpose) { callPurpose_ = purpose; }
    void SetProgressReported(bool reported) { progressReported_ = reported; }
    void SetLastFailureCode(int code) { lastFailureCode_ = code; }
    bool IsExternalCall() const { return externalCall_; }
    bool IsEncryptRetryAllowed() const { return encryptRetryAllowed_; }
    bool IsEncryptRejected() const { return encryptRejected_; }
    int GetEncryptRequest() const { return encryptRequest_; }
    bool IsRtpClosed() const { return rtpClosed_; }
    int32_t GetRtpId() const { return rtpId_; }
    const KX::String& GetLastMikeyMsg() const { return lastMikeyMsg_; }
    const KX::String& GetSdpOrigin() const { return sdpOrigin_; }
    void SetSdpOrigin(const char* origin) { sdpOrigin_ = origin ? origin : ""; }

private:
    // The first SDP body of the server (false) or client (true) transaction's message, or null (logged).
    SipMsgBody* transaction_body(Sdf_st_callObject* call, bool client);
    void set_port_in(Sdf_st_callObject* call, bool client, const char* log);
    void set_addr_in(Sdf_st_callObject* call, bool client);
    void draw_mikey_ids();
    // Builds the MIKEY request or response with the drawn ids and keeps it (empty on failure).
    KX::String keep_mikey(bool request);
    // Hands a received MIKEY message to the association it belongs to.
    void process_mikey(const char* text);
    void post_event(int type);
    void post_event(int type, int code);
    // The line-key hook event to the session manager (automatic hang-up).
    void post_line_key();
    void record_origin(Sdf_st_callObject* call, const SdpMediaInfo* media, bool client);
    void take_parties(Sdf_st_callObject* call);
    // The offer of an INVITE: destination, media, origin and encryption; false (606 sent, line
    // cleared) when its media give no keys for a call that must be encrypted.
    bool take_offer(Sdf_st_callObject* call, SdpMediaInfo* media, bool byFarEnd);
    void take_asserted_name(Sdf_st_callObject* call, const KX::String& name);
    bool store_key(Sdf_st_callObject* call);
    void send_bye(Sdf_st_callObject* call);
    void release_aux();
    void make_call_failed();
    // No MIKEY message was built or taken on this call yet.
    bool mikey_idle() const { return lastMikeyMsg_.empty() && remoteMikeyMsg_.empty(); }
    void reset_mikey();
    void start_disconnect_timer();
    KX::SipHeaderList hold_headers(bool hold);
    // Whether the INVITE's Replaces names this line's call (RFC 3891: Call-ID, to-tag, from-tag).
    bool replaces_this_call(Sdf_st_callObject* call);
    // Whether a 2xx on the call belongs to the dialog this line already confirmed (a retransmission).
    bool is_confirmed_dialog(Sdf_st_callObject* call);

    bool progressReported_ = false;
    int32_t redirects_ = 0;  // 3xx followed on this call
    bool answered_ = false;
    int32_t lastFailureCode_ = 0;
    int32_t callPurpose_ = CP_ORDINARY;
    KX::String sdpOrigin_;
    std::unique_ptr<SdpMediaInfo> remoteMedia_;
    bool encrypted_ = false;
    int32_t encryptRequest_ = ER_NONE;
    bool encryptRejected_ = false;
    bool talkTimeRunning_ = false;
    std::unique_ptr<KX::MikeyAssociation> mikey_;
    // The phone's own MIKEY request that the peer's request crossed (both re-INVITEs at once), kept
    // so that the answer to it, when the phone's re-INVITE is sent again, still completes it.
    std::unique_ptr<KX::MikeyAssociation> crossedOffer_;
    bool mikeyOffered_ = false;  // the phone's own MIKEY request waits for its answer
    KX::String mikeyIdentity_;
    uint16_t mikeyRoc_ = 0;
    uint32_t mikeySsrc_ = 0;
    bool mikeyIdsDrawn_ = false;
    bool rtpClosed_ = true;
    // Last of call control's locks (the RTP manager's follow); guards rtpClosed_ and the RTP
    // session's keys and destination.
    std::mutex rtpMutex_;
    bool encryptRetryAllowed_ = true;
    bool externalCall_ = true;
    KXSession* monitoredSession_ = nullptr;
    KX::String pbxCallId_;
    KX::String supervisorUri_;
    KX::String lastMikeyMsg_;
    KX::String remoteMikeyMsg_;
    // The timer fires on a worker thread while the dispatch thread may stop the tone: the number,
    // the flag and the switch to the plain tone change together under dialToneMutex_. After the
    // timer anchor's and the call monitor, before the hook controller's mutex.
    std::recursive_mutex dialToneMutex_;
    std::atomic<int32_t> dialToneTimerId_ {0};
    std::atomic<bool> dialToneState_ {false};
    Sdf_st_callObjectKey* callKey_ = nullptr;
    Sdf_st_callObjectKey* auxCallKey_ = nullptr;
    // What the line was before a received REFER made it call the target, while that call is pending.
    struct ReferOrigin {
        SessionState state;
        PartyRecord party;
        std::unique_ptr<SdpMediaInfo> media;
    };
    std::optional<ReferOrigin> referOrigin_;
    // The referrer of the transfer this line carries out hung up before the target answered: a
    // failure of the target then ends the line instead of waiting for the user.
    bool referrerGone_ = false;
    std::shared_ptr<DialToneAnchor> dialToneAnchor_;
};
