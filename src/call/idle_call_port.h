// The call-control port of a phone with SIP down and no audio, installed while no other is.
#pragma once

#include <sys/time.h>

#include "call/call_port.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/event.h"
#include "runtime/timer.h"

namespace KX {

// The association of a phone without the RTP subsystem: it derives no keys and builds no messages.
class IdleMikeyAssociation final : public MikeyAssociation {
public:
    void Init(const char*) override { }
    void Reset() override { }
    bool CreateRequest(uint32_t, uint32_t, KX::String&) override { return false; }
    bool CreateResponse(uint32_t, uint32_t, KX::String&) override { return false; }
    bool ProcessMessage(const char*) override { return false; }
    const uint8_t* Key() override { return nullptr; }
    const uint8_t* Salt() override { return nullptr; }
    int SaltLength() override { return 0; }
    uint32_t PeerSsrc() override { return 0; }
    uint32_t PeerRoc() override { return 0; }
};

// A phone with SIP down and no audio: nothing is sent, played or recorded, and every question gets
// the answer of an idle line. Timers still run on the timer service; events handed over are freed.
class IdleCallPort : public CallControlPort {
public:
    void Connect(int, int, int, int) override { }
    void DiscDst(int, int) override { }
    void DiscSrc(int, int) override { }
    void ReplaceSrc(int, int, int, int, bool) override { }
    bool IsConnected(int, int) override { return false; }
    bool IsTonePlaying() override { return false; }
    void PlayOnce(int, int, int) override { }
    void ReplaceSrcByDst(int, int, int, int) override { }
    void PlayLocalDtmf(char, int) override { }
    bool IsAudioIdle() override { return true; }
    bool IsPagingActive() override { return false; }
    void RestoreVolumesWhenIdle() override { }
    void AnalogCodecSelect(int) override { }
    void CodecVolume(int, int) override { }
    int ReadVolume(const char*) override { return 0; }
    void WriteVolume(const char*, int) override { }
    int SpecialDialToneLength() override { return 0; }

    int32_t CreateRtpSession(LineRtpListener*) override { return 0; }
    bool GetRtpInfo(int32_t, uint8_t, RtpInfo*) override { return false; }
    void AddRtpToHistory(int32_t, uint8_t) override { }
    void CloseRtpSession(int32_t) override { }
    uint16_t GetRtpMediaPort(int32_t, bool) override { return 0; }
    uint32_t GetRtpMediaAddress(int32_t) override { return 0; }
    void SetRtpDestination(int32_t, const SdpMediaInfo&, int32_t, uint16_t, uint32_t, uint16_t, uint32_t,
        const uint8_t*, const uint8_t*, int32_t, bool) override
    {
    }
    void SetRtpPayloadType(int32_t, int32_t, int32_t) override { }
    void SetRtpDtmfPayloadType(int32_t, int32_t) override { }
    void SetRtpBasePort(uint16_t) override { }
    void SendDtmf(int, char) override { }
    std::unique_ptr<MikeyAssociation> CreateMikey() override { return std::make_unique<IdleMikeyAssociation>(); }
    bool IsStunUsedForRtp() override { return false; }

    CallObjectRef FetchCallObject(Sdf_st_callObjectKey*) override { return CallObjectRef(); }
    bool IsSameCall(Sdf_st_callObjectKey*, Sdf_st_callObjectKey*) override { return false; }
    bool SendRequest(Sdf_st_callObject*, int, KXSession*) override { return false; }
    bool SendRequestWith(Sdf_st_callObject*, int, KXSession*, const SipHeaderList*, const char*) override
    {
        return false;
    }
    bool MakeCall(CallObjectRef, uint16_t, const char*, const char*, const char*, const SipHeaderList*) override
    {
        return false;
    }
    void Send200ToInvite(Sdf_st_callObject*, bool) override { }
    void SendErrorResponse(Sdf_st_callObject*, const char*, int) override { }
    void SendTracedResponse(Sdf_st_callObject*, const char*, int) override { }
    void Send2XXResponse(Sdf_st_callObject*, const char*, int) override { }
    void SendAck(Sdf_st_callObject*) override { }
    bool SendRefer(Sdf_st_callObject*, const char*) override { return false; }
    void SendResponse(Sdf_st_callObject*, const char*, int) override { }
    void Send302Response(Sdf_st_callObject*, const char*, const char*) override { }
    void RejectRequest(Sdf_st_callObject*, int) override { }
    void SendPbxNotify(const char*, const char*, int) override { }
    void SendConferenceStatusNotify(bool) override { }
    void DeleteCallFromHash(Sdf_st_callObject*) override { }
    void SetInitDataInCallObject(Sdf_st_callObject*, int) override { }
    bool SetLocalMediaPortInMessage(SipMsgBody*, uint16_t, int) override { return false; }
    bool SetLocalMediaAddrInMessage(SipMsgBody*, const char*) override { return false; }
    bool SetLocalMediaProtoInMessage(SipMsgBody*, const char*, int) override { return false; }
    bool SetMikeyMsgInMessage(SipMsgBody*, const char*, int) override { return false; }

    void GetServerSdpOrigin(Sdf_st_callObject*, KX::String&) override { }
    void GetClientSdpOrigin(Sdf_st_callObject*, KX::String&) override { }
    bool GetUnknownHeader(Sdf_st_callObject*, const char*, KX::String&) override { return false; }
    bool IsFromProxy(Sdf_st_callObject*) override { return false; }
    bool IsFromPeerOf(Sdf_st_callObject*, Sdf_st_callObject*) override { return false; }
    bool GetReplaces(Sdf_st_callObject*, KX::String&, KX::String&, KX::String&) override { return false; }
    KX::String GetCallRedirectUrl(Sdf_st_callObject*) override { return KX::String(""); }
    bool GetStatusLine(Sdf_st_callObject*, KX::String&) override { return false; }
    bool GetNotifyBody(Sdf_st_callObject*, KX::String&) override { return false; }
    bool GetAnswerToTag(Sdf_st_callObject*, KX::String&) override { return false; }
    KX::String GetKorvanDataValue(Sdf_st_callObject*, const char*) override { return KX::String(""); }
    KX::String GetAlertInfoAnswer(Sdf_st_callObject*) override { return KX::String(""); }
    SdpMediaInfo* GetOfferMedia(Sdf_st_callObject*) override { return nullptr; }
    ReferTarget* GetReferTarget(Sdf_st_callObject*) override { return nullptr; }
    bool IsPbxSubscriptionRequest(Sdf_st_callObject*) override { return false; }

    void PostSessionEvent(KXEvent* event) override
    {
        if (event != nullptr)
            event->release();
    }
    void AddDispatchTimer(TimerEvent* event) override { delete event; }
    void AddDelayedRequest(int, Sdf_st_callObject*) override { }
    void AddDelayedBlindTransfer(const char*, Sdf_st_callObject*, Sdf_st_callObject*) override { }
    bool OfferToDelayedRequests(SipEvent*) override { return false; }
    void UpdatePhoneStatus(bool) override { }
    int GetRegistrationStatus() override { return 2; }
    int GetPrimaryRegistrationStatus() override { return 2; }
    bool IsMessageWaiting() override { return false; }
    void TalkTimeStart() override { }
    void TalkTimeStop() override { }

    void AddReceivedCall(PartyRecord&, timeval*) override { }
    void AddMissedCall(PartyRecord&) override { }
    void AddDialedCall(PartyRecord&, timeval*) override { }
    void AddParkedCall(PartyRecord&) override { }
    void AddMissedCallOf(Sdf_st_callObject*) override { }
    void AddForwardedMissedCall(Sdf_st_callObject*) override { }
    bool FindNameInAddressBook(const char*, char*, unsigned) override { return false; }

    bool IsMuted() override { return false; }
    bool SetMuted(bool) override { return false; }
    int EncryptionSetting() override { return 1; }
    KX::String DeviceId() override { return KX::String(""); }
    KX::String MediaProto(bool encrypted) override { return KX::String(SdpMediaProto(encrypted)); }
    uint16_t RtpStartPort() override { return 0; }
    bool IsDndDisabled() override { return false; }
    void SetDndStatus(bool) override { }
    int ForwardCondition() override { return 0; }
    KX::String ForwardAddress() override { return KX::String(""); }
    int ForwardTimeout() override { return 0; }
    bool UseDnsSrv() override { return false; }
    KX::String CallParkExtension() override { return KX::String(""); }
    KX::String PageExtension() override { return KX::String(""); }
    KX::String ProxyAddr() override { return KX::String(""); }
    bool IsStutterToneOn() override { return false; }
    int ExtCallAnswer() override { return 0; }
    int IntCallAnswer() override { return 0; }
    int VireoCallAnswer() override { return 0; }
    int IntCallDisconnect() override { return 0; }
    bool DistinctiveRing() override { return false; }
    int DisplayEvents() override { return 0; }
    KX::String PagingGroupExtension(const char*) override { return KX::String(""); }
    bool ProfileProxy(int, KX::String&, uint16_t&) override { return false; }
    bool ProfileHasProxyHost() override { return false; }

    KXSession* GetLineSession(int) override { return nullptr; }
    int LineSessionState(int) override { return -1; }
    bool LineSessionEncrypted(int) override { return false; }
    int MonitoringSessionAttached() override { return -1; }
    KXSession* GetMonitoringSession() override { return nullptr; }
    void NotifyConfEncryptTrans(int, bool) override { }
    void SetControllerIdle() override { }
    bool IsCallsBlocked() override { return false; }
    void PostKey(int, int) override { }
    void PostButtonState(int, int) override { }
    void PostTelephony(int) override { }
    void TerminalPrint(const char*) override { }
    void UnitTestReport(int, const char*) override { }
    // No link: reports go nowhere.
    bool UnitTestListening() override { return false; }
    void TimeOfDay(timeval* tv) override { gettimeofday(tv, nullptr); }
    void Monotonic(timeval* tv) override { SystemMonotonic(tv); }
    void AddTimer(TimerEvent* event) override
    {
        if (HXL_Singleton<Timer>::instance()->add(event) < 0)
            delete event;
    }
    uint32_t LocalAddress() override { return 0; }
};

}  // namespace KX
