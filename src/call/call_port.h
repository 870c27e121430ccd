// The narrow interface through which call control reaches the line sessions' owner, the session
// manager, the UI, the audio manager, the codec and the hardware settings, all built above it.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hxl/kx_string.h"
#include "runtime/sip_event.h"

class KXEvent;
class KXSession;
class PartyRecord;
class SipEvent;
struct ReferTarget;
struct SdpMediaInfo;
struct SipMsgBody;
struct Sdf_st_callObject;
struct Sdf_st_callObjectKey;

namespace KX {

class TimerEvent;
struct RtpInfo;
// One extension header of a SIP request: the whole header line and the SIP stack's header kind.
struct SipHeaderLine {
    std::string text;
    int kind;
};
using SipHeaderList = std::vector<SipHeaderLine>;  // the RTP manager's statistics record of one stream

// What the RTP manager reports about a line's RTP session; the application hands a line session to
// the RTP manager through an adapter of the manager's own listener.
class LineRtpListener {
public:
    virtual void OnDtmf(char digit) = 0;
    virtual void OnSilence(bool silence) = 0;
    virtual void OnRtpStream(bool on) = 0;

protected:
    ~LineRtpListener() = default;
};

// The MIKEY security association of one line as the line session uses it (the RTP subsystem's
// association stands behind it).
class MikeyAssociation {
public:
    virtual ~MikeyAssociation() = default;
    // Stores the identity and resets the association.
    virtual void Init(const char* identity) = 0;
    virtual void Reset() = 0;
    // Base64 messages; false when none could be built.
    virtual bool CreateRequest(uint32_t ssrc, uint32_t roc, KX::String& out) = 0;
    virtual bool CreateResponse(uint32_t ssrc, uint32_t roc, KX::String& out) = 0;
    // Handles a received Base64 message; false when it was refused.
    virtual bool ProcessMessage(const char* text) = 0;
    // The derived master key (16 bytes) and salt (14 bytes), null before the exchange completed.
    virtual const uint8_t* Key() = 0;
    virtual const uint8_t* Salt() = 0;
    virtual int SaltLength() = 0;
    virtual uint32_t PeerSsrc() = 0;
    virtual uint32_t PeerRoc() = 0;
};

// Port types of the audio manager as call control names them; a port is a (type, index) pair.
enum AudioPortType : int { AP_ANALOG = 0, AP_RTP0, AP_MIXER0, AP_TONE };

// Call control reaches what lies outside it through the roles below, each with one job. The
// application's binding implements every role; a role method left without a binding fails to build.

// The audio manager's switch, tones, volumes and codec, each port a (type, index) pair.
class CallAudioPort {
public:
    virtual ~CallAudioPort() = default;
    virtual void Connect(int srcType, int srcIndex, int dstType, int dstIndex) = 0;
    virtual void DiscDst(int type, int index) = 0;
    virtual void DiscSrc(int type, int index) = 0;
    virtual void ReplaceSrc(int oldType, int oldIndex, int newType, int newIndex, bool force) = 0;
    virtual bool IsConnected(int type, int index) = 0;
    virtual bool IsTonePlaying() = 0;
    // Plays a tone once on an audio port, and a tone in place of a port's source for some ms.
    virtual void PlayOnce(int tone, int type, int index) = 0;
    virtual void ReplaceSrcByDst(int tone, int type, int index, int ms) = 0;
    // Plays a DTMF sign on the local audio device for ms, in place of its source (park confirmation).
    virtual void PlayLocalDtmf(char sign, int ms) = 0;
    virtual bool IsAudioIdle() = 0;
    virtual bool IsPagingActive() = 0;
    // Asks the audio manager to put the configured volumes back once it is idle.
    virtual void RestoreVolumesWhenIdle() = 0;
    virtual void AnalogCodecSelect(int set) = 0;
    virtual void CodecVolume(int set, int volume) = 0;
    // The hw_config volume field of that name, read and written under its guards.
    virtual int ReadVolume(const char* field) = 0;
    virtual void WriteVolume(const char* field, int volume) = 0;
    // The special dial tone's length in ms for the current country.
    virtual int SpecialDialToneLength() = 0;
};

// The RTP manager's slots and the lines' MIKEY associations.
class CallRtpPort {
public:
    virtual ~CallRtpPort() = default;
    // The slot id, or -1 when none could be made.
    virtual int32_t CreateRtpSession(LineRtpListener* listener) = 0;
    // The stream's statistics record with the line in its first field; false when there is none.
    virtual bool GetRtpInfo(int32_t id, uint8_t line, RtpInfo* out) = 0;
    // Appends the stream's record (GetRtpInfo) to the RTP monitor's history.
    virtual void AddRtpToHistory(int32_t id, uint8_t line) = 0;
    virtual void CloseRtpSession(int32_t id) = 0;
    virtual uint16_t GetRtpMediaPort(int32_t id, bool encrypted) = 0;
    virtual uint32_t GetRtpMediaAddress(int32_t id) = 0;
    virtual void SetRtpDestination(int32_t id, const SdpMediaInfo& media, int32_t payloadType, uint16_t localSeq,
        uint32_t localSsrc, uint16_t peerSeq, uint32_t peerSsrc, const uint8_t* key, const uint8_t* salt,
        int32_t dtmfPayloadType, bool verifyBySsrc) = 0;
    virtual void SetRtpPayloadType(int32_t id, int32_t receiveType, int32_t sendType) = 0;
    virtual void SetRtpDtmfPayloadType(int32_t id, int32_t type) = 0;
    // The RTP manager numbers its socket pairs from this port.
    virtual void SetRtpBasePort(uint16_t port) = 0;
    // Sends a DTMF digit as telephone events on the RTP session.
    virtual void SendDtmf(int rtpId, char digit) = 0;
    virtual std::unique_ptr<MikeyAssociation> CreateMikey() = 0;
    virtual bool IsStunUsedForRtp() = 0;
};

// The session manager's requests and responses on a call's dialog, and the SDP writers of the SIP layer.
class CallSipPort {
public:
    virtual ~CallSipPort() = default;
    // The call object stored under the key in the call-object table (the table held only for the
    // fetch), as a reference of the caller's own; empty when there is none.
    virtual CallObjectRef FetchCallObject(Sdf_st_callObjectKey* key) = 0;
    virtual bool IsSameCall(Sdf_st_callObjectKey* a, Sdf_st_callObjectKey* b) = 0;
    // Starts a request on the call's dialog (method codes of the session manager: 4 re-INVITE that
    // turns encryption on, 5 off); false when it was not sent.
    virtual bool SendRequest(Sdf_st_callObject* call, int method, KXSession* session) = 0;
    // The general request sender with extension headers and a body (either may be null).
    virtual bool SendRequestWith(
        Sdf_st_callObject* call, int method, KXSession* session, const SipHeaderList* headers, const char* body) = 0;
    // Completes and sends the INVITE of a call object made by the session, taking over the session's
    // reference on it; false when it was not sent.
    virtual bool MakeCall(CallObjectRef call, uint16_t port, const char* address, const char* proto, const char* mikey,
        const SipHeaderList* headers) = 0;
    virtual void Send200ToInvite(Sdf_st_callObject* call, bool hold) = 0;
    virtual void SendErrorResponse(Sdf_st_callObject* call, const char* method, int code) = 0;
    virtual void SendTracedResponse(Sdf_st_callObject* call, const char* method, int code) = 0;
    virtual void Send2XXResponse(Sdf_st_callObject* call, const char* method, int code) = 0;
    virtual void SendAck(Sdf_st_callObject* call) = 0;
    virtual bool SendRefer(Sdf_st_callObject* call, const char* referTo) = 0;
    // A provisional response (100, 180) to the call's received request of that method.
    virtual void SendResponse(Sdf_st_callObject* call, const char* method, int code) = 0;
    // 302 with a Contact made of the target.
    virtual void Send302Response(Sdf_st_callObject* call, const char* method, const char* target) = 0;
    // Answers the call's received request with the code (481 for an invalidated transaction).
    virtual void RejectRequest(Sdf_st_callObject* call, int code) = 0;
    // A NOTIFY to the PBX with one extra header, recorded as a pending NOTIFY of that kind.
    virtual void SendPbxNotify(const char* header, const char* body, int kind) = 0;
    virtual void SendConferenceStatusNotify(bool withHold) = 0;
    virtual void DeleteCallFromHash(Sdf_st_callObject* call) = 0;
    // Records in the call object which proxy of the profile the call goes through.
    virtual void SetInitDataInCallObject(Sdf_st_callObject* call, int profile) = 0;
    // The SDP writers of the SIP layer, on an SDP body (media line index).
    virtual bool SetLocalMediaPortInMessage(SipMsgBody* body, uint16_t port, int index) = 0;
    virtual bool SetLocalMediaAddrInMessage(SipMsgBody* body, const char* address) = 0;
    virtual bool SetLocalMediaProtoInMessage(SipMsgBody* body, const char* proto, int index) = 0;
    virtual bool SetMikeyMsgInMessage(SipMsgBody* body, const char* mikey, int index) = 0;
};

// What call control reads of the messages a call received, as the SIP layer's readers give it.
class CallMessagePort {
public:
    virtual ~CallMessagePort() = default;
    // The SDP origin line of the message of the call's server (client) transaction; empty without SDP.
    virtual void GetServerSdpOrigin(Sdf_st_callObject* call, KX::String& origin) = 0;
    virtual void GetClientSdpOrigin(Sdf_st_callObject* call, KX::String& origin) = 0;
    // First extension header of that name in the call's last received request.
    virtual bool GetUnknownHeader(Sdf_st_callObject* call, const char* name, KX::String& value) = 0;
    // Whether the call's last received request came from the configured proxy (datagram source).
    virtual bool IsFromProxy(Sdf_st_callObject* call) = 0;
    // Whether the call's last received request came from the peer of the dialog (datagram source).
    virtual bool IsFromPeerOf(Sdf_st_callObject* call, Sdf_st_callObject* dialog) = 0;
    // The Replaces header of the call's INVITE; false without one.
    virtual bool GetReplaces(Sdf_st_callObject* call, KX::String& callId, KX::String& toTag, KX::String& fromTag) = 0;
    // The Contact target of the 3xx of the call's INVITE; empty when there is none.
    virtual KX::String GetCallRedirectUrl(Sdf_st_callObject* call) = 0;
    // The status line of the final response of the call's INVITE ("SIP/2.0 200 OK\r\n"); false without one.
    virtual bool GetStatusLine(Sdf_st_callObject* call, KX::String& line) = 0;
    // The body of the NOTIFY held by the call's server transaction (a sipfrag); false without one.
    virtual bool GetNotifyBody(Sdf_st_callObject* call, KX::String& body) = 0;
    // The To tag of the 2xx just received on the call (which dialog answered); false when unknown.
    virtual bool GetAnswerToTag(Sdf_st_callObject* call, KX::String& tag) = 0;
    // A key's value in the "Korvan-Data" header of the call's current message (its client
    // transaction's, else its server transaction's); empty when absent.
    virtual KX::String GetKorvanDataValue(Sdf_st_callObject* call, const char* key) = 0;
    // "default" when the received INVITE's Alert-Info asks for auto answer, else empty.
    virtual KX::String GetAlertInfoAnswer(Sdf_st_callObject* call) = 0;
    // The media of the SDP offer of the call's received INVITE (the caller deletes it), or null.
    virtual SdpMediaInfo* GetOfferMedia(Sdf_st_callObject* call) = 0;
    // The Refer-To of the call's received REFER for the line session (it takes it over), or null.
    virtual ReferTarget* GetReferTarget(Sdf_st_callObject* call) = 0;
    // Whether a received request (a NOTIFY) came from the registered PBX inside the phone's
    // subscription dialog with it: the datagram's source is the PBX's address and the dialog is the
    // subscription's.
    virtual bool IsPbxSubscriptionRequest(Sdf_st_callObject* request) = 0;
};

// The session manager's dispatch thread, held-back requests, registration and talk time.
class CallDispatchPort {
public:
    virtual ~CallDispatchPort() = default;
    // Queues an event for the SIP dispatch thread (takes it over).
    virtual void PostSessionEvent(KXEvent* event) = 0;
    // Queues a timer on the session manager's own timer queue, run on the dispatch thread (takes it over).
    virtual void AddDispatchTimer(TimerEvent* event) = 0;
    // Hands a held-back request (1 Cancel_Trans_Complete_Req, 2 Call_Release_Del_Req) to the delayed-request thread.
    virtual void AddDelayedRequest(int kind, Sdf_st_callObject* call) = 0;
    // Holds back a REFER of the transferred call (Refer-To text) until the consult call's CANCEL went
    // through (the delayed-request thread's DelayedBlindTransfer).
    virtual void AddDelayedBlindTransfer(
        const char* referTo, Sdf_st_callObject* consult, Sdf_st_callObject* transferred) = 0;
    // Offers a SIP event to the held-back requests; true when one of them belonged to its call.
    virtual bool OfferToDelayedRequests(SipEvent* event) = 0;
    virtual void UpdatePhoneStatus(bool wait) = 0;
    // Registration status words (0 registered).
    virtual int GetRegistrationStatus() = 0;
    virtual int GetPrimaryRegistrationStatus() = 0;
    // The PBX's message-waiting flag.
    virtual bool IsMessageWaiting() = 0;
    // The talk-time calculator of the session manager.
    virtual void TalkTimeStart() = 0;
    virtual void TalkTimeStop() = 0;
};

// The call lists and the address book.
class CallLogPort {
public:
    virtual ~CallLogPort() = default;
    // Each stamps the record with the time of day (copied to out when given).
    virtual void AddReceivedCall(PartyRecord& party, timeval* out) = 0;
    virtual void AddMissedCall(PartyRecord& party) = 0;
    virtual void AddDialedCall(PartyRecord& party, timeval* out) = 0;
    virtual void AddParkedCall(PartyRecord& party) = 0;
    // The caller of the call's INVITE into the missed-call list, or into the list of forwarded calls.
    virtual void AddMissedCallOf(Sdf_st_callObject* call) = 0;
    virtual void AddForwardedMissedCall(Sdf_st_callObject* call) = 0;
    // The address book's name for a number, or false when the book does not hold it.
    virtual bool FindNameInAddressBook(const char* number, char* name, unsigned size) = 0;
};

// The settings call control acts on, each read (or written) under its section's guard.
class CallSettingsPort {
public:
    virtual ~CallSettingsPort() = default;
    // "MUTE_STATUS" (SIP): read; set, false when it already had that value (nothing written then).
    virtual bool IsMuted() = 0;
    virtual bool SetMuted(bool mute) = 0;
    // "ENCRYPTION" (SIP): 0 normally on, 1 normally off, 2 always on, 3 never on.
    virtual int EncryptionSetting() = 0;
    // "DEVICE_ID" (SIP).
    virtual KX::String DeviceId() = 0;
    // "RTP/AVP" or "RTP/SAVP" as the SIP settings hold them.
    virtual KX::String MediaProto(bool encrypted) = 0;
    // "RTP_START_PORT" (SIP).
    virtual uint16_t RtpStartPort() = 0;
    // "DISABLE_DND" (SIP), and the DND state kept beside it.
    virtual bool IsDndDisabled() = 0;
    virtual void SetDndStatus(bool on) = 0;
    // "FWD_CONDITION", "FWD_ADDRESS", "FWD_TIMEOUT" (ms) (SIP).
    virtual int ForwardCondition() = 0;
    virtual KX::String ForwardAddress() = 0;
    virtual int ForwardTimeout() = 0;
    // "USE_DNS_SRV", "CALL_PARK_EXTENSION", "PAGE_EXTENSION", "PROXY_ADDR" (SIP).
    virtual bool UseDnsSrv() = 0;
    virtual KX::String CallParkExtension() = 0;
    virtual KX::String PageExtension() = 0;
    virtual KX::String ProxyAddr() = 0;
    // "STUTTER_TONE", "EXT_CALL_ANSWER", "INT_CALL_ANSWER", "VIREO_CALL_ANSWER",
    // "INT_CALL_DISCONNECT", "DISTINCTIVE_RING" (audio).
    virtual bool IsStutterToneOn() = 0;
    virtual int ExtCallAnswer() = 0;
    virtual int IntCallAnswer() = 0;
    virtual int VireoCallAnswer() = 0;
    virtual int IntCallDisconnect() = 0;
    virtual bool DistinctiveRing() = 0;
    // "DISPLAY_EVENTS" (general).
    virtual int DisplayEvents() = 0;
    // The extension of the paging group of that name; empty when there is none.
    virtual KX::String PagingGroupExtension(const char* name) = 0;
    // The proxy of SIP profile 0 (plain) or 1 (encrypted), read under the profile manager's lock;
    // false when the profile has no proxy. The host may be empty.
    virtual bool ProfileProxy(int profile, KX::String& host, uint16_t& port) = 0;
    // Whether SIP profile 0 has a proxy with a host (read under the profile manager's lock).
    virtual bool ProfileHasProxyHost() = 0;
};

// The rest of the phone: the session controller's lines, the UI manager, the time and timer
// services, the debug terminal and the unit-test link.
class CallPhonePort {
public:
    virtual ~CallPhonePort() = default;
    // The session controller's session of line 1 or 2, or null (SIP down, other line numbers).
    virtual KXSession* GetLineSession(int line) = 0;
    // The session state of the line's session, or -1 when the line has no session.
    virtual int LineSessionState(int line) = 0;
    virtual bool LineSessionEncrypted(int line) = 0;
    // -1 when no line session monitors another, else whether that session is attached to the UI.
    virtual int MonitoringSessionAttached() = 0;
    // The line session that silently monitors or barges into another line, or null.
    virtual KXSession* GetMonitoringSession() = 0;
    // A conference line's encryption change ended; no line is active any more.
    virtual void NotifyConfEncryptTrans(int line, bool success) = 0;
    virtual void SetControllerIdle() = 0;
    virtual bool IsCallsBlocked() = 0;
    // Posts a terminal key (with its button), a button-state change (LED), or a telephony event
    // without a session to the UI manager.
    virtual void PostKey(int terminalKey, int button) = 0;
    virtual void PostButtonState(int button, int state) = 0;
    virtual void PostTelephony(int type) = 0;
    // Writes a text to the active debug terminal.
    virtual void TerminalPrint(const char* text) = 0;
    // Reports to the unit-test link when it is up.
    virtual void UnitTestReport(int code, const char* text) = 0;
    // False when no report would reach the unit-test link (its text need not be made).
    virtual bool UnitTestListening() = 0;
    // The time of day as the time service gives it.
    virtual void TimeOfDay(timeval* tv) = 0;
    // The monotonic clock, which a step of the time of day leaves alone: call timers and durations.
    virtual void Monotonic(timeval* tv) = 0;
    // Queues a timer event on the timer service (takes it over).
    virtual void AddTimer(TimerEvent* event) = 0;
    // The phone's local IPv4 address (first octet high).
    virtual uint32_t LocalAddress() = 0;
};

// All roles in one object, as the application binds them.
class CallControlPort : public CallAudioPort,
                        public CallRtpPort,
                        public CallSipPort,
                        public CallMessagePort,
                        public CallDispatchPort,
                        public CallLogPort,
                        public CallSettingsPort,
                        public CallPhonePort { };

// The installed port (an idle one, a phone with SIP down and no audio, when none was installed);
// installing null restores the idle one.
CallControlPort* GetCallControlPort();
void SetCallControlPort(CallControlPort* port);

// Each role of the installed port.
CallAudioPort* CallAudio();
CallRtpPort* CallRtp();
CallSipPort* CallSip();
CallMessagePort* CallMessages();
CallDispatchPort* CallDispatch();
CallLogPort* CallLog();
CallSettingsPort* CallSettings();
CallPhonePort* CallPhone();

// The system's monotonic clock as a timeval, for ports that keep no clock of their own.
void SystemMonotonic(timeval* tv);

// A unit-test report whose text is formatted only when the link listens.
void UnitTestReportf(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace KX
