// The narrow interface through which call control reaches the line sessions' owner, the session
// manager, the UI, the audio manager, the codec and the hardware settings, all built above it.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>

#include "hxl/kx_string.h"

class KXSession;
struct SdpMediaInfo;
struct SipMsgBody;
struct Sdf_st_callObject;
struct Sdf_st_callObjectKey;

namespace KX {

class TimerEvent;
struct RtpInfo;  // the RTP manager's statistics record of one stream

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
    virtual void Init(const char* /*identity*/) {}
    virtual void Reset() {}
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
    virtual void SendConferenceStatusNotify(bool /*withHold*/) {}
    // Posts a terminal key (with its button) to the UI manager.
    virtual void PostKey(int /*terminalKey*/, int /*button*/) {}
    // Posts a button-state change (LED) to the UI manager.
    virtual void PostButtonState(int /*button*/, int /*state*/) {}
    // Posts a telephony event without a session to the UI manager.
    virtual void PostTelephony(int /*type*/) {}
    virtual bool IsAudioIdle() { return true; }
    virtual bool IsPagingActive() { return false; }
    // Asks the audio manager to put the configured volumes back once it is idle.
    virtual void RestoreVolumesWhenIdle() {}
    virtual void AnalogCodecSelect(int /*set*/) {}
    virtual void CodecVolume(int /*set*/, int /*volume*/) {}
    // The hw_config volume field of that name, read and written under its guards.
    virtual int ReadVolume(const char* /*field*/) { return 0; }
    virtual void WriteVolume(const char* /*field*/, int /*volume*/) {}
    // Writes a text to the active debug terminal.
    virtual void TerminalPrint(const char* /*text*/) {}

    // The audio manager's switch, each port a (type, index) pair.
    virtual void Connect(int /*srcType*/, int /*srcIndex*/, int /*dstType*/, int /*dstIndex*/) {}
    virtual void DiscDst(int /*type*/, int /*index*/) {}
    virtual void DiscSrc(int /*type*/, int /*index*/) {}
    virtual void ReplaceSrc(int /*oldType*/, int /*oldIndex*/, int /*newType*/, int /*newIndex*/, bool /*force*/) {}
    virtual bool IsConnected(int /*type*/, int /*index*/) { return false; }
    virtual bool IsTonePlaying() { return false; }
    // "MUTE_STATUS" of the SIP settings, read under its guard.
    virtual bool IsMuted() { return false; }
    // Sends a DTMF digit as telephone events on the RTP session.
    virtual void SendDtmf(int /*rtpId*/, char /*digit*/) {}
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
    virtual void UnitTestReport(int /*code*/, const char* /*text*/) {}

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
    virtual void AddRtpToHistory(int32_t /*id*/, uint8_t /*line*/) {}
    virtual void CloseRtpSession(int32_t /*id*/) {}
    virtual uint16_t GetRtpMediaPort(int32_t /*id*/, bool /*encrypted*/) { return 0; }
    virtual uint32_t GetRtpMediaAddress(int32_t /*id*/) { return 0; }
    virtual void SetRtpDestination(int32_t /*id*/, const SdpMediaInfo& /*media*/, int32_t /*payloadType*/,
                                   uint16_t /*localSeq*/, uint32_t /*localSsrc*/, uint16_t /*peerSeq*/,
                                   uint32_t /*peerSsrc*/, const uint8_t* /*key*/, const uint8_t* /*salt*/,
                                   int32_t /*dtmfPayloadType*/, bool /*verifyBySsrc*/) {}
    virtual void SetRtpPayloadType(int32_t /*id*/, int32_t /*receiveType*/, int32_t /*sendType*/) {}
    virtual void SetRtpDtmfPayloadType(int32_t /*id*/, int32_t /*type*/) {}

    // The session manager. The call object stored under the key in the call-object table (the
    // table held only for the fetch), or null.
    virtual Sdf_st_callObject* FetchCallObject(Sdf_st_callObjectKey* /*key*/) { return nullptr; }
    virtual bool IsSameCall(Sdf_st_callObjectKey* /*a*/, Sdf_st_callObjectKey* /*b*/) { return false; }
    // Starts a request on the call's dialog (method codes of the session manager: 4 re-INVITE that
    // turns encryption on, 5 off); false when it was not sent.
    virtual bool SendRequest(Sdf_st_callObject* /*call*/, int /*method*/, KXSession* /*session*/) { return false; }
    // A NOTIFY to the PBX with one extra header, recorded as a pending NOTIFY of that kind.
    virtual void SendPbxNotify(const char* /*header*/, const char* /*body*/, int /*kind*/) {}
    // The SDP origin line of the message of the call's server transaction; empty without SDP.
    virtual void GetServerSdpOrigin(Sdf_st_callObject* /*call*/, KX::String& /*origin*/) {}
    // "RTP/AVP" or "RTP/SAVP" as the SIP settings hold them.
    virtual KX::String MediaProto(bool encrypted) { return KX::String(encrypted ? "RTP/SAVP" : "RTP/AVP"); }
    // The talk-time calculator of the session manager.
    virtual void TalkTimeStart() {}
    virtual void TalkTimeStop() {}
    // The SDP writers of the SIP layer, on an SDP body (media line index).
    virtual bool SetLocalMediaPortInMessage(SipMsgBody* /*body*/, uint16_t /*port*/, int /*index*/) { return false; }
    virtual bool SetLocalMediaAddrInMessage(SipMsgBody* /*body*/, const char* /*address*/) { return false; }
    virtual bool SetLocalMediaProtoInMessage(SipMsgBody* /*body*/, const char* /*proto*/, int /*index*/) { return false; }
    virtual bool SetMikeyMsgInMessage(SipMsgBody* /*body*/, const char* /*mikey*/, int /*index*/) { return false; }
};

// The installed port (a default one when none was installed); installing null restores the default.
CallControlPort* GetCallControlPort();
void SetCallControlPort(CallControlPort* port);

}  // namespace KX
