// The narrow interface through which call control reaches the line sessions' owner, the session
// manager, the UI, the audio manager, the codec and the hardware settings, all built above it.
#pragma once

#include <sys/time.h>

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
// association stands behind it). The default one derives no keys and builds no messages.
class MikeyAssociation {
public:
    virtual ~MikeyAssociation() = default;
    // Stores the identity and resets the association.
    virtual void Init(const char* /*identity*/) { }
    virtual void Reset() { }
    // Base64 messages; false when none could be built.
    virtual bool CreateRequest(uint32_t /*ssrc*/, uint32_t /*roc*/, KX::String& /*out*/) { return false; }
    virtual bool CreateResponse(uint32_t /*ssrc*/, uint32_t /*roc*/, KX::String& /*out*/) { return false; }
    // Handles a received Base64 message; false when it was refused.
    virtual bool ProcessMessage(const char* /*text*/) { return false; }
    // The derived master key (16 bytes) and salt (14 bytes), null before the exchange completed.
    virtual const uint8_t* Key() { return nullptr; }
    virtual const uint8_t* Salt() { return nullptr; }
    virtual int SaltLength() { return 0; }
    virtual uint32_t PeerSsrc() { return 0; }
    virtual uint32_t PeerRoc() { return 0; }
};

// Port types of the audio manager as call control names them; a port is a (type, index) pair.
enum AudioPortType : int { AP_ANALOG = 0, AP_RTP0, AP_MIXER0, AP_TONE };

// What the media hook controller needs from outside call control. The application installs the
// real one; the default describes a phone with SIP down and no audio.
class CallControlPort {
public:
    virtual ~CallControlPort() = default;
    // The session state of the line's session, or -1 when the line has no session.
    virtual int LineSessionState(int /*line*/) { return -1; }
    virtual bool LineSessionEncrypted(int /*line*/) { return false; }
    // -1 when no line session monitors another, else whether that session is attached to the UI.
    virtual int MonitoringSessionAttached() { return -1; }
    virtual bool IsCallsBlocked() { return false; }
    virtual void SendConferenceStatusNotify(bool /*withHold*/) { }
    // Posts a terminal key (with its button) to the UI manager.
    virtual void PostKey(int /*terminalKey*/, int /*button*/) { }
    // Posts a button-state change (LED) to the UI manager.
    virtual void PostButtonState(int /*button*/, int /*state*/) { }
    // Posts a telephony event without a session to the UI manager.
    virtual void PostTelephony(int /*type*/) { }
    virtual bool IsAudioIdle() { return true; }
    virtual bool IsPagingActive() { return false; }
    // Asks the audio manager to put the configured volumes back once it is idle.
    virtual void RestoreVolumesWhenIdle() { }
    virtual void AnalogCodecSelect(int /*set*/) { }
    virtual void CodecVolume(int /*set*/, int /*volume*/) { }
    // The hw_config volume field of that name, read and written under its guards.
    virtual int ReadVolume(const char* /*field*/) { return 0; }
    virtual void WriteVolume(const char* /*field*/, int /*volume*/) { }
    // Writes a text to the active debug terminal.
    virtual void TerminalPrint(const char* /*text*/) { }

    // The audio manager's switch, each port a (type, index) pair.
    virtual void Connect(int /*srcType*/, int /*srcIndex*/, int /*dstType*/, int /*dstIndex*/) { }
    virtual void DiscDst(int /*type*/, int /*index*/) { }
    virtual void DiscSrc(int /*type*/, int /*index*/) { }
    virtual void ReplaceSrc(int /*oldType*/, int /*oldIndex*/, int /*newType*/, int /*newIndex*/, bool /*force*/) { }
    virtual bool IsConnected(int /*type*/, int /*index*/) { return false; }
    virtual bool IsTonePlaying() { return false; }
    // "MUTE_STATUS" of the SIP settings, read under its guard.
    virtual bool IsMuted() { return false; }
    // Sends a DTMF digit as telephone events on the RTP session.
    virtual void SendDtmf(int /*rtpId*/, char /*digit*/) { }
    // "ENCRYPTION" of the SIP settings: 0 normally on, 1 normally off, 2 always on, 3 never on.
    virtual int EncryptionSetting() { return 1; }
    // "STUTTER_TONE" of the audio settings, and the PBX's message-waiting flag.
    virtual bool IsStutterToneOn() { return false; }
    virtual bool IsMessageWaiting() { return false; }
    // The special dial tone's length in ms for the current country.
    virtual int SpecialDialToneLength() { return 0; }
    // The address book's name for a number, or false when the book does not hold it.
    virtual bool FindNameInAddressBook(const char* /*number*/, char* /*name*/, unsigned /*size*/) { return false; }
    // Whether SIP profile 0 has a proxy with a host (read under the profile manager's lock).
    virtual bool ProfileHasProxyHost() { return false; }
    // The line session that silently monitors or barges into another line, or null.
    virtual KXSession* GetMonitoringSession() { return nullptr; }
    // Reports to the unit-test link when it is up.
    virtual void UnitTestReport(int /*code*/, const char* /*text*/) { }

    // ---- what the line session object uses ----
    // The session controller's session of line 1 or 2, or null (SIP down, other line numbers).
    virtual KXSession* GetLineSession(int /*line*/) { return nullptr; }
    // "DEVICE_ID" of the SIP settings and the phone's local IPv4 address (first octet high).
    virtual KX::String DeviceId() { return KX::String(""); }
    virtual uint32_t LocalAddress() { return 0; }
    // The time of day as the time service gives it.
    virtual void TimeOfDay(timeval* tv) { gettimeofday(tv, nullptr); }
    // Queues a timer event on the timer service (takes it over).
    virtual void AddTimer(TimerEvent* event);
    virtual std::unique_ptr<MikeyAssociation> CreateMikey() { return std::make_unique<MikeyAssociation>(); }

    // The RTP manager. CreateRtpSession gives the slot id, or -1 when none could be made.
    virtual int32_t CreateRtpSession(LineRtpListener* /*listener*/) { return 0; }
    // The stream's statistics record with the line in its first field; false when there is none.
    virtual bool GetRtpInfo(int32_t /*id*/, uint8_t /*line*/, RtpInfo* /*out*/) { return false; }
    // Appends the stream's record (GetRtpInfo) to the RTP monitor's history.
    virtual void AddRtpToHistory(int32_t /*id*/, uint8_t /*line*/) { }
    virtual void CloseRtpSession(int32_t /*id*/) { }
    virtual uint16_t GetRtpMediaPort(int32_t /*id*/, bool /*encrypted*/) { return 0; }
    virtual uint32_t GetRtpMediaAddress(int32_t /*id*/) { return 0; }
    virtual void SetRtpDestination(int32_t /*id*/, const SdpMediaInfo& /*media*/, int32_t /*payloadType*/,
        uint16_t /*localSeq*/, uint32_t /*localSsrc*/, uint16_t /*peerSeq*/, uint32_t /*peerSsrc*/,
        const uint8_t* /*key*/, const uint8_t* /*salt*/, int32_t /*dtmfPayloadType*/, bool /*verifyBySsrc*/)
    {
    }
    virtual void SetRtpPayloadType(int32_t /*id*/, int32_t /*receiveType*/, int32_t /*sendType*/) { }
    virtual void SetRtpDtmfPayloadType(int32_t /*id*/, int32_t /*type*/) { }

    // The session manager. The call object stored under the key in the call-object table (the
    // table held only for the fetch), as a reference of the caller's own; empty when there is none.
    virtual CallObjectRef FetchCallObject(Sdf_st_callObjectKey* /*key*/) { return CallObjectRef(); }
    virtual bool IsSameCall(Sdf_st_callObjectKey* /*a*/, Sdf_st_callObjectKey* /*b*/) { return false; }
    // Starts a request on the call's dialog (method codes of the session manager: 4 re-INVITE that
    // turns encryption on, 5 off); false when it was not sent.
    virtual bool SendRequest(Sdf_st_callObject* /*call*/, int /*method*/, KXSession* /*session*/) { return false; }
    // A NOTIFY to the PBX with one extra header, recorded as a pending NOTIFY of that kind.
    virtual void SendPbxNotify(const char* /*header*/, const char* /*body*/, int /*kind*/) { }
    // The SDP origin line of the message of the call's server transaction; empty without SDP.
    virtual void GetServerSdpOrigin(Sdf_st_callObject* /*call*/, KX::String& /*origin*/) { }
    // "RTP/AVP" or "RTP/SAVP" as the SIP settings hold them.
    virtual KX::String MediaProto(bool encrypted) { return KX::String(encrypted ? "RTP/SAVP" : "RTP/AVP"); }
    // The talk-time calculator of the session manager.
    virtual void TalkTimeStart() { }
    virtual void TalkTimeStop() { }
    // The SDP writers of the SIP layer, on an SDP body (media line index).
    virtual bool SetLocalMediaPortInMessage(SipMsgBody* /*body*/, uint16_t /*port*/, int /*index*/) { return false; }
    virtual bool SetLocalMediaAddrInMessage(SipMsgBody* /*body*/, const char* /*address*/) { return false; }
    virtual bool SetLocalMediaProtoInMessage(SipMsgBody* /*body*/, const char* /*proto*/, int /*index*/)
    {
        return false;
    }
    virtual bool SetMikeyMsgInMessage(SipMsgBody* /*body*/, const char* /*mikey*/, int /*index*/) { return false; }

    // ---- what the line session's call handling uses of the session manager ----
    // The general request sender with extension headers and a body (either may be null).
    virtual bool SendRequestWith(Sdf_st_callObject* /*call*/, int /*method*/, KXSession* /*session*/,
        const SipHeaderList* /*headers*/, const char* /*body*/)
    {
        return false;
    }
    // Completes and sends the INVITE of a call object made by the session, taking over the session's
    // reference on it; false when it was not sent.
    virtual bool MakeCall(CallObjectRef /*call*/, uint16_t /*port*/, const char* /*address*/, const char* /*proto*/,
        const char* /*mikey*/, const SipHeaderList* /*headers*/)
    {
        return false;
    }
    virtual void Send200ToInvite(Sdf_st_callObject* /*call*/, bool /*hold*/) { }
    virtual void SendErrorResponse(Sdf_st_callObject* /*call*/, const char* /*method*/, int /*code*/) { }
    virtual void SendTracedResponse(Sdf_st_callObject* /*call*/, const char* /*method*/, int /*code*/) { }
    virtual void Send2XXResponse(Sdf_st_callObject* /*call*/, const char* /*method*/, int /*code*/) { }
    virtual void SendAck(Sdf_st_callObject* /*call*/) { }
    virtual bool SendRefer(Sdf_st_callObject* /*call*/, const char* /*referTo*/) { return false; }
    virtual void DeleteCallFromHash(Sdf_st_callObject* /*call*/) { }
    // Hands a held-back request (1 Cancel_Trans_Complete_Req, 2 Call_Release_Del_Req) to the delayed-request thread.
    virtual void AddDelayedRequest(int /*kind*/, Sdf_st_callObject* /*call*/) { }
    // The call lists: each stamps the record with the time of day (copied to out when given).
    virtual void AddReceivedCall(PartyRecord& /*party*/, timeval* /*out*/) { }
    virtual void AddMissedCall(PartyRecord& /*party*/) { }
    virtual void AddDialedCall(PartyRecord& /*party*/, timeval* /*out*/) { }
    virtual void AddParkedCall(PartyRecord& /*party*/) { }
    // Registration status words (0 registered).
    virtual int GetRegistrationStatus() { return 2; }
    virtual int GetPrimaryRegistrationStatus() { return 2; }
    // First extension header of that name in the call's last received request.
    virtual bool GetUnknownHeader(Sdf_st_callObject* /*call*/, const char* /*name*/, KX::String& /*value*/)
    {
        return false;
    }
    // Whether the call's last received request came from the configured proxy (datagram source).
    virtual bool IsFromProxy(Sdf_st_callObject* /*call*/) { return false; }
    // The Replaces header of the call's INVITE; false without one.
    virtual bool GetReplaces(
        Sdf_st_callObject* /*call*/, KX::String& /*callId*/, KX::String& /*toTag*/, KX::String& /*fromTag*/)
    {
        return false;
    }
    // The Contact target of the 3xx of the call's INVITE; empty when there is none.
    virtual KX::String GetCallRedirectUrl(Sdf_st_callObject* /*call*/) { return KX::String(""); }
    virtual void GetClientSdpOrigin(Sdf_st_callObject* /*call*/, KX::String& /*origin*/) { }
    // The status line of the final response of the call's INVITE ("SIP/2.0 200 OK\r\n"); false without one.
    virtual bool GetStatusLine(Sdf_st_callObject* /*call*/, KX::String& /*line*/) { return false; }
    // The body of the NOTIFY held by the call's server transaction (a sipfrag); false without one.
    virtual bool GetNotifyBody(Sdf_st_callObject* /*call*/, KX::String& /*body*/) { return false; }
    // The To tag of the 2xx just received on the call (which dialog answered); false when unknown.
    virtual bool GetAnswerToTag(Sdf_st_callObject* /*call*/, KX::String& /*tag*/) { return false; }
    virtual bool IsStunUsedForRtp() { return false; }
    // Queues an event for the SIP dispatch thread (takes it over).
    virtual void PostSessionEvent(KXEvent* event);
    virtual KX::String PagingGroupExtension(const char* /*name*/) { return KX::String(""); }
    // Settings as their sections hold them, read under their guards: "EXT_CALL_ANSWER",
    // "INT_CALL_ANSWER", "VIREO_CALL_ANSWER", "INT_CALL_DISCONNECT", "DISTINCTIVE_RING" (audio),
    // "DISPLAY_EVENTS" (general), "USE_DNS_SRV" (SIP) as numbers; "CALL_PARK_EXTENSION",
    // "PAGE_EXTENSION", "PROXY_ADDR" (SIP) as texts.
    virtual int SettingNumber(const char* /*key*/) { return 0; }
    virtual KX::String SettingText(const char* /*key*/) { return KX::String(""); }
    // The proxy of SIP profile 0 (plain) or 1 (encrypted), read under the profile manager's lock;
    // false when the profile has no proxy. The host may be empty.
    virtual bool ProfileProxy(int /*profile*/, KX::String& /*host*/, uint16_t& /*port*/) { return false; }
    // Records in the call object which proxy of the profile the call goes through.
    virtual void SetInitDataInCallObject(Sdf_st_callObject* /*call*/, int /*profile*/) { }
    // Plays a tone once on an audio port, and a tone in place of a port's source for some ms.
    virtual void PlayOnce(int /*tone*/, int /*type*/, int /*index*/) { }
    virtual void ReplaceSrcByDst(int /*tone*/, int /*type*/, int /*index*/, int /*ms*/) { }
    // The session controller: a conference line's encryption change ended; no line is active any more.
    virtual void NotifyConfEncryptTrans(int /*line*/, bool /*success*/) { }
    virtual void SetControllerIdle() { }

    // ---- what the session controller uses of the SIP layer and the RTP manager ----
    // A provisional response (100, 180) to the call's received request of that method.
    virtual void SendResponse(Sdf_st_callObject* /*call*/, const char* /*method*/, int /*code*/) { }
    // 302 with a Contact made of the target.
    virtual void Send302Response(Sdf_st_callObject* /*call*/, const char* /*method*/, const char* /*target*/) { }
    // Answers the call's received request with the code (481 for an invalidated transaction).
    virtual void RejectRequest(Sdf_st_callObject* /*call*/, int /*code*/) { }
    // The caller of the call's INVITE into the missed-call list, or into the list of forwarded calls.
    virtual void AddMissedCallOf(Sdf_st_callObject* /*call*/) { }
    virtual void AddForwardedMissedCall(Sdf_st_callObject* /*call*/) { }
    // A key's value in the "Korvan-Data" header of the call's current message (its client
    // transaction's, else its server transaction's); empty when absent.
    virtual KX::String GetKorvanDataValue(Sdf_st_callObject* /*call*/, const char* /*key*/) { return KX::String(""); }
    // "default" when the received INVITE's Alert-Info asks for auto answer, else empty.
    virtual KX::String GetAlertInfoAnswer(Sdf_st_callObject* /*call*/) { return KX::String(""); }
    // Offers a SIP event to the held-back requests; true when one of them belonged to its call.
    virtual bool OfferToDelayedRequests(SipEvent* /*event*/) { return false; }
    // Queues a timer on the session manager's own timer queue, run on the dispatch thread (takes it over).
    virtual void AddDispatchTimer(TimerEvent* event);
    virtual void UpdatePhoneStatus(bool /*wait*/) { }
    // The RTP manager numbers its socket pairs from this port.
    virtual void SetRtpBasePort(uint16_t /*port*/) { }
    // The media of the SDP offer of the call's received INVITE (the caller deletes it), or null.
    virtual SdpMediaInfo* GetOfferMedia(Sdf_st_callObject* /*call*/) { return nullptr; }
    // The Refer-To of the call's received REFER for the line session (it takes it over), or null.
    virtual ReferTarget* GetReferTarget(Sdf_st_callObject* /*call*/) { return nullptr; }
    // Plays a DTMF sign on the local audio device for ms, in place of its source (park confirmation).
    virtual void PlayLocalDtmf(char /*sign*/, int /*ms*/) { }
    // Holds back a REFER of the transferred call (Refer-To text) until the consult call's CANCEL went
    // through (the delayed-request thread's DelayedBlindTransfer).
    virtual void AddDelayedBlindTransfer(
        const char* /*referTo*/, Sdf_st_callObject* /*consult*/, Sdf_st_callObject* /*transferred*/)
    {
    }
    // Whether a received request (a NOTIFY) came from the registered PBX inside the phone's
    // subscription dialog with it: the datagram's source is the PBX's address and the dialog is the
    // subscription's.
    virtual bool IsPbxSubscriptionRequest(Sdf_st_callObject* /*request*/) { return false; }
};

// The installed port (a default one when none was installed); installing null restores the default.
CallControlPort* GetCallControlPort();
void SetCallControlPort(CallControlPort* port);

}  // namespace KX
