// The call session's incoming calls: a new INVITE, an INVITE that replaces the line's call, the
// second-call ring, re-INVITEs (hold, resume, keep-alive) and the ACK.
#include <arpa/inet.h>

#include <cstring>

#include "call/media_hook_controller.h"
#include "call/session.h"
#include "call/session_access.h"
#include "call/session_timers.h"
#include "hxl/hxl_exception.h"
#include "runtime/events.h"
#include "runtime/sip_event.h"
#include "sipkit/sipkit.h"

namespace {
using call_access::hc;
constexpr int kBye = 0;
constexpr int kToneRing = 0, kToneExternalRing = 1, kToneSecondCall = 7;

bool zero_address(const SdpMediaInfo* media)
{
    if (media == nullptr)
        return true;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &media->address.sin_addr, text, sizeof text);
    return std::strcmp(text, "0.0.0.0") == 0;
}
}  // namespace

void KXSession::record_origin(Sdf_st_callObject* call, const SdpMediaInfo* media, bool client)
{
    if (media != nullptr && !media->origin.empty())
        sdpOrigin_ = media->origin;
    else if (client)
        KX::CallMessages()->GetClientSdpOrigin(call, sdpOrigin_);
    else
        KX::CallMessages()->GetServerSdpOrigin(call, sdpOrigin_);
    KX_DEBG(client ? "Got sdp origin from client transaction: %s" : "Got sdp origin from server transaction: %s",
        sdpOrigin_.empty() ? "null" : sdpOrigin_.c_str());
}

// The From and To name records of the call into the parties. A caller without a display name is shown by
// its user part (or its address book name), as the party's name falls back to it.
void KXSession::take_parties(Sdf_st_callObject* call)
{
    Sdf_st_error err;
    Sdf_st_nameInfo* info = nullptr;
    if (sdf_ivk_uaGetFromInfoFromCallObject(call, &info, &err) && info != nullptr) {
        SetRemotePartyInfo(info);
        // The PBX's external-call marker is believed only from the configured proxy.
        if (info->pName != nullptr && info->pName[0] != '\0' && KX::CallMessages()->IsFromProxy(call))
            externalCall_ = FindExternalMarker(info->pName) != nullptr;
        sdf_ivk_uaFreeNameInfo(info);
    }
    info = nullptr;
    if (sdf_ivk_uaGetToInfoFromCallObject(call, &info, &err) && info != nullptr) {
        if (info->pName != nullptr && info->pName[0] != '\0')
            SetLocalPartyInfo(info);
        sdf_ivk_uaFreeNameInfo(info);
    }
}

bool KXSession::store_key(Sdf_st_callObject* call)
{
    Sdf_st_callObjectKey* key = nullptr;
    Sdf_st_error err;
    if (!sdf_ivk_uaGetCallObjectKeyFromCallObject(call, &key, &err) || key == nullptr) {
        Err("Failed to get call object key from call object. Session %c", GetLineChar());
        return false;
    }
    SetCallKey(key);
    return true;
}

bool KXSession::take_offer(Sdf_st_callObject* call, SdpMediaInfo* media, bool byFarEnd)
{
    if (media == nullptr)
        return true;
    if (!SetDestination(*media)) {
        // Media that give no keys where the policy demands encryption: the call is refused.
        KX::CallSip()->SendErrorResponse(call, "INVITE", 606);
        ClearSession();
        return false;
    }
    SetRemoteMedia(media);
    record_origin(call, media, false);
    NotifyEncrypted(media->encrypted, byFarEnd);
    return true;
}

void KXSession::NotifyNewCall(Sdf_st_callObject* call, SdpMediaInfo* media, const char* answerCall)
{
    KX_DIAG("NotifyNewCall: Session %c; State: %s", GetLineChar(), GetStateName());
    KX::MonitorLock lock(callMonitor_);
    // What the PBX asks of the call (its type, automatic answer) is believed only from the proxy.
    const bool fromProxy = KX::CallMessages()->IsFromProxy(call);
    const char* kind = fromProxy && answerCall != nullptr ? answerCall : "";
    callType_ = std::strcmp(kind, "third_party") == 0      ? CT_THIRD_PARTY
        : std::strcmp(kind, "third_party_conference") == 0 ? CT_THIRD_PARTY_CONF
                                                           : CT_NONE;
    take_parties(call);
    if (!store_key(call))
        return;
    {
        KX::MonitorLock data(*this);
        KX::CallPhone()->TimeOfDay(&offerTime_);
    }
    SetState(S_State_Ringing);
    post_event(KX_Tel_Ringing_Ev_Type);
    KX::UnitTestReportf(4, "%d", line_);
    if (!take_offer(call, media, false))
        return;
    if (!IsActive()) {
        if (callType_ != CT_THIRD_PARTY_CONF)
            PlaySecondCallRing();
        return;
    }
    int (KX::CallSettingsPort::*setting)() = &KX::CallSettingsPort::IntCallAnswer;
    if (externalCall_) {
        StartTone(KX::CallSettings()->DistinctiveRing() ? kToneExternalRing : kToneRing);
        setting = &KX::CallSettingsPort::ExtCallAnswer;
    } else if (callType_ == CT_THIRD_PARTY) {
        StartTone(kToneRing);
        setting = &KX::CallSettingsPort::VireoCallAnswer;
    } else if (callType_ != CT_THIRD_PARTY_CONF) {
        StartTone(kToneRing);
    }
    const int answer = fromProxy ? (KX::CallSettings()->*setting)() : 0;
    if (answer != 0)
        KX::CallPhone()->AddTimer(new AutoAnswerTimerEvent(sessionAnchor(), 600, answer));
}

bool KXSession::replaces_this_call(Sdf_st_callObject* call)
{
    KX::String callId(""), toTag(""), fromTag("");
    if (callKey_ == nullptr || !KX::CallMessages()->GetReplaces(call, callId, toTag, fromTag) ||
        callKey_->pCallId == nullptr)
        return false;
    Sdf_st_error err;
    Sdf_ty_s8bit* keyTo = nullptr;
    Sdf_ty_s8bit* keyFrom = nullptr;
    if (!sdf_ivk_uaGetToTagFromCallObjectKey(callKey_, &keyTo, &err) ||
        !sdf_ivk_uaGetFromTagFromCallObjectKey(callKey_, &keyFrom, &err))
        return false;
    // The Replaces to-tag names this phone's tag of the dialog, the from-tag the peer's.
    const char* local = callKey_->dLocalIsTo ? keyTo : keyFrom;
    const char* remote = callKey_->dLocalIsTo ? keyFrom : keyTo;
    return callId == callKey_->pCallId && toTag == local && fromTag == remote;
}

void KXSession::ReplaceExistingCall(Sdf_st_callObject* call, SdpMediaInfo* media)
{
    KX_DIAG("ReplaceExistingCall: Session %c; State: %s", GetLineChar(), GetStateName());
    const CallObjectRef currentHeld = GetCallObject(false);
    Sdf_st_callObject* current = currentHeld.get();
    if (current == nullptr) {
        Err("Unable to replace call: original call object not found.");
        // The INVITE still gets its final answer: the dialog it names does not exist (RFC 3891).
        KX::CallSip()->SendErrorResponse(call, "INVITE", 481);
        return;
    }
    if (!replaces_this_call(call)) {
        Warn("ReplaceExistingCall: Replaces does not name the call of session %c.", GetLineChar());
        KX::CallSip()->SendErrorResponse(call, "INVITE", 481);
        return;
    }
    const bool connected = state_ == S_State_In_Call || state_ == S_State_Far_End_Hold || state_ == S_State_On_Hold;
    if (connected) {
        KX::CallSip()->SendRequestWith(current, kBye, nullptr, nullptr, nullptr);
        SetCallKey(nullptr);
        StopTransmission();
    } else if (state_ == S_State_Ringing) {
        KX::CallSip()->SendErrorResponse(current, "INVITE", 603);
    } else {
        KX::CallSip()->SendErrorResponse(call, "INVITE", 603);
        return;
    }
    // The new party is shown even when its From carries no display name.
    Sdf_st_error err;
    Sdf_st_nameInfo* from = nullptr;
    if (sdf_ivk_uaGetFromInfoFromCallObject(call, &from, &err) && from != nullptr) {
        SetRemotePartyInfo(from);
        sdf_ivk_uaFreeNameInfo(from);
    }
    take_parties(call);
    if (!store_key(call))
        return;
    if (!take_offer(call, media, true))
        return;
    if (connected) {
        AnswerCall();
        SetState(S_State_In_Call);
        if (!hc()->IsLineInConference(line_))
            post_event(KX_Tel_Connected_Ev_Type);
    }
}

void KXSession::PlaySecondCallRing()
{
    KX_DEBG("PlaySecondCallRing called for session %c", GetLineChar());
    if (hc()->GetActiveLinesCount() > 0 || KX::CallAudio()->IsConnected(KX::AP_ANALOG, 0)) {
        KX::CallAudio()->PlayOnce(kToneSecondCall, KX::AP_ANALOG, 0);
        KX::CallPhone()->AddTimer(new SecondCallRingTimerEvent(sessionAnchor(), 10000, GetCallObject(false).get()));
        return;
    }
    SetActive(true);
    StartTone(externalCall_ && KX::CallSettings()->DistinctiveRing() ? kToneExternalRing : kToneRing);
    KX_DEBG("Second call ring stopped. Activated normal ring.");
}

void KXSession::take_asserted_name(Sdf_st_callObject* call, const KX::String& name)
{
    Sdf_st_error err;
    Sdf_st_nameInfo* from = nullptr;
    Sdf_st_nameInfo* clone = nullptr;
    if (!sdf_ivk_uaGetFromInfoFromCallObject(call, &from, &err) || from == nullptr)
        throw HXL_Exception(HXL_String("Couldn't GetFromInfoFromCallObject"));
    if (!sdf_ivk_uaInitNameInfo(&clone, &err)) {
        sdf_ivk_uaFreeNameInfo(from);
        throw HXL_Exception(HXL_String("Couldn't InitNameInfo"));
    }
    if (!sdf_ivk_uaCloneNameInfo(clone, from, &err)) {
        sdf_ivk_uaFreeNameInfo(from);
        sdf_ivk_uaFreeNameInfo(clone);
        throw HXL_Exception(HXL_String("Couldn't CloneNameInfo"));
    }
    free(clone->pName);
    clone->pName = strdup(name.c_str());
    SetRemotePartyInfo(clone);
    sdf_ivk_uaFreeNameInfo(from);
    sdf_ivk_uaFreeNameInfo(clone);
}

void KXSession::NotifyReInvite(Sdf_st_callObject* call, SdpMediaInfo* media)
{
    KX_DIAG("NotifyReInvite: Session %c; State: %s", GetLineChar(), GetStateName());
    KX::MonitorLock lock(callMonitor_);
    if (media != nullptr)
        KX_DIAG("Received re-Invite from %s", media->to_string().c_str());
    const bool keepAlive = IsKeepAlive(call, media);
    bool hold = false;
    bool keepMedia = false;
    bool destinationSet = false;
    if (keepAlive) {
        KX_DIAG("Ignoring keep alive packet.");
    } else {
        const bool zero = zero_address(media);
        const bool resume = media == nullptr || (ntohs(media->address.sin_port) != 0 && !zero && media->direction == 3);
        if (resume) {
            KX_INFO("Audio source changed (possible far end off-hold). Session %c.", GetLineChar());
            if (media != nullptr) {
                const int policy = GetEncryptionPolicy();
                const bool refuse = (hc()->IsLineInConference(line_) && media->encrypted != encrypted_) ||
                    (policy == 2 && !media->encrypted) || (policy == 3 && media->encrypted);
                // Checked before anything changes: a refused offer leaves the call's media alone.
                if (refuse) {
                    Warn("NotifyReInvite: remote party tried to change conference encryption.");
                    KX::CallSip()->SendErrorResponse(call, "INVITE", 606);
                    return;
                }
                // Media without keys for a call that must stay encrypted: refused, nothing changed.
                if (!SetDestination(*media)) {
                    KX::CallSip()->SendErrorResponse(call, "INVITE", 606);
                    return;
                }
                StopTransmission();
                record_origin(call, media, false);
                destinationSet = true;
                NotifyEncrypted(media->encrypted, true);
                keepMedia = true;
            } else {
                StopTransmission();
                record_origin(call, media, false);
            }
            if (state_ == S_State_Far_End_Hold) {
                SetState(S_State_In_Call);
                KX::UnitTestReportf(19, "OFF_HOLD:%d", line_);
            }
            KX::String asserted("");
            if (KX::CallMessages()->IsFromProxy(call) &&
                KX::CallMessages()->GetUnknownHeader(call, "P-Asserted-Identity", asserted) && !asserted.empty()) {
                asserted.trim();
                KX_DIAG("Received new display name:%s", asserted.c_str());
                // A kit failure skips the new name, but the re-INVITE is still answered.
                try {
                    take_asserted_name(call, asserted);
                } catch (const HXL_Exception& e) {
                    Err("NotifyReInvite: %s", e.what());
                }
            }
        } else {
            KX_INFO("Far end put us on-hold. Session %c.", GetLineChar());
            if (zero || media->direction == 2) {
                StopTransmission();
                CloseRtp();
            } else if (media->direction == 0) {
                ResetSending();
            } else if (media->direction == 1) {
                ResetRecving(0);
            }
            record_origin(call, media, false);
            if (state_ == S_State_In_Call)
                SetState(S_State_Far_End_Hold);
            hold = true;
            KX::UnitTestReportf(19, "ON_HOLD:%d", line_);
            keepMedia = true;
        }
    }
    SetLocalMediaProtoInSrvTran(call);
    SetLocalMediaPortInSrvTran(call);
    if (KX::CallRtp()->IsStunUsedForRtp())
        SetLocalMediaAddrInSrvTran(call);
    if (!keepAlive) {
        if (media == nullptr && encrypted_)
            SetMikeyMsgInSrvTran(call, CreateMikeyRequest().c_str());
        if (media != nullptr && media->encrypted) {
            if (!destinationSet && !SetDestination(*media)) {
                KX::CallSip()->SendErrorResponse(call, "INVITE", 606);
                return;
            }
            if (!mikey_idle() && !media->mikey.empty())
                SetMikeyMsgInSrvTran(call, CreateMikeyResponse().c_str());
        }
        KX::CallSip()->Send200ToInvite(call, hold);
    } else {
        if (media != nullptr && media->encrypted) {
            if (lastMikeyMsg_.empty()) {
                Err("Can't response keep alive reInvite, saved miKey is empty");
                // Every INVITE transaction gets its final response.
                KX::CallSip()->SendErrorResponse(call, "INVITE", 488);
                return;
            }
            SetMikeyMsgInSrvTran(call, lastMikeyMsg_.c_str());
        }
        KX::CallSip()->Send200ToInvite(call, false);
    }
    if (keepMedia)
        SetRemoteMedia(media);
    if (hold && media != nullptr) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &media->address.sin_addr, text, sizeof text);
        KX::UnitTestReportf(81, "%s:%d", text, ntohs(media->address.sin_port));
    }
}

void KXSession::NotifyAck(Sdf_st_callObject* call, SdpMediaInfo* media)
{
    KX::MonitorLock lock(callMonitor_);
    // The call ends; an active line's failure sends the BYE itself, so one BYE only.
    const auto end = [&](uint8_t code) {
        if (state_ == S_State_In_Call && !IsActive())
            KX::CallSip()->SendRequestWith(call, kBye, nullptr, nullptr, nullptr);
        NotifyCallFailed(code, nullptr);
    };
    bool connected = false;
    if (state_ == S_State_Ringing) {
        SetState(S_State_In_Call);
        StartTalkTime();
        {
            KX::MonitorLock data(*this);
            KX::CallPhone()->Monotonic(&connectTime_);
        }
        if (!hc()->IsLineInConference(line_))
            post_event(KX_Tel_Connected_Ev_Type);
        callLogType_ = 1;
        KX::CallLog()->AddReceivedCall(remoteParty_, &callLogTime_);
        connected = true;
    }
    if (media != nullptr) {
        // Keys missing for a call that must stay encrypted, or a refused change under a strict
        // policy: the call ends.
        bool failed = !SetDestination(*media);
        if (!failed) {
            SetRemoteMedia(media);
            NotifyEncrypted(media->encrypted, false);
            if (encryptRejected_) {
                encryptRejected_ = false;
                const int policy = GetEncryptionPolicy();
                failed = policy == 2 || policy == 3;
                if (!failed)
                    RequestEncryptMode(false);
            }
        }
        if (failed) {
            end(12);
            return;
        }
    } else if (connected && !remoteMedia_) {
        // The INVITE had no offer and the ACK brings no answer to the one of the phone's 200 (RFC 3261
        // 13.2.2.4): no media was agreed, and a call without any is ended rather than kept silent.
        Warn("NotifyAck: the ACK carries no answer to the offer of the 200; the call is ended. Session %c.",
            GetLineChar());
        end(2);
        return;
    }
    if (state_ == S_State_In_Call || state_ == S_State_Conference_Hold) {
        if (IsActive() || state_ == S_State_Conference_Hold)
            StartMedia();
        if (connected)
            KX::UnitTestReportf(5, "%d:%s", line_, remoteMedia_ ? remoteMedia_->to_string().c_str() : "");
    }
}
