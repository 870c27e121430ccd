// Call objects: creation and release, keys and their comparison, common info, name info and
// the persistent header and body lists.
#include <mhash.h>

#include <array>
#include <cstring>
#include <random>

#include "sipkit/call_internal.h"

using namespace sipkit;

namespace sipkit {

// The body list is set up with sip_freeMsgBodyListElem, so whoever appends a body must hand over a
// reference for the list to drop. The transport text has to come from the malloc family and the
// impl block from new, because freeTransaction releases them with std::free and delete.
Sdf_st_transaction* newTransaction()
{
    auto* t = new Sdf_st_transaction;
    sdf_listInit(&t->slMsgBodyList, sip_freeMsgBodyListElem, nullptr);
    t->pTransport = dupOrNull("UDP");
    t->pImpl = new Sdf_st_transactionImpl;
    return t;
}

// Returns a transaction to idle for reuse. The struct, its transport text and its impl block stay
// allocated; the messages, bodies and pending headers are released. Null is accepted.
void clearTransaction(Sdf_st_transaction* t)
{
    if (t == nullptr)
        return;
    // Comes before the messages are released, so that no resending is still set up for them when
    // they go.
    stopRetransmission(t);
    sip_freeSipMessage(t->pSipMsg);
    t->pSipMsg = nullptr;
    sdf_listDeleteAll(&t->slMsgBodyList, nullptr);
    t->dTransactionState = Sdf_en_transactionIdle;
    t->dSocket = -1;
    Sdf_st_transactionImpl* i = t->pImpl;
    sip_freeSipMessage(i->request);
    sip_freeSipMessage(i->finalResponse);
    sip_freeSipMessage(i->replaced);
    // The vector holds plain pointers that it owns by convention only. Each header is released
    // here, since resetting the impl block afterwards would just forget the pointers.
    for (auto* h : i->pendingHeaders)
        sip_freeSipHeader(h);
    *i = Sdf_st_transactionImpl {};
}

static void freeTransaction(Sdf_st_transaction* t)
{
    if (t == nullptr)
        return;
    // Must run before the impl block is deleted, because clearTransaction reaches the kept
    // messages and pending headers through pImpl.
    clearTransaction(t);
    std::free(t->pTransport);
    delete t->pImpl;
    delete t;
}

// Gives "" when the header, its element or the tag is missing, so callers can't tell these cases
// apart. From and To share one libosip2 struct, which is why both are read through osip_from_t.
std::string tagOf(SipHeader* h)
{
    if (h == nullptr || h->pHeader == nullptr || h->pHeader->elem == nullptr)
        return {};
    if (h->dType != SipHdrTypeFrom && h->dType != SipHdrTypeTo) {
        char* tag = nullptr;
        Sdf_st_error e;
        return sip_getTagAtIndexFromHdr(h, &tag, 0, &e) ? std::string(tag) : std::string {};
    }
    // The key's From and To: read directly, as no tag is the normal case of a new request.
    auto* f = static_cast<osip_from_t*>(h->pHeader->elem);
    for (int i = 0; i < osip_list_size(&f->gen_params); ++i) {
        // A tag parameter without a value is passed over and so counts as no tag.
        auto* p = static_cast<osip_generic_param_t*>(osip_list_get(&f->gen_params, i));
        if (p->gname && p->gvalue && iequals(p->gname, "tag"))
            return p->gvalue;
    }
    return {};
}

// A key header that still reads its message's From or To takes its own copy, so that giving the
// key a tag never changes the message.
static void ownElement(SipHeader* h)
{
    // A null owner means that the element already belongs to the header, and no second copy is
    // made.
    if (h->pHeader->owner == nullptr)
        return;
    Sdf_st_error e;
    if (!sip_cloneSipHeader(h, h, &e))
        fail(e.errCode, "header clone");
}

// Replaces the value of an existing tag or adds the parameter when there is none. Either way the
// header holds exactly the text given, in a copy of its own.
void setTag(SipHeader* h, const std::string& tag)
{
    need(h);
    need(h->pHeader);
    // Has to precede the reading of elem: cloning the header onto itself can put another element
    // in place, and a pointer taken earlier would still lead to the message's one.
    ownElement(h);
    auto* f = static_cast<osip_from_t*>(h->pHeader->elem);
    if (f == nullptr)
        fail(Sdf_en_invalidParamError, "empty header");
    for (int i = 0; i < osip_list_size(&f->gen_params); ++i) {
        auto* p = static_cast<osip_generic_param_t*>(osip_list_get(&f->gen_params, i));
        if (p->gname && iequals(p->gname, "tag")) {
            osip_free(p->gvalue);
            p->gvalue = osip_strdup(tag.c_str());
            return;
        }
    }
    // The parameter list takes over the duplicated text, so it isn't freed here.
    osip_from_set_tag(f, osip_strdup(tag.c_str()));
}

void clearTag(SipHeader* h)
{
    if (h == nullptr || h->pHeader == nullptr || h->pHeader->elem == nullptr)
        return;
    // Looked up before ownElement, so that a header without a tag goes on sharing its message's
    // element and costs no copy.
    if (tagParam(static_cast<osip_from_t*>(h->pHeader->elem)) == nullptr)
        return;
    ownElement(h);
    // Read again after ownElement, as the header may now have a different element from the one
    // tested above.
    auto* f = static_cast<osip_from_t*>(h->pHeader->elem);
    for (int i = 0; i < osip_list_size(&f->gen_params); ++i) {
        auto* p = static_cast<osip_generic_param_t*>(osip_list_get(&f->gen_params, i));
        if (p->gname && iequals(p->gname, "tag")) {
            // osip_list_remove only unlinks the entry, so the parameter needs its own free. The
            // loop ends here because the later entries have moved down by one.
            osip_list_remove(&f->gen_params, i);
            osip_generic_param_free(p);
            return;
        }
    }
}

// The key's fields follow the message, not the party: pLocalAddr holds From and pRemoteAddr holds
// To. For a received INVITE from A to B, dLocalIsTo is true, and the phone's own header B is found
// in pRemoteAddr.
SipHeader* localHeader(Sdf_st_callObjectKey* k) { return k->dLocalIsTo ? k->pRemoteAddr : k->pLocalAddr; }
SipHeader* remoteHeader(Sdf_st_callObjectKey* k) { return k->dLocalIsTo ? k->pLocalAddr : k->pRemoteAddr; }
std::string localTag(Sdf_st_callObjectKey* k) { return tagOf(localHeader(k)); }
std::string remoteTag(Sdf_st_callObjectKey* k) { return tagOf(remoteHeader(k)); }

// The caller owns the copy. Null gives null, while a failed copy is released and reported through
// fail.
SipHeader* cloneHdr(SipHeader* h)
{
    if (h == nullptr)
        return nullptr;
    SipHeader* c = nullptr;
    Sdf_st_error e;
    if (!sip_initSipHeader(&c, h->dType, &e) || !sip_cloneSipHeader(c, h, &e)) {
        sip_freeSipHeader(c);
        fail(e.errCode, "header clone");
    }
    return c;
}

// Fills the call's key from a message: a received request has the local party in To. A key made
// from a received message reads its From and To in place (holding the message); one made from the
// phone's own message keeps copies, as that message may still be changed before it goes out again.
void keyFromMessage(Sdf_st_callObject* co, SipMessage* msg, bool received, bool inPlace)
{
    osip_message_t* o = osipOf(msg);
    // Checked before the key is touched, so a message lacking one of these leaves the old key
    // whole.
    if (o->call_id == nullptr || o->from == nullptr || o->to == nullptr)
        fail(Sdf_en_parserError, "message lacks Call-ID, From or To");
    Sdf_st_callObjectKey* k = co->pCommonInfo->pKey;
    // The Call-ID as it was read, "number@host" or "number", joined without a formatter.
    std::string cid;
    const char* callId = nullptr;
    // Number "77ab" with host "pc1" gives "77ab@pc1"; without a host it gives "77ab". Without a
    // number callId stays null, and that is what both texts below are replaced with.
    if (o->call_id->number) {
        cid = o->call_id->number;
        if (o->call_id->host)
            cid.append(1, '@').append(o->call_id->host);
        callId = cid.c_str();
    }
    replaceText(&k->pCallId, callId);
    // The common info carries a second copy of the Call-ID, which has to change together with the
    // key's.
    replaceText(&co->pCommonInfo->pCallid, callId);
    SipHeader* f = nullptr;
    SipHeader* t = nullptr;
    if (inPlace) {
        f = makeView(msg, SipHdrTypeFrom, o->from);
        t = makeView(msg, SipHdrTypeTo, o->to);
    } else {
        osip_from_t* fc = nullptr;
        osip_to_t* tc = nullptr;
        // If only the second clone fails, the first is already allocated and belongs to no header
        // yet, so it is freed by hand.
        if (osip_from_clone(o->from, &fc) != 0 || osip_to_clone(o->to, &tc) != 0) {
            osip_from_free(fc);
            throw std::bad_alloc();
        }
        f = makeStandalone(SipHdrTypeFrom, fc);
        t = makeStandalone(SipHdrTypeTo, tc);
    }
    // The old headers go only once both new ones exist; a failure while copying therefore leaves
    // the previous From and To in the key.
    sip_freeSipHeader(k->pLocalAddr);
    sip_freeSipHeader(k->pRemoteAddr);
    k->pLocalAddr = f;
    k->pRemoteAddr = t;
    // A response repeats the From of the request it answers, so a received 200 to the phone's own
    // INVITE still has the local party in From. Only a received request turns the roles round.
    k->dLocalIsTo = received && MSG_IS_REQUEST(o);
}

// Returns the entries themselves, in filing order and without added references. The pointers are
// good only while the entries stay in the call's list; entries without a correlation text never
// match.
std::vector<Sdf_st_headerList*> headerListsOf(Sdf_st_callObject* co, const std::string& correlation)
{
    std::vector<Sdf_st_headerList*> out;
    for (Sdf_ty_u32bit i = 0; i < co->slPersistentHeaders.dSize; ++i) {
        auto* l = static_cast<Sdf_st_headerList*>(co->slPersistentHeaders.ppElems[i]);
        if (l->pCorrelation && correlation == l->pCorrelation)
            out.push_back(l);
    }
    return out;
}

// Replaces whatever was filed under this correlation. The old entry is deleted before references
// are taken on the new bodies, so the caller must hold bodies that are kept alive by something
// else. An empty vector still files an entry: sdf_ivk_uaGetMsgBody finds it, while
// sdf_ivk_uaCopyMsgBodyFromPersistent reports no bodies.
void fileBodies(Sdf_st_callObject* co, const std::string& correlation, const std::vector<SipMsgBody*>& bodies)
{
    sdf_ivk_uaDeleteMsgBodyByCorrelation(co, correlation.c_str(), nullptr);
    auto* l = new Sdf_st_msgBodyList;
    l->pCorrelation = dupOrNull(correlation.c_str());
    sdf_listInit(&l->slMsgBodyList, sip_freeMsgBodyListElem, nullptr);
    for (auto* b : bodies) {
        sip_addRefMsgBody(b);
        sdf_listAppend(&l->slMsgBodyList, b, nullptr);
    }
    sdf_listAppend(&co->slPersistentMsgBodyList, l, nullptr);
}

// Joins the bodies of all matching entries in order. No references are added, so a caller that
// keeps a body or deletes the entry must take its own first.
std::vector<SipMsgBody*> bodiesOf(Sdf_st_callObject* co, const std::string& correlation)
{
    std::vector<SipMsgBody*> out;
    for (Sdf_ty_u32bit i = 0; i < co->slPersistentMsgBodyList.dSize; ++i) {
        auto* l = static_cast<Sdf_st_msgBodyList*>(co->slPersistentMsgBodyList.ppElems[i]);
        if (l->pCorrelation == nullptr || correlation != l->pCorrelation)
            continue;
        for (Sdf_ty_u32bit j = 0; j < l->slMsgBodyList.dSize; ++j)
            out.push_back(static_cast<SipMsgBody*>(l->slMsgBodyList.ppElems[j]));
    }
    return out;
}

// With the prefix "abc" the result is "abc-" and 16 hex digits; without a profile or prefix it is
// the digits alone.
std::string newTag(Sdf_st_initData* d)
{
    std::string prefix = d && d->pTag ? d->pTag : "";
    return prefix + (prefix.empty() ? "" : "-") + randomHex(8);
}

namespace {
// The branches this kit makes prove themselves: a random part and a keyed hash of it under a key of
// this process, so that a response to one of its requests, or a request of its own that came back, is
// known without a table of the branches sent. (A table of them would hold every transaction long after
// its end.)
constexpr char kCookie[] = "z9hG4bK";
// Leaves out the terminating zero, so the length is 7.
constexpr size_t kCookieLength = sizeof kCookie - 1;
constexpr size_t kNonceBytes = 8;
constexpr size_t kTagBytes = 8;

// The key is made once, on first use, and a function-local static keeps that safe between threads.
// It lives as long as the process, so branches from an earlier run aren't recognised.
const std::array<unsigned char, 32>& branchKey()
{
    static const std::array<unsigned char, 32> key = [] {
        std::array<unsigned char, 32> k {};
        std::random_device source;
        // Each draw supplies four bytes, lowest first, so 32 bytes take eight draws. The array
        // size must stay a multiple of four, or the inner loop would write past its end.
        for (size_t i = 0; i < k.size(); i += 4) {
            const unsigned v = source();
            for (size_t j = 0; j < 4; ++j)
                k[i + j] = static_cast<unsigned char>(v >> (8 * j));
        }
        return k;
    }();
    return key;
}

// The hex text of the keyed hash's first bytes for the random part given; "" when no hash is to be had.
std::string branchTag(const char* nonce, size_t length)
{
    const std::array<unsigned char, 32>& key = branchKey();
    MHASH h = mhash_hmac_init(MHASH_SHA256, const_cast<unsigned char*>(key.data()),
        static_cast<mutils_word32>(key.size()), mhash_get_hash_pblock(MHASH_SHA256));
    if (h == MHASH_FAILED)
        return {};
    // The hash covers the hex text of the random part, not its raw bytes. newBranch and
    // isOwnBranch must both pass that text, or no branch would be recognised.
    mhash(h, nonce, static_cast<mutils_word32>(length));
    unsigned char digest[32];
    // Ends the hash and writes all 32 bytes of the SHA-256 result, so the buffer can't be smaller
    // even though only the first 8 bytes, 16 hex digits, are used.
    mhash_hmac_deinit(h, digest);
    return hexText(digest, kTagBytes);
}
}  // namespace

std::string newBranch()
{
    const std::string nonce = randomHex(kNonceBytes);
    const std::string tag = branchTag(nonce.data(), nonce.size());
    // A branch without its hash would not be recognised by isOwnBranch later, so none is made.
    if (tag.empty())
        fail(Sdf_en_noMemoryError, "no hash for a branch");
    return kCookie + nonce + tag;
}

bool isOwnBranch(const std::string& branch)
{
    // The length must be 7 + 2 * (8 + 8) = 39, which also keeps the offsets used below inside the
    // text.
    if (branch.size() != kCookieLength + 2 * (kNonceBytes + kTagBytes) ||
        branch.compare(0, kCookieLength, kCookie) != 0)
        return false;
    const std::string tag = branchTag(branch.data() + kCookieLength, 2 * kNonceBytes);
    // Without this test an empty tag would skip the loop, leave differ at 0 and make every branch
    // of the right form count as the kit's own.
    if (tag.empty())
        return false;
    // Every character is compared, whichever differs first.
    unsigned char differ = 0;
    // The hash text starts at index 7 + 16 = 23. Differing bits are gathered by OR, so a later
    // equal character can't hide an earlier difference.
    for (size_t i = 0; i < tag.size(); ++i)
        differ |= static_cast<unsigned char>(tag[i] ^ branch[kCookieLength + 2 * kNonceBytes + i]);
    return differ == 0;
}

}  // namespace sipkit

Sdf_ty_retVal sdf_ivk_uaInitCall(Sdf_st_callObject** ppCallObj, Sdf_st_error* pErr) noexcept
{
    // The out pointer is written last, so a failure on the way leaves the caller's pointer as it
    // was. The new call holds one reference, the caller's, and has no profile until
    // sdf_ivk_uaSetInitDataInCallObject gives it one.
    return guarded(pErr, [&] {
        need(ppCallObj);
        auto* co = new Sdf_st_callObject;
        co->pImpl = new Sdf_st_callObjectImpl;
        // The token leads back to the call without counting as a reference, which is why
        // sdf_ivk_uaFreeCallObject has to clear it before the call goes.
        co->pImpl->token->call = co;
        co->pCallInfo = new Sdf_st_callInfo;
        co->pCommonInfo = new Sdf_st_commonInfo;
        co->pCommonInfo->pKey = new Sdf_st_callObjectKey;
        co->pUacTransaction = newTransaction();
        co->pUasTransaction = newTransaction();
        co->pOverlapTransaction = newTransaction();
        co->pAppData = new Sdf_st_appData;
        sdf_listInit(&co->slPersistentHeaders, sdf_ivk_uaFreeHeaderListElem, nullptr);
        sdf_listInit(&co->slPersistentMsgBodyList, sdf_ivk_uaFreeMsgBodyListElem, nullptr);
        *ppCallObj = co;
    });
}

// Drops one reference. The caller's pointer becomes null even when others still hold the call.
void sdf_ivk_uaFreeCallObject(Sdf_st_callObject** ppCallObj) noexcept
{
    if (ppCallObj == nullptr || *ppCallObj == nullptr)
        return;
    Sdf_st_callObject* co = *ppCallObj;
    *ppCallObj = nullptr;
    // The last reference is decided and the time-out reporter's token cleared in one critical
    // section, taken in the reporter's order (token, then call); from then on the count stays 0
    // and no one can take a new reference.
    bool last = false;
    {
        std::lock_guard<std::mutex> g(co->pImpl->token->m);
        co->dCallObjectMutex.lock();
        // A count of 2 drops to 1 and the call lives on; a count of 1 makes this the last
        // reference, and the teardown below follows.
        last = co->dRefCount <= 1;
        if (last) {
            co->dRefCount = 0;
            co->pImpl->token->call = nullptr;
        } else {
            --co->dRefCount;
        }
        co->dCallObjectMutex.unlock();
    }
    // Both locks are released by now. They have to be, since one mutex is part of the call and the
    // other is reached through pImpl, and both of those are deleted below.
    if (!last)
        return;
    forgetCall(co);
    freeTransaction(co->pUacTransaction);
    freeTransaction(co->pUasTransaction);
    freeTransaction(co->pOverlapTransaction);
    sdf_listDeleteAll(&co->slPersistentHeaders, nullptr);
    sdf_listDeleteAll(&co->slPersistentMsgBodyList, nullptr);
    // The profile, application data and common info are counted records. These calls drop the
    // call's reference, and a record fetched through one of the getters outlives the call.
    sdf_ivk_uaFreeAppData(co->pAppData);
    sdf_ivk_uaFreeInitData(co->pInitData);
    sdf_ivk_uaFreeCommonInfo(co->pCommonInfo);
    // These messages are reachable only through pImpl, so they go before it does.
    sip_freeSipMessage(co->pImpl->ack);
    sip_freeSipMessage(co->pImpl->challenged);
    delete co->pImpl;
    delete co->pCallInfo;
    delete co;
}

void sdf_ivk_uaFreeCommonInfo(Sdf_st_commonInfo* pInfo) noexcept
{
    if (pInfo == nullptr || --pInfo->dRefCount > 0)
        return;
    // The key has a count of its own, so one handed out by
    // sdf_ivk_uaGetCallObjectKeyFromCallObject stays valid after the common info is gone.
    sdf_ivk_uaFreeCallObjectKey(pInfo->pKey);
    std::free(pInfo->pCallid);
    sip_freeSipAddrSpec(pInfo->pRequestUri);
    sip_freeSipAddrSpec(pInfo->pRemoteTarget);
    sdf_ivk_uaFreeTransportInfo(pInfo->pDestInfo);
    delete pInfo;
}

Sdf_ty_retVal sdf_ivk_uaGetCallObjectKeyFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_callObjectKey** ppKey, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(ppKey);
        need(pCallObj->pCommonInfo);
        Sdf_st_callObjectKey* k = pCallObj->pCommonInfo->pKey;
        if (k == nullptr)
            fail(Sdf_en_noExist, "no key");
        // The caller receives the call's own key, not a copy: later tag changes show through it,
        // and the added reference is given back with sdf_ivk_uaFreeCallObjectKey.
        ++k->dRefCount;
        *ppKey = k;
    });
}

Sdf_ty_retVal sdf_ivk_uaCompareCallObjectKeys(Sdf_st_callObject* pStored, Sdf_st_callObject* pNew, SipMessage*,
    Sdf_ty_u8bit* pResult, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pStored);
        need(pNew);
        need(pResult);
        need(pStored->pCommonInfo);
        need(pNew->pCommonInfo);
        Sdf_st_callObjectKey* s = pStored->pCommonInfo->pKey;
        Sdf_st_callObjectKey* n = pNew->pCommonInfo->pKey;
        need(s);
        need(n);
        // A missing Call-ID matches nothing, not even another missing one.
        if (s->pCallId == nullptr || n->pCallId == nullptr || std::strcmp(s->pCallId, n->pCallId) != 0) {
            *pResult = Sdf_en_differentCalls;
            return;
        }
        // Tags are compared by party, not by header, so a key from the phone's own INVITE can
        // match one from a received BYE, where From and To have changed places.
        std::string sL = localTag(s), sR = remoteTag(s), nL = localTag(n), nR = remoteTag(n);
        // Tested first, as this case would otherwise end as different legs. With stored tags a/b,
        // a new a/b or a/none is the same leg, a/c is a different leg, and none/b is a partial
        // match. A stored a/none, with the remote tag not yet known, also accepts a/b.
        if (nL.empty() && !sL.empty()) {
            *pResult = Sdf_en_partialMatch;
        } else if (sL == nL && (sR.empty() || nR.empty() || sR == nR)) {
            *pResult = Sdf_en_sameCallLeg;
        } else {
            *pResult = Sdf_en_differentLegs;
        }
    });
}

Sdf_ty_retVal sdf_ivk_uaGetCommonInfoFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_commonInfo** ppInfo, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(ppInfo);
        need(pCallObj->pCommonInfo);
        // Shares the record instead of copying it; the caller returns the reference with
        // sdf_ivk_uaFreeCommonInfo.
        ++pCallObj->pCommonInfo->dRefCount;
        *ppInfo = pCallObj->pCommonInfo;
    });
}

Sdf_ty_retVal sdf_ivk_uaGetAppDataFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_appData** ppData, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(ppData);
        need(pCallObj->pAppData);
        ++pCallObj->pAppData->dRefCount;
        *ppData = pCallObj->pAppData;
    });
}

Sdf_ty_retVal sdf_ivk_uaGetInitDataFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_initData** ppInitData, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(ppInitData);
        // A call starts without a profile, so this is an ordinary outcome before one is set.
        if (pCallObj->pInitData == nullptr)
            fail(Sdf_en_noExist, "no profile");
        ++pCallObj->pInitData->dRefCount;
        *ppInitData = pCallObj->pInitData;
    });
}

Sdf_ty_retVal sdf_ivk_uaSetInitDataInCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_initData* pInitData, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pInitData);
        // The new reference is taken before the old one is dropped. Setting the same profile again
        // then moves its count from 1 to 2 and back, where the other order would free it first.
        // The caller keeps its own reference.
        ++pInitData->dRefCount;
        sdf_ivk_uaFreeInitData(pCallObj->pInitData);
        pCallObj->pInitData = pInitData;
    });
}

Sdf_ty_retVal sdf_ivk_uaGetFromInfoFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_nameInfo** ppInfo, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(ppInfo);
        // Reports the From header, which is the remote party in a key made from a received
        // request. Before the key has been filled, the profile's From stands in for it.
        Sdf_st_callObjectKey* k = pCallObj->pCommonInfo->pKey;
        *ppInfo =
            nameInfoOf(k->pLocalAddr ? k->pLocalAddr : (pCallObj->pInitData ? pCallObj->pInitData->pFrom : nullptr));
    });
}

Sdf_ty_retVal sdf_ivk_uaGetToInfoFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_nameInfo** ppInfo, Sdf_st_error* pErr) noexcept
{
    // There is no fallback here as there is for From, since a profile names no To.
    return guarded(pErr, [&] {
        need(pCallObj);
        need(ppInfo);
        *ppInfo = nameInfoOf(pCallObj->pCommonInfo->pKey->pRemoteAddr);
    });
}

// ---- persistent lists ----
Sdf_ty_retVal sdf_ivk_uaDeleteHeaderListByCorrelation(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pCorrelation);
        Sdf_ty_slist& l = pCallObj->slPersistentHeaders;
        // Walks from the end, so a deletion doesn't shift entries still to be visited. Testing
        // before the decrement stops the unsigned index at 0 and lets an empty list pass. Finding
        // no match is a success.
        for (Sdf_ty_u32bit i = l.dSize; i-- > 0;) {
            auto* h = static_cast<Sdf_st_headerList*>(l.ppElems[i]);
            if (h->pCorrelation && std::strcmp(h->pCorrelation, pCorrelation) == 0)
                sdf_listDeleteAt(&l, i, nullptr);
        }
    });
}

Sdf_ty_retVal sdf_ivk_uaMoveHeaderListByCorrelation(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pCorrelation);
        // The headers are cloned because deleting the entries afterwards releases the originals.
        // The copies belong to the client transaction, and clearTransaction frees those still
        // pending.
        for (auto* l : headerListsOf(pCallObj, pCorrelation))
            for (Sdf_ty_u32bit j = 0; j < l->slHeaders.dSize; ++j)
                pCallObj->pUacTransaction->pImpl->pendingHeaders.push_back(
                    cloneHdr(static_cast<SipHeader*>(l->slHeaders.ppElems[j])));
        sdf_ivk_uaDeleteHeaderListByCorrelation(pCallObj, pCorrelation, nullptr);
    });
}

Sdf_ty_retVal sdf_ivk_uaDeleteMsgBodyByCorrelation(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pCorrelation);
        Sdf_ty_slist& l = pCallObj->slPersistentMsgBodyList;
        // Runs backwards for the same reason as the header lists. An entry that a caller got from
        // sdf_ivk_uaGetMsgBody has a further reference and survives its removal from the list.
        for (Sdf_ty_u32bit i = l.dSize; i-- > 0;) {
            auto* b = static_cast<Sdf_st_msgBodyList*>(l.ppElems[i]);
            if (b->pCorrelation && std::strcmp(b->pCorrelation, pCorrelation) == 0)
                sdf_listDeleteAt(&l, i, nullptr);
        }
    });
}

Sdf_ty_retVal sdf_ivk_uaCopyMsgBodyToPersistent(
    Sdf_st_callObject* pCallObj, Sdf_ty_slist* pList, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pList);
        need(pCorrelation);
        std::vector<SipMsgBody*> bodies;
        // Only the pointers are gathered. The caller's list keeps its references, and fileBodies
        // takes separate ones for the filed entry.
        for (Sdf_ty_u32bit i = 0; i < pList->dSize; ++i)
            bodies.push_back(static_cast<SipMsgBody*>(pList->ppElems[i]));
        fileBodies(pCallObj, pCorrelation, bodies);
    });
}

Sdf_ty_retVal sdf_ivk_uaCopyMsgBodyFromPersistent(
    Sdf_st_callObject* pCallObj, Sdf_ty_slist* pList, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pList);
        need(pCorrelation);
        auto bodies = bodiesOf(pCallObj, pCorrelation);
        // An entry filed with no bodies gives the same answer as no entry at all, and pList is
        // left untouched.
        if (bodies.empty())
            return absent(Sdf_en_noExist, "no bodies");
        // The bodies are added after whatever pList already holds, each with a reference that the
        // owner of pList must release.
        for (auto* b : bodies) {
            sip_addRefMsgBody(b);
            sdf_listAppend(pList, b, nullptr);
        }
        return kPresent;
    });
}

Sdf_ty_retVal sdf_ivk_uaMoveMsgBodyFromPersistent(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pCorrelation);
        for (auto* b : bodiesOf(pCallObj, pCorrelation)) {
            // Taken before the entry is deleted below, because the entry's reference may be the
            // last one. Unlike the copy above, a correlation with no bodies is a success that
            // moves nothing.
            sip_addRefMsgBody(b);
            sdf_listAppend(&pCallObj->pUacTransaction->slMsgBodyList, b, nullptr);
        }
        sdf_ivk_uaDeleteMsgBodyByCorrelation(pCallObj, pCorrelation, nullptr);
    });
}

Sdf_ty_retVal sdf_ivk_uaGetMsgBody(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pCorrelation,
    Sdf_st_msgBodyList** ppList, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pCorrelation);
        need(ppList);
        *ppList = nullptr;
        Sdf_ty_slist& l = pCallObj->slPersistentMsgBodyList;
        for (Sdf_ty_u32bit i = 0; i < l.dSize; ++i) {
            auto* b = static_cast<Sdf_st_msgBodyList*>(l.ppElems[i]);
            // The first match is returned as the filed entry itself with one more reference. When
            // nothing matches, the call still succeeds and leaves null in *ppList, so the caller
            // has to test the pointer as well as the result.
            if (b->pCorrelation && std::strcmp(b->pCorrelation, pCorrelation) == 0) {
                ++b->dRefCount;
                *ppList = b;
                return;
            }
        }
    });
}

// ---- timer keys and buffers ----
void sip_addRefTimerKey(SipTimerKey* pKey) noexcept
{
    if (pKey)
        ++pKey->dRefCount;
}
// Drops one reference; the texts and the key go with the last one. The texts must be malloc'd, as
// they are released with std::free.
void sip_freeTimerKey(SipTimerKey* pKey) noexcept
{
    if (pKey == nullptr || --pKey->dRefCount > 0)
        return;
    std::free(pKey->dCallid);
    std::free(pKey->pMethod);
    std::free(pKey->pBranch);
    delete pKey;
}
// Compares by content, so two separately built keys for the same timer are equal. Two null keys
// are equal too, while a null and a real key never are.
Sdf_ty_bool sip_compareTimerKeys(const SipTimerKey* a, const SipTimerKey* b) noexcept
{
    if (a == b)
        return Sdf_co_true;
    if (a == nullptr || b == nullptr)
        return Sdf_co_false;
    // A missing text equals only another missing text: null and "" differ. The comparison is
    // case-sensitive.
    auto eq = [](const char* x, const char* y) {
        return (x == nullptr && y == nullptr) || (x && y && std::strcmp(x, y) == 0);
    };
    return eq(a->dCallid, b->dCallid) && eq(a->pMethod, b->pMethod) && eq(a->pBranch, b->pBranch) &&
        a->dCseq == b->dCseq && a->dTimerType == b->dTimerType && a->dSeq == b->dSeq;
}
