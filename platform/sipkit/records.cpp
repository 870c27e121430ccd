// Counted records around call objects: transport and name info, keys, app data, event contexts,
// header and body lists, authentication records and init data (profiles).
#include <cstring>

#include "sipkit/call_internal.h"

using namespace sipkit;

namespace sipkit {
// Manages the lifetime of counted records and fills in the profile (init data) from which requests
// and responses are formed. The init functions hand out a record through an out pointer, while the
// free functions drop one reference and destroy the record and what it owns when the last one
// goes. Work that can fail runs inside guarded, where need and fail leave by throwing and the
// caller sees a return value and an error record. Profile setters turn name, address, port and
// scheme into header text, parse it and store the result; the getters share the stored transport
// records or build new name info.
template <class T> void release(T* p)
{
    if (p != nullptr && --p->dRefCount == 0)
        delete p;
}
}  // namespace sipkit

Sdf_ty_retVal sdf_ivk_uaInitTransportInfo(Sdf_st_transportInfo** ppInfo, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppInfo);
        *ppInfo = new Sdf_st_transportInfo;
    });
}

// Drops one reference: a count of 2 becomes 1 and the record stays, a count of 1 becomes 0 and it
// goes. Null is accepted, so callers can pass an unset slot. The other free functions here follow
// the same pattern.
void sdf_ivk_uaFreeTransportInfo(Sdf_st_transportInfo* pInfo) noexcept
{
    if (pInfo == nullptr || --pInfo->dRefCount > 0)
        return;
    std::free(pInfo->pIp);
    delete pInfo;
}

Sdf_ty_retVal sdf_ivk_uaInitNameInfo(Sdf_st_nameInfo** ppInfo, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppInfo);
        *ppInfo = new Sdf_st_nameInfo;
    });
}

// Overwrites the fields of an existing record and leaves its reference count alone, so other
// holders of pDest see the new values.
Sdf_ty_retVal sdf_ivk_uaCloneNameInfo(Sdf_st_nameInfo* pDest, Sdf_st_nameInfo* pSrc, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pDest);
        need(pSrc);
        replaceText(&pDest->pName, pSrc->pName);
        replaceText(&pDest->pAddress, pSrc->pAddress);
        replaceText(&pDest->pScheme, pSrc->pScheme);
        pDest->dPort = pSrc->dPort;
    });
}

void sdf_ivk_uaFreeNameInfo(Sdf_st_nameInfo* pInfo) noexcept
{
    if (pInfo == nullptr || --pInfo->dRefCount > 0)
        return;
    std::free(pInfo->pName);
    std::free(pInfo->pAddress);
    std::free(pInfo->pScheme);
    delete pInfo;
}

Sdf_ty_retVal sdf_ivk_uaInitCallObjectKey(Sdf_st_callObjectKey** ppKey, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppKey);
        *ppKey = new Sdf_st_callObjectKey;
    });
}

Sdf_ty_retVal sdf_ivk_uaCloneCallObjectKey(
    Sdf_st_callObjectKey* pDest, Sdf_st_callObjectKey* pSrc, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pDest);
        need(pSrc);
        replaceText(&pDest->pCallId, pSrc->pCallId);
        // Both headers are copied before the old ones are freed. Cloning a key onto itself
        // therefore never reads a freed header, and a throw here leaves pDest's addresses as they
        // were.
        SipHeader* from = cloneHdr(pSrc->pLocalAddr);
        SipHeader* to = cloneHdr(pSrc->pRemoteAddr);
        sip_freeSipHeader(pDest->pLocalAddr);
        sip_freeSipHeader(pDest->pRemoteAddr);
        pDest->pLocalAddr = from;
        pDest->pRemoteAddr = to;
        pDest->dLocalIsTo = pSrc->dLocalIsTo;
    });
}

void sdf_ivk_uaFreeCallObjectKey(Sdf_st_callObjectKey* pKey) noexcept
{
    if (pKey == nullptr || --pKey->dRefCount > 0)
        return;
    std::free(pKey->pCallId);
    sip_freeSipHeader(pKey->pLocalAddr);
    sip_freeSipHeader(pKey->pRemoteAddr);
    delete pKey;
}

namespace {
// pLocalAddr holds the From header and pRemoteAddr the To header, even when the local party is the
// To side (dLocalIsTo). buildResponse relies on this too: it keeps the local tag of such a call in
// pRemoteAddr.
Sdf_ty_retVal key_tag(Sdf_st_callObjectKey* pKey, bool from, Sdf_ty_s8bit** ppTag, Sdf_st_error* pErr) noexcept
{
    // Cleared first, so that a caller who ignores the return value finds null rather than an old
    // pointer after a failure.
    if (ppTag != nullptr)
        *ppTag = nullptr;
    SipHeader* header = pKey == nullptr ? nullptr : from ? pKey->pLocalAddr : pKey->pRemoteAddr;
    // A null key, a key without this header and a null out pointer share one error, raised inside
    // guarded because this function is noexcept.
    if (header == nullptr || ppTag == nullptr)
        return guarded(pErr, [] { fail(Sdf_en_invalidParamError, "no key header"); });
    return sip_getTagAtIndexFromHdr(header, ppTag, 0, pErr);
}
}  // namespace

Sdf_ty_retVal sdf_ivk_uaGetFromTagFromCallObjectKey(
    Sdf_st_callObjectKey* pKey, Sdf_ty_s8bit** ppTag, Sdf_st_error* pErr) noexcept
{
    return key_tag(pKey, true, ppTag, pErr);
}

Sdf_ty_retVal sdf_ivk_uaGetToTagFromCallObjectKey(
    Sdf_st_callObjectKey* pKey, Sdf_ty_s8bit** ppTag, Sdf_st_error* pErr) noexcept
{
    return key_tag(pKey, false, ppTag, pErr);
}

Sdf_ty_retVal sdf_ivk_uaInitAppData(Sdf_st_appData** ppData, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppData);
        *ppData = new Sdf_st_appData;
    });
}

void sdf_ivk_uaFreeAppData(Sdf_st_appData* pData) noexcept
{
    if (pData == nullptr || --pData->dRefCount > 0)
        return;
    // The application's callback receives the record itself, so it has to run before the delete,
    // and only once the last reference is gone.
    sdf_cbk_uaReleaseAppData(pData);
    delete pData;
}

Sdf_ty_retVal sdf_ivk_uaInitEventContext(Sdf_st_eventContext** ppCtx, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppCtx);
        *ppCtx = new Sdf_st_eventContext;
    });
}

void sdf_ivk_uaFreeEventContext(Sdf_st_eventContext* pCtx) noexcept
{
    if (pCtx == nullptr || --pCtx->dRefCount > 0)
        return;
    // Without data there is nothing for the application to release, so the callback is skipped.
    if (pCtx->pData)
        sdf_cbk_uaReleaseEventContextData(pCtx);
    delete pCtx;
}

// Creates an empty list that owns the headers later put in it. The out pointer is set last, so the
// caller never receives a half-built record.
Sdf_ty_retVal sdf_ivk_uaInitHeaderList(
    Sdf_st_headerList** ppList, en_HeaderType dType, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppList);
        auto* l = new Sdf_st_headerList;
        l->dType = dType;
        l->pCorrelation = dupOrNull(pCorrelation);
        // The element free function registered here is what lets sdf_listDeleteAll release the
        // headers when the record goes.
        sdf_listInit(&l->slHeaders, sip_freeHeaderListElem, nullptr);
        *ppList = l;
    });
}

void sdf_ivk_uaFreeHeaderList(Sdf_st_headerList* pList) noexcept
{
    if (pList == nullptr || --pList->dRefCount > 0)
        return;
    sdf_listDeleteAll(&pList->slHeaders, nullptr);
    std::free(pList->pCorrelation);
    delete pList;
}
// Takes void* so that it can serve as the element free function of a list whose elements are
// header lists.
void sdf_ivk_uaFreeHeaderListElem(void* p) noexcept { sdf_ivk_uaFreeHeaderList(static_cast<Sdf_st_headerList*>(p)); }

void sdf_ivk_uaFreeMsgBodyList(Sdf_st_msgBodyList* pList) noexcept
{
    if (pList == nullptr || --pList->dRefCount > 0)
        return;
    sdf_listDeleteAll(&pList->slMsgBodyList, nullptr);
    std::free(pList->pCorrelation);
    delete pList;
}
void sdf_ivk_uaFreeMsgBodyListElem(void* p) noexcept { sdf_ivk_uaFreeMsgBodyList(static_cast<Sdf_st_msgBodyList*>(p)); }

void sdf_ivk_uaFreeAuthenticationParams(Sdf_st_authenticationParams* p) noexcept
{
    if (p == nullptr || --p->dRefCount > 0)
        return;
    // The loop runs over copies of the pointers, which is enough because the record is deleted
    // right after. Unset fields are null, which free ignores.
    for (char* s : {p->pScheme, p->pRealm, p->pNonce, p->pOpaque, p->pAlgorithm, p->pQop, p->pDomain})
        std::free(s);
    delete p;
}
void sdf_ivk_uaFreeAuthenticationParamsElem(void* p) noexcept
{
    sdf_ivk_uaFreeAuthenticationParams(static_cast<Sdf_st_authenticationParams*>(p));
}

Sdf_ty_retVal sdf_ivk_uaInitUacAuthInfo(Sdf_st_uacAuthInfo** ppInfo, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppInfo);
        *ppInfo = new Sdf_st_uacAuthInfo;
    });
}

void sdf_ivk_uaFreeUacAuthInfo(Sdf_st_uacAuthInfo* pInfo) noexcept
{
    if (pInfo == nullptr || --pInfo->dRefCount > 0)
        return;
    // The password is wiped before its memory returns to the heap. explicit_bzero is used because
    // a plain memset just before free may be optimised away. The length comes from strlen, so this
    // must come before the free.
    if (pInfo->pPassword)
        explicit_bzero(pInfo->pPassword, std::strlen(pInfo->pPassword));
    std::free(pInfo->pUserName);
    std::free(pInfo->pPassword);
    delete pInfo;
}
void sdf_ivk_uaFreeUacAuthInfoElem(void* p) noexcept { sdf_ivk_uaFreeUacAuthInfo(static_cast<Sdf_st_uacAuthInfo*>(p)); }

// ---- init data ----
static void initLists(Sdf_st_initData* d)
{
    // The lists need their element free functions before anything is appended: clearInitData and
    // cloning both depend on them to release elements.
    sdf_listInit(&d->slContact, sip_freeHeaderListElem, nullptr);
    sdf_listInit(&d->slExtraHeaders, sip_freeHeaderListElem, nullptr);
    sdf_listInit(&d->slMsgBodyList, sip_freeMsgBodyListElem, nullptr);
}

Sdf_ty_retVal sdf_ivk_uaInitInitData(Sdf_st_initData** ppInitData, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppInitData);
        auto* d = new Sdf_st_initData;
        initLists(d);
        d->pTag = dupOrNull("kx");
        *ppInitData = d;
    });
}

// Empties a profile without destroying it. Cloning refills the record afterwards, so pointers are
// set to null and the lists remain initialised. The reference count and the Call-ID generator are
// not touched.
static void clearInitData(Sdf_st_initData* d)
{
    std::free(d->pTag);
    d->pTag = nullptr;
    sip_freeSipHeader(d->pFrom);
    d->pFrom = nullptr;
    sdf_listDeleteAll(&d->slContact, nullptr);
    sdf_listDeleteAll(&d->slExtraHeaders, nullptr);
    sdf_listDeleteAll(&d->slMsgBodyList, nullptr);
    // Only the profile's own reference is dropped. A record that a caller got from one of the
    // transport getters lives on until that caller frees it.
    sdf_ivk_uaFreeTransportInfo(d->pTransport);
    sdf_ivk_uaFreeTransportInfo(d->pOutboundProxy);
    sdf_ivk_uaFreeTransportInfo(d->pRegistrar);
    d->pTransport = d->pOutboundProxy = d->pRegistrar = nullptr;
}

// Makes an independent record with a count of its own, so that later changes to one profile's
// transport do not show in the other. Null stays null, meaning not set.
static Sdf_st_transportInfo* cloneTransport(const Sdf_st_transportInfo* t)
{
    if (t == nullptr)
        return nullptr;
    auto* c = new Sdf_st_transportInfo;
    c->pIp = dupOrNull(t->pIp);
    c->dPort = t->dPort;
    c->dScheme = t->dScheme;
    return c;
}

// Replaces the content of pDest with that of pSrc. Headers and transports are copied, message
// bodies are shared by reference, and the generator is copied as a plain function pointer.
// References held on pDest stay valid.
Sdf_ty_retVal sdf_ivk_uaCloneInitData(Sdf_st_initData* pDest, Sdf_st_initData* pSrc, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pDest);
        need(pSrc);
        // Clearing the destination would wipe the source as well if both were the same record.
        if (pDest == pSrc)
            return;
        clearInitData(pDest);
        pDest->pTag = dupOrNull(pSrc->pTag);
        if (pSrc->pFrom)
            pDest->pFrom = cloneHdr(pSrc->pFrom);
        for (Sdf_ty_u32bit i = 0; i < pSrc->slContact.dSize; ++i)
            sdf_listAppend(&pDest->slContact, cloneHdr(static_cast<SipHeader*>(pSrc->slContact.ppElems[i])), nullptr);
        for (Sdf_ty_u32bit i = 0; i < pSrc->slExtraHeaders.dSize; ++i)
            sdf_listAppend(
                &pDest->slExtraHeaders, cloneHdr(static_cast<SipHeader*>(pSrc->slExtraHeaders.ppElems[i])), nullptr);
        for (Sdf_ty_u32bit i = 0; i < pSrc->slMsgBodyList.dSize; ++i) {
            auto* b = static_cast<SipMsgBody*>(pSrc->slMsgBodyList.ppElems[i]);
            // The extra reference belongs to the destination list, whose element free function
            // gives it back.
            sip_addRefMsgBody(b);  // default bodies are copied when used, so sharing them is safe
            sdf_listAppend(&pDest->slMsgBodyList, b, nullptr);
        }
        pDest->pTransport = cloneTransport(pSrc->pTransport);
        pDest->pOutboundProxy = cloneTransport(pSrc->pOutboundProxy);
        pDest->pRegistrar = cloneTransport(pSrc->pRegistrar);
        pDest->pCallIdGenerator = pSrc->pCallIdGenerator;
    });
}

void sdf_ivk_uaFreeInitData(Sdf_st_initData* pInitData) noexcept
{
    if (pInitData == nullptr || --pInitData->dRefCount > 0)
        return;
    clearInitData(pInitData);
    delete pInitData;
}

namespace sipkit {
// "Name" <scheme:address:port> as a From/To/Contact value.
std::string nameAddrText(const char* name, const char* address, Sdf_ty_u16bit port, const char* scheme)
{
    // An address is the one part that has no default, so null and empty are both refused.
    if (address == nullptr || *address == 0)
        fail(Sdf_en_invalidParamError, "empty address");
    std::string s;
    if (name != nullptr && *name != 0) {
        std::string n = name;
        // A name that already starts with a quote is taken as quoted and left as it is. For
        // example, Bob with address bob@host, port 5070 and no scheme gives "Bob"
        // <sip:bob@host:5070>.
        if (n.front() != '"')
            n = "\"" + n + "\"";
        s = n + " ";
    }
    s.append("<").append(scheme && *scheme ? scheme : "sip").append(":").append(address);
    // Port 0 means unspecified and is left out of the text, so the URI carries no port at all.
    if (port != 0)
        s.append(":").append(std::to_string(port));
    return s + ">";
}
}  // namespace sipkit

// Turns a failed parse into a throw that keeps the parser's error code. The caller owns the
// returned header.
static SipHeader* parsedHeader(en_HeaderType kind, const std::string& value)
{
    SipHeader* h = nullptr;
    Sdf_st_error e;
    if (!sip_parseSipHeader(&h, kind, value.c_str(), &e))
        fail(e.errCode, "header does not parse");
    return h;
}

Sdf_ty_retVal sdf_ivk_uaSetDefaultFrom(Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pName,
    const Sdf_ty_s8bit* pAddress, Sdf_ty_u16bit dPort, const Sdf_ty_s8bit* pScheme, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pInitData);
        // Parsing comes before the old From is freed, so a bad address leaves the profile
        // unchanged. buildRequest clones this header and sets the local tag on the clone, not
        // here.
        SipHeader* h = parsedHeader(SipHdrTypeFrom, nameAddrText(pName, pAddress, dPort, pScheme));
        sip_freeSipHeader(pInitData->pFrom);
        pInitData->pFrom = h;
    });
}

// Appends without looking for duplicates: calling it twice gives two contacts, and buildRequest
// copies both into requests such as INVITE and REGISTER.
Sdf_ty_retVal sdf_ivk_uaAddDefaultContact(Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pName,
    const Sdf_ty_s8bit* pAddress, Sdf_ty_u16bit dPort, const Sdf_ty_s8bit* pScheme, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pInitData);
        SipHeader* h = parsedHeader(SipHdrTypeContactAny, nameAddrText(pName, pAddress, dPort, pScheme));
        // The list takes ownership only when the append succeeds; otherwise the header is still
        // ours to free.
        if (!sdf_listAppend(&pInitData->slContact, h, nullptr)) {
            sip_freeSipHeader(h);
            throw std::bad_alloc();
        }
    });
}

// Fills one of the profile's three transport slots. A null or empty address empties the slot, and
// port 0 becomes 5060.
static void setTransport(Sdf_st_transportInfo** slot, const char* ip, Sdf_ty_u16bit port)
{
    Sdf_st_transportInfo* t = nullptr;
    if (ip != nullptr && *ip != 0) {
        t = new Sdf_st_transportInfo;
        t->pIp = dupOrNull(ip);
        t->dPort = port ? port : 5060;
    }
    // The old record is released rather than overwritten, because a getter may have handed it out.
    // Such a holder keeps the old values and does not see the new ones.
    sdf_ivk_uaFreeTransportInfo(*slot);
    *slot = t;
}

Sdf_ty_retVal sdf_ivk_uaSetDefaultTransport(
    Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pIp, Sdf_ty_u16bit dPort, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pInitData);
        // Unlike the proxy and the registrar, a null address is an error here. transportSentBy
        // writes this address and port into the Via of outgoing requests and fails without them.
        need(pIp);
        setTransport(&pInitData->pTransport, pIp, dPort);
    });
}

// Passing a null or empty address removes the proxy. When set, requestTarget considers it after
// the message's Route headers and before the other destinations.
Sdf_ty_retVal sdf_ivk_uaSetDefaultOutboundProxy(
    Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pIp, Sdf_ty_u16bit dPort, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pInitData);
        setTransport(&pInitData->pOutboundProxy, pIp, dPort);
    });
}

// Passing a null or empty address removes the registrar, after which sdf_ivk_uaMakeRegister fails
// with an invalid state.
Sdf_ty_retVal sdf_ivk_uaSetDefaultRegistrar(
    Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pIp, Sdf_ty_u16bit dPort, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pInitData);
        setTransport(&pInitData->pRegistrar, pIp, dPort);
    });
}

Sdf_ty_retVal sdf_ivk_uaSetDefaultCallIdGenerator(
    Sdf_st_initData* pInitData, Sdf_ty_callIdGenerator pGen, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pInitData);
        // buildRequest calls the generator when a call has no Call-ID yet and passes the result to
        // std::free, so the string must come from malloc. A null or empty result, or no generator,
        // makes it create a random Call-ID.
        pInitData->pCallIdGenerator = pGen;
    });
}

// Adds a header to the profile, or extends one already there. With "Supported: a" stored, adding
// "b" under the same name leaves a single header with the value "a, b".
Sdf_ty_retVal sdf_ivk_uaAddDefaultHeader(Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pName,
    const Sdf_ty_s8bit* pValue, Sdf_ty_bool, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pInitData);
        need(pName);
        need(pValue);
        en_HeaderType kind = sip_getTypeFromName(pName);
        for (Sdf_ty_u32bit i = 0; i < pInitData->slExtraHeaders.dSize; ++i) {
            auto* h = static_cast<SipHeader*>(pInitData->slExtraHeaders.ppElems[i]);
            char* v = nullptr;
            char* n = nullptr;
            Sdf_st_error e;
            // Headers without a kind of their own all share SipHdrTypeUnknown, so for them the
            // kind alone proves nothing and the names are compared too, ignoring case.
            bool same = h->dType == kind;
            if (same && kind == SipHdrTypeUnknown)
                same = sip_getNameFromUnknownHdr(h, &n, &e) && iequals(n, pName);
            // A stored header whose value cannot be written as text is passed over like one that
            // does not match. If no other matches, the new value becomes a separate header.
            if (!same || !sip_getHeaderValueAsString(h, &v, &e))
                continue;
            std::string joined = std::string(v) + ", " + pValue;
            std::free(v);
            // The joined text is parsed before the old header is freed, so a value that does not
            // parse leaves the list intact. The new header takes the same index, which keeps the
            // order of the headers.
            SipHeader* nh = parsedHeader(kind, std::string(pName) + ": " + joined);
            sip_freeSipHeader(h);
            pInitData->slExtraHeaders.ppElems[i] = nh;
            return;
        }
        SipHeader* nh = parsedHeader(kind, std::string(pName) + ": " + pValue);
        if (!sdf_listAppend(&pInitData->slExtraHeaders, nh, nullptr)) {
            sip_freeSipHeader(nh);
            throw std::bad_alloc();
        }
    });
}

Sdf_ty_retVal sdf_ivk_uaAddDefaultMsgBody(Sdf_st_initData* pInitData, SipMsgBody* pBody, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pInitData);
        need(pBody);
        // The list gets a reference of its own, so the caller keeps and must still release the one
        // it came with. If the append fails, the reference taken here is given back.
        sip_addRefMsgBody(pBody);
        if (!sdf_listAppend(&pInitData->slMsgBodyList, pBody, nullptr)) {
            sip_freeSipMsgBody(pBody);
            throw std::bad_alloc();
        }
    });
}

// Hands out the profile's own record, not a copy, with one more reference. The caller releases it
// with sdf_ivk_uaFreeTransportInfo. An empty slot is reported as Sdf_en_noExist, which differs
// from the error for a null profile.
static Sdf_ty_retVal getTransport(Sdf_st_transportInfo* t, Sdf_st_transportInfo** pp, Sdf_st_error* pErr)
{
    return guarded(pErr, [&] {
        need(pp);
        if (t == nullptr)
            fail(Sdf_en_noExist, "none set");
        ++t->dRefCount;
        *pp = t;
    });
}

Sdf_ty_retVal sdf_ivk_uaGetTransportInfoFromInitData(
    Sdf_st_initData* p, Sdf_st_transportInfo** pp, Sdf_st_error* e) noexcept
{
    // The null check has to stand here, since the slot is read from the profile before
    // getTransport enters its guarded block.
    return p ? getTransport(p->pTransport, pp, e) : (setError(e, Sdf_en_invalidParamError), Sdf_co_fail);
}
Sdf_ty_retVal sdf_ivk_uaGetOutboundProxyInfoFromInitData(
    Sdf_st_initData* p, Sdf_st_transportInfo** pp, Sdf_st_error* e) noexcept
{
    return p ? getTransport(p->pOutboundProxy, pp, e) : (setError(e, Sdf_en_invalidParamError), Sdf_co_fail);
}
Sdf_ty_retVal sdf_ivk_uaGetRegistrarInfoFromInitData(
    Sdf_st_initData* p, Sdf_st_transportInfo** pp, Sdf_st_error* e) noexcept
{
    return p ? getTransport(p->pRegistrar, pp, e) : (setError(e, Sdf_en_invalidParamError), Sdf_co_fail);
}

namespace sipkit {
// Name info of a From/To-like header.
Sdf_st_nameInfo* nameInfoOf(SipHeader* h)
{
    if (h == nullptr)
        fail(Sdf_en_noExist, "no header");
    Sdf_st_error e;
    SipAddrSpec* spec = nullptr;
    // The address spec is a separate object that this function must free, and u is reached through
    // it, so it is freed only after the last read of u.
    if (!sip_getAddrSpecFromHdr(h, &spec, &e))
        fail(e.errCode, "no address");
    osip_uri_t* u = uriOf(spec);
    auto* n = new Sdf_st_nameInfo;
    char* disp = nullptr;
    // A missing display name is no error; pName is simply left unset.
    if (sip_getDispNameFromHdr(h, &disp, &e))
        n->pName = dupOrNull(disp);
    // The port is kept out of this text because it has its own field: sip:bob@host:5070 gives the
    // address bob@host and port 5070. Without a user part only the host remains.
    std::string addr =
        u->username ? std::string(u->username) + "@" + (u->host ? u->host : "") : (u->host ? u->host : "");
    n->pAddress = dupOrNull(addr.c_str());
    // A URI without a port gives 0, not 5060. nameAddrText reads 0 as no port, so a name info
    // passed back through it yields a URI without one again.
    n->dPort = u->port ? (Sdf_ty_u16bit)std::strtoul(u->port, nullptr, 10) : 0;
    n->pScheme = dupOrNull(u->scheme ? u->scheme : "sip");
    sip_freeSipAddrSpec(spec);
    return n;
}
}  // namespace sipkit

Sdf_ty_retVal sdf_ivk_uaGetFromInfoFromInitData(
    Sdf_st_initData* pInitData, Sdf_st_nameInfo** ppInfo, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pInitData);
        need(ppInfo);
        *ppInfo = nameInfoOf(pInitData->pFrom);
    });
}
