// Digest authentication (RFC 2617, RFC 3261 section 22) of challenged requests, MD5 through mhash.
#include <mhash.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sipkit/call_internal.h"

using namespace sipkit;

namespace {

std::string md5hex(const std::string& s)
{
    MHASH h = mhash_init(MHASH_MD5);
    if (h == MHASH_FAILED)
        fail(Sdf_en_authError, "MD5 unavailable");
    mhash(h, s.data(), (mutils_word32)s.size());
    unsigned char out[16];
    mhash_deinit(h, out);
    return hexText(out, sizeof out);
}

std::string unquote(const char* s)
{
    if (s == nullptr)
        return {};
    std::string v = s;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    return v;
}

char* dupUnquoted(const char* s) { return s ? dupOrNull(unquote(s).c_str()) : nullptr; }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Authorised re-sends of one request (a challenge answered, then stale nonces) before the kit
// gives up on it; a new request starts counting again.
constexpr unsigned kMaxAuthRetries = 3;

// The nonces the request's credentials answered.
std::vector<std::string> answeredNonces(SipMessage* request)
{
    std::vector<std::string> nonces;
    osip_message_t* o = osipOf(request);
    for (osip_list_t* list : {&o->authorizations, &o->proxy_authorizations})
        for (int i = 0; i < osip_list_size(list); ++i)
            nonces.push_back(unquote(static_cast<osip_authorization_t*>(osip_list_get(list, i))->nonce));
    return nonces;
}

// Whether a request that carried credentials may be sent once more: only when a challenge says
// that the nonce it answered was stale and brings one it has not answered yet, and only a few
// times in a row, so that a server handing out fresh stale nonces can't drive a request storm.
bool mayRetryAuthorized(SipMessage* request, Sdf_ty_slist* challenges, unsigned retries)
{
    if (retries >= kMaxAuthRetries)
        return false;
    const std::vector<std::string> answered = answeredNonces(request);
    for (Sdf_ty_u32bit i = 0; i < challenges->dSize; ++i) {
        auto* p = static_cast<Sdf_st_authenticationParams*>(challenges->ppElems[i]);
        const std::string nonce = p->pNonce ? p->pNonce : "";
        if (p->dStale && std::find(answered.begin(), answered.end(), nonce) == answered.end())
            return true;
    }
    return false;
}

}  // namespace

Sdf_ty_retVal sdf_fn_uaComputeDigest(const Sdf_ty_s8bit* pUser, const Sdf_ty_s8bit* pPassword,
    const Sdf_ty_s8bit* pRealm, const Sdf_ty_s8bit* pNonce, const Sdf_ty_s8bit* pAlgorithm, const Sdf_ty_s8bit* pMethod,
    const Sdf_ty_s8bit* pUri, const Sdf_ty_s8bit* pQop, const Sdf_ty_s8bit* pNc, const Sdf_ty_s8bit* pCnonce,
    Sdf_ty_s8bit pResponse[33], Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pUser);
        need(pPassword);
        need(pRealm);
        need(pNonce);
        need(pMethod);
        need(pUri);
        need(pResponse);
        std::string algo = pAlgorithm ? pAlgorithm : "MD5";
        if (!iequals(algo, "MD5") && !iequals(algo, "MD5-sess"))
            fail(Sdf_en_authError, "unsupported algorithm");
        std::string ha1 = md5hex(std::string(pUser) + ":" + pRealm + ":" + pPassword);
        if (iequals(algo, "MD5-sess"))
            ha1 = md5hex(ha1 + ":" + pNonce + ":" + (pCnonce ? pCnonce : ""));
        std::string ha2 = md5hex(std::string(pMethod) + ":" + pUri);
        std::string resp = pQop && *pQop ? md5hex(ha1 + ":" + pNonce + ":" + (pNc ? pNc : "") + ":" +
                                               (pCnonce ? pCnonce : "") + ":" + pQop + ":" + ha2)
                                         : md5hex(ha1 + ":" + pNonce + ":" + ha2);
        std::memcpy(pResponse, resp.c_str(), 33);
    });
}

Sdf_ty_retVal sdf_ivk_uaGetAuthParams(Sdf_st_callObject* pCallObj, Sdf_ty_slist* pList, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pList);
        Sdf_st_transaction* t = pCallObj->pUacTransaction;
        SipMessage* resp = t->pImpl->finalResponse ? t->pImpl->finalResponse : t->pSipMsg;
        if (resp == nullptr || resp->dType != SipMessageResponse)
            fail(Sdf_en_noExist, "no challenge");
        osip_message_t* o = osipOf(resp);
        for (auto [list, kind] : {std::pair {&o->www_authenticates, SipHdrTypeWwwAuthenticate},
                 std::pair {&o->proxy_authenticates, SipHdrTypeProxyAuthenticate}}) {
            for (int i = 0; i < osip_list_size(list); ++i) {
                auto* w = static_cast<osip_www_authenticate_t*>(osip_list_get(list, i));
                auto* p = new Sdf_st_authenticationParams;
                p->dHdrType = kind;
                p->pScheme = dupOrNull(w->auth_type);
                p->pRealm = dupUnquoted(w->realm);
                p->pNonce = dupUnquoted(w->nonce);
                p->pOpaque = dupUnquoted(w->opaque);
                p->pAlgorithm = dupUnquoted(w->algorithm);
                p->pQop = dupUnquoted(w->qop_options);
                p->pDomain = dupUnquoted(w->domain);
                p->dStale = w->stale && iequals(unquote(w->stale), "true");
                sdf_listAppend(pList, p, nullptr);
            }
        }
    });
}

Sdf_ty_retVal sdf_ivk_uaFormRequestWithAuthorization(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pMethod,
    Sdf_ty_slist* pAuthParams, Sdf_ty_slist* pUacAuthInfo, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pAuthParams);
        need(pUacAuthInfo);
        Sdf_st_transaction* t = pCallObj->pUacTransaction;
        Sdf_st_transactionImpl* ti = t->pImpl;
        // The challenged request: the transaction's, or the one kept when the caller cleared it.
        SipMessage* source = ti->request ? ti->request : pCallObj->pImpl->challenged;
        bool wasAuthorized = ti->request ? ti->authorized : pCallObj->pImpl->challengedAuthorized;
        if (source == nullptr)
            fail(Sdf_en_invalidStateError, "no challenged request");
        std::string method = methodOf(source);
        if (pMethod && !iequals(method, pMethod))
            fail(Sdf_en_invalidParamError, "method differs from the challenged request");
        // One authenticated retry per challenge: a request that already carried credentials is not
        // answered again unless the server says its nonce was merely stale and gives a new one.
        unsigned& retries = pCallObj->pImpl->authRetries;
        if (!wasAuthorized)
            retries = 0;
        else if (!mayRetryAuthorized(source, pAuthParams, retries))
            fail(Sdf_en_authError, "credentials were refused");
        // Outside a dialog the challenge's To tag made none: the answers to the new request carry the
        // far end's own tag, and the call must still match them.
        if (!pCallObj->pImpl->dialog && pCallObj->pCommonInfo && pCallObj->pCommonInfo->pKey)
            clearTag(remoteHeader(pCallObj->pCommonInfo->pKey));
        osip_message_t* old = osipOf(source);
        osip_message_t* o = nullptr;
        if (osip_message_clone(old, &o) != 0)
            throw std::bad_alloc();
        SipMessage* msg = newMessage(o, SipMessageRequest);
        try {
            for (Sdf_ty_u32bit i = 0; i < source->slMessageBody.dSize; ++i) {
                auto* b = static_cast<SipMsgBody*>(source->slMessageBody.ppElems[i]);
                sip_addRefMsgBody(b);
                sdf_listAppend(&msg->slMessageBody, b, nullptr);
            }
            if (t->slMsgBodyList.dSize > 0) {
                sdf_listDeleteAll(&msg->slMessageBody, nullptr);
                for (Sdf_ty_u32bit i = 0; i < t->slMsgBodyList.dSize; ++i) {
                    auto* b = static_cast<SipMsgBody*>(t->slMsgBodyList.ppElems[i]);
                    sip_addRefMsgBody(b);
                    sdf_listAppend(&msg->slMessageBody, b, nullptr);
                }
            }
            deleteAllOfKind(msg, SipHdrTypeAuthorization);
            deleteAllOfKind(msg, SipHdrTypeProxyauthorization);
            Sdf_ty_u32bit cseq = ++pCallObj->pCommonInfo->dLocalCseq;
            osip_free(o->cseq->number);
            o->cseq->number = osip_strdup(std::to_string(cseq).c_str());
            std::string branch = newBranch();
            auto* v = static_cast<osip_via_t*>(osip_list_get(&o->vias, 0));
            osip_generic_param_t* bp = nullptr;
            osip_via_param_get_byname(v, const_cast<char*>("branch"), &bp);
            if (bp) {
                osip_free(bp->gvalue);
                bp->gvalue = osip_strdup(branch.c_str());
            }
            char* uriC = nullptr;
            osip_uri_to_str(o->req_uri, &uriC);
            std::string uri = uriC ? uriC : "";
            osip_free(uriC);
            int answered = 0;
            for (Sdf_ty_u32bit i = 0; i < pAuthParams->dSize; ++i) {
                auto* p = static_cast<Sdf_st_authenticationParams*>(pAuthParams->ppElems[i]);
                // Basic would put the password on the wire in clear: only Digest is answered.
                if (p->pScheme == nullptr || !iequals(p->pScheme, "Digest"))
                    continue;
                auto* cred = static_cast<Sdf_st_uacAuthInfo*>(i < pUacAuthInfo->dSize
                        ? pUacAuthInfo->ppElems[i]
                        : (pUacAuthInfo->dSize ? pUacAuthInfo->ppElems[0] : nullptr));
                if (cred == nullptr || cred->pUserName == nullptr || cred->pPassword == nullptr)
                    fail(Sdf_en_authError, "no credentials");
                std::string qop;
                if (p->pQop) {
                    std::string q = lower(p->pQop);
                    if (q.find("auth") != std::string::npos && q.find("auth-int") != q.find("auth"))
                        qop = "auth";
                    else if (q == "auth" || q.find("auth,") != std::string::npos ||
                        q.find(",auth") != std::string::npos)
                        qop = "auth";
                }
                std::string cnonce = randomHex(8), nc = "00000001";
                char resp[33];
                Sdf_st_error e;
                if (!sdf_fn_uaComputeDigest(cred->pUserName, cred->pPassword, p->pRealm ? p->pRealm : "",
                        p->pNonce ? p->pNonce : "", p->pAlgorithm, method.c_str(), uri.c_str(),
                        qop.empty() ? nullptr : qop.c_str(), nc.c_str(), cnonce.c_str(), resp, &e))
                    fail(e.errCode, "digest");
                std::string value = "Digest username=" + quoted(cred->pUserName) +
                    ", realm=" + quoted(p->pRealm ? p->pRealm : "") + ", nonce=" + quoted(p->pNonce ? p->pNonce : "") +
                    ", uri=" + quoted(uri) + ", response=" + quoted(resp);
                if (p->pAlgorithm)
                    value += std::string(", algorithm=") + p->pAlgorithm;
                if (p->pOpaque)
                    value += ", opaque=" + quoted(p->pOpaque);
                if (!qop.empty())
                    value += ", qop=" + qop + ", nc=" + nc + ", cnonce=" + quoted(cnonce);
                en_HeaderType kind =
                    p->dHdrType == SipHdrTypeProxyAuthenticate ? SipHdrTypeProxyauthorization : SipHdrTypeAuthorization;
                addHeaderValue(msg, kind, value);
                ++answered;
            }
            if (answered == 0)
                fail(Sdf_en_authError, "no Digest challenge to answer");
            osip_message_force_update(o);
            sip_freeSipMessage(t->pSipMsg);
            t->pSipMsg = msg;
            sip_addRefSipMessage(msg);
            sip_freeSipMessage(ti->request);
            ti->request = msg;
            sip_freeSipMessage(ti->finalResponse);
            ti->finalResponse = nullptr;
            ti->cseq = cseq;
            ti->branch = branch;
            ti->method = method;
            for (auto* h : ti->pendingHeaders)
                sip_freeSipHeader(h);
            ti->pendingHeaders.clear();
            t->dTransactionState = Sdf_en_transactionFormed;
            pCallObj->pImpl->ackBytes.clear();
            ++retries;
        } catch (...) {
            sip_freeSipMessage(msg);
            throw;
        }
    });
}
