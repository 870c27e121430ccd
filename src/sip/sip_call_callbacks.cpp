// The stack's reports on INVITE dialogs turned into SIP events for call control: offers and their
// SDP answers, CANCEL, ACK, BYE, provisional and final responses to the phone's INVITE, and the
// INVITE sent again with credentials after a challenge.
#include "sip/sip_call_callbacks.h"

#include <cstdio>
#include <memory>
#include <string>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/sip_transaction_callbacks.h"
#include "sip/sip_utils.h"

namespace {
// Handlers for requests from the peer read the call's pUasTransaction, those for responses to the
// phone read pUacTransaction. Each works out what happened, does the protocol work that cannot
// wait, such as a 200 to a BYE or an ACK to a refusal, and posts a SipEvent with the call and,
// where there is SDP, its media. Calls enter the manager's table when a new INVITE arrives, CANCEL
// looks them up there, and the end of a dialog takes them out. Challenges are answered here and
// reach call control only when the retry fails.
constexpr const char* kCustomCorrelation = "korvan_cust_corr";
// Header lists under this key are deleted on provisional responses and again before an INVITE with
// credentials is formed.
constexpr const char* kRouteSet = "uat-routeset";
// The key under which the SDP last proposed is looked up when the INVITE has to be repeated.
constexpr const char* kProposedSdp = "uat-newsdp-proposed";

// Sets the origin version of an SDP answer.
void set_origin_version(SdpMessage* sdp, const KX::String& version)
{
    SipError err;
    SdpOrigin* origin = nullptr;
    // If the origin cannot be read, the answer silently keeps the version it had.
    if (sdp_getOrigin(sdp, &origin, &err) == Sdf_co_success && origin) {
        sdp_setVersionInOrigin(origin, version.c_str(), &err);
        sip_freeSdpOrigin(origin);
    }
}

// The response code of the message, or false.
bool response_code(SipMessage* message, uint16_t& code, Sdf_st_error* err)
{
    // Read into a local first, so the caller's code is untouched when this returns false.
    Sdf_ty_u16bit c = 0;
    if (!message || sdf_ivk_uaGetRespCodeFromSipMessage(message, &c, err) != Sdf_co_success)
        return false;
    code = c;
    return true;
}

// Attaches a profile: a clone with the call's outbound proxy for a dialog, the shared profile for a
// mere answer (an OPTIONS is answered along its Via; its transaction is kept for 32 s).
bool attach_profile(
    Sdf_st_callObject* call, KX::SipProfilePort* profiles, int index, bool answer_only, Sdf_st_error* err)
{
    if (!answer_only)
        return SetProfileInCallObject(call, profiles, index, err);
    if (profiles == nullptr)
        return false;
    // One lock covers both the lookup and the attaching, so the shared profile cannot be changed
    // by another holder of the lock in between.
    std::lock_guard<HXL_Mutex> hold(profiles->Lock());
    Sdf_st_initData* profile = profiles->GetProfile(index);
    return profile && sdf_ivk_uaSetInitDataInCallObject(call, profile, err) == Sdf_co_success;
}

// The server transaction's request has SDP.
bool offer_present(Sdf_st_transaction* t)
{
    Sdf_st_error err;
    // It also serves for responses: ReInviteAccepted passes the client transaction. A null
    // transaction or message counts as no SDP.
    return t && t->pSipMsg && sdf_ivk_uaIsSdpBodyPresent(t->pSipMsg, &err);
}
}  // namespace

namespace KX {

// An offer is matched against the phone's media and the resulting answer is put into the
// transaction; without an offer the phone's default SDP goes there instead. Call control is told
// only when answer_only is false, and then as a new INVITE or a re-INVITE. A media mismatch is
// answered here and posts no event.
Sdf_ty_retVal ProcessIncomingInvite(
    KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err, bool reinvite, bool answer_only)
{
    SipLog* log = SipLog::instance();
    Sdf_st_transaction* t = call->pUasTransaction;
    if (t == nullptr)
        return Sdf_co_fail;
    SipProfilePort* profiles = manager->GetProfileManager();
    const bool has_offer = offer_present(t);
    if (has_offer) {
        // Holds the media lines both sides share. Every way out after the list is set up has to
        // empty it.
        Sdf_ty_slist matched;
        if (sdf_listInit(&matched, sip_freeSdpMediaListElem, err) != Sdf_co_success) {
            log->Err("List initialization failed.");
            return Sdf_co_fail;
        }
        if (!attach_profile(call, profiles, 2, answer_only, err)) {
            log->Err("Setting profile in Call object failed.");
            sdf_listDeleteAll(&matched, err);
            return Sdf_co_fail;
        }
        KX::String version;
        // The version is fetched before the call's persistent bodies are deleted, and put into the
        // new answer further down.
        const bool have_version = GetSdpVersionFromCallObject(call, version, false);
        sdf_listDeleteAll(&call->slPersistentMsgBodyList, err);
        SdpMessage* answer = nullptr;
        if (sdf_ivk_uaMatchMedia(call, t->pSipMsg, &matched, &answer, err) != Sdf_co_success) {
            log->Err("Media matching failed.");
            // The error code is read before the clean-up, because deleting the list writes to the
            // same err. The peer gets 606, and the return value then tells only whether that
            // response went out.
            if (err->errCode == Sdf_en_mediaMismatch) {
                sdf_listDeleteAll(&matched, err);
                if (answer)
                    sip_freeSdpMessage(answer);
                Sdf_st_error e;
                return manager->SendErrorResponse(call, "INVITE", 606, e) ? Sdf_co_success : Sdf_co_fail;
            }
        } else if (answer) {
            SelectMediaPayload(&matched, answer);
            // Bodies left in the transaction are dropped first, so the answer does not go out
            // beside an older one.
            sdf_listDeleteAll(&t->slMsgBodyList, err);
            if (have_version)
                set_origin_version(answer, version);
            sdf_ivk_uaStoreSdpBodyAsSessionSdp(call, answer, err);
            if (sdf_ivk_uaSetSdpInTransaction(t, answer, err) != Sdf_co_success) {
                log->Err("Failed to set the SDP message in the call object.");
                sdf_listDeleteAll(&matched, err);
                sip_freeSdpMessage(answer);
                return Sdf_co_fail;
            }
        }
        sdf_listDeleteAll(&matched, err);
        // The local hold on the answer is given up on success as well; what the call and the
        // transaction keep is theirs.
        if (answer)
            sip_freeSdpMessage(answer);
    } else {
        // No offer: the phone makes one in its answer (the peer answers in the ACK).
        sdf_listDeleteAll(&t->slMsgBodyList, err);
        int encryption = 0;
        {
            // The setting is copied out in its own scope, so the configuration guard is gone
            // before attach_profile takes the profile lock.
            sip_config_RA guard;
            encryption = KXConfigManager::instance()->sip_config().encryption;
        }
        // The values 0 and 2 take profile 1, all others profile 0: a setting of 2 gives 1, a
        // setting of 1 gives 0.
        const int profile = (encryption == 0 || encryption == 2) ? 1 : 0;
        if (!attach_profile(call, profiles, profile, answer_only, err)) {
            log->Err("Setting profile in Call object failed.");
            return Sdf_co_fail;
        }
        if (sdf_ivk_uaFillDefaultSdpInMsgBodyList(call, t, err) != Sdf_co_success) {
            log->Err("error: Failed to fill default SDP in message.");
            return Sdf_co_fail;
        }
    }
    if (!answer_only) {
        SdpMediaInfo* media = nullptr;
        // A null media pointer in the event means the INVITE had no offer. A media object that was
        // not filled means there was one, but the formed answer could not be read back.
        if (has_offer) {
            media = new SdpMediaInfo;
            SipMsgBody* answer_body = nullptr;
            SipMsgBody* offer_body = nullptr;
            // The answer comes from the bodies stored in the transaction, the offer from the
            // received message; both are needed to describe the agreed media.
            GetStoredMessageBodyFromTransaction(t, SipSdpBody, &answer_body);
            GetMessageBodyFromTransaction(t, SipSdpBody, &offer_body);
            if (answer_body == nullptr) {
                log->Warn("Unable to retrieve formed message body from transaction.");
            } else {
                GetOfferedMediaFromTransaction(media, answer_body, offer_body);
            }
        }
        manager->PostEvent(new SipEvent(reinvite ? KX_Sip_ReInvt : KX_Sip_Invite, call, media), false);
    }
    return Sdf_co_success;
}

Sdf_ty_retVal NewCallReceived(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err)
{
    // A phone without call control refuses calls rather than leave them unanswered.
    if (manager->controller() == nullptr || !manager->controller()->TakesCalls())
        return manager->RejectRequest(call, 503) ? Sdf_co_success : Sdf_co_fail;
    // The call goes into the table before call control hears of it, since a CANCEL that follows is
    // resolved through that table.
    if (!manager->AddCallToHash(call)) {
        // A full table refuses the call with 503 and Retry-After, never silence; the decoder
        // releases the call object that the table did not take.
        SipLog::instance()->Err("Unable to add new call object to hash table.");
        return manager->RejectRequest(call, 503) ? Sdf_co_success : Sdf_co_fail;
    }
    return ProcessIncomingInvite(manager, call, err, false, false);
}

Sdf_ty_retVal CancelReceived(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err)
{
    // A CANCEL within a known call sits in the overlap transaction, one on its own in the server one.
    Sdf_ty_s8bit* method = nullptr;
    // The overlap transaction is tried first: within a known call the server transaction still
    // holds the INVITE, whose method does not match, so the order costs nothing and either place
    // is found.
    for (Sdf_st_transaction* t : {call->pOverlapTransaction, call->pUasTransaction}) {
        Sdf_ty_s8bit* m = nullptr;
        if (t && t->pSipMsg && t->pSipMsg->dType == SipMessageRequest &&
            sdf_ivk_uaGetMethodFromSipMessage(t->pSipMsg, &m, err) == Sdf_co_success && m &&
            std::string(m) == "CANCEL") {
            method = m;
            break;
        }
    }
    if (method == nullptr)
        return Sdf_co_fail;
    const std::string cancel = method;
    Sdf_st_error e;
    // The CANCEL is answered before the call is looked up, so it gets its 200 even when no
    // matching call exists.
    manager->Send2XXResponse(call, cancel.c_str(), 200, e, false, nullptr);
    CallObjectHashGuard guard(manager);
    CallObjectHashKey key {call->pCommonInfo ? call->pCommonInfo->pKey : nullptr, nullptr};
    // The event must carry the object from the table, which call control knows, and not the one
    // the CANCEL came in with. Without common info there is no key, and the search is skipped.
    auto* stored = key.pKey ? static_cast<Sdf_st_callObject*>(sdf_ivk_uaHashFetch(guard.get(), &key)) : nullptr;
    if (stored == nullptr)
        return Sdf_co_fail;
    manager->PostEvent(new SipEvent(KX_Sip_Cancel, stored), false);
    // Pairs with the fetch above. The event is posted before the release, while the table is still
    // guarded.
    sdf_ivk_uaHashRelease(guard.get(), &key);
    return Sdf_co_success;
}

// An ACK with SDP carries the late answer to an offer the phone made itself; one without SDP is
// reported with null media. The event is posted in each case, even if the body could not be read,
// because call control waits for the ACK itself.
Sdf_ty_retVal CallAcknowledged(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err)
{
    SipLog* log = SipLog::instance();
    SdpMediaInfo* media = nullptr;
    Sdf_st_transaction* t = call->pUasTransaction;
    if (offer_present(t)) {
        media = new SdpMediaInfo;
        SipMsgBody* body = nullptr;
        if (!GetMessageBodyFromTransaction(t, SipSdpBody, &body) || body == nullptr) {
            log->Warn("Unable to retrieve message body from transaction.");
        } else {
            // The phone's stored offer gets the lines a complete SDP needs, then the late answer is read.
            SipProfilePort* profiles = manager->GetProfileManager();
            if (profiles) {
                // The lock is held for the whole walk, since the profile pointer is used for each
                // SDP found.
                std::lock_guard<HXL_Mutex> hold(profiles->Lock());
                Sdf_st_initData* profile = profiles->GetProfile(0);
                Sdf_ty_slist& lists = call->slPersistentMsgBodyList;
                for (Sdf_ty_u32bit i = 0; i < lists.dSize; ++i) {
                    auto* list = static_cast<Sdf_st_msgBodyList*>(lists.ppElems[i]);
                    for (Sdf_ty_u32bit j = 0; list && j < list->slMsgBodyList.dSize; ++j) {
                        auto* b = static_cast<SipMsgBody*>(list->slMsgBodyList.ppElems[j]);
                        SdpMessage* sdp = nullptr;
                        SipError serr;
                        // Anything that is not a readable SDP body is passed over; a null list or
                        // body in the stored lists is tolerated too.
                        if (!b || b->dType != SipSdpBody || sip_getSdpFromMsgBody(b, &sdp, &serr) != Sdf_co_success ||
                            !sdp)
                            continue;
                        // A failure here is only logged: the remaining bodies are still handled
                        // and the peer's answer is still read.
                        if (sdf_fn_uaCheckAndAddMandatoryLines(sdp, profile, err) != Sdf_co_success)
                            log->Err("sdf_fn_uaCheckAndAddMandatoryLines failed on ACK");
                        sip_freeSdpMessage(sdp);
                    }
                }
            }
            GetMediaAddressFromTransaction(media, body, -1);
        }
    }
    manager->PostEvent(new SipEvent(KX_Sip_Ack, call, media), false);
    return Sdf_co_success;
}

// Call control is told first, then the BYE gets its 200. The return value speaks for the response
// only; the event has been posted either way.
Sdf_ty_retVal CallTerminateRequest(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error*)
{
    manager->PostEvent(new SipEvent(KX_Sip_Bye, call), false);
    Sdf_st_error e;
    return manager->Send2XXResponse(call, "BYE", 200, e, false, nullptr) ? Sdf_co_success : Sdf_co_fail;
}

// Looks at the final response to a request that ended the dialog. A challenge gives the request a
// second try with credentials; any other code, a refusal as much as a 200, takes the call out of
// the table, because the dialog does not outlive it.
Sdf_ty_retVal CallTerminated(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err)
{
    SipLog* log = SipLog::instance();
    SipMessage* message = call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr;
    Sdf_ty_s8bit* method = nullptr;
    // With no message or method there is nothing to retry, so the call is removed at once.
    if (!message || sdf_ivk_uaGetMethodFromSipMessage(message, &method, err) != Sdf_co_success || !method) {
        manager->DeleteCallFromHash(call);
        return Sdf_co_fail;
    }
    const std::string m = method;
    uint16_t code = 0;
    if (!response_code(message, code, err)) {
        log->Err("Failed to get response code from transaction.");
        return Sdf_co_fail;
    }
    if (code == 401 || code == 407) {
        // Stays false when no new request went out. Success from the helper alone does not mean
        // that one did, hence the separate flag.
        bool sent = false;
        if (HandleTransactionAuthentication(manager, call, m.c_str(), err, &sent) != Sdf_co_success) {
            log->Err("HandleTransactionAuthentication failed");
            return Sdf_co_fail;
        }
        // Credentials refused or not answerable: the dialog is over all the same.
        if (!sent)
            manager->DeleteCallFromHash(call);
        return Sdf_co_success;
    }
    manager->DeleteCallFromHash(call);
    return Sdf_co_success;
}

Sdf_ty_retVal InProgress(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err)
{
    SipLog* log = SipLog::instance();
    SipMessage* message = call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr;
    if (message == nullptr)
        return Sdf_co_fail;
    SipError serr;
    SipStatusLine* line = nullptr;
    if (sip_getStatusLineFromSipRespMsg(message, &line, &serr) != Sdf_co_success || !line) {
        log->Err("sip_getStatusLineFromSipRespMsg failed");
        return Sdf_co_fail;
    }
    Sdf_ty_u16bit code = 0;
    if (sip_getStatusCodeNumFromStatusLine(line, &code, &serr) != Sdf_co_success) {
        sip_freeSipStatusLine(line);
        log->Err("sip_getStatusCodeNumFromStatusLine failed.");
        return Sdf_co_fail;
    }
    // 100 only shows that the next hop has the INVITE, so it is logged and not reported.
    if (code == 100) {
        KX_LOG_AT(log, Info, "Far end call progress: TRYING");
    } else if (code == 180 || code == 183) {
        // Media decides the event, not the code: a 180 with SDP is reported as session progress,
        // and a 183 without SDP as ringing. Codes such as 181 or 182 post nothing.
        SdpMediaInfo* media = GetMediaAddressFromCallObject(call, manager->GetProfileManager());
        if (media == nullptr) {
            KX_LOG_AT(log, Info, "Far end call progress: RINGING");
            manager->PostEvent(new SipEvent(KX_Sip_Ringing, call), false);
        } else {
            KX_LOG_AT(log, Info, "Far end call progress: SESSION PROGRESS");
            manager->PostEvent(new SipEvent(KX_Sip_Session_Progress, call, media), true);
        }
    }
    // Runs for each provisional code that could be read, also those that post no event.
    sdf_ivk_uaDeleteHeaderListByCorrelation(call, kRouteSet, err);
    sip_freeSipStatusLine(line);
    return Sdf_co_success;
}

Sdf_ty_retVal CallAccepted(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error*)
{
    // The media may be null here, as in InProgress, when the call object yields none; the event is
    // posted all the same.
    manager->PostEvent(
        new SipEvent(KX_Sip_Ok, call, GetMediaAddressFromCallObject(call, manager->GetProfileManager())), true);
    return Sdf_co_success;
}

// Unlike CallAccepted, this reads the media from the response in the client transaction. No SDP
// gives null media, an unreadable body an unfilled media object, and the event goes out in both
// cases.
Sdf_ty_retVal ReInviteAccepted(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error*)
{
    SipLog* log = SipLog::instance();
    SdpMediaInfo* media = nullptr;
    Sdf_st_transaction* t = call->pUacTransaction;
    if (offer_present(t)) {
        media = new SdpMediaInfo;
        SipMsgBody* body = nullptr;
        if (!GetMessageBodyFromTransaction(t, SipSdpBody, &body) || body == nullptr)
            log->Warn("Unable to retrieve message body from transaction.");
        else
            GetMediaAddressFromTransaction(media, body, -1);
    } else {
        KX_LOG_AT(log, Info, "SDP body is not present.");
    }
    manager->PostEvent(new SipEvent(KX_Sip_ReInvt_Ok, call, media), false);
    return Sdf_co_success;
}

namespace {
// The INVITE sent again with credentials and the SDP last offered; false when not sent.
bool resend_invite_with_credentials(Sdf_st_callObject* call, AuthLists& lists, Sdf_st_error* err)
{
    SipLog* log = SipLog::instance();
    // Fails while an earlier transaction is still open. Nothing has been started then, so this
    // returns directly and clears nothing.
    if (sdf_ivk_uaStartTransaction(call, "INVITE", err) != Sdf_co_success) {
        log->Err("Cannot start a new transaction right now till the previous one is completed.");
        return false;
    }
    // Each later failure comes through here, so a half-built transaction never stays on the call
    // and blocks the next request. It uses its own error object, which leaves the cause in err for
    // the caller. A null text means nothing is logged.
    auto fail = [&](const char* text) {
        if (text)
            log->Err("%s", text);
        Sdf_st_error e;
        sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &e);
        return false;
    };
    if (sdf_ivk_uaAddExtraHeaders(call, "INVITE", err) != Sdf_co_success)
        return fail("Failed to add extra headers");
    if (sdf_ivk_uaMoveHeaderListByCorrelation(call, kCustomCorrelation, err) != Sdf_co_success ||
        sdf_ivk_uaMoveMsgBodyFromPersistent(call, kCustomCorrelation, err) != Sdf_co_success)
        return fail(nullptr);
    Sdf_st_transaction* t = call->pUacTransaction;
    // The body list is emptied so that the SDP added below is the only one sent.
    sdf_listDeleteAll(&t->slMsgBodyList, err);
    Sdf_st_msgBodyList* proposed = nullptr;
    if (sdf_ivk_uaGetMsgBody(call, kProposedSdp, &proposed, err) != Sdf_co_success)
        return fail("Failed to get MessageBody from persistent msgbody list");
    // With no proposed SDP on file, the INVITE is sent without a body.
    if (proposed) {
        void* element = nullptr;
        const bool got = sdf_listGetAt(&proposed->slMsgBodyList, 0, &element, err) == Sdf_co_success && element;
        if (!got) {
            sdf_ivk_uaFreeMsgBodyList(proposed);
            return fail("Failed to get msgbody at index 0");
        }
        auto* body = static_cast<SipMsgBody*>(element);
        // The body belongs to the list about to be freed, so it needs a reference of its own
        // first. The append takes that reference over; if it fails, the reference is given back.
        sip_addRefMsgBody(body);
        sdf_ivk_uaFreeMsgBodyList(proposed);
        if (sdf_listAppend(&t->slMsgBodyList, body, err) != Sdf_co_success) {
            sip_freeSipMsgBody(body);
            return fail("Failed to append msgbody to call object's message body list");
        }
    }
    sdf_ivk_uaDeleteHeaderListByCorrelation(call, kRouteSet, err);
    if (sdf_ivk_uaFormRequestWithAuthorization(call, "INVITE", &lists.params, &lists.creds, err) != Sdf_co_success)
        return fail("Failed to form INVITE with authorization");
    // Must stand between forming and sending, as it works on the finished message.
    GetSignallingPort()->CheckVIAHdr(call, t->pSipMsg);
    if (sdf_ivk_uaSendCallToPeer(call, t->pSipMsg, Sdf_en_optUpdateState | Sdf_en_optKeepCopy, 0, nullptr, err) !=
            Sdf_co_success ||
        sdf_ivk_uaEndTransaction(call, "INVITE", err) != Sdf_co_success)
        return fail(nullptr);
    return true;
}
}  // namespace

// A challenge is handled in three steps: acknowledge it, prepare credentials, send the INVITE
// again. Only if the new INVITE went out does call control hear nothing. Every other response with
// a readable code ends in a call-failed event whose cause is derived from that code.
Sdf_ty_retVal CallFailed(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err)
{
    SipLog* log = SipLog::instance();
    uint16_t code = 0;
    // Without a response code no cause can be given, so nothing is posted.
    if (!response_code(call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr, code, err))
        return Sdf_co_fail;
    KX_LOG_AT(log, Info, "sdf_cbk_uaCallFailed: respcode=%d", code);
    if (code != 401 && code != 407) {
        manager->PostEvent(new SipEvent(KX_Sip_Call_Failed, call, sip_status_to_failure_code(code)), false);
        return Sdf_co_success;
    }
    // The ACK belongs to the refused INVITE and has to precede the retry, which starts a new
    // client transaction on the same call.
    manager->SendAck(call);
    AuthLists lists;
    const AuthLists::Outcome outcome = lists.Prepare(call, err);
    // Both conditions count: credentials that were ready but could not be sent fall through to the
    // failure event, just like a challenge that cannot be answered.
    if (outcome == AuthLists::kReady && resend_invite_with_credentials(call, lists, err))
        return Sdf_co_success;
    // Not answered (another scheme, no challenge, credentials refused once already, or the retry
    // could not go out): the call has failed, and call control must hear it or the line hangs.
    manager->PostEvent(new SipEvent(KX_Sip_Call_Failed, call, sip_status_to_failure_code(code)), false);
    // The event has been posted by now. Only a failed preparation is reported to the stack as an
    // error; a challenge that is merely not answerable counts as handled.
    return outcome == AuthLists::kFailed ? Sdf_co_fail : Sdf_co_success;
}

}  // namespace KX
