// The session manager's senders: new calls, requests in a dialog, responses, redirects, REFER and
// the requests of the PBX event dialog.
#include <cstdio>
#include <cstring>
#include <string>

#include "sip/profile_manager.h"
#include "sip/session_manager.h"
#include "sip/sip_msg_decoder.h"
#include "sip/sip_utils.h"

namespace {

const char* const kCustomCorrelation = "korvan_cust_corr";
constexpr Sdf_ty_u32bit kSendOptions = Sdf_en_optUpdateState | Sdf_en_optKeepCopy;
// A full phone has room again once the calls and transactions in hand have ended.
const char* const kRetryAfterFull = "Retry-After: 5";
// Calls held off (a system window, the registration window) come back within seconds.
const char* const kRetryAfterHeldOff = "Retry-After: 10";

bool IsResponseTo(Sdf_st_transaction* t, const char* method)
{
    if (!t || !t->pSipMsg || t->pSipMsg->dType != SipMessageResponse)
        return false;
    Sdf_st_error err;
    Sdf_ty_s8bit* m = nullptr;
    return sdf_ivk_uaGetMethodFromSipMessage(t->pSipMsg, &m, &err) == Sdf_co_success && m && strcasecmp(m, method) == 0;
}

// Every Contact of a response to MESSAGE goes (it names no dialog target).
bool DropContacts(SipMessage* message, const char* method)
{
    if (strcasecmp(method, "MESSAGE") != 0)
        return true;
    SipError err;
    return sip_deleteAllHeaderType(message, SipHdrTypeContactAny, &err) == Sdf_co_success;
}

}  // namespace

const char* KXSessionManager::GetRequestName(int kind)
{
    switch (kind) {
    case RK_BYE:
        return "BYE";
    case RK_CANCEL:
        return "CANCEL";
    case RK_HOLD:
    case RK_RESUME:
        return "INVITE";
    case RK_NOTIFY:
        return "NOTIFY";
    default:
        return "UNKNOWN";
    }
}

Sdf_st_transaction* KXSessionManager::ResponseTransaction(Sdf_st_callObject* call, const char* method)
{
    // The transaction the response was just formed in: with two requests of the method waiting, the
    // other one may hold an earlier answer of its own.
    Sdf_st_transaction* t = sdf_ivk_uaGetServerTransaction(call, method);
    return IsResponseTo(t, method) ? t : nullptr;
}

bool KXSessionManager::SendToPeer(Sdf_st_callObject* call, SipMessage* message, Sdf_st_error& err)
{
    KX::GetSignallingPort()->CheckVIAHdr(call, message);
    return sdf_ivk_uaSendCallToPeer(call, message, kSendOptions, 0, nullptr, &err) == Sdf_co_success;
}

bool KXSessionManager::PlaceHeaders(
    Sdf_st_callObject* call, SipMessage* message, const HeaderList& headers, const SipHeaderText** failed)
{
    SipError err;
    for (const SipHeaderText& h : headers) {
        const auto kind = static_cast<en_HeaderType>(h.kind);
        const bool placed = kind == SipHdrTypeUnknown
            ? sip_insertHeaderFromStringAtIndex(message, kind, h.text.c_str(), 0, &err) == Sdf_co_success
            : sip_setHeaderFromStringAtIndex(message, kind, h.text.c_str(), 0, &err) == Sdf_co_success;
        if (!placed) {
            *failed = &h;
            return false;
        }
        CopyHeaderToPersistentList(call, message, h.kind);
    }
    return true;
}

bool KXSessionManager::SetTextBody(
    Sdf_st_callObject* call, Sdf_st_transaction* t, const char* body, const char* method, bool persist)
{
    Sdf_st_error err;
    if (persist)
        sdf_ivk_uaDeleteMsgBodyByCorrelation(call, kCustomCorrelation, &err);
    if (sdf_listDeleteAll(&t->slMsgBodyList, &err) != Sdf_co_success) {
        Err("Send2XXResponse: sdf_listDeleteAll failed");
        return false;
    }
    SipMsgBody* text = nullptr;
    // The body is sent with its terminating zero, as the PBX reads it.
    if (sdf_ivk_uaCreateMessageBodyFromBuffer(
            &text, "text/plain", body, static_cast<Sdf_ty_u32bit>(std::strlen(body) + 1), &err) != Sdf_co_success ||
        !text) {
        if (persist)
            Err("sdf_ivk_uaCreateMessageBodyFromBuffer (%s) failed for %s.", body, method);
        else
            Err("Send2XXResponse: sdf_ivk_uaCreateMessageBodyFromBuffer (%s)", body);
        return false;
    }
    if (sdf_listAppend(&t->slMsgBodyList, text, &err) != Sdf_co_success) {
        sip_freeSipMsgBody(text);
        if (persist)
            Err("sdf_listAppend failed for %s", method);
        else
            Err("Send2XXResponse: sdf_listAppend failed");
        return false;
    }
    if (sdf_ivk_uaSetAllMsgBody(t, &err) != Sdf_co_success) {
        if (persist)
            Err("sdf_ivk_uaSetAllMsgBody failed for %s", method);
        else
            Err("Send2XXResponse: sdf_ivk_uaSetAllMsgBody failed");
        return false;
    }
    if (persist)
        sdf_ivk_uaCopyMsgBodyToPersistent(call, &t->slMsgBodyList, kCustomCorrelation, &err);
    return true;
}

bool KXSessionManager::MakeCall(CallObjectRef held, uint16_t port, const char* address, const char* proto,
    const char* mikey, const HeaderList* headers)
{
    Sdf_st_error err;
    Sdf_st_callObject* call = held.get();
    if (!call)
        return false;
    // Until the table takes it, the creator's reference goes with the handle on every failure.
    auto clear = [&] { sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &err); };
    if (sdf_ivk_uaMakeCall(call, &err) != Sdf_co_success) {
        Err("sdf_ivk_uaMakeCall failed.");
        clear();
        return false;
    }
    Sdf_st_transaction* t = call->pUacTransaction;
    const SipHeaderText* failed = nullptr;
    if (headers && !PlaceHeaders(call, t->pSipMsg, *headers, &failed)) {
        clear();
        Err(failed->kind == SipHdrTypeUnknown ? "sip_insertHeaderFromStringAtIndex failed: %d, %s"
                                              : "sip_setHeaderFromStringAtIndex failed: %d, %s",
            __LINE__, __FILE__);
        return false;
    }
    // The handle, not FillDefaultSdp, gives the call object up.
    if (!FillDefaultSdp(call, t, err, false)) {
        Err("Filling Sdp Failed.");
        clear();
        return false;
    }
    SipMsgBody* body = nullptr;
    if (sdf_listGetAt(&t->slMsgBodyList, 0, reinterpret_cast<void**>(&body), &err) != Sdf_co_success || !body) {
        Err("KXSessionManager::MakeCall(): Unable to get message body from client transaction.");
        clear();
        return false;
    }
    SetLocalMediaPortInMessage(body, port, 0);
    if (address)
        SetLocalMediaAddrInMessage(body, address);
    SetLocalMediaProtoInMessage(body, proto, 0);
    SetMikeyMsgInMessage(body, mikey, 0);
    if (!AddCallToHash(call)) {
        clear();
        Err("Adding CallObject to HashTable failed.");
        return false;
    }
    // The table keeps the creator's reference with its own; taking the call out drops both.
    call = held.release();
    auto drop = [&](const char* text) {
        Err("%s", text);
        clear();
        DeleteCallFromHash(call);
        return false;
    };
    if (!KX::GetSignallingPort()->CheckVIAHdr(call, t->pSipMsg))
        return drop("Adding CallObject to HashTable failed.");
    if (sdf_ivk_uaSendCallToPeer(call, t->pSipMsg, kSendOptions, 0, nullptr, &err) != Sdf_co_success)
        return drop("Sending to Network failed.");
    if (sdf_ivk_uaEndTransaction(call, "INVITE", &err) != Sdf_co_success)
        return drop("End Transaction failed.");
    return true;
}

bool KXSessionManager::SendAck(Sdf_st_callObject* call)
{
    Sdf_st_error err;
    return SendAck(call, err);
}

bool KXSessionManager::SendAck(Sdf_st_callObject* call, Sdf_st_error& err)
{
    if (call == nullptr || sdf_ivk_uaFormRequest("ACK", call, &err) != Sdf_co_success) {
        Err("Forming ACK request failed.");
        return false;
    }
    if (!SendToPeer(call, call->pUacTransaction->pSipMsg, err)) {
        Err("Sending ACK to network failed.");
        return false;
    }
    return true;
}

bool KXSessionManager::RejectRequest(Sdf_st_callObject* call, uint16_t code)
{
    Sdf_st_error err;
    return RejectRequest(call, code, err);
}

bool KXSessionManager::RejectRequest(Sdf_st_callObject* call, uint16_t code, Sdf_st_error& err)
{
    if (call == nullptr)
        return false;
    SipMessage* request = call->pUasTransaction ? call->pUasTransaction->pSipMsg : nullptr;
    if (request && !HasDialogHeaders(request)) {
        Err("No %d response to a request without its dialog headers.", code);
        return false;
    }
    Sdf_st_initData* profile = nullptr;
    if (profiles_) {
        HXL_Guard<HXL_Mutex> guard(profiles_->Lock());
        profile = profiles_->GetProfile(0);
        if (profile)
            ++profile->dRefCount;
    }
    const bool formed = sdf_ivk_uaRejectRequest(call, profile, code, &err) == Sdf_co_success;
    sdf_ivk_uaFreeInitData(profile);
    if (!formed) {
        Err("Failed to form a reject request.");
        return false;
    }
    Sdf_st_transaction* t = call->pUasTransaction;
    if (call->pOverlapTransaction && call->pOverlapTransaction->pSipMsg &&
        call->pOverlapTransaction->pSipMsg->dType == SipMessageResponse &&
        (t == nullptr || t->pSipMsg == nullptr || t->pSipMsg->dType != SipMessageResponse))
        t = call->pOverlapTransaction;
    // The phone refuses with 503 only while it is full (its tables, or no call control yet): the
    // peer is told when to try again.
    SipError serr;
    const char* retry = code == 503 ? kRetryAfterFull : code == 480 ? kRetryAfterHeldOff : nullptr;
    if (retry && t != nullptr && t->pSipMsg != nullptr &&
        sip_insertHeaderFromStringAtIndex(t->pSipMsg, SipHdrTypeRetryAfterAny, retry, 0, &serr) != Sdf_co_success)
        Err("Failed to add Retry-After to %d.", code);
    if (t == nullptr || t->pSipMsg == nullptr || !SendToPeer(call, t->pSipMsg, err)) {
        Err("Sending to Network failed.");
        return false;
    }
    return true;
}

bool KXSessionManager::Send2XXResponse(
    Sdf_st_callObject* call, const char* method, uint16_t code, Sdf_st_error& err, bool hold, const char* body)
{
    Sdf_st_transaction* t = nullptr;
    if (!call || !method || sdf_ivk_uaFormResponse(code, method, call, &err) != Sdf_co_success ||
        !(t = ResponseTransaction(call, method))) {
        Err("Forming 200 response to %s failed.", method ? method : "");
        return false;
    }
    Sdf_ty_s8bit* request_method = nullptr;
    sdf_ivk_uaGetMethodFromSipMessage(t->pSipMsg, &request_method, &err);
    const std::string m = request_method ? request_method : "";
    if (m == "INVITE" || m == "OPTIONS") {
        if (sdf_ivk_uaSetAllMsgBody(t, &err) != Sdf_co_success) {
            Err("Failed sdf_ivk_uaSetAllMsgBody for INVITE.");
            return false;
        }
        if (hold && !SendOnHold(t))
            return false;
    } else if (m == "MESSAGE" && !DropContacts(t->pSipMsg, "MESSAGE")) {
        Err("sip_deleteAllHeaderType (Contact) failed");
        return false;
    }
    if (body && !SetTextBody(call, t, body, method, false))
        return false;
    if (!SendToPeer(call, t->pSipMsg, err)) {
        Err("sdf_ivk_uaSendCallToPeer failed in 2xx response.");
        return false;
    }
    return true;
}

bool KXSessionManager::Send200ToInvite(Sdf_st_callObject* call, bool hold)
{
    Sdf_st_error err;
    return Send2XXResponse(call, "INVITE", 200, err, hold, nullptr);
}

bool KXSessionManager::SendResponse(Sdf_st_callObject* call, const char* method, uint16_t code, Sdf_st_error& err)
{
    Sdf_st_transaction* t = nullptr;
    if (!call || !method || sdf_ivk_uaFormResponse(code, method, call, &err) != Sdf_co_success ||
        !(t = ResponseTransaction(call, method))) {
        Err("Forming %d response failed.", code);
        return false;
    }
    if (!DropContacts(t->pSipMsg, method)) {
        Err("sip_deleteAllHeaderType (Contact) failed");
        return false;
    }
    if (!SendToPeer(call, t->pSipMsg, err)) {
        Err("sdf_ivk_uaSendCallToPeer failed in 1xx response.");
        return false;
    }
    return true;
}

bool KXSessionManager::SendErrorResponse(Sdf_st_callObject* call, const char* method, uint16_t code, Sdf_st_error& err)
{
    return SendResponse(call, method, code, err);
}

bool KXSessionManager::SendTracedResponse(Sdf_st_callObject* call, const char* method, uint16_t code, Sdf_st_error& err)
{
    KX::SignallingPort* port = KX::GetSignallingPort();
    if (port->utm_link_active()) {
        char text[32];
        std::snprintf(text, sizeof text, "SIP:Response:%d", code);
        port->UTLog(44, text);
    }
    return SendResponse(call, method, code, err);
}

bool KXSessionManager::Send302Response(
    Sdf_st_callObject* call, const char* method, const char* target, Sdf_st_error& err)
{
    Sdf_st_transaction* t = nullptr;
    if (!call || !method || sdf_ivk_uaFormResponse(302, method, call, &err) != Sdf_co_success ||
        !(t = ResponseTransaction(call, method))) {
        Err("sdf_ivk_uaFormResponse failed in Send302Response.");
        return false;
    }
    const std::string contact = "Contact: <" + MakeSipUri(target) + ">";
    KX_DIAG("Send302Response: Contact = %s", contact.c_str());
    SipError serr;
    if (sip_setHeaderFromStringAtIndex(t->pSipMsg, SipHdrTypeContactAny, contact.c_str(), 0, &serr) != Sdf_co_success) {
        Err("sip_setHeaderFromStringAtIndex failed in Send302Response");
        return false;
    }
    if (!SendToPeer(call, t->pSipMsg, err)) {
        Err("sdf_ivk_uaSendCallToPeer failed in Send302Response.");
        return false;
    }
    return true;
}

std::string KXSessionManager::MakeSipUri(const char* target)
{
    const std::string text = target ? target : "";
    std::string uri = text.find("sip:") == std::string::npos ? "sip:" + text : text;
    if (text.find('@') != std::string::npos || !profiles_)
        return uri;
    std::string host;
    uint16_t port = 5060;
    {
        HXL_Guard<HXL_Mutex> guard(profiles_->Lock());
        Sdf_st_initData* profile = profiles_->GetProfile(0);
        if (profile && profile->pOutboundProxy && profile->pOutboundProxy->pIp) {
            host = profile->pOutboundProxy->pIp;
            port = profile->pOutboundProxy->dPort;
        }
    }
    if (host.empty())
        return uri;
    uri += "@" + host;
    if (port != 5060 && port > 1024)
        uri.append(":").append(std::to_string(port));
    return uri;
}

bool KXSessionManager::FormOffer(Sdf_st_callObject* call, KX::SipSessionMedia* session, bool encrypted)
{
    auto* profiles = dynamic_cast<KXProfileManager*>(profiles_);
    if (!profiles)
        return false;
    Sdf_st_error err;
    Sdf_ty_slist media;
    bool made = false;
    {
        HXL_Guard<HXL_Mutex> guard(profiles->Lock());
        const std::string mikey = encrypted ? session->GetMikeyMessage() : std::string();
        made =
            profiles->MakeSdpBody(&media, encrypted ? 1 : 0, session->GetLocalMediaPortFor(encrypted), mikey.c_str());
    }
    const bool formed = made && SendReInvite(call, &media);
    if (made)
        sdf_listDeleteAll(&media, &err);
    return formed;
}

bool KXSessionManager::SendRequest(Sdf_st_callObject* call)
{
    return SendRequest(call, RK_BYE, nullptr, nullptr, nullptr);
}

bool KXSessionManager::SendCancel(Sdf_st_callObject* call)
{
    return SendRequest(call, RK_CANCEL, nullptr, nullptr, nullptr);
}

bool KXSessionManager::SendRequest(
    Sdf_st_callObject* call, int kind, KX::SipSessionMedia* session, const HeaderList* headers, const char* body)
{
    const char* name = GetRequestName(kind);
    Sdf_st_error err;
    if (!call || sdf_ivk_uaStartTransaction(call, name, &err) != Sdf_co_success) {
        Err("Start %s transaction failed.", name);
        return false;
    }
    const Sdf_ty_transactionType which = kind == RK_CANCEL ? Sdf_en_overlapTransaction : Sdf_en_uacTransaction;
    Sdf_st_transaction* t = kind == RK_CANCEL ? call->pOverlapTransaction : call->pUacTransaction;
    const bool media_kind = kind == RK_RESUME || kind == RK_ENCRYPT_ON || kind == RK_ENCRYPT_OFF || kind == RK_REOFFER;
    bool formed = false;
    if (media_kind && !session) {
        Err("Unsupported SIP Request");
    } else {
        switch (kind) {
        case RK_BYE:
            formed = sdf_ivk_uaTerminateCall(call, &err) == Sdf_co_success;
            break;
        case RK_CANCEL:
            formed = sdf_ivk_uaCancelCall(call, &err) == Sdf_co_success;
            break;
        case RK_HOLD:
            formed = MakeHoldRequest(call);
            break;
        case RK_RESUME:
            formed = SendReInvite(call, nullptr);
            break;
        case RK_ENCRYPT_ON:
        case RK_ENCRYPT_OFF:
            formed = FormOffer(call, session, kind == RK_ENCRYPT_ON);
            break;
        case RK_REOFFER:
            formed = FormOffer(call, session, session->IsEncrypted());
            break;
        case RK_NOTIFY:
            formed = sdf_ivk_uaMakeTransaction("NOTIFY", call, &err) == Sdf_co_success;
            break;
        default:
            Err("Unsupported SIP Request");
            break;
        }
    }
    // The line's own media in an offer: its port, its protocol and, encrypted, its MIKEY data.
    auto put_line_media = [session](SipMsgBody* sdp) {
        SetLocalMediaPortInMessage(sdp, session->GetLocalMediaPort(), 0);
        const std::string proto = session->GetLocalMediaProto();
        if (!proto.empty())
            SetLocalMediaProtoInMessage(sdp, proto.c_str(), 0);
        if (session->IsEncrypted())
            SetMikeyMsgInMessage(sdp, session->GetMikeyMessage().c_str(), 0);
    };
    // The kit's hold offer is a copy of the call's kept SDP, which lacks what the call's own offers
    // carried in the message only (for a call the phone placed it is the answer matched against the
    // profile, naming the profile's default port; without the keys the far end refuses an encrypted
    // offer). The line's media goes in; the address stays 0.0.0.0.
    if (formed && kind == RK_HOLD && session) {
        SipMsgBody* sdp = nullptr;
        if (GetStoredMessageBodyFromTransaction(t, SipSdpBody, &sdp) && sdp)
            put_line_media(sdp);
    }
    if (formed && media_kind) {
        SipMsgBody* sdp = nullptr;
        if (!GetStoredMessageBodyFromTransaction(t, SipSdpBody, &sdp) || !sdp) {
            Err("KXSessionManager::SendRequest(): Unable to get message body from client transaction.");
            sdf_ivk_uaClearTransaction(call, which, &err);
            return false;
        }
        const std::string address = session->GetLocalMediaAddr();
        if (kind == RK_RESUME) {
            put_line_media(sdp);
            SetLocalMediaAddrInMessage(sdp, address.c_str());
        } else {
            SetLocalMediaAddrInMessage(sdp, address.c_str());
        }
    }
    if (!formed) {
        Err("Forming %s request failed.", name);
        sdf_ivk_uaClearTransaction(call, which, &err);
        return false;
    }
    if (body && !SetTextBody(call, t, body, name, true)) {
        sdf_ivk_uaClearTransaction(call, which, &err);
        return false;
    }
    if (headers) {
        sdf_ivk_uaDeleteHeaderListByCorrelation(call, kCustomCorrelation, &err);
        const SipHeaderText* failed = nullptr;
        if (!PlaceHeaders(call, t->pSipMsg, *headers, &failed)) {
            sdf_ivk_uaClearTransaction(call, which, &err);
            Err(failed->kind == SipHdrTypeUnknown ? "sip_insertHeaderFromStringAtIndex (%s) failed for %s"
                                                  : "sip_setHeaderFromStringAtIndex (%s) failed for %s",
                failed->text.c_str(), name);
            return false;
        }
    }
    if (!SendToPeer(call, t->pSipMsg, err)) {
        Err("Sending to Network failed for %s request.", name);
        sdf_ivk_uaClearTransaction(call, which, &err);
        return false;
    }
    if (sdf_ivk_uaEndTransaction(call, name, &err) != Sdf_co_success) {
        Err("End Transaction failed for %s request.", name);
        sdf_ivk_uaClearTransaction(call, which, &err);
        return false;
    }
    return true;
}

bool KXSessionManager::SendSubscriptionRequest(
    const char* method, const HeaderList* headers, Sdf_st_callObject*& slot, const char* body, bool strip)
{
    Sdf_st_error err;
    const bool fresh = slot == nullptr;
    Sdf_st_callObject* call = slot;
    if (fresh && sdf_ivk_uaInitCall(&call, &err) != Sdf_co_success)
        return false;
    // Gives up a new call object, or takes an existing one out of the table.
    auto drop = [&](bool in_table) {
        if (fresh && !in_table)
            sdf_ivk_uaFreeCallObject(&call);
        else
            DeleteCallFromHash(call);
    };
    if (sdf_ivk_uaStartTransaction(call, method, &err) != Sdf_co_success) {
        Err("Start transaction for %s failed.", method);
        drop(false);
        slot = nullptr;
        return false;
    }
    // An existing dialog that cannot carry the request is taken out of the table too, so that
    // every failure leaves the slot empty and nothing behind.
    auto give_up = [&](bool in_table) {
        sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &err);
        drop(in_table);
        slot = nullptr;
        return false;
    };
    if (fresh) {
        const int profile = std::strcmp(method, "SUBSCRIBE") == 0 ? 3 : 0;
        sdf_memfree(call->pUacTransaction->pTransport);
        call->pUacTransaction->pTransport = sdf_strdup("UDP");
        Sdf_st_nameInfo* from = nullptr;
        if (!SetProfileInCallObject(call, profiles_, profile, &err) ||
            sdf_ivk_uaGetFromInfoFromInitData(call->pInitData, &from, &err) != Sdf_co_success || !from ||
            sdf_ivk_uaSetTo(call, from->pName, from->pAddress, from->dPort, from->pScheme, &err) != Sdf_co_success) {
            sdf_ivk_uaFreeNameInfo(from);
            Err("Make transaction for %s failed", method);
            return give_up(false);
        }
        sdf_ivk_uaFreeNameInfo(from);
    }
    if (sdf_ivk_uaMakeTransaction(method, call, &err) != Sdf_co_success) {
        Err("Make transaction for %s failed", method);
        return give_up(false);
    }
    Sdf_st_transaction* t = call->pUacTransaction;
    if (headers) {
        sdf_ivk_uaDeleteHeaderListByCorrelation(call, kCustomCorrelation, &err);
        const SipHeaderText* failed = nullptr;
        if (!PlaceHeaders(call, t->pSipMsg, *headers, &failed)) {
            Err(failed->kind == SipHdrTypeUnknown ? "sip_insertHeaderFromStringAtIndex (%s) failed for %s"
                                                  : "sip_setHeaderFromStringAtIndex (%s) failed for %s",
                failed->text.c_str(), method);
            return give_up(false);
        }
    }
    if (body && !SetTextBody(call, t, body, method, true))
        return give_up(false);
    if (fresh && !AddCallToHash(call)) {
        Err("Adding CallObject to the hash table failed for %s.", method);
        return give_up(false);
    }
    if (strip) {
        SipError serr;
        sip_deleteAllHeaderType(t->pSipMsg, SipHdrTypeAuthorization, &serr);
        sip_deleteAllHeaderType(t->pSipMsg, SipHdrTypeProxyauthorization, &serr);
    }
    if (!SendToPeer(call, t->pSipMsg, err)) {
        Err("Sending to Network failed for %s.", method);
        sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &err);
        DeleteCallFromHash(call);
        slot = nullptr;
        return false;
    }
    if (sdf_ivk_uaEndTransaction(call, method, &err) != Sdf_co_success) {
        Err("End Transaction failed for %s.", method);
        sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &err);
        DeleteCallFromHash(call);
        slot = nullptr;
        return false;
    }
    if (fresh) {
        // The table holds its own reference; the slot keeps the one made here.
        slot = call;
    }
    return true;
}

bool KXSessionManager::SendRefer(Sdf_st_callObject* call, const char* refer_to)
{
    Sdf_st_error err;
    if (!call || !refer_to || sdf_ivk_uaMakeTransaction("REFER", call, &err) != Sdf_co_success) {
        if (call)
            sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &err);
        Err("Failed to make transaction for REFER.");
        return false;
    }
    SipMessage* message = call->pUacTransaction->pSipMsg;
    SipError serr;
    if (sip_insertHeaderFromStringAtIndex(message, SipHdrTypeReferTo, refer_to, 0, &serr) != Sdf_co_success) {
        Err("Failed to initiate transfer: error inserting refer-to header.");
        sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &err);
        return false;
    }
    char* referred_by = ConstructReferredBy(call);
    const bool inserted = referred_by &&
        sip_insertHeaderFromStringAtIndex(message, SipHdrTypeReferredBy, referred_by, 0, &serr) == Sdf_co_success;
    std::free(referred_by);
    if (!inserted) {
        Err("Failed to initiate transfer: error inserting Referred-By header.");
        sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &err);
        return false;
    }
    if (!SendToPeer(call, message, err)) {
        Err("Sending to Network failed for REFER request.");
        sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &err);
        return false;
    }
    // Its NOTIFYs are the only ones the phone takes as news of a transfer.
    refer_dialogs_.Note(call);
    return true;
}
