// The receive pipeline: decoding into a call object, validation, new requests (HandleCall) and
// messages of known calls (UpdateCallDetails), with the callbacks they run.
#include <arpa/inet.h>

#include <cstring>

#include "sipkit/call_internal.h"

using namespace sipkit;

namespace sipkit {
bool answerRetransmission(std::string_view branch, std::string_view method);
Sdf_st_callObject* serverCall(std::string_view branch, std::string_view method);
void registerServerTransaction(Sdf_st_callObject* co, Sdf_st_transaction* t);
void formResponseOn(Sdf_st_callObject* co, Sdf_st_transaction* t, Sdf_ty_u16bit code);
}  // namespace sipkit

namespace {

constexpr const char* kRouteSet = "uat-routeset";

std::string branchOf(osip_message_t* o)
{
    auto* v = static_cast<osip_via_t*>(osip_list_get(&o->vias, 0));
    if (v == nullptr)
        return {};
    osip_generic_param_t* b = nullptr;
    osip_via_param_get_byname(v, const_cast<char*>("branch"), &b);
    return b && b->gvalue ? b->gvalue : "";
}

// The server transaction a request belongs to: its branch when RFC 3261 made it unique, else
// the request's own identity (RFC 2543 peers: Call-ID, From tag, CSeq number, top Via sent-by).
std::string transactionId(osip_message_t* o)
{
    std::string b = branchOf(o);
    if (b.size() > 7 && b.compare(0, 7, "z9hG4bK") == 0)
        return b;
    std::string id = b + "|";
    if (o->call_id)
        id += std::string(o->call_id->number ? o->call_id->number : "") + "@" +
            (o->call_id->host ? o->call_id->host : "");
    osip_uri_param_t* tag = nullptr;
    if (o->from)
        tag = tagParam(o->from);
    id += std::string("|") + (tag && tag->gvalue ? tag->gvalue : "") + "|" +
        (o->cseq && o->cseq->number ? o->cseq->number : "");
    auto* v = static_cast<osip_via_t*>(osip_list_get(&o->vias, 0));
    if (v)
        id += std::string("|") + (v->host ? v->host : "") + ":" + (v->port ? v->port : "");
    return id;
}

Sdf_ty_u32bit cseqOf(osip_message_t* o)
{
    if (o->cseq == nullptr || o->cseq->number == nullptr)
        fail(Sdf_en_invalidCSeq, "no CSeq");
    char* end = nullptr;
    unsigned long v = std::strtoul(o->cseq->number, &end, 10);
    if (*o->cseq->number == 0 || *end != 0 || v >= 0x80000000UL)
        fail(Sdf_en_invalidCSeq, "bad CSeq number");
    return (Sdf_ty_u32bit)v;
}

bool isSipScheme(const osip_uri_t* u)
{
    return u && u->scheme && (iequals(u->scheme, "sip") || iequals(u->scheme, "sips"));
}

using Callback = Sdf_ty_retVal (*)(Sdf_st_callObject**, Sdf_st_eventContext*, Sdf_st_error*);

// Runs a callback with no kit lock held; a 0 turns into the 2056 failure.
void call(Callback cb, Sdf_st_callObject** pp, Sdf_st_eventContext* ctx)
{
    Sdf_st_error e;
    if (cb(pp, ctx, &e) != Sdf_co_success)
        fail(Sdf_en_callBackError, "callback failed");
}

bool methodAllowed(Sdf_st_callObject* co, const std::string& method)
{
    if (method == "ACK" || method == "CANCEL")
        return true;
    Sdf_st_initData* d = co->pInitData;
    if (d == nullptr)
        return true;
    bool anyAllow = false;
    for (Sdf_ty_u32bit i = 0; i < d->slExtraHeaders.dSize; ++i) {
        auto* h = static_cast<SipHeader*>(d->slExtraHeaders.ppElems[i]);
        if (h->dType != SipHdrTypeAllow)
            continue;
        anyAllow = true;
        char* v = nullptr;
        Sdf_st_error e;
        if (!sip_getHeaderValueAsString(h, &v, &e))
            continue;
        std::string list = v;
        std::free(v);
        size_t pos = 0;
        while (pos <= list.size()) {
            size_t c = list.find(',', pos);
            if (iequals(trim(list.substr(pos, c == std::string::npos ? std::string::npos : c - pos)), method))
                return true;
            if (c == std::string::npos)
                break;
            pos = c + 1;
        }
    }
    return !anyAllow;
}

// Option tags of Require that the kit does not support ("" when all are).
std::string unsupported(SipMessage* msg)
{
    static const char* supported[] = {"replaces"};
    std::string out;
    for (size_t i = 0; i < countOfKind(msg, SipHdrTypeRequire); ++i) {
        std::string v = headerValue(msg, SipHdrTypeRequire, i);
        size_t pos = 0;
        while (pos <= v.size()) {
            size_t c = v.find(',', pos);
            std::string tag = trim(v.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
            bool ok = tag.empty();
            for (const char* s : supported)
                ok = ok || iequals(tag, s);
            if (!ok)
                out += (out.empty() ? "" : ", ") + tag;
            if (c == std::string::npos)
                break;
            pos = c + 1;
        }
    }
    return out;
}

bool isSip20(const osip_message_t* o) { return o->sip_version && iequals(o->sip_version, "SIP/2.0"); }

// Prepares a refusal in the transaction; the application sends prepared refusals that come
// with the extension error (2045).
[[noreturn]] void refuse(Sdf_st_callObject* co, Sdf_st_transaction* t, Sdf_ty_u16bit code, const char* why)
{
    formResponseOn(co, t, code);
    fail(Sdf_en_extensionNotSupported, why);
}

// The call object of a live non-INVITE server transaction of that branch (a reference), or none.
Sdf_st_callObject* otherServerCall(const std::string& branch)
{
    for (const char* m : {"BYE", "OPTIONS", "NOTIFY", "SUBSCRIBE", "INFO", "REFER", "MESSAGE", "REGISTER"})
        if (Sdf_st_callObject* other = serverCall(branch, m))
            return other;
    return nullptr;
}

// Answers the received request at once, without the application.
void answerNow(Sdf_st_callObject* co, Sdf_st_transaction* t, Sdf_ty_u16bit code, const char* what)
{
    formResponseOn(co, t, code);
    Sdf_st_error e;
    if (!sdf_ivk_uaSendCallToPeer(co, t->pSipMsg, 0x41, 0, nullptr, &e))
        fail(e.errCode, std::string(what) + " answer");
}

// Refuses a received request at once (a Retry-After of the seconds given unless negative).
void refuseNow(Sdf_st_callObject* co, Sdf_ty_u16bit code, int retryAfter, const char* what)
{
    Sdf_st_transaction* t = co->pUasTransaction;
    formResponseOn(co, t, code);
    if (retryAfter >= 0)
        setHeaderLine(t->pSipMsg, SipHdrTypeRetryAfterAny, "Retry-After: " + std::to_string(retryAfter), 0, true);
    Sdf_st_error e;
    if (!sdf_ivk_uaSendCallToPeer(co, t->pSipMsg, 0x41, 0, nullptr, &e))
        fail(e.errCode, std::string(what) + " refusal");
}

// Refuses a received INVITE at once (a Retry-After of the seconds given unless negative). The ACK
// that follows is absorbed; a retransmitted INVITE meets the same rule again.
void refuseInvite(Sdf_st_callObject* co, Sdf_ty_u16bit code, int retryAfter)
{
    refuseNow(co, code, retryAfter, "INVITE");
    stopRetransmission(co->pUasTransaction);
}

// Checks a new request; prepares 505/416/405/420 in the transaction and fails with 2044/2045.
void admit(Sdf_st_callObject* co, Sdf_st_transaction* t, const std::string& method)
{
    SipMessage* msg = t->pImpl->request;
    osip_message_t* o = osipOf(msg);
    cseqOf(o);
    if (o->cseq->method == nullptr || !iequals(o->cseq->method, method))
        fail(Sdf_en_invalidCSeq, "CSeq method differs");
    if (method == "ACK")
        return;  // never answered
    if (!isSip20(o))
        refuse(co, t, 505, "SIP version not supported");
    if (!isSipScheme(o->req_uri))
        refuse(co, t, 416, "Request-URI scheme not supported");
    if (!methodAllowed(co, method)) {
        formResponseOn(co, t, 405);
        fail(Sdf_en_methodNotAllowed, "method not allowed");
    }
    if (method != "ACK" && method != "CANCEL") {
        std::string bad = unsupported(msg);
        if (!bad.empty()) {
            formResponseOn(co, t, 420);
            setHeaderLine(t->pSipMsg, SipHdrTypeUnsupported, "Unsupported: " + bad, 0, true);
            fail(Sdf_en_extensionNotSupported, "extension not supported");
        }
    }
}

// Records the route set of a dialog: Record-Route in order (UAS) or reversed (UAC).
void recordRouteSet(Sdf_st_callObject* co, SipMessage* msg, bool reverse)
{
    osip_message_t* o = osipOf(msg);
    sdf_ivk_uaDeleteHeaderListByCorrelation(co, kRouteSet, nullptr);
    int n = osip_list_size(&o->record_routes);
    if (n == 0)
        return;
    Sdf_st_headerList* l = nullptr;
    sdf_ivk_uaInitHeaderList(&l, SipHdrTypeRoute, kRouteSet, nullptr);
    for (int i = 0; i < n; ++i) {
        auto* rr = static_cast<osip_record_route_t*>(osip_list_get(&o->record_routes, reverse ? n - 1 - i : i));
        char* s = nullptr;
        osip_record_route_to_str(rr, &s);
        SipHeader* h = nullptr;
        Sdf_st_error e;
        if (s && sip_parseSipHeader(&h, SipHdrTypeRoute, s, &e))
            sdf_listAppend(&l->slHeaders, h, nullptr);
        osip_free(s);
    }
    sdf_listAppend(&co->slPersistentHeaders, l, nullptr);
}

// The dialog's last message came from there: the hop its requests take when their route cannot be used.
void noteLastHop(Sdf_st_callObject* co, SipMessage* msg)
{
    if (msg && msg->pImpl && msg->pImpl->hasSource) {
        co->pImpl->lastHop = msg->pImpl->source;
        co->pImpl->hasLastHop = true;
    }
}

void recordTarget(Sdf_st_callObject* co, SipMessage* msg)
{
    osip_message_t* o = osipOf(msg);
    auto* c = static_cast<osip_contact_t*>(osip_list_get(&o->contacts, 0));
    if (c == nullptr || c->url == nullptr)
        return;
    sip_freeSipAddrSpec(co->pCommonInfo->pRemoteTarget);
    co->pCommonInfo->pRemoteTarget = specOf(c->url);
}

// The remote tag of a response joins the key (never for REGISTER).
void recordRemoteTag(Sdf_st_callObject* co, SipMessage* resp)
{
    osip_message_t* o = osipOf(resp);
    if (methodOf(resp) == "REGISTER" || o->to == nullptr)
        return;
    osip_uri_param_t* tp = nullptr;
    tp = tagParam(o->to);
    Sdf_st_callObjectKey* k = co->pCommonInfo->pKey;
    if (tp && tp->gvalue && remoteHeader(k))
        setTag(remoteHeader(k), tp->gvalue);
}

void putRequest(Sdf_st_transaction* t, SipMessage* msg)
{
    osip_message_t* o = osipOf(msg);
    sip_addRefSipMessage(msg);
    sip_freeSipMessage(t->pSipMsg);
    t->pSipMsg = msg;
    sip_addRefSipMessage(msg);
    sip_freeSipMessage(t->pImpl->request);
    t->pImpl->request = msg;
    t->pImpl->method = o->sip_method ? o->sip_method : "";
    t->pImpl->cseq = o->cseq && o->cseq->number ? (Sdf_ty_u32bit)std::strtoul(o->cseq->number, nullptr, 10) : 0;
    t->pImpl->branch = transactionId(o);
    t->pImpl->awaitingAck = false;
    t->dTransactionState = Sdf_en_transactionProceeding;
    sdf_listDeleteAll(&t->slMsgBodyList, nullptr);
}

// RFC 3581 / RFC 3261 18.2.1: the top Via of a received request records where it came from.
void stampVia(osip_message_t* o, const SipTranspAddr& src)
{
    auto* v = static_cast<osip_via_t*>(osip_list_get(&o->vias, 0));
    if (v == nullptr)
        return;
    osip_generic_param_t* rport = nullptr;
    osip_via_param_get_byname(v, const_cast<char*>("rport"), &rport);
    bool hostDiffers = v->host == nullptr || !iequals(v->host, src.dIpv4);
    if (hostDiffers || rport != nullptr) {
        osip_generic_param_t* received = nullptr;
        osip_via_param_get_byname(v, const_cast<char*>("received"), &received);
        if (received) {
            osip_free(received->gvalue);
            received->gvalue = osip_strdup(src.dIpv4);
        } else {
            osip_via_param_add(v, osip_strdup("received"), osip_strdup(src.dIpv4));
        }
    }
    if (rport != nullptr && (rport->gvalue == nullptr || *rport->gvalue == 0)) {
        osip_free(rport->gvalue);
        rport->gvalue = osip_strdup(std::to_string(src.dPort).c_str());
    }
    osip_message_force_update(o);
}

Callback requestCallback(const std::string& method, bool newCall, bool reinvite)
{
    if (method == "INVITE")
        return newCall && !reinvite ? sdf_cbk_uaNewCallReceived : sdf_cbk_uaReInviteReceived;
    if (method == "BYE")
        return sdf_cbk_uaCallTerminateRequest;
    if (method == "CANCEL")
        return sdf_cbk_uaCancelReceived;
    if (method == "OPTIONS" || method == "NOTIFY" || method == "SUBSCRIBE" || method == "INFO")
        return sdf_cbk_uaTransactionReceived;
    return sdf_cbk_uaUnknownMethodReceived;
}

}  // namespace

// ---- decoding ----
Sdf_ty_messageValidity sdf_ivk_uaDecodeMessage(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pBuffer,
    Sdf_ty_u32bit dLength, Sdf_ty_u32bit, Sdf_st_eventContext*, Sdf_st_error* pErr) noexcept
{
    Sdf_ty_messageValidity result = Sdf_en_invalid;
    Sdf_ty_retVal ok = guarded(pErr, [&] {
        need(pCallObj);
        need(pBuffer);
        SipMessage* msg = nullptr;
        Sdf_ty_errorCode code = Sdf_en_noUaError;
        try {
            msg = decodeText(pBuffer, dLength);
        } catch (const KitError& e) {
            code = e.code;
            msg = recoverRequest(pBuffer, dLength);
            if (msg == nullptr)
                throw;
        }
        osip_message_t* o = osipOf(msg);
        bool request = MSG_IS_REQUEST(o);
        // The key first: a message that cannot be identified is never stored, so nothing can be
        // built from fields it lacks.
        try {
            keyFromMessage(pCallObj, msg, true, true);
        } catch (...) {
            sip_freeSipMessage(msg);
            throw;
        }
        if (pCallObj->pImpl->hasSource) {
            msg->pImpl->source = pCallObj->pImpl->source;
            msg->pImpl->hasSource = true;
        }
        if (request && pCallObj->pImpl->hasSource)
            stampVia(o, pCallObj->pImpl->source);
        Sdf_st_transaction* t = request ? pCallObj->pUasTransaction : pCallObj->pUacTransaction;
        if (request) {
            putRequest(t, msg);
        } else {
            sip_freeSipMessage(t->pSipMsg);
            t->pSipMsg = msg;
            sip_addRefSipMessage(msg);
        }
        sip_freeSipMessage(msg);
        if (code != Sdf_en_noUaError)
            fail(code, "message does not parse");
        if (request) {
            if (o->from && o->from->url && !isSipScheme(o->from->url))
                fail(Sdf_en_nonSipUrlError, "From is not a SIP URI");
            for (int i = 0; i < osip_list_size(&o->contacts); ++i) {
                auto* c = static_cast<osip_contact_t*>(osip_list_get(&o->contacts, i));
                if (c->url && !isSipScheme(c->url))
                    fail(Sdf_en_nonSipUrlError, "Contact is not a SIP URI");
            }
            // The top Via may name another transport than the datagram's (RFC 4475 3.1.1.5): the answer
            // goes back over UDP to the address it came from all the same (RFC 3261 18.2.2).
            std::string_view method = o->sip_method ? o->sip_method : "";
            if (method != "ACK" && answerRetransmission(t->pImpl->branch, method)) {
                result = Sdf_en_discarded;
                return;
            }
        }
        result = Sdf_en_valid;
    });
    return ok ? result : Sdf_en_invalid;
}

Sdf_ty_retVal sdf_ivk_uaSetReceivedFrom(
    Sdf_st_callObject* pCallObj, const SipTranspAddr* pSender, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pCallObj->pImpl, "not a call object");
        need(pSender);
        size_t len = strnlen(pSender->dIpv4, sizeof pSender->dIpv4);
        in_addr a {};
        if (len == sizeof pSender->dIpv4 || inet_pton(AF_INET, pSender->dIpv4, &a) != 1)
            fail(Sdf_en_invalidParamError, "sender is not an IPv4 address");
        if (pSender->dPort == 0)
            fail(Sdf_en_invalidParamError, "sender port 0");
        pCallObj->pImpl->source = *pSender;
        pCallObj->pImpl->hasSource = true;
    });
}

Sdf_ty_retVal sdf_ivk_uaGetMessageSource(SipMessage* pMsg, SipTranspAddr* pSource, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pMsg);
        need(pMsg->pImpl, "not a message");
        need(pSource);
        if (!pMsg->pImpl->hasSource)
            fail(Sdf_en_noExist, "message not received from the network");
        *pSource = pMsg->pImpl->source;
    });
}

Sdf_ty_retVal sdf_ivk_uaGetRequestDestination(
    Sdf_st_callObject* pCallObj, SipTranspAddr* pDest, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pDest);
        Sdf_st_transaction* t = pCallObj->pUacTransaction;
        if (!knownDestination(t))
            fail(Sdf_en_noExist, "no request sent");
        *pDest = t->pImpl->dest;
    });
}

Sdf_ty_retVal sdf_ivk_uaUpdateTransactionOnReceive(
    Sdf_st_callObject* pCallObj, SipMessage* pMsg, Sdf_st_eventContext*, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pMsg);
    });
}

Sdf_ty_u32bit sdf_ivk_uaValidateUri(
    Sdf_st_callObject* pCallObj, Sdf_st_initData*, Sdf_ty_u16bit* pRespCode, Sdf_st_error* pErr) noexcept
{
    Sdf_ty_u32bit result = 1;
    guarded(pErr, [&] {
        need(pCallObj);
        SipMessage* msg = pCallObj->pUasTransaction->pImpl->request ? pCallObj->pUasTransaction->pImpl->request
                                                                    : pCallObj->pUacTransaction->pSipMsg;
        need(msg, "no message");
        osip_message_t* o = osipOf(msg);
        if (osip_list_size(&o->vias) == 0) {
            result = 3;
            return;
        }
        std::string branch = branchOf(o);
        if (MSG_IS_RESPONSE(o)) {
            result = isOwnBranch(branch) ? 0 : 2;
            return;
        }
        if (!branch.empty() && isOwnBranch(branch) && !iequals(o->sip_method ? o->sip_method : "", "ACK")) {
            result = 2;
            return;
        }
        if (!isSip20(o)) {
            if (pRespCode)
                *pRespCode = 505;
            result = 1;
            return;
        }
        if (!isSipScheme(o->req_uri)) {
            if (pRespCode)
                *pRespCode = 416;
            result = 1;
            return;
        }
        result = 0;
    });
    return result;
}

// ---- new requests ----
Sdf_ty_retVal sdf_ivk_uaHandleCall(
    Sdf_st_callObject** ppCallObj, Sdf_st_eventContext* pContext, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppCallObj);
        Sdf_st_callObject* co = *ppCallObj;
        need(co);
        Sdf_st_transaction* t = co->pUasTransaction;
        if (t->pImpl->request == nullptr)
            fail(Sdf_en_invalidStateError, "no received request");
        std::string method = t->pImpl->method;
        admit(co, t, method);
        co->pCommonInfo->dRemoteCseq = t->pImpl->cseq;
        if (method == "CANCEL") {
            Sdf_st_callObject* inv = serverCall(t->pImpl->branch, "INVITE");
            if (inv == nullptr) {
                Sdf_st_callObject* other = otherServerCall(t->pImpl->branch);
                if (other != nullptr) {
                    // CANCEL of a non-INVITE transaction: 200 here, the transaction goes on.
                    sdf_ivk_uaFreeCallObject(&other);
                    answerNow(co, t, 200, "CANCEL");
                    call(sdf_cbk_uaTransactionCancel, ppCallObj, pContext);
                    return;
                }
                // No transaction of that branch: nothing to cancel (RFC 3261 9.2).
                answerNow(co, t, 481, "CANCEL");
                return;
            } else {
                // The CANCEL belongs to the INVITE's dialog: same key, so the 200 carries its To tag.
                Sdf_st_error e;
                sdf_ivk_uaCloneCallObjectKey(co->pCommonInfo->pKey, inv->pCommonInfo->pKey, &e);
                sdf_ivk_uaFreeCallObject(&inv);
            }
            registerServerTransaction(co, t);
            call(sdf_cbk_uaCancelReceived, ppCallObj, pContext);
            return;
        }
        if (method == "ACK")
            return;  // an ACK outside any call is absorbed
        if (method == "INVITE") {
            Sdf_st_callObjectKey* k = co->pCommonInfo->pKey;
            if (tagOf(k->pRemoteAddr).empty())
                setTag(k->pRemoteAddr, newTag(co->pInitData));
            osip_message_t* o = osipOf(t->pImpl->request);
            recordTarget(co, t->pImpl->request);
            // An RFC 2543 caller may send no Contact: its From is where the dialog's requests go.
            if (co->pCommonInfo->pRemoteTarget == nullptr && o->from && o->from->url)
                co->pCommonInfo->pRemoteTarget = specOf(o->from->url);
            if (osip_list_size(&o->record_routes) > 0)
                recordRouteSet(co, t->pImpl->request, false);
            co->pCallInfo->dState = Sdf_en_inviteReceived;
        }
        registerServerTransaction(co, t);
        call(requestCallback(method, true, false), ppCallObj, pContext);
    });
}

// ---- known calls ----
namespace {

constexpr unsigned kGlareRetries = 3;  // 491s in a row the phone's re-INVITE outlives

// RFC 3261 14.1: the phone's re-INVITE answered 491 is acknowledged and sent again, with the next
// CSeq and a new branch, after 2.1-4 s when the phone chose the Call-ID, else after 0-2 s. The
// application sees only the retried request's answer.
void retryAfterGlare(Sdf_st_callObject* co, Sdf_st_transaction* t)
{
    ++co->pImpl->glareRetries;
    SipMessage* invite = t->pImpl->request;
    sip_addRefSipMessage(invite);
    Sdf_st_error e;
    if (!sdf_ivk_uaFormRequest("ACK", co, &e) || !sdf_ivk_uaSendCallToPeer(co, t->pSipMsg, 0x41, 0, nullptr, &e))
        trace(1, "ACK of a 491 not sent");
    const std::string text = encode(invite);
    sip_freeSipMessage(invite);
    SipMessage* again = decodeText(text.data(), text.size());
    osip_message_t* o = osipOf(again);
    const Sdf_ty_u32bit cseq = ++co->pCommonInfo->dLocalCseq;
    const std::string branch = newBranch();
    osip_free(o->cseq->number);
    o->cseq->number = osip_strdup(std::to_string(cseq).c_str());
    auto* v = static_cast<osip_via_t*>(osip_list_get(&o->vias, 0));
    osip_generic_param_t* b = nullptr;
    if (v && osip_via_param_get_byname(v, const_cast<char*>("branch"), &b) == 0 && b) {
        osip_free(b->gvalue);
        b->gvalue = osip_strdup(branch.c_str());
    }
    osip_message_force_update(o);
    setRequest(t, again, "INVITE", cseq, branch);
    t->dTransactionState = Sdf_en_transactionProceeding;
    co->pImpl->reinvite = true;
    co->pCallInfo->dState = Sdf_en_reInviteSent;
    const bool owner = !co->pCommonInfo->pKey->dLocalIsTo;
    knownDestination(t);  // the request was answered: its name's answer is kept
    startRetransmissionAfter(
        co, t, encode(again), t->pImpl->dest, owner ? randomBetween(2100, 4000) : randomBetween(0, 2000));
}

Sdf_ty_s32bit updateWithRequest(Sdf_st_callObject** pp, Sdf_st_callObject* pNew, Sdf_st_eventContext* ctx)
{
    Sdf_st_callObject* co = *pp;
    SipMessage* msg = pNew->pUasTransaction->pImpl->request;
    noteLastHop(co, msg);
    osip_message_t* o = osipOf(msg);
    std::string method = o->sip_method ? o->sip_method : "";
    Sdf_st_transaction* uas = co->pUasTransaction;
    if (method == "ACK") {
        // Only the first ACK of a final response ends its retransmissions; later ones are repeats, and
        // so is the ACK of an INVITE refused beside the one the call answers (another CSeq). (Whether the
        // retransmission timer could start does not matter.)
        if (uas->pImpl->method != "INVITE" || !uas->pImpl->awaitingAck || cseqOf(o) != uas->pImpl->cseq)
            return Sdf_en_updateRetransmission;
        uas->pImpl->awaitingAck = false;
        stopRetransmission(uas);
        SipMessage* resp = uas->pSipMsg;
        int code = resp && resp->dType == SipMessageResponse ? osipOf(resp)->status_code : 200;
        sip_freeSipMessage(uas->pSipMsg);
        uas->pSipMsg = msg;
        sip_addRefSipMessage(msg);
        bool re = co->pImpl->reinvite;
        co->pImpl->reinvite = false;
        if (code >= 300 && re && co->pImpl->dialog) {
            // A refused re-INVITE changes nothing of the running call (RFC 3261 14.2): the dialog stays.
            co->pCallInfo->dState = Sdf_en_callEstablished;
            return Sdf_en_updateDone;
        }
        if (code >= 300) {
            co->pCallInfo->dState = Sdf_en_finalFailureSent;
            call(sdf_cbk_uaFailedCallAcknowledged, pp, ctx);
            return Sdf_en_updateDone;
        }
        co->pImpl->dialog = true;
        co->pCallInfo->dState = Sdf_en_callEstablished;
        call(re ? sdf_cbk_uaReInviteAcknowledged : sdf_cbk_uaCallAcknowledged, pp, ctx);
        return Sdf_en_updateDone;
    }
    Sdf_ty_u32bit cseq = cseqOf(o);
    if (method == "CANCEL") {
        // A CANCEL of the dialog that names no live transaction cancels nothing: 481. Its own branch
        // names it (RFC 3261 9.1); a peer that gives a CANCEL a branch of its own is still heard for the
        // INVITE being answered when the CSeq number is that INVITE's.
        const std::string& branch = pNew->pUasTransaction->pImpl->branch;
        Sdf_st_callObject* target = serverCall(branch, "INVITE");
        if (target == nullptr)
            target = otherServerCall(branch);
        const bool pendingInvite = uas->pImpl->request && uas->pImpl->method == "INVITE" &&
            uas->dTransactionState == Sdf_en_transactionProceeding && uas->pImpl->cseq == cseq;
        if (target == nullptr && !pendingInvite) {
            answerNow(pNew, pNew->pUasTransaction, 481, "CANCEL");
            return Sdf_en_updateDone;
        }
        if (target)
            sdf_ivk_uaFreeCallObject(&target);
    }
    if (method != "CANCEL" && co->pCommonInfo->dRemoteCseq != 0 && cseq < co->pCommonInfo->dRemoteCseq) {
        // Out of order (RFC 3261 12.2.2): refused with 500, the dialog unchanged.
        answerNow(pNew, pNew->pUasTransaction, 500, method.c_str());
        return Sdf_en_updateDone;
    }
    if (method != "CANCEL" && cseq == co->pCommonInfo->dRemoteCseq && uas->pImpl->method == method)
        return Sdf_en_updateRetransmission;
    if (method == "INVITE") {
        // RFC 3261 14.2: a re-INVITE while an earlier one is still being answered gets 500 with a
        // Retry-After of 0-10 s; one while the phone's own re-INVITE is pending gets 491 (glare).
        Sdf_st_transaction* uac = co->pUacTransaction;
        if (uas->pImpl->request && uas->pImpl->method == "INVITE" &&
            uas->dTransactionState == Sdf_en_transactionProceeding) {
            refuseInvite(pNew, 500, randomBetween(0, 10));
            return Sdf_en_updateDone;
        }
        if (co->pImpl->dialog && uac->pImpl->request && uac->pImpl->method == "INVITE" &&
            uac->dTransactionState == Sdf_en_transactionProceeding && !retryWaiting(uac)) {
            refuseInvite(pNew, 491, -1);
            return Sdf_en_updateDone;
        }
    }
    auto s = uas->dTransactionState;
    Sdf_st_transaction* t = (s == Sdf_en_transactionProceeding && uas->pImpl->request) || method == "CANCEL"
        ? co->pOverlapTransaction
        : uas;
    if (method != "CANCEL" && t == co->pOverlapTransaction && t->pImpl->request &&
        t->dTransactionState == Sdf_en_transactionProceeding) {
        // Both of the dialog's server transactions still await their answers: a third request would
        // take the place of one of them, which then never got its answer. It is refused at once with a
        // Retry-After of 0-10 s, and the peer sends it again once the others are answered.
        if (method == "INVITE")
            refuseInvite(pNew, 500, randomBetween(0, 10));
        else
            refuseNow(pNew, 500, randomBetween(0, 10), method.c_str());
        return Sdf_en_updateDone;
    }
    putRequest(t, msg);
    try {
        admit(co, t, method);
    } catch (const KitError&) {
        // The prepared refusal goes to the decoder through the new call object's transaction.
        sip_freeSipMessage(pNew->pUasTransaction->pSipMsg);
        pNew->pUasTransaction->pSipMsg = t->pSipMsg;
        sip_addRefSipMessage(t->pSipMsg);
        throw;
    }
    if (method != "CANCEL")
        co->pCommonInfo->dRemoteCseq = cseq;
    registerServerTransaction(co, t);
    if (method == "INVITE") {
        co->pImpl->reinvite = true;
        recordTarget(co, msg);
        co->pCallInfo->dState = Sdf_en_reInviteReceived;
    } else if (method == "BYE") {
        co->pCallInfo->dState = Sdf_en_byeReceived;
        // No re-INVITE after the end.
        if (retryWaiting(co->pUacTransaction))
            stopRetransmission(co->pUacTransaction);
        co->pImpl->deferredInvite.clear();
    } else if (method == "NOTIFY" && !co->pImpl->dialog) {
        co->pImpl->dialog = true;  // the first NOTIFY of a subscription makes the dialog
        recordTarget(co, msg);
        osip_uri_param_t* tp = nullptr;
        tp = tagParam(o->from);
        Sdf_st_callObjectKey* k = co->pCommonInfo->pKey;
        if (tp && tp->gvalue && remoteHeader(k))
            setTag(remoteHeader(k), tp->gvalue);
    }
    call(requestCallback(method, false, method == "INVITE"), pp, ctx);
    return Sdf_en_updateDone;
}

Sdf_ty_s32bit updateWithResponse(Sdf_st_callObject** pp, Sdf_st_callObject* pNew, Sdf_st_eventContext* ctx)
{
    Sdf_st_callObject* co = *pp;
    SipMessage* msg = pNew->pUacTransaction->pSipMsg;
    noteLastHop(co, msg);
    osip_message_t* o = osipOf(msg);
    std::string method = methodOf(msg);
    std::string branch = branchOf(o);
    int code = o->status_code;
    Sdf_st_transaction* t = nullptr;
    for (Sdf_st_transaction* c : {co->pUacTransaction, co->pOverlapTransaction})
        if (c->pImpl->request && c->pImpl->branch == branch && c->pImpl->method == method)
            t = c;
    if (t == nullptr || (t->dTransactionState == Sdf_en_transactionCompleted && code >= 200)) {
        // A retransmitted final response to an INVITE: acknowledge it again.
        // (An ACK still waiting for its name goes when the name is answered; one sent to a stale address
        // goes to the name's fresh answer once it came, and to the name's last address while none did.)
        const NameTarget& to = co->pImpl->ackTarget;
        if (method == "INVITE" && code >= 200 && !co->pImpl->ackBytes.empty() &&
            (cachedAddress(to.host, to.port, &co->pImpl->ackDest, selfOf(to)) || co->pImpl->ackDest.dPort != 0 ||
                (co->pImpl->dialog &&
                    staleAddress(to.host, to.port, co->pImpl->kept, &co->pImpl->ackDest, selfOf(to))))) {
            Sdf_st_error e;
            sip_sendToNetwork(co->pImpl->ackBytes.data(), (Sdf_ty_u32bit)co->pImpl->ackBytes.size(),
                &co->pImpl->ackDest, Sdf_en_protoUdp, &e);
        }
        return Sdf_en_updateRetransmission;
    }
    sip_freeSipMessage(t->pSipMsg);
    t->pSipMsg = msg;
    sip_addRefSipMessage(msg);
    if (code == 401 || code == 407) {
        sip_addRefSipMessage(t->pImpl->request);
        sip_freeSipMessage(co->pImpl->challenged);
        co->pImpl->challenged = t->pImpl->request;
        co->pImpl->challengedAuthorized = t->pImpl->authorized;
    }
    if (method == "INVITE") {
        stopRetransmission(t);
        // Inside an established dialog every INVITE is a re-INVITE, whatever the other direction's
        // re-INVITE did to the flag meanwhile (glare).
        bool re = co->pImpl->reinvite || co->pImpl->dialog;
        if (code < 200) {
            recordRemoteTag(co, msg);
            co->pCallInfo->dState = Sdf_en_provisionalRespReceived;
            if (!re)
                call(sdf_cbk_uaInProgress, pp, ctx);
            return Sdf_en_updateDone;
        }
        t->dTransactionState = Sdf_en_transactionCompleted;
        sip_addRefSipMessage(msg);
        sip_freeSipMessage(t->pImpl->finalResponse);
        t->pImpl->finalResponse = msg;
        co->pImpl->ackBytes.clear();
        if (code == 491 && re && co->pImpl->dialog && co->pImpl->glareRetries < kGlareRetries) {
            retryAfterGlare(co, t);
            return Sdf_en_updateDone;
        }
        co->pImpl->glareRetries = 0;
        if (code < 300) {
            recordRemoteTag(co, msg);
            recordTarget(co, msg);
            if (!re)
                recordRouteSet(co, msg, true);
            co->pImpl->dialog = true;
            co->pImpl->reinvite = false;
            co->pCallInfo->dState = re ? Sdf_en_callEstablished : Sdf_en_finalSuccessReceived;
            call(re ? sdf_cbk_uaReInviteAccepted : sdf_cbk_uaCallAccepted, pp, ctx);
        } else {
            co->pImpl->reinvite = false;
            co->pCallInfo->dState = re ? Sdf_en_callEstablished : Sdf_en_finalFailureReceived;
            if (!re)
                recordRemoteTag(co, msg);
            // A re-INVITE is not redirected: its dialog stays as it was (RFC 3261 14.1).
            if (code < 400 && !re)
                call(sdf_cbk_uaCallRedirected, pp, ctx);
            else
                call(re ? sdf_cbk_uaReInviteFailed : sdf_cbk_uaCallFailed, pp, ctx);
        }
        return Sdf_en_updateDone;
    }
    if (code < 200)
        return Sdf_en_updateDone;
    stopRetransmission(t);
    t->dTransactionState = Sdf_en_transactionCompleted;
    sip_addRefSipMessage(msg);
    sip_freeSipMessage(t->pImpl->finalResponse);
    t->pImpl->finalResponse = msg;
    if (method == "SUBSCRIBE" && code < 300 && !co->pImpl->dialog) {
        recordRemoteTag(co, msg);
        recordTarget(co, msg);
        recordRouteSet(co, msg, true);
        co->pImpl->dialog = true;
    }
    if (method == "CANCEL") {
        call(sdf_cbk_uaCancelCompleted, pp, ctx);
    } else if (method == "BYE") {
        co->pCallInfo->dState = Sdf_en_callTerminated;
        call(sdf_cbk_uaCallTerminated, pp, ctx);
    } else {
        call(sdf_cbk_uaTransactionCompleted, pp, ctx);
    }
    return Sdf_en_updateDone;
}

}  // namespace

Sdf_ty_s32bit sdf_ivk_uaUpdateCallDetails(
    Sdf_st_callObject** ppOriginal, Sdf_st_callObject* pNew, Sdf_st_eventContext* pContext, Sdf_st_error* pErr) noexcept
{
    Sdf_ty_s32bit result = Sdf_en_updateFailed;
    Sdf_ty_retVal ok = guarded(pErr, [&] {
        need(ppOriginal);
        need(*ppOriginal);
        need(pNew);
        if (pNew->pUasTransaction->pImpl->request)
            result = updateWithRequest(ppOriginal, pNew, pContext);
        else if (pNew->pUacTransaction->pSipMsg)
            result = updateWithResponse(ppOriginal, pNew, pContext);
        else
            fail(Sdf_en_invalidParamError, "no message");
    });
    return ok ? result : Sdf_en_updateFailed;
}

Sdf_ty_retVal sdf_fn_uaUpdateCallConstants(Sdf_st_callObject* pCallObj, SipMessage* pMsg, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pMsg);
        osip_message_t* o = osipOf(pMsg);
        keyFromMessage(pCallObj, pMsg, MSG_IS_REQUEST(o));
        if (MSG_IS_RESPONSE(o)) {
            recordTarget(pCallObj, pMsg);
            if (o->status_code >= 200 && o->status_code < 300 && methodOf(pMsg) == "INVITE") {
                // The dialog a 2xx makes (RFC 3261 12.1.2), so that its ACK and BYE follow the answer's
                // Contact and Record-Route.
                recordRouteSet(pCallObj, pMsg, true);
                pCallObj->pImpl->dialog = true;
            }
            pCallObj->pCommonInfo->dLocalCseq = cseqOf(o);
            Sdf_st_transaction* t = pCallObj->pUacTransaction;
            if (t->pSipMsg != pMsg) {
                sip_addRefSipMessage(pMsg);
                sip_freeSipMessage(t->pSipMsg);
                t->pSipMsg = pMsg;
            }
            if (o->status_code >= 200) {
                sip_addRefSipMessage(pMsg);
                sip_freeSipMessage(t->pImpl->finalResponse);
                t->pImpl->finalResponse = pMsg;
            }
        }
    });
}

Sdf_ty_retVal sdf_ivk_uaGetMethodFromSipMessage(SipMessage* pMsg, Sdf_ty_s8bit** ppMethod, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppMethod);
        osip_message_t* o = osipOf(pMsg);
        if (MSG_IS_REQUEST(o) && o->sip_method)
            *ppMethod = o->sip_method;
        else if (o->cseq && o->cseq->method)
            *ppMethod = o->cseq->method;
        else
            fail(Sdf_en_noExist, "no method");
    });
}

Sdf_ty_retVal sdf_ivk_uaGetRespCodeFromSipMessage(SipMessage* pMsg, Sdf_ty_u16bit* pCode, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCode);
        *pCode = (Sdf_ty_u16bit)statusOf(pMsg);
    });
}
