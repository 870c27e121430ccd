// The application's call-control port: call control bound to the session manager, the RTP manager,
// the audio manager and the hardware below it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "call/call_port.h"
#include "call/session.h"
#include "rtp/mikey_sa.h"
#include "rtp/rtp_manager.h"
#include "sip/call_message_readers.h"
#include "sip/sip_ports.h"
#include "sip/sip_utils.h"

class AudioManager;
class KXSessionManager;

namespace KX {

// The audio manager's port type of a call-control port type (-1 for an unknown one).
int AudioPortOf(int type);

// The SIP extension headers of call control as the session manager's senders take them.
std::vector<SipHeaderText> ToSipHeaders(const SipHeaderList& headers);

// Call control's Refer-To of the SIP layer's parsed one (headers, target and name copied).
::ReferTarget ToReferTarget(const ReferToInfo& info);

// A line session as the session manager's request senders read its media.
class SessionMediaAdapter : public SipSessionMedia {
public:
    explicit SessionMediaAdapter(KXSession& session)
        : session_(session)
    {
    }
    uint16_t GetLocalMediaPort() override;
    uint16_t GetLocalMediaPortFor(bool encrypted) override;
    std::string GetLocalMediaAddr() override;
    std::string GetLocalMediaProto() override;
    bool IsEncrypted() override;
    // A fresh MIKEY request for the offer the re-INVITE carries.
    std::string GetMikeyMessage() override;

private:
    KXSession& session_;
};

// A line's MIKEY association over the RTP subsystem's: keys only once the exchange is established.
class MikeyAdapter : public MikeyAssociation {
public:
    void Init(const char* identity) override;
    void Reset() override { sa_.reset(); }
    bool CreateRequest(uint32_t ssrc, uint32_t roc, KX::String& out) override;
    bool CreateResponse(uint32_t ssrc, uint32_t roc, KX::String& out) override;
    bool ProcessMessage(const char* text) override;
    const uint8_t* Key() override;
    const uint8_t* Salt() override;
    int SaltLength() override;
    uint32_t PeerSsrc() override { return sa_.get_peer_ssrc(); }
    uint32_t PeerRoc() override { return sa_.get_peer_roc(); }

private:
    ::MIKEY_SA sa_;
};

// A line session's RTP events as the RTP manager's listener delivers them.
class RtpListenerAdapter final : public RTPSessionListener {
public:
    explicit RtpListenerAdapter(LineRtpListener& line)
        : line_(line)
    {
    }
    void OnDtmf(char digit) override { line_.OnDtmf(digit); }
    void OnSilence(bool silence) override { line_.OnSilence(silence); }
    void OnRtpStream(bool on) override { line_.OnRtpStream(on); }

private:
    LineRtpListener& line_;
};

// Call control's port over the real managers. Each manager may be given (tests) or is the process's
// one, looked up at each call (the session manager only while it exists).
class CallControlBinding : public CallControlPort {
public:
    CallControlBinding() = default;
    CallControlBinding(RTPManager* rtp, AudioManager* audio)
        : rtp_(rtp)
        , audio_(audio)
    {
    }
    ~CallControlBinding() override;

    bool IsCallsBlocked() override;
    bool IsAudioIdle() override;
    int SpecialDialToneLength() override;
    void TimeOfDay(timeval* tv) override;
    void Monotonic(timeval* tv) override { SystemMonotonic(tv); }
    bool IsPagingActive() override;
    void UnitTestReport(int code, const char* text) override;
    bool UnitTestListening() override;
    void PostKey(int terminalKey, int button) override;
    void PostButtonState(int button, int state) override;
    void PostTelephony(int type) override;
    int ReadVolume(const char* field) override;
    void WriteVolume(const char* field, int volume) override;
    bool FindNameInAddressBook(const char* number, char* name, unsigned size) override;
    void AddMissedCall(PartyRecord& party) override;
    void SendConferenceStatusNotify(bool withHold) override;
    bool IsMuted() override;
    int EncryptionSetting() override;
    bool IsStutterToneOn() override;
    bool ProfileHasProxyHost() override;
    KX::String DeviceId() override;
    uint32_t LocalAddress() override;
    bool SetMuted(bool mute) override;
    KX::String MediaProto(bool encrypted) override;
    uint16_t RtpStartPort() override;
    bool IsDndDisabled() override;
    void SetDndStatus(bool on) override;
    int ForwardCondition() override;
    KX::String ForwardAddress() override;
    int ForwardTimeout() override;
    bool UseDnsSrv() override;
    KX::String CallParkExtension() override;
    KX::String PageExtension() override;
    KX::String ProxyAddr() override;
    int ExtCallAnswer() override;
    int IntCallAnswer() override;
    int VireoCallAnswer() override;
    int IntCallDisconnect() override;
    bool DistinctiveRing() override;
    int DisplayEvents() override;
    KX::String PagingGroupExtension(const char* name) override;
    bool IsMessageWaiting() override;
    void TalkTimeStart() override;
    void TalkTimeStop() override;
    void TerminalPrint(const char* text) override;
    void AddTimer(TimerEvent* event) override;
    void AddDelayedRequest(int kind, Sdf_st_callObject* call) override;
    bool ProfileProxy(int profile, KX::String& host, uint16_t& port) override;
    bool IsStunUsedForRtp() override;
    void RestoreVolumesWhenIdle() override;
    void AnalogCodecSelect(int set) override;
    void CodecVolume(int set, int volume) override;

    void Connect(int srcType, int srcIndex, int dstType, int dstIndex) override;
    void DiscDst(int type, int index) override;
    void DiscSrc(int type, int index) override;
    void ReplaceSrc(int oldType, int oldIndex, int newType, int newIndex, bool force) override;
    bool IsConnected(int type, int index) override;
    bool IsTonePlaying() override;
    void PlayOnce(int tone, int type, int index) override;
    void ReplaceSrcByDst(int tone, int type, int index, int ms) override;
    void SendDtmf(int rtpId, char digit) override;

    int32_t CreateRtpSession(LineRtpListener* listener) override;
    bool GetRtpInfo(int32_t id, uint8_t line, RtpInfo* out) override;
    void AddRtpToHistory(int32_t id, uint8_t line) override;
    void CloseRtpSession(int32_t id) override;
    uint16_t GetRtpMediaPort(int32_t id, bool encrypted) override;
    uint32_t GetRtpMediaAddress(int32_t id) override;
    void SetRtpDestination(int32_t id, const SdpMediaInfo& media, int32_t payloadType, uint16_t localSeq,
        uint32_t localSsrc, uint16_t peerSeq, uint32_t peerSsrc, const uint8_t* key, const uint8_t* salt,
        int32_t dtmfPayloadType, bool verifyBySsrc) override;
    void SetRtpPayloadType(int32_t id, int32_t receiveType, int32_t sendType) override;
    void SetRtpDtmfPayloadType(int32_t id, int32_t type) override;

    CallObjectRef FetchCallObject(Sdf_st_callObjectKey* key) override;
    bool IsSameCall(Sdf_st_callObjectKey* a, Sdf_st_callObjectKey* b) override;
    bool SendRequest(Sdf_st_callObject* call, int method, KXSession* session) override;
    bool SendRequestWith(Sdf_st_callObject* call, int method, KXSession* session, const SipHeaderList* headers,
        const char* body) override;
    bool MakeCall(CallObjectRef call, uint16_t port, const char* address, const char* proto, const char* mikey,
        const SipHeaderList* headers) override;
    void Send200ToInvite(Sdf_st_callObject* call, bool hold) override;
    void SendErrorResponse(Sdf_st_callObject* call, const char* method, int code) override;
    void SendTracedResponse(Sdf_st_callObject* call, const char* method, int code) override;
    void Send2XXResponse(Sdf_st_callObject* call, const char* method, int code) override;
    void SendAck(Sdf_st_callObject* call) override;
    bool SendRefer(Sdf_st_callObject* call, const char* referTo) override;
    void DeleteCallFromHash(Sdf_st_callObject* call) override;
    void AddReceivedCall(PartyRecord& party, timeval* out) override;
    void AddDialedCall(PartyRecord& party, timeval* out) override;
    void AddParkedCall(PartyRecord& party) override;
    int GetRegistrationStatus() override;
    int GetPrimaryRegistrationStatus() override;
    void PostSessionEvent(KXEvent* event) override;
    std::unique_ptr<MikeyAssociation> CreateMikey() override { return std::make_unique<MikeyAdapter>(); }
    bool IsFromProxy(Sdf_st_callObject* call) override;
    bool IsFromPeerOf(Sdf_st_callObject* call, Sdf_st_callObject* dialog) override
    {
        return RequestFromDialogPeer(CallReceivedRequest(call), dialog);
    }
    bool GetReplaces(Sdf_st_callObject* call, KX::String& callId, KX::String& toTag, KX::String& fromTag) override;
    bool GetUnknownHeader(Sdf_st_callObject* call, const char* name, KX::String& value) override;
    bool GetStatusLine(Sdf_st_callObject* call, KX::String& line) override;
    bool GetNotifyBody(Sdf_st_callObject* call, KX::String& body) override;
    bool GetAnswerToTag(Sdf_st_callObject* call, KX::String& tag) override;
    void SetInitDataInCallObject(Sdf_st_callObject* call, int profile) override;
    void SendPbxNotify(const char* header, const char* body, int kind) override;
    void GetServerSdpOrigin(Sdf_st_callObject* call, KX::String& origin) override;
    void GetClientSdpOrigin(Sdf_st_callObject* call, KX::String& origin) override;
    KX::String GetCallRedirectUrl(Sdf_st_callObject* call) override;
    bool SetLocalMediaPortInMessage(SipMsgBody* body, uint16_t port, int index) override;
    bool SetLocalMediaAddrInMessage(SipMsgBody* body, const char* address) override;
    bool SetLocalMediaProtoInMessage(SipMsgBody* body, const char* proto, int index) override;
    bool SetMikeyMsgInMessage(SipMsgBody* body, const char* mikey, int index) override;

    // The session controller's line sessions and what it asks of the SIP layer.
    KXSession* GetLineSession(int line) override;
    int LineSessionState(int line) override;
    bool LineSessionEncrypted(int line) override;
    int MonitoringSessionAttached() override;
    KXSession* GetMonitoringSession() override;
    void SetControllerIdle() override;
    void SendResponse(Sdf_st_callObject* call, const char* method, int code) override;
    void Send302Response(Sdf_st_callObject* call, const char* method, const char* target) override;
    void RejectRequest(Sdf_st_callObject* call, int code) override;
    void AddMissedCallOf(Sdf_st_callObject* call) override;
    void AddForwardedMissedCall(Sdf_st_callObject* call) override;
    KX::String GetKorvanDataValue(Sdf_st_callObject* call, const char* key) override;
    KX::String GetAlertInfoAnswer(Sdf_st_callObject* call) override;
    void AddDispatchTimer(TimerEvent* event) override;
    void UpdatePhoneStatus(bool wait) override;
    // The session manager's check: inside its PBX subscription dialog, from the PBX's address.
    bool IsPbxSubscriptionRequest(Sdf_st_callObject* request) override;
    void SetRtpBasePort(uint16_t port) override;
    void PlayLocalDtmf(char sign, int ms) override;
    void NotifyConfEncryptTrans(int line, bool success) override;
    ::ReferTarget* GetReferTarget(Sdf_st_callObject* call) override;
    // The session manager's held-back requests.
    bool OfferToDelayedRequests(SipEvent* event) override;
    void AddDelayedBlindTransfer(
        const char* referTo, Sdf_st_callObject* consult, Sdf_st_callObject* transferred) override;
    SdpMediaInfo* GetOfferMedia(Sdf_st_callObject* call) override;

    // Hands a parsed REFER to the session: converts the SIP layer's Refer-To and calls NotifyRefer.
    static void DeliverRefer(KXSession& session, Sdf_st_callObject* call, const ReferToInfo& info);

private:
    RTPManager* rtp();
    AudioManager* audio();

    RTPManager* rtp_ = nullptr;
    AudioManager* audio_ = nullptr;
    // The listener adapters of the open RTP sessions, by slot id.
    std::mutex listeners_mutex_;
    std::map<int32_t, std::unique_ptr<RtpListenerAdapter>> listeners_;
};

// Installs the process's binding as call control's port (once; later calls do nothing).
void install_call_binding();

// Where call control's terminal texts go: the active debug terminal's writer, installed by the
// program that has one (null: the texts are dropped).
void set_terminal_printer(void (*print)(const char* text));

}  // namespace KX
