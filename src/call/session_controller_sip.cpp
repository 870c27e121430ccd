// The session controller's SIP event handling: admission of incoming INVITEs (do-not-disturb,
// paging, forwarding, encryption policy, Replaces, a free line, auto answer), routing of every
// other SIP event to the line session it concerns, timer events and invalidated transactions.
#include <memory>
#include <mutex>

#include "call/call_port.h"
#include "call/media_hook_controller.h"
#include "call/session.h"
#include "call/session_controller.h"
#include "call/session_event.h"
#include "call/session_timers.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/sip_event.h"
#include "runtime/upper_ports.h"
#include "sipkit/sipkit.h"

namespace {

KXMediaHookController* hc() { return KXMediaHookController::instance(); }

constexpr int kBye = 0;
constexpr char kParkSign = '#';
constexpr int kParkToneMs = 90;
constexpr uint32_t kParkSecondToneMs = 200;  // the first tone and the pause after it

KX::String fwd_address() { return KX::CallSettings()->ForwardAddress(); }

// The second '#' of a park confirmation, played when the first one and its pause are over.
class ParkToneTimer : public KX::TimerEvent {
public:
    ParkToneTimer()
        : KX::TimerEvent(kParkSecondToneMs)
    {
    }
    void fire() override { KX::CallAudio()->PlayLocalDtmf(kParkSign, kParkToneMs); }
};

// The call object's key, freed when it goes.
struct CallKey {
    explicit CallKey(Sdf_st_callObject* call)
    {
        Sdf_st_error err;
        if (call != nullptr && !sdf_ivk_uaGetCallObjectKeyFromCallObject(call, &key, &err))
            key = nullptr;
    }
    ~CallKey()
    {
        if (key != nullptr)
            sdf_ivk_uaFreeCallObjectKey(key);
    }
    CallKey(const CallKey&) = delete;
    CallKey& operator=(const CallKey&) = delete;
    Sdf_st_callObjectKey* key = nullptr;
};

}  // namespace

void KXSessionController::refuse_invite(Sdf_st_callObject* call, int code, bool traced)
{
    if (traced)
        KX::CallSip()->SendTracedResponse(call, "INVITE", code);
    else
        KX::CallSip()->SendErrorResponse(call, "INVITE", code);
    KX::CallLog()->AddMissedCallOf(call);
    // No line session takes the call: it leaves the call-object table with its final answer.
    KX::CallSip()->DeleteCallFromHash(call);
}

void KXSessionController::emulate_line_key(int line, KXSession* session)
{
    HookEvent key(KXMediaHookController::LineToButton(line), nullptr, -1);
    if (session != nullptr)
        session->NotifyHookEvent(key);
    hc()->UpdateController(key);
}

void KXSessionController::KXDispatchSipEvent(SipEvent* event)
{
    if (state_ == SM_Uninitialized || event == nullptr)
        return;
    std::lock_guard<HXL_Mutex> lock(mutex_);
    const int id = event->GetEventId();
    if (id == KX_Sip_ReInvt_Ack || id == KX_Sip_ReInvt_Failed || id == KX_Sip_Notify_On_Refer_Ok || id < 0 ||
        id > KX_Sip_Timeout)
        Err("Unsupported SIP event.");
    else if (id == KX_Sip_Invite)
        process_invite(event);
    else
        route_sip_event(event);
    UpdateState(false);
}

void KXSessionController::process_invite(SipEvent* event)
{
    auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
    SdpMediaInfo* media = event->GetMediaInfo();
    // The offer as the SIP layer read it, else read here from the INVITE.
    std::unique_ptr<SdpMediaInfo> offer;
    if (media == nullptr) {
        offer.reset(KX::CallMessages()->GetOfferMedia(call));
        media = offer.get();
    }
    // What the PBX asks of a call is believed only from the proxy itself: anybody else could
    // slip past do-not-disturb and forwarding, or have the phone answer by itself.
    const bool fromProxy = KX::CallMessages()->IsFromProxy(call);
    KX::String talonCallId(""), answerCall(""), callType("");
    if (fromProxy) {
        talonCallId = KX::CallMessages()->GetKorvanDataValue(call, "talon_call_id");
        answerCall = KX::CallMessages()->GetKorvanDataValue(call, "answer_call");
        callType = KX::CallMessages()->GetKorvanDataValue(call, "call_type");
        if (answerCall.empty())
            answerCall = KX::CallMessages()->GetAlertInfoAnswer(call);
    }
    const bool thirdParty = callType == "third_party";
    const bool thirdPartyConf = callType == "third_party_conference";

    if ((IsDndActive() || IsPaging()) && !thirdParty && !thirdPartyConf) {
        refuse_invite(call, 603, false);
        return;
    }
    bool armForward = false;
    if (IsForwardActive() && !thirdParty) {
        KX_DIAG("Process unconditional call forward, isThirdPartyCall = %s", thirdParty ? "true" : "false");
        switch (fwdCondition_) {
        case FWD_ALL:
            KX::CallSip()->Send302Response(call, "INVITE", fwd_address().c_str());
            KX::CallSip()->DeleteCallFromHash(call);
            return;
        case FWD_NO_ANSW:
            armForward = true;
            break;
        case FWD_BUSY: {
            KX_DEBG("Processing FWD_WHEN_BUSY");
            bool busy = false;
            for (uint8_t line = 1; line <= 2; ++line) {
                KXSession* s = GetSession(line);
                busy = busy || (hc()->IsLineActive(line) && s != nullptr && s->GetState() != S_State_Dialing);
            }
            if (busy) {
                KX_DEBG("Update missed calls and make forward");
                KX::CallLog()->AddForwardedMissedCall(call);
                KX::CallSip()->Send302Response(call, "INVITE", fwd_address().c_str());
                KX::CallSip()->DeleteCallFromHash(call);
                return;
            }
            break;
        }
        case FWD_NONE:
            break;
        default:
            // Only FWD_CONDITION sets the byte, and its values are 0 to 3.
            return;
        }
    }
    if (media != nullptr) {
        const int policy = KX::CallSettings()->EncryptionSetting();
        KX_INFO("KX_Sip_Invite: encryption=%d", media->encrypted ? 1 : 0);
        KX_INFO("Encryption policy: %d", policy);
        if ((policy == 2 && !media->encrypted) || (policy == 3 && media->encrypted)) {
            Warn("Reject call: incomming call does not match encryption policy");
            refuse_invite(call, 606, false);
            return;
        }
    }
    KXSession* replaced = nullptr;
    KX::String replacesId(""), toTag(""), fromTag("");
    if (KX::CallMessages()->GetReplaces(call, replacesId, toTag, fromTag)) {
        KX_DEBG("Retrieving call id from Replaces header.");
        KX_DEBG("Call id in Replaces: %s", replacesId.empty() ? "(null)" : replacesId.c_str());
        if (!replacesId.empty())
            replaced = GetSessionByCallId(replacesId.c_str());
        // A Replaces naming no call of this phone takes nothing over and is no new call either.
        if (replaced == nullptr) {
            Warn("Replaces names no call of this phone.");
            refuse_invite(call, 481, false);
            return;
        }
        // Only the proxy or the replaced call's own peer may hand the call to someone else: anybody
        // who learnt the call's identifiers could otherwise take it over (RFC 3891 section 6).
        const CallObjectRef dialog = replaced->GetCallObject(false);
        if (!fromProxy && !KX::CallMessages()->IsFromPeerOf(call, dialog.get())) {
            Warn("Replaces from neither the proxy nor the peer of the call.");
            KX::CallSip()->SendErrorResponse(call, "INVITE", 403);
            KX::CallSip()->DeleteCallFromHash(call);
            return;
        }
    }
    uint8_t line = 0;
    if (replaced == nullptr) {
        line = hc()->SetFirstAvailableRinging();
        if (line == 0 || GetSession(line) == nullptr) {
            if (line != 0)
                hc()->ClearRinging(line);
            refuse_invite(call, 486, true);
            return;
        }
    }
    if (media != nullptr) {
        KX::String origin("");
        KX::CallMessages()->GetServerSdpOrigin(call, origin);
        media->origin = origin;
    }
    KX::CallSip()->SendResponse(call, "INVITE", 100);
    KX::CallSip()->SendResponse(call, "INVITE", 180);

    KXSession* session = replaced;
    if (replaced != nullptr) {
        if (!talonCallId.empty())
            replaced->SetPbxCallId(talonCallId.c_str());
        replaced->ReplaceExistingCall(call, media);
    } else {
        session = GetSession(line);
        session->Reserve();
        if (hc()->GetActiveLinesCount() == 0 && hc()->GetRingingLinesCount() == 1)
            session->SetActive(true);
        if (!talonCallId.empty())
            session->SetPbxCallId(talonCallId.c_str());
        session->NotifyNewCall(call, media, callType.c_str());
    }
    if (armForward) {
        const int delay = KX::CallSettings()->ForwardTimeout();
        auto* forward = new ForwardTimerEvent(call, session);
        KX::CallDispatch()->AddDispatchTimer(
            new ForwardTimer(static_cast<uint32_t>(delay > 0 ? delay : 10000), forward));
    }
    if (answerCall.empty()) {
        if (thirdPartyConf) {
            const int eligible = hc()->GetActiveLinesCount() + hc()->GetHeldLinesCount() + hc()->GetRingingLinesCount();
            KX_DEBG("ThirdPartyConfCall handling: lines_eligible_for_conf=%d", eligible);
            if (eligible >= 2) {
                ButtonEvent conf(BN_CONF, -1);
                DispatchHardwareEvent(&conf);
            } else {
                SetAudioPath("default", session);
            }
        }
    } else {
        SetAudioPath(answerCall.c_str(), session);
    }
}

void KXSessionController::route_sip_event(SipEvent* event)
{
    const int id = event->GetEventId();
    auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
    SdpMediaInfo* media = event->GetMediaInfo();
    const KX::String talonCallId =
        call != nullptr ? KX::CallMessages()->GetKorvanDataValue(call, "talon_call_id") : KX::String("");
    KXSession* session = nullptr;
    {
        CallKey key(call);
        if (key.key != nullptr)
            session = GetSessionByCall(key.key);
    }
    if (session == nullptr) {
        const bool delayed = KX::CallDispatch()->OfferToDelayedRequests(event);
        if (!delayed) {
            Warn("KXDispatchSipEvent Session not found by call id and call not found in delayed list.");
            if (id == KX_Sip_Bye)
                KX::CallSip()->DeleteCallFromHash(call);
            else if (id == KX_Sip_Notify_On_Refer)
                unknown_call_park_confirm(call);
        }
        if (id != KX_Sip_Notify_On_Refer)
            return;
        KX::CallSip()->Send2XXResponse(call, "NOTIFY", 200);
        KX::CallSip()->SendRequest(call, kBye, nullptr);
        notify_on_refer_rules(event, nullptr);
        return;
    }
    if (!talonCallId.empty())
        session->SetPbxCallId(talonCallId.c_str());
    switch (id) {
    case KX_Sip_ReInvt:
        session->NotifyReInvite(call, media);
        break;
    case KX_Sip_Ringing:
        session->NotifyCallRinging(call);
        break;
    case KX_Sip_Session_Progress:
        session->NotifyEarlyMedia(call, media);
        break;
    case KX_Sip_Ok:
        session->NotifyCallAccepted(call, media);
        break;
    case KX_Sip_ReInvt_Ok:
        session->NotifyReInviteAccepted(call, media);
        break;
    case KX_Sip_Ack:
        session->NotifyAck(call, media);
        break;
    case KX_Sip_Cancel:
        session->NotifyCancel(call);
        break;
    case KX_Sip_Cancel_Completed:
        session->NotifyCancelCompleted(call);
        KX::CallDispatch()->OfferToDelayedRequests(event);
        if (KX::CallDispatch()->GetRegistrationStatus() != 0)
            session->NotifyCallFailed(static_cast<uint8_t>(sip_status_to_failure_code(487)), call);
        break;
    case KX_Sip_Call_Failed: {
        SipEvent completed(KX_Sip_Cancel_Completed, call);
        KX::CallDispatch()->OfferToDelayedRequests(&completed);
        session->NotifyCallFailed(static_cast<uint8_t>(event->GetFailureCode()), call);
        if (session == GetMonitoringSession()) {
            emulate_line_key(session->GetLine(), session);
            session->SetUIAttached(true);
            session->SetMonitoredSession(nullptr);
            session->SetSupervisorUri("");
        }
        break;
    }
    case KX_Sip_Refer:
        session->NotifyRefer(call, KX::CallMessages()->GetReferTarget(call));
        break;
    case KX_Sip_Refer_Accepted:
        refer_outcome_rules(event, session);
        break;
    case KX_Sip_Notify_On_Refer:
        notify_on_refer_rules(event, session);
        break;
    case KX_Sip_Redirected:
        session->NotifyCallRedirected(call);
        break;
    case KX_Sip_Timeout:
        // The target of a received transfer never answered: the line keeps the referring call.
        if (session->ReferredCallFailed(call, KX::String("SIP/2.0 408 Request Timeout")))
            break;
        release_rules(event, session);
        break;
    case KX_Sip_Bye:
        release_rules(event, session);
        break;
    default:
        break;
    }
}

void KXSessionController::release_rules(SipEvent* event, KXSession* session)
{
    const int id = event->GetEventId();
    auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
    const uint8_t line = static_cast<uint8_t>(session->GetLine());
    const bool wasInCall = session->GetState() == S_State_In_Call;
    bool auxiliary = false;
    if (session->GetAuxCallKey() != nullptr) {
        CallKey key(call);
        auxiliary = key.key != nullptr && KX::CallSip()->IsSameCall(session->GetAuxCallKey(), key.key);
    }
    if (id == KX_Sip_Bye) {
        if (KXSession* monitoring = GetMonitoringSession()) {
            if (monitoring->GetMonitoredSession() == session)
                emulate_line_key(monitoring->GetLine(), monitoring);
            monitoring->SetSupervisorUri("");
        }
        session->NotifyCallReleased(call);
    }
    bool inConference = hc()->IsLineInConference(line);
    session->SetPbxCallId("");
    KXSession* other = nullptr;
    if (!inConference || auxiliary) {
        if (!session->IsActive() && wasInCall) {
            if (!hc()->is_on_hook())
                emulate_line_key(line, nullptr);
            else
                hc()->CompleteLineReset(line);
        }
    } else {
        if (session->GetMonitoredSession() != nullptr) {
            session->SetMonitoredSession(nullptr);
            session->SetUIAttached(true);
        }
        if (hc()->IsLineActive(line))
            emulate_line_key(line, nullptr);
        if (hc()->GetInConfLinesCount() == 0) {
            inConference = false;
            if (state_ == SM_State_In_Conference)
                state_ = SM_State_In_Active_Session;
            NotifyConferenceStopped();
            if (hc()->GetActiveLinesCount() == 1)
                if (KXSession* first = GetSession(hc()->GetFirstActiveLine()))
                    first->SwapMixerVsAnalog();
        } else if (hc()->IsConferenceOnHold() && hc()->GetInConfLinesCount() == 2) {
            other = GetSession(line == 1 ? 2 : 1);
        }
    }
    hc()->ReleaseHeldLine(line);
    if (inConference && !auxiliary) {
        post_telephony(KX_Tel_Conf_Stopped_Ev_Type, session);
        if (other != nullptr)
            post_telephony(KX_Tel_Conf_Stopped_Ev_Type, other);
    }
    if (id == KX_Sip_Timeout)
        session->NotifyRetransmissionTimeout(call, event->GetFailureCode() == kSipTimeoutAckNotSent);
}

void KXSessionController::refer_outcome_rules(SipEvent* event, KXSession* session)
{
    auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
    const uint8_t line = static_cast<uint8_t>(session->GetLine());
    const int failure = event->GetFailureCode();
    if (hc()->IsLineParked(line)) {
        if (failure != 0) {
            hc()->UnparkLine(line);
            session->NotifyParkFailed(call);
            KX::UnitTestReportf(11, "ERR:%d", line);
        }
        return;
    }
    const uint8_t consultLine = hc()->GetConsultLine();
    KXSession* consult = consultLine != 0 ? GetSession(consultLine) : nullptr;
    if (failure != 0 && consultLine != 0) {
        if (consult != nullptr) {
            consult->SetActive(true);
            consult->NotifyCallFailed(11, nullptr);
        }
        if (hc()->is_on_hook()) {
            HookEvent speaker(BN_SPEAKER, nullptr, -1);
            hc()->UpdateController(speaker);
        }
        return;
    }
    bool consultInCall = false;
    if (consult != nullptr) {
        const bool consultTrying =
            KX::CallDispatch()->GetRegistrationStatus() == 0 && consult->GetState() == S_State_Trying;
        consultInCall = consult->GetState() == S_State_In_Call;
        if (!consultTrying && !consultInCall) {
            consult->ClearSession();
            if (!hc()->is_on_hook())
                emulate_line_key(consultLine, nullptr);
            else
                hc()->CompleteLineReset(consultLine);
        }
    }
    session->NotifyReferAccepted(call, consultInCall);
    if (!consultInCall)
        hc()->ReleaseHeldLine(line);
}

void KXSessionController::notify_on_refer_rules(SipEvent* event, KXSession* session)
{
    auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
    if (session != nullptr) {
        if (hc()->IsLineParked(static_cast<uint8_t>(session->GetLine()))) {
            KX::String parkId("");
            if (!KX::CallMessages()->GetUnknownHeader(call, "Parking-ID", parkId)) {
                Err("KX_Sip_Notify_On_Refer: getUnknownHeaderBody for Parking-ID is Failed");
            } else if (!parkId.empty()) {
                session->NotifyParked(call, parkId.c_str());
                KX_DIAG("Extracted Parking-ID:%s", parkId.c_str());
            }
        }
        session->NotifyOnRefer(call);
    }
    if (hc()->GetActiveLinesCount() == 1 && state_ == SM_State_In_Conference) {
        KX::CallAudio()->DiscDst(KX::AP_MIXER0, 2);
        KX::CallAudio()->DiscSrc(KX::AP_MIXER0, 2);
        state_ = SM_State_In_Active_Session;
        NotifyConferenceStopped();
    }
}

void KXSessionController::unknown_call_park_confirm(Sdf_st_callObject* call)
{
    KX::String parkId("");
    if (call == nullptr || !KX::CallMessages()->GetUnknownHeader(call, "Parking-ID", parkId) || parkId.empty())
        return;
    // The two confirmation signs are paced by a timer, not by waiting on the dispatch thread.
    KX::CallAudio()->PlayLocalDtmf(kParkSign, kParkToneMs);
    KX::PostToUI(new ParkEvent(0, parkId.c_str(), false, 0), false);
    KX::CallPhone()->AddTimer(new ParkToneTimer());
    KX::UnitTestReportf(11, "OK:%s", parkId.c_str());
    KX_DIAG("Extracted Parking-ID:%s", parkId.c_str());
}

void KXSessionController::ProcessTimerEvent(KXEvent* event)
{
    if (auto* forward = dynamic_cast<ForwardTimerEvent*>(event)) {
        KX_DIAG("Processing No-Answer-Forward timer event");
        KXSession* s = forward->GetSession();
        if (s == nullptr || s->GetCallObject(false).get() != forward->GetCallObject() ||
            s->GetState() != S_State_Ringing)
            return;
        Sdf_st_callObject* call = forward->GetCallObject();
        KX::CallLog()->AddForwardedMissedCall(call);
        KX::CallSip()->Send302Response(call, "INVITE", fwd_address().c_str());
        hc()->ClearRinging(static_cast<uint8_t>(s->GetLine()));
        s->ClearSession();
        KX::CallSip()->DeleteCallFromHash(call);
        return;
    }
    if (auto* ring = dynamic_cast<SecondCallRingTimerEvent*>(event)) {
        KX_DIAG("start processing SecondCallRingTimerEvent");
        KXSession* s = ring->GetSession();
        if (s != nullptr && s->GetCallObject(false).get() == ring->GetCallObject() &&
            s->GetState() == S_State_Ringing) {
            KX_DIAG("before PlaySecondCallRing()");
            s->PlaySecondCallRing();
        } else {
            KX_INFO("Second call ring is ignored for session %d", s != nullptr ? s->GetLine() : 0);
        }
    }
}

void KXSessionController::ProcessInvalidatedTransaction(SipEvent* event)
{
    if (event == nullptr)
        return;
    KX_INFO("Processing Invalidated transaction: %s", event->print().c_str());
    auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
    if (call == nullptr)
        return;
    switch (event->GetEventId()) {
    case KX_Sip_Ok:
    case KX_Sip_ReInvt_Ok:
    case KX_Sip_Call_Failed:
    case KX_Sip_Redirected:
        KX::CallSip()->SendAck(call);
        break;
    case KX_Sip_Invite:
    case KX_Sip_ReInvt:
    case KX_Sip_Cancel:
    case KX_Sip_Refer:
    case KX_Sip_Refer_Accepted:
        KX::CallSip()->RejectRequest(call, 481);
        break;
    case KX_Sip_Notify_On_Refer:
        KX::CallSip()->RejectRequest(call, 481);
        break;
    case KX_Sip_Timeout:
        // A request of the call went unanswered and the signalling layer ended its dialog itself; the
        // answer to that BYE may take the call out of the table before this event is handled. The line
        // is released all the same (the event holds the call object).
        KXDispatchSipEvent(event);
        break;
    default:
        KX_INFO("Performing no action on invalidated transaction.");
        break;
    }
}
