// Forming requests on call objects (INVITE, re-INVITE, BYE, CANCEL, ACK, REGISTER and the rest),
// forming responses, and sending them with their retransmissions.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "sipkit/call_internal.h"
#include "sipkit/header_kinds.h"

using namespace sipkit;

namespace sipkit {
// A request's retransmission knows the host it is addressed to, so that a request of a dialog sent to a
// stale address moves to the name's fresh answer.
void startRetransmission(Sdf_st_callObject* co, Sdf_st_transaction* t, Sdf_ty_transactionType which,
    const std::string& bytes, const SipTranspAddr& dest, bool isRequest, bool isInvite, int status,
    const NameTarget& to = {}, bool inDialog = false);
bool registerServer(
    const std::string& branch, const std::string& method, Sdf_st_callObject* co, const SipTranspAddr& dest);
void recordServerResponse(const std::string& branch, const std::string& method, const std::string& bytes);
}  // namespace sipkit

namespace {

constexpr const char* kRouteSet = "uat-routeset";

Sdf_st_callObject* callOf(Sdf_st_callObject* co)
{
    need(co, "no call object");
    need(co->pImpl, "not a call object");
    return co;
}

Sdf_st_initData* profileOf(Sdf_st_callObject* co)
{
    if (co->pInitData == nullptr)
        fail(Sdf_en_invalidStateError, "call object has no profile");
    return co->pInitData;
}

std::string uriText(const osip_uri_t* u)
{
    char* s = nullptr;
    if (osip_uri_to_str(u, &s) != 0 || s == nullptr)
        fail(Sdf_en_parserError, "uri cannot be written");
    std::string r = s;
    osip_free(s);
    return r;
}

std::string headerText(SipHeader* h)
{
    char* v = nullptr;
    Sdf_st_error e;
    if (!sip_getHeaderValueAsString(h, &v, &e))
        fail(e.errCode, "header cannot be written");
    std::string s = v;
    std::free(v);
    return s;
}

// The value of a header kept as text (User-Agent, Server and the like), read in place.
std::string textValueOf(SipHeader* h)
{
    if (h->pHeader == nullptr || h->pHeader->elem == nullptr)
        fail(Sdf_en_noExist, "empty header");
    const char* v = static_cast<const osip_header_t*>(h->pHeader->elem)->hvalue;
    return v ? v : "";
}

void addLine(SipMessage* msg, en_HeaderType kind, const std::string& value) { addHeaderValue(msg, kind, value); }

void addHeaderCopy(SipMessage* msg, SipHeader* h)
{
    // A kind with a list of its own takes the copy at its end (any index past it), a single one in its
    // place; only a kind kept by name looks for the last of its kind.
    const KindOps* k = h->dType == SipHdrTypeUnknown ? nullptr : kindOps(h->dType);
    const bool atEnd = h->dType == SipHdrTypeUnknown || (k && (k->list || k->single));
    Sdf_st_error e;
    if (!sip_insertHeaderAtIndex(msg, h, atEnd ? 0xffffffffu : (Sdf_ty_u32bit)countOfKind(msg, h->dType), &e))
        fail(e.errCode, "header cannot be added");
}

SipMessage* newRequest(const std::string& method, const std::string& uri)
{
    osip_message_t* o = nullptr;
    if (osip_message_init(&o) != 0)
        throw std::bad_alloc();
    osip_message_set_method(o, osip_strdup(method.c_str()));
    osip_message_set_version(o, osip_strdup("SIP/2.0"));
    osip_uri_t* u = nullptr;
    osip_uri_init(&u);
    if (osip_uri_parse(u, uri.c_str()) != 0) {
        osip_uri_free(u);
        osip_message_free(o);
        fail(Sdf_en_parserError, "bad Request-URI");
    }
    osip_message_set_uri(o, u);
    return newMessage(o, SipMessageRequest);
}

std::string transportSentBy(Sdf_st_initData* d)
{
    if (d->pTransport == nullptr || d->pTransport->pIp == nullptr)
        fail(Sdf_en_invalidStateError, "profile has no transport");
    return std::string(d->pTransport->pIp) + ":" + std::to_string(d->pTransport->dPort);
}

bool dialogExists(Sdf_st_callObject* co) { return co->pImpl->dialog; }

// The route set and the remote target of the dialog, as the next request uses them.
struct Routing {
    std::string requestUri;
    std::vector<std::string> routes;
};

Routing routingOf(Sdf_st_callObject* co)
{
    Routing r;
    Sdf_st_commonInfo* ci = co->pCommonInfo;
    if (ci->pRemoteTarget)
        r.requestUri = uriText(uriOf(ci->pRemoteTarget));
    else if (ci->pRequestUri)
        r.requestUri = uriText(uriOf(ci->pRequestUri));
    for (auto* l : headerListsOf(co, kRouteSet))
        for (Sdf_ty_u32bit j = 0; j < l->slHeaders.dSize; ++j)
            r.routes.push_back(headerText(static_cast<SipHeader*>(l->slHeaders.ppElems[j])));
    if (!r.routes.empty() && r.routes.front().find(";lr") == std::string::npos) {
        // Strict router: it becomes the Request-URI, the remote target the last route.
        std::string first = r.routes.front();
        size_t lt = first.find('<'), gt = first.find('>');
        std::string firstUri =
            lt != std::string::npos && gt != std::string::npos ? first.substr(lt + 1, gt - lt - 1) : first;
        r.routes.erase(r.routes.begin());
        r.routes.push_back("<" + r.requestUri + ">");
        r.requestUri = firstUri;
    }
    return r;
}

// The skeleton of a request of the call: start line, Via, From, To, Call-ID, CSeq, Max-Forwards.
SipMessage* buildRequest(Sdf_st_callObject* co, const std::string& method, Sdf_st_transaction* t, Sdf_ty_u32bit cseq,
    const std::string& branch)
{
    Sdf_st_initData* d = profileOf(co);
    Sdf_st_commonInfo* ci = co->pCommonInfo;
    Sdf_st_callObjectKey* k = ci->pKey;
    bool inDialog = dialogExists(co);
    Routing routing;
    if (inDialog)
        routing = routingOf(co);
    if (routing.requestUri.empty()) {
        if (ci->pRequestUri)
            routing.requestUri = uriText(uriOf(ci->pRequestUri));
        else if (k->pRemoteAddr) {
            SipAddrSpec* spec = nullptr;
            Sdf_st_error e;
            if (!sip_getAddrSpecFromHdr(remoteHeader(k), &spec, &e))
                fail(e.errCode, "no To address");
            routing.requestUri = uriText(uriOf(spec));
            sip_freeSipAddrSpec(spec);
        } else {
            fail(Sdf_en_invalidStateError, "no Request-URI and no To");
        }
    }
    SipMessage* msg = newRequest(method, routing.requestUri);
    try {
        addLine(msg, SipHdrTypeVia, "SIP/2.0/UDP " + transportSentBy(d) + ";branch=" + branch);
        // Identity: a new call takes From from the profile with a fresh local tag.
        if (k->pLocalAddr == nullptr && !k->dLocalIsTo) {
            if (d->pFrom == nullptr)
                fail(Sdf_en_invalidStateError, "profile has no From");
            k->pLocalAddr = cloneHdr(d->pFrom);
            setTag(k->pLocalAddr, newTag(d));
        }
        if (k->pCallId == nullptr) {
            std::string cid;
            if (d->pCallIdGenerator) {
                char* g = d->pCallIdGenerator(d);
                cid = g ? g : "";
                std::free(g);
            }
            if (cid.empty())
                cid = randomHex(12) + "@" + (d->pTransport && d->pTransport->pIp ? d->pTransport->pIp : "kx7");
            replaceText(&k->pCallId, cid.c_str());
            replaceText(&ci->pCallid, cid.c_str());
        }
        SipHeader* local = localHeader(k);
        SipHeader* remote = remoteHeader(k);
        if (local == nullptr || remote == nullptr)
            fail(Sdf_en_invalidStateError, "call has no To");
        addLine(msg, SipHdrTypeFrom, headerText(local));
        addLine(msg, SipHdrTypeTo, headerText(remote));
        addLine(msg, SipHdrTypeCallId, k->pCallId);
        addLine(msg, SipHdrTypeCseq, std::to_string(cseq) + " " + method);
        addLine(msg, SipHdrTypeMaxforwards, "70");
        for (const auto& r : routing.routes)
            addLine(msg, SipHdrTypeRoute, r);
        if (method == "INVITE" || method == "SUBSCRIBE" || method == "NOTIFY" || method == "REFER" ||
            method == "REGISTER") {
            for (Sdf_ty_u32bit i = 0; i < d->slContact.dSize; ++i)
                addHeaderCopy(msg, static_cast<SipHeader*>(d->slContact.ppElems[i]));
        }
        if (method != "ACK" && method != "CANCEL")
            for (Sdf_ty_u32bit i = 0; i < d->slExtraHeaders.dSize; ++i)
                addHeaderCopy(msg, static_cast<SipHeader*>(d->slExtraHeaders.ppElems[i]));
        if (t) {
            for (auto* h : t->pImpl->pendingHeaders) {
                addHeaderCopy(msg, h);
                sip_freeSipHeader(h);
            }
            t->pImpl->pendingHeaders.clear();
        }
    } catch (...) {
        sip_freeSipMessage(msg);
        throw;
    }
    return msg;
}

void formNew(Sdf_st_callObject* co, const std::string& method)
{
    callOf(co);
    Sdf_st_transaction* t = co->pUacTransaction;
    Sdf_ty_u32bit cseq = ++co->pCommonInfo->dLocalCseq;
    std::string branch = newBranch();
    SipMessage* msg = buildRequest(co, method, t, cseq, branch);
    setRequest(t, msg, method, cseq, branch);
}

// The SDP the call keeps (session, agreed or last offered), or null.
SdpMessage* storedSdp(Sdf_st_callObject* co)
{
    for (const char* c : {"uat-session-sdp", "uat-negotiatedsdp", "uat-newsdp-proposed"})
        for (auto* b : bodiesOf(co, c))
            if (b->dType == SipSdpBody && b->pImpl->sdp)
                return b->pImpl->sdp;
    return nullptr;
}

// The SDP the call last offered or agreed, for re-INVITEs.
SdpMessage* currentSdp(Sdf_st_callObject* co)
{
    if (SdpMessage* stored = storedSdp(co))
        return stored;
    Sdf_st_initData* d = profileOf(co);
    for (Sdf_ty_u32bit i = 0; i < d->slMsgBodyList.dSize; ++i) {
        auto* b = static_cast<SipMsgBody*>(d->slMsgBodyList.ppElems[i]);
        if (b->dType == SipSdpBody && b->pImpl->sdp)
            return b->pImpl->sdp;
    }
    fail(Sdf_en_noExist, "no SDP for the call");
}

void bumpVersion(SdpMessage* sdp)
{
    sdp_message_t* s = rawSdp(sdp);
    unsigned long long v = s->o_sess_version ? std::strtoull(s->o_sess_version, nullptr, 10) : 0;
    osip_free(s->o_sess_version);
    s->o_sess_version = osip_strdup(std::to_string((v + 1) & 0xffffffffULL).c_str());
}

// A copy of the call's SDP for a re-INVITE, one origin version higher; the kept SDP takes the new
// version too, so that each later offer is higher again (RFC 3264 8).
SdpMessage* nextOffer(Sdf_st_callObject* co)
{
    SdpMessage* stored = storedSdp(co);
    if (stored)
        bumpVersion(stored);
    SdpMessage* sdp = nullptr;
    Sdf_st_error e;
    if (!sdp_cloneSdpMessage(&sdp, stored ? stored : currentSdp(co), &e))
        fail(e.errCode, "SDP");
    if (!stored)
        bumpVersion(sdp);
    return sdp;
}

void reinviteWith(Sdf_st_callObject* co, SdpMessage* sdp)
{
    formNew(co, "INVITE");
    SipMsgBody* body = newBody(SipSdpBody, "application/sdp");
    body->pImpl->sdp = sdp;
    Sdf_st_transaction* t = co->pUacTransaction;
    sdf_listDeleteAll(&t->slMsgBodyList, nullptr);
    sdf_listAppend(&t->slMsgBodyList, body, nullptr);
    Sdf_st_error e;
    if (!sdf_ivk_uaSetAllMsgBody(t, &e))
        fail(e.errCode, "bodies");
}

Sdf_ty_u16bit portOf(const char* p) { return p ? (Sdf_ty_u16bit)std::strtoul(p, nullptr, 10) : 0; }

// The address the dialog's last message came from (or the one its call object was decoded from).
const SipTranspAddr* lastHopOf(Sdf_st_callObject* co)
{
    return co->pImpl->hasLastHop ? &co->pImpl->lastHop : co->pImpl->hasSource ? &co->pImpl->source : nullptr;
}

// Where a request goes: top Route, outbound proxy, destination set by the caller, Request-URI. A host
// the kit cannot use (too long, not a host name, a Route it could not parse) is passed over for the next
// usable Route, then the outbound proxy, and, when none is left, the address the dialog's last message
// came from. A request of a dialog addressed to a host name has a fallback hop for when the name has no
// address: the outbound proxy when its address is known now, else the address the dialog's last message
// came from.
NameTarget requestTarget(Sdf_st_callObject* co, SipMessage* msg)
{
    osip_message_t* o = osipOf(msg);
    NameTarget to;
    // Once a host could not be used, only the outbound proxy is tried before the last hop.
    auto consider = [&](const char* host, Sdf_ty_u16bit port, bool proxy = false) {
        if (!to.host.empty() || host == nullptr || *host == 0 || (to.fallback && !proxy))
            return;
        if (!usableHost(host)) {
            to.fallback = true;
            return;
        }
        to.host = host;
        to.port = port;
    };
    for (int i = 0; i < osip_list_size(&o->routes) && to.host.empty(); ++i) {
        auto* r = static_cast<osip_route_t*>(osip_list_get(&o->routes, i));
        if (r->url && r->url->host)
            consider(r->url->host, portOf(r->url->port));
        else
            to.fallback = true;
    }
    Sdf_st_initData* d = co->pInitData;
    if (d && d->pOutboundProxy)
        consider(d->pOutboundProxy->pIp, d->pOutboundProxy->dPort, true);
    std::string method = o->sip_method ? o->sip_method : "";
    if (method == "REGISTER" && d && d->pRegistrar)
        consider(d->pRegistrar->pIp, d->pRegistrar->dPort);
    if (co->pCommonInfo->pDestInfo)
        consider(co->pCommonInfo->pDestInfo->pIp, co->pCommonInfo->pDestInfo->dPort);
    if (o->req_uri)
        consider(o->req_uri->host, portOf(o->req_uri->port));
    if (to.host.empty() && to.fallback) {
        if (const SipTranspAddr* hop = lastHopOf(co)) {
            to.host = hop->dIpv4;
            to.port = hop->dPort;
        }
    }
    if (to.host.empty())
        fail(Sdf_en_networkError, "no destination for the request");
    if (co->pImpl->dialog) {
        // The phone's own address and port, where no answer of a name may take the dialog's requests.
        const Sdf_st_transportInfo* phone = d ? d->pTransport : nullptr;
        if (phone && phone->pIp) {
            std::snprintf(to.self.dIpv4, sizeof to.self.dIpv4, "%s", phone->pIp);
            to.self.dPort = phone->dPort ? phone->dPort : 5060;
        }
        const Sdf_st_transportInfo* proxy = d ? d->pOutboundProxy : nullptr;
        const bool viaProxy = proxy && proxy->pIp && cachedAddress(proxy->pIp, proxy->dPort, &to.hop, selfOf(to));
        const SipTranspAddr* hop = lastHopOf(co);
        if (!viaProxy && hop)
            to.hop = *hop;
    }
    if (to.fallback)
        trace(3, "the request's route cannot be used: it goes to " + to.host + ":" + std::to_string(to.port));
    return to;
}

[[noreturn]] void failUnresolved() { fail(Sdf_en_networkError, "no destination for the request"); }

// Where a response goes: the top Via's received/rport, else its sent-by (RFC 3581).
SipTranspAddr responseDestination(SipMessage* msg)
{
    osip_message_t* o = osipOf(msg);
    auto* v = static_cast<osip_via_t*>(osip_list_get(&o->vias, 0));
    if (v == nullptr || v->host == nullptr)
        fail(Sdf_en_networkError, "response without Via");
    const char* host = v->host;
    Sdf_ty_u16bit port = portOf(v->port);
    osip_generic_param_t* p = nullptr;
    if (osip_via_param_get_byname(v, const_cast<char*>("received"), &p) == 0 && p && p->gvalue)
        host = p->gvalue;
    p = nullptr;
    if (osip_via_param_get_byname(v, const_cast<char*>("rport"), &p) == 0 && p && p->gvalue && *p->gvalue)
        port = portOf(p->gvalue);
    // The receive path puts the source address in "received" whenever the sent-by differs from it, so
    // a response goes to an address; a name is never looked up here.
    SipTranspAddr a;
    if (!cachedAddress(host, port, &a))
        fail(Sdf_en_networkError, "response destination does not resolve");
    return a;
}

Sdf_st_transaction* serverTransactionFor(Sdf_st_callObject* co, const std::string& method)
{
    // Two requests of the method may wait in the dialog (the second came before the first was
    // answered): the answer goes to the older one still unanswered, so each gets its own, in order.
    auto waiting = [&](Sdf_st_transaction* t) {
        return t->pImpl->request && iequals(t->pImpl->method, method) &&
            t->dTransactionState == Sdf_en_transactionProceeding;
    };
    Sdf_st_transaction* uas = co->pUasTransaction;
    Sdf_st_transaction* ov = co->pOverlapTransaction;
    if (waiting(uas) && waiting(ov))
        return ov->pImpl->cseq < uas->pImpl->cseq ? ov : uas;
    if (waiting(uas) || waiting(ov))
        return waiting(uas) ? uas : ov;
    if (ov->pImpl->request && iequals(ov->pImpl->method, method) &&
        !iequals(co->pUasTransaction->pImpl->method, method))
        return ov;
    if (co->pUasTransaction->pImpl->request && iequals(co->pUasTransaction->pImpl->method, method))
        return co->pUasTransaction;
    if (ov->pImpl->request && iequals(ov->pImpl->method, method))
        return ov;
    fail(Sdf_en_noExist, "no received " + method);
}

SipMessage* buildResponse(Sdf_st_callObject* co, Sdf_st_transaction* t, Sdf_ty_u16bit code)
{
    if (code < 100 || code > 699)
        fail(Sdf_en_invalidParamError, "bad status code");
    osip_message_t* req = osipOf(t->pImpl->request);
    // A response is built only from a request that has every field it copies.
    if (req->from == nullptr || req->to == nullptr || req->call_id == nullptr || req->cseq == nullptr ||
        osip_list_size(&req->vias) == 0)
        fail(Sdf_en_parserError, "request lacks From, To, Call-ID, CSeq or Via");
    osip_message_t* o = nullptr;
    if (osip_message_init(&o) != 0)
        throw std::bad_alloc();
    osip_message_set_version(o, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(o, code);
    const char* reason = osip_message_get_reason(code);
    osip_message_set_reason_phrase(o, osip_strdup(reason ? reason : "Unknown"));
    SipMessage* msg = newMessage(o, SipMessageResponse);
    try {
        for (int i = 0; i < osip_list_size(&req->vias); ++i) {
            osip_via_t* c = nullptr;
            osip_via_clone(static_cast<osip_via_t*>(osip_list_get(&req->vias, i)), &c);
            osip_list_add(&o->vias, c, -1);
        }
        osip_from_clone(req->from, &o->from);
        osip_to_clone(req->to, &o->to);
        osip_call_id_clone(req->call_id, &o->call_id);
        osip_cseq_clone(req->cseq, &o->cseq);
        const std::string& method = t->pImpl->method;
        Sdf_st_callObjectKey* k = co->pCommonInfo->pKey;
        // The local tag: the one the dialog has, else a fresh one kept in the call's key.
        if (code > 100) {
            osip_uri_param_t* tp = nullptr;
            tp = tagParam(o->to);
            if (tp == nullptr) {
                std::string tag;
                if (k->dLocalIsTo && k->pRemoteAddr)
                    tag = tagOf(k->pRemoteAddr);
                if (tag.empty()) {
                    tag = newTag(co->pInitData);
                    if (k->dLocalIsTo && k->pRemoteAddr)
                        setTag(k->pRemoteAddr, tag);
                }
                osip_to_set_tag(o->to, osip_strdup(tag.c_str()));
            }
        }
        if (method == "INVITE" || method == "SUBSCRIBE" || method == "NOTIFY" || method == "REFER") {
            for (int i = 0; i < osip_list_size(&req->record_routes); ++i) {
                osip_record_route_t* c = nullptr;
                osip_record_route_clone(static_cast<osip_record_route_t*>(osip_list_get(&req->record_routes, i)), &c);
                osip_list_add(&o->record_routes, c, -1);
            }
            bool contact = method == "INVITE" ? code > 100 && code < 300 : code >= 200 && code < 300;
            if (code >= 300 && code < 400)
                contact = false;  // the caller puts the redirect target
            if (contact && co->pInitData)
                for (Sdf_ty_u32bit i = 0; i < co->pInitData->slContact.dSize; ++i)
                    addHeaderCopy(msg, static_cast<SipHeader*>(co->pInitData->slContact.ppElems[i]));
        }
        if (co->pInitData) {
            for (Sdf_ty_u32bit i = 0; i < co->pInitData->slExtraHeaders.dSize; ++i) {
                auto* h = static_cast<SipHeader*>(co->pInitData->slExtraHeaders.ppElems[i]);
                if (h->dType == SipHdrTypeUserAgent)
                    addLine(msg, SipHdrTypeServer, textValueOf(h));
                else if (h->dType == SipHdrTypeAllow)
                    addHeaderCopy(msg, h);
            }
        }
    } catch (...) {
        sip_freeSipMessage(msg);
        throw;
    }
    osip_message_force_update(o);
    return msg;
}

// RFC 6665 wants Subscription-State in every NOTIFY: "terminated" once a sipfrag reports a
// final status, "active" otherwise, unless the caller put one.
void addSubscriptionState(SipMessage* msg)
{
    if (hasHeader(msg, SipHdrTypeSubscriptionState))
        return;
    bool final = false;
    for (Sdf_ty_u32bit i = 0; i < msg->slMessageBody.dSize; ++i) {
        auto* b = static_cast<SipMsgBody*>(msg->slMessageBody.ppElems[i]);
        if (b->dType == SipAppSipBody && b->pImpl->frag && b->pImpl->frag->dType == SipMessageResponse &&
            statusOf(b->pImpl->frag) >= 200)
            final = true;
        // A sipfrag handed over as text (its Content-Type set by the caller): its status line decides.
        const std::string& text = b->pImpl->data;
        if (b->dType != SipAppSipBody && text.size() >= 11 && text.compare(0, 8, "SIP/2.0 ") == 0 && text[8] >= '2' &&
            text[8] <= '6' && std::isdigit(static_cast<unsigned char>(text[9])) &&
            std::isdigit(static_cast<unsigned char>(text[10])))
            final = true;
    }
    addLine(msg, SipHdrTypeSubscriptionState, final ? "terminated;reason=noresource" : "active");
}

}  // namespace

namespace sipkit {
// Places a formed request as the transaction's message.
void setRequest(
    Sdf_st_transaction* t, SipMessage* msg, const std::string& method, Sdf_ty_u32bit cseq, const std::string& branch)
{
    sip_freeSipMessage(t->pSipMsg);
    t->pSipMsg = msg;
    sip_addRefSipMessage(msg);
    sip_freeSipMessage(t->pImpl->request);
    t->pImpl->request = msg;
    sip_freeSipMessage(t->pImpl->finalResponse);
    t->pImpl->finalResponse = nullptr;
    t->pImpl->method = method;
    t->pImpl->cseq = cseq;
    t->pImpl->branch = branch;
    t->dTransactionState = Sdf_en_transactionFormed;
}

// Forms a response on the transaction of the received request (used by the receive side too).
void formResponseOn(Sdf_st_callObject* co, Sdf_st_transaction* t, Sdf_ty_u16bit code)
{
    SipMessage* msg = buildResponse(co, t, code);
    // The message this response replaces is let go once the response has gone out: nothing on the way
    // needs that done first. One formed and never sent is let go at the next one.
    sip_freeSipMessage(t->pImpl->replaced);
    t->pImpl->replaced = t->pSipMsg;
    t->pSipMsg = msg;
}
}  // namespace sipkit

// ---- transactions ----
Sdf_ty_retVal sdf_ivk_uaStartTransaction(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pMethod, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        need(pMethod);
        bool cancel = std::strcmp(pMethod, "CANCEL") == 0;
        Sdf_st_transaction* t = cancel ? pCallObj->pOverlapTransaction : pCallObj->pUacTransaction;
        auto s = t->dTransactionState;
        const bool pending =
            s == Sdf_en_transactionForming || s == Sdf_en_transactionFormed || s == Sdf_en_transactionProceeding;
        if (pending && !cancel && std::strcmp(pMethod, "BYE") == 0 && pCallObj->pImpl->dialog &&
            t->pImpl->method == "INVITE") {
            // A BYE ends the dialog with whatever is pending in it: the phone's own re-INVITE is
            // given up (its retransmissions stop) rather than waited for, since a far end that
            // never answers it would otherwise keep the call (RFC 3261 15).
            clearTransaction(t);
            pCallObj->pImpl->deferredInvite.clear();
            if (pCallObj->pCallInfo->dState == Sdf_en_reInviteSent) {
                pCallObj->pImpl->reinvite = false;
                pCallObj->pCallInfo->dState = Sdf_en_callEstablished;
            }
        } else if (pending) {
            fail(Sdf_en_transactionInProgress, "a transaction is in progress");
        }
        sdf_listDeleteAll(&t->slMsgBodyList, nullptr);
        for (auto* h : t->pImpl->pendingHeaders)
            sip_freeSipHeader(h);
        t->pImpl->pendingHeaders.clear();
        t->dTransactionState = Sdf_en_transactionForming;
    });
}

Sdf_ty_retVal sdf_ivk_uaEndTransaction(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pMethod, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        bool cancel = pMethod && std::strcmp(pMethod, "CANCEL") == 0;
        Sdf_st_transaction* t = cancel ? pCallObj->pOverlapTransaction : pCallObj->pUacTransaction;
        if (t->pImpl->request == nullptr)
            fail(Sdf_en_invalidStateError, "nothing formed");
        if (t->dTransactionState != Sdf_en_transactionCompleted)
            t->dTransactionState = Sdf_en_transactionProceeding;
    });
}

Sdf_ty_retVal sdf_ivk_uaClearTransaction(
    Sdf_st_callObject* pCallObj, Sdf_ty_transactionType dType, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        Sdf_st_transaction* t = dType == Sdf_en_uasTransaction ? pCallObj->pUasTransaction
            : dType == Sdf_en_overlapTransaction               ? pCallObj->pOverlapTransaction
                                                               : pCallObj->pUacTransaction;
        clearTransaction(t);
    });
}

Sdf_ty_retVal sdf_ivk_uaSetTo(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pName, const Sdf_ty_s8bit* pAddress,
    Sdf_ty_u16bit dPort, const Sdf_ty_s8bit* pScheme, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        SipHeader* h = nullptr;
        Sdf_st_error e;
        if (!sip_parseSipHeader(&h, SipHdrTypeTo, nameAddrText(pName, pAddress, dPort, pScheme).c_str(), &e))
            fail(e.errCode, "To does not parse");
        Sdf_st_callObjectKey* k = pCallObj->pCommonInfo->pKey;
        sip_freeSipHeader(k->pRemoteAddr);
        k->pRemoteAddr = h;
        k->dLocalIsTo = Sdf_co_false;
    });
}

Sdf_ty_retVal sdf_fn_uaMakeAddrSpecFromConstituents(SipAddrSpec** ppSpec, const Sdf_ty_s8bit* pAddress,
    Sdf_ty_u16bit dPort, const Sdf_ty_s8bit* pScheme, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pAddress);
        if (*pAddress == 0)
            fail(Sdf_en_invalidParamError, "empty address");
        std::string t = std::string(pScheme && *pScheme ? pScheme : "sip") + ":" + pAddress +
            (dPort ? std::string(":").append(std::to_string(dPort)) : std::string {});
        Sdf_st_error e;
        if (!sip_parseAddrSpec(t.c_str(), ppSpec, &e))
            fail(e.errCode, "address does not parse");
    });
}

Sdf_ty_retVal sdf_ivk_uaChangeRequestURI(Sdf_st_callObject* pCallObj, SipAddrSpec* pSpec, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        SipAddrSpec* c = nullptr;
        Sdf_st_error e;
        if (!sip_cloneSipAddrSpec(&c, pSpec, &e))
            fail(e.errCode, "clone");
        sip_freeSipAddrSpec(pCallObj->pCommonInfo->pRequestUri);
        pCallObj->pCommonInfo->pRequestUri = c;
    });
}

Sdf_ty_retVal sdf_ivk_uaSetDestTransport(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pHost, Sdf_ty_u16bit dPort,
    const Sdf_ty_s8bit* pTransport, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        need(pHost);
        if (pTransport && !iequals(pTransport, "UDP"))
            fail(Sdf_en_invalidParamError, "only UDP");
        auto* t = new Sdf_st_transportInfo;
        t->pIp = dupOrNull(pHost);
        t->dPort = dPort ? dPort : 5060;
        sdf_ivk_uaFreeTransportInfo(pCallObj->pCommonInfo->pDestInfo);
        pCallObj->pCommonInfo->pDestInfo = t;
    });
}

Sdf_ty_retVal sdf_fn_uaRetrieveAddrSpecFromTopmostRoute(
    Sdf_st_callObject* pCallObj, SipAddrSpec** ppSpec, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        need(ppSpec);
        for (auto* l : headerListsOf(pCallObj, kRouteSet)) {
            if (l->slHeaders.dSize == 0)
                continue;
            Sdf_st_error e;
            if (!sip_getAddrSpecFromHdr(static_cast<SipHeader*>(l->slHeaders.ppElems[0]), ppSpec, &e))
                fail(e.errCode, "route");
            return;
        }
        fail(Sdf_en_noExist, "no route set");
    });
}

Sdf_ty_retVal sdf_ivk_uaMakeCall(Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        formNew(callOf(pCallObj), "INVITE");
        pCallObj->pImpl->reinvite = pCallObj->pImpl->dialog;
    });
}

Sdf_ty_retVal sdf_ivk_uaReinvite(Sdf_st_callObject* pCallObj, Sdf_ty_slist* pMediaList, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        need(pMediaList);
        SdpMessage* sdp = nextOffer(pCallObj);
        sdp_message_t* s = rawSdp(sdp);
        while (osip_list_size(&s->m_medias) > 0)
            sdp_deleteMediaAtIndex(sdp, 0, nullptr);
        for (Sdf_ty_u32bit i = 0; i < pMediaList->dSize; ++i)
            sdp_addMedia(sdp, static_cast<SdpMedia*>(pMediaList->ppElems[i]), nullptr);
        reinviteWith(pCallObj, sdp);
        pCallObj->pImpl->reinvite = true;
    });
}

Sdf_ty_retVal sdf_ivk_uaMuteCall(Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        reinviteWith(pCallObj, nextOffer(pCallObj));
        pCallObj->pImpl->reinvite = true;
    });
}

Sdf_ty_retVal sdf_ivk_uaTerminateCall(Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] { formNew(callOf(pCallObj), "BYE"); });
}

Sdf_ty_retVal sdf_ivk_uaCancelCall(Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        Sdf_st_transaction* inv = pCallObj->pUacTransaction;
        if (inv->pImpl->request == nullptr || inv->pImpl->method != "INVITE")
            fail(Sdf_en_invalidStateError, "no INVITE to cancel");
        osip_message_t* r = osipOf(inv->pImpl->request);
        SipMessage* msg = newRequest("CANCEL", uriText(r->req_uri));
        osip_message_t* o = osipOf(msg);
        osip_via_t* v = nullptr;
        osip_via_clone(static_cast<osip_via_t*>(osip_list_get(&r->vias, 0)), &v);
        osip_list_add(&o->vias, v, -1);
        osip_from_clone(r->from, &o->from);
        osip_to_clone(r->to, &o->to);
        osip_call_id_clone(r->call_id, &o->call_id);
        for (int i = 0; i < osip_list_size(&r->routes); ++i) {
            osip_route_t* c = nullptr;
            osip_route_clone(static_cast<osip_route_t*>(osip_list_get(&r->routes, i)), &c);
            osip_list_add(&o->routes, c, -1);
        }
        addLine(msg, SipHdrTypeCseq, std::to_string(inv->pImpl->cseq) + " CANCEL");
        addLine(msg, SipHdrTypeMaxforwards, "70");
        setRequest(pCallObj->pOverlapTransaction, msg, "CANCEL", inv->pImpl->cseq, inv->pImpl->branch);
    });
}

Sdf_ty_retVal sdf_ivk_uaMakeTransaction(
    const Sdf_ty_s8bit* pMethod, Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pMethod);
        std::string m = pMethod;
        if (m == "ACK" || m == "CANCEL" || m == "INVITE")
            fail(Sdf_en_invalidParamError, "use the dedicated call");
        formNew(callOf(pCallObj), m);
    });
}

Sdf_ty_retVal sdf_ivk_uaMakeRegister(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pExpires, Sdf_ty_slist* pExtraHeaders, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        Sdf_st_initData* d = profileOf(pCallObj);
        if (d->pRegistrar == nullptr || d->pRegistrar->pIp == nullptr)
            fail(Sdf_en_invalidStateError, "no registrar");
        std::string uri = std::string("sip:") + d->pRegistrar->pIp +
            (d->pRegistrar->dPort != 5060 ? std::string(":").append(std::to_string(d->pRegistrar->dPort))
                                          : std::string {});
        SipAddrSpec* spec = nullptr;
        Sdf_st_error e;
        if (!sip_parseAddrSpec(uri.c_str(), &spec, &e))
            fail(e.errCode, "registrar URI");
        sip_freeSipAddrSpec(pCallObj->pCommonInfo->pRequestUri);
        pCallObj->pCommonInfo->pRequestUri = spec;
        formNew(pCallObj, "REGISTER");
        SipMessage* msg = pCallObj->pUacTransaction->pSipMsg;
        if (pExpires)
            addLine(msg, SipHdrTypeExpires, pExpires);
        if (pExtraHeaders)
            for (Sdf_ty_u32bit i = 0; i < pExtraHeaders->dSize; ++i)
                addHeaderCopy(msg, static_cast<SipHeader*>(pExtraHeaders->ppElems[i]));
    });
}

Sdf_ty_retVal sdf_ivk_uaFormRequest(
    const Sdf_ty_s8bit* pMethod, Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pMethod);
        callOf(pCallObj);
        if (std::strcmp(pMethod, "ACK") != 0) {
            formNew(pCallObj, pMethod);
            return;
        }
        Sdf_st_transaction* t = pCallObj->pUacTransaction;
        SipMessage* resp = t->pImpl->finalResponse
            ? t->pImpl->finalResponse
            : (t->pSipMsg && t->pSipMsg->dType == SipMessageResponse ? t->pSipMsg : nullptr);
        if (resp == nullptr)
            fail(Sdf_en_invalidStateError, "no final response to acknowledge");
        osip_message_t* rs = osipOf(resp);
        int code = rs->status_code;
        Sdf_ty_u32bit cseq = t->pImpl->cseq
            ? t->pImpl->cseq
            : (rs->cseq && rs->cseq->number ? (Sdf_ty_u32bit)std::strtoul(rs->cseq->number, nullptr, 10)
                                            : pCallObj->pCommonInfo->dLocalCseq);
        SipMessage* ack = nullptr;
        if (code >= 200 && code < 300 && pCallObj->pInitData) {
            ack = buildRequest(pCallObj, "ACK", nullptr, cseq, newBranch());
        } else {
            osip_message_t* rq = t->pImpl->request ? osipOf(t->pImpl->request) : nullptr;
            std::string uri =
                rq ? uriText(rq->req_uri) : (rs->to && rs->to->url ? uriText(rs->to->url) : std::string {});
            if (uri.empty())
                fail(Sdf_en_invalidStateError, "no Request-URI for the ACK");
            ack = newRequest("ACK", uri);
            osip_message_t* o = osipOf(ack);
            osip_via_t* v = nullptr;
            osip_via_clone(static_cast<osip_via_t*>(osip_list_get(rq ? &rq->vias : &rs->vias, 0)), &v);
            if (v == nullptr) {
                sip_freeSipMessage(ack);
                fail(Sdf_en_invalidStateError, "no Via for the ACK");
            }
            osip_list_add(&o->vias, v, -1);
            osip_from_clone(rs->from, &o->from);
            osip_to_clone(rs->to, &o->to);
            osip_call_id_clone(rs->call_id, &o->call_id);
            if (rq)
                for (int i = 0; i < osip_list_size(&rq->routes); ++i) {
                    osip_route_t* c = nullptr;
                    osip_route_clone(static_cast<osip_route_t*>(osip_list_get(&rq->routes, i)), &c);
                    osip_list_add(&o->routes, c, -1);
                }
            addLine(ack, SipHdrTypeCseq, std::to_string(cseq) + " ACK");
            addLine(ack, SipHdrTypeMaxforwards, "70");
        }
        sip_freeSipMessage(pCallObj->pImpl->ack);
        pCallObj->pImpl->ack = ack;
        sip_addRefSipMessage(ack);
        sip_freeSipMessage(t->pSipMsg);
        t->pSipMsg = ack;
    });
}

Sdf_ty_retVal sdf_ivk_uaAddExtraHeaders(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit*, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        // Forming adds the profile's default headers to every request; nothing is pending here.
        callOf(pCallObj);
    });
}

// ---- responses ----
SipMessage* sdf_ivk_uaGetTransactionRequest(Sdf_st_transaction* pTransaction) noexcept
{
    return pTransaction && pTransaction->pImpl ? pTransaction->pImpl->request : nullptr;
}

Sdf_st_transaction* sdf_ivk_uaGetServerTransaction(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pMethod) noexcept
{
    Sdf_st_transaction* t = nullptr;
    Sdf_st_error e;
    guarded(&e, [&] {
        callOf(pCallObj);
        need(pMethod);
        t = serverTransactionFor(pCallObj, pMethod);
    });
    return t;
}

Sdf_ty_retVal sdf_ivk_uaFormResponse(
    Sdf_ty_u16bit dCode, const Sdf_ty_s8bit* pMethod, Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        need(pMethod);
        formResponseOn(pCallObj, serverTransactionFor(pCallObj, pMethod), dCode);
    });
}

Sdf_ty_retVal sdf_ivk_uaRejectRequest(
    Sdf_st_callObject* pCallObj, Sdf_st_initData* pInitData, Sdf_ty_u16bit dCode, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        if (pCallObj->pInitData == nullptr && pInitData)
            sdf_ivk_uaSetInitDataInCallObject(pCallObj, pInitData, nullptr);
        Sdf_st_transaction* t = pCallObj->pUasTransaction;
        if (t->pImpl->request == nullptr)
            t = pCallObj->pOverlapTransaction;
        if (t->pImpl->request == nullptr)
            fail(Sdf_en_noExist, "no received request");
        formResponseOn(pCallObj, t, dCode);
    });
}

// ---- sending ----
Sdf_ty_retVal sdf_ivk_uaSendCallToPeer(Sdf_st_callObject* pCallObj, SipMessage* pMsg, Sdf_ty_u32bit, Sdf_ty_u32bit,
    Sdf_st_eventContext* pContext, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        callOf(pCallObj);
        need(pMsg);
        Sdf_st_callObject* co = pCallObj;
        osip_message_t* o = osipOf(pMsg);
        bool isRequest = MSG_IS_REQUEST(o);
        std::string method = methodOf(pMsg);
        Sdf_st_transaction* t = nullptr;
        Sdf_ty_transactionType which = Sdf_en_uacTransaction;
        for (auto [tr, w] : {std::pair {co->pUacTransaction, Sdf_en_uacTransaction},
                 std::pair {co->pUasTransaction, Sdf_en_uasTransaction},
                 std::pair {co->pOverlapTransaction, Sdf_en_overlapTransaction}})
            if (tr->pSipMsg == pMsg) {
                t = tr;
                which = w;
            }
        if (t == nullptr && pMsg != co->pImpl->ack)
            fail(Sdf_en_invalidParamError, "message is not one of the call's");
        if (isRequest && method == "NOTIFY")
            addSubscriptionState(pMsg);
        NameTarget target;
        SipTranspAddr dest;
        if (isRequest)
            target = requestTarget(co, pMsg);
        else
            dest = responseDestination(pMsg);
        std::string bytes = encode(pMsg);
        // RFC 3261 14.1: no re-INVITE goes out while the peer's INVITE is being answered; it follows
        // that INVITE's final response.
        Sdf_st_transaction* uas = co->pUasTransaction;
        const bool defer = isRequest && method == "INVITE" && which == Sdf_en_uacTransaction && co->pImpl->dialog &&
            uas->pImpl->request && uas->pImpl->method == "INVITE" &&
            uas->dTransactionState == Sdf_en_transactionProceeding;
        Sdf_st_error e;
        const auto send = [&] {
            if (traceOn(5))
                trace(5, "send to " + std::string(dest.dIpv4) + ":" + std::to_string(dest.dPort) + "\n" + bytes);
            if (!sip_sendToNetwork(bytes.data(), (Sdf_ty_u32bit)bytes.size(), &dest, Sdf_en_protoUdp, &e))
                fail(Sdf_en_networkError, "network send failed");
        };
        // A request to a name not known yet waits for its lookup (on a thread of its own) and goes when
        // the answer comes; the sending thread never waits for a name server. A request of a dialog
        // takes the name's stale address while the name server is silent or failing.
        NameState named = NameState::known;
        const bool inDialog = co->pImpl->dialog;
        if (defer) {
            trace(5, "re-INVITE held until the peer's INVITE is answered");
            co->pImpl->deferredInvite = bytes;
            co->pImpl->deferredTarget = target;
        } else if (isRequest) {
            named = method == "ACK"
                ? sendOnName(co, bytes, target, inDialog, &dest)
                : startRetransmissionOnName(co, t, which, bytes, target, method == "INVITE", inDialog, &dest);
            if (named == NameState::failed) {
                if (method == "ACK" && inDialog)
                    reportUnsent(co);  // its call ends: the far end would re-send its 2xx into silence
                failUnresolved();
            }
            if (named == NameState::waiting)
                trace(5, "request waits for the address of " + target.host);
            else
                send();
            // The ACK of a dialog whose route cannot be used, or whose route name has no address, went to
            // another hop; the call ends.
            if (method == "ACK" && inDialog && (target.fallback || named == NameState::fallback))
                reportUnsent(co);
        }
        if (isRequest && method == "ACK") {
            co->pImpl->ackBytes = bytes;
            co->pImpl->ackDest = dest;  // none yet while its name is looked up
            co->pImpl->ackTarget = target;
            if (co->pCallInfo->dState == Sdf_en_finalSuccessReceived)
                co->pCallInfo->dState = Sdf_en_callEstablished;
            return;
        }
        if (isRequest) {
            t->pImpl->dest = dest;  // none yet while its name is looked up
            t->pImpl->target = target;
            t->pImpl->authorized = osip_list_size(&o->authorizations) + osip_list_size(&o->proxy_authorizations) > 0;
            if (t->dTransactionState == Sdf_en_transactionFormed || t->dTransactionState == Sdf_en_transactionForming)
                t->dTransactionState = Sdf_en_transactionProceeding;
            if (method == "INVITE") {
                std::vector<SipMsgBody*> bodies;
                for (Sdf_ty_u32bit i = 0; i < pMsg->slMessageBody.dSize; ++i)
                    bodies.push_back(static_cast<SipMsgBody*>(pMsg->slMessageBody.ppElems[i]));
                if (!bodies.empty())
                    fileBodies(co, "uat-newsdp-proposed", bodies);
                co->pCallInfo->dState = co->pImpl->dialog ? Sdf_en_reInviteSent : Sdf_en_inviteSent;
            } else if (method == "BYE") {
                co->pCallInfo->dState = Sdf_en_byeSent;
            }
            if (!defer && named != NameState::waiting)
                startRetransmission(co, t, which, bytes, dest, true, method == "INVITE", 0, target, inDialog);
            return;
        }
        // A response: the transaction's and the call's state are set before it goes out, so that the
        // peer's answer to it (an ACK coming at once, decoded on the dispatch thread) finds them.
        bool sent = false;
        int code = o->status_code;
        recordServerResponse(t->pImpl->branch, t->pImpl->method, bytes);
        bool completes = code >= 200 && t->dTransactionState != Sdf_en_transactionCompleted;
        if (completes)
            t->dTransactionState = Sdf_en_transactionCompleted;
        if (method == "INVITE") {
            if (code < 200) {
                co->pCallInfo->dState = co->pImpl->reinvite ? Sdf_en_reInviteReceived : Sdf_en_provisionalRespSent;
            } else {
                if (code < 300) {
                    std::vector<SipMsgBody*> bodies;
                    for (Sdf_ty_u32bit i = 0; i < pMsg->slMessageBody.dSize; ++i)
                        bodies.push_back(static_cast<SipMsgBody*>(pMsg->slMessageBody.ppElems[i]));
                    if (!bodies.empty())
                        fileBodies(co, "uat-negotiatedsdp", bodies);
                    co->pImpl->dialog = true;
                }
                co->pCallInfo->dState = co->pImpl->reinvite ? Sdf_en_reInviteFinalResponseSent
                    : code < 300                            ? Sdf_en_finalSuccessSent
                                                            : Sdf_en_finalFailureSent;
                t->pImpl->awaitingAck = true;
                startRetransmission(co, t, which, bytes, dest, false, true, code);
                send();
                sent = true;
                if (which == Sdf_en_uasTransaction && !co->pImpl->deferredInvite.empty()) {
                    // The phone's re-INVITE held back for this INVITE goes now.
                    std::string held;
                    held.swap(co->pImpl->deferredInvite);
                    Sdf_st_transaction* uac = co->pUacTransaction;
                    const NameTarget& to = co->pImpl->deferredTarget;
                    SipTranspAddr heldDest;
                    const NameState heldName =
                        startRetransmissionOnName(co, uac, Sdf_en_uacTransaction, held, to, true, true, &heldDest);
                    if (heldName != NameState::waiting && heldName != NameState::failed) {
                        uac->pImpl->dest = heldDest;
                        if (sip_sendToNetwork(held.data(), (Sdf_ty_u32bit)held.size(), &heldDest, Sdf_en_protoUdp, &e))
                            startRetransmission(
                                co, uac, Sdf_en_uacTransaction, held, heldDest, true, true, 0, to, true);
                    }
                    co->pCallInfo->dState = Sdf_en_reInviteSent;
                    co->pImpl->reinvite = true;
                }
            }
        } else if (method == "BYE" && code >= 200) {
            co->pCallInfo->dState = Sdf_en_callTerminated;
        }
        if (!sent)
            send();
        sip_freeSipMessage(t->pImpl->replaced);
        t->pImpl->replaced = nullptr;
        if (completes && which == Sdf_en_overlapTransaction && t->pImpl->method != "CANCEL") {
            // A request that arrived while another server transaction was open is now answered.
            Sdf_st_callObject* callObj = co;
            if (sdf_cbk_uaOverlapTransactionCompleted(&callObj, pContext, &e) != Sdf_co_success)
                fail(Sdf_en_callBackError, "callback failed");
        }
    });
}

namespace sipkit {
void registerServerTransaction(Sdf_st_callObject* co, Sdf_st_transaction* t)
{
    SipTranspAddr dest;
    try {
        dest = responseDestination(t->pImpl->request);
    } catch (const KitError&) {
    }
    if (!registerServer(t->pImpl->branch, t->pImpl->method, co, dest)) {
        // Too many live transactions: this one is refused rather than a live one forgotten.
        formResponseOn(co, t, 503);
        fail(Sdf_en_extensionNotSupported, "too many server transactions");
    }
}
}  // namespace sipkit
