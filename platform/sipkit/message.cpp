// SIP messages over osip: decoding with per-header error recovery, encoding, header operations by kind.
#include <cstring>

#include "sipkit/header_kinds.h"

using namespace sipkit;

SipMessageImpl::~SipMessageImpl()
{
    if (osip)
        osip_message_free(osip);
}

namespace sipkit {

SipMessage* newMessage(osip_message_t* osip, en_SipMessageType type)
{
    auto* m = new SipMessage;
    m->dType = type;
    m->pImpl = new SipMessageImpl;
    m->pImpl->osip = osip;
    sdf_listInit(&m->slMessageBody, sip_freeMsgBodyListElem, nullptr);
    return m;
}

osip_message_t* osipOf(SipMessage* msg)
{
    need(msg);
    if (msg->pImpl == nullptr || msg->pImpl->osip == nullptr)
        fail(Sdf_en_invalidParamError, "empty message");
    return msg->pImpl->osip;
}

std::string methodOf(SipMessage* msg)
{
    osip_message_t* o = osipOf(msg);
    if (MSG_IS_REQUEST(o) && o->sip_method)
        return o->sip_method;
    if (o->cseq && o->cseq->method)
        return o->cseq->method;
    fail(Sdf_en_noExist, "no method");
}

int statusOf(SipMessage* msg)
{
    osip_message_t* o = osipOf(msg);
    if (!MSG_IS_RESPONSE(o))
        fail(Sdf_en_invalidParamError, "not a response");
    return o->status_code;
}

namespace {

// The elements of a kind, in message order (views, not copies).
std::vector<void*> elemsOf(osip_message_t* o, const KindOps* k)
{
    std::vector<void*> out;
    if (k->list) {
        osip_list_t* l = k->list(o);
        for (int i = 0; i < osip_list_size(l); ++i)
            out.push_back(osip_list_get(l, i));
    } else if (k->single) {
        if (*k->single(o))
            out.push_back(*k->single(o));
    } else {
        for (int i = 0; i < osip_list_size(&o->headers); ++i) {
            auto* h = static_cast<osip_header_t*>(osip_list_get(&o->headers, i));
            if (h->hname && kindOfName(h->hname) == k->kind)
                out.push_back(h);
        }
    }
    return out;
}

// Position in osip's generic list of the n-th header of a generic kind (the list size past the end).
int genericPos(osip_message_t* o, const KindOps* k, size_t n)
{
    size_t seen = 0;
    int last = -1;
    for (int i = 0; i < osip_list_size(&o->headers); ++i) {
        auto* h = static_cast<osip_header_t*>(osip_list_get(&o->headers, i));
        if (h->hname && kindOfName(h->hname) == k->kind) {
            if (seen++ == n)
                return i;
            last = i;
        }
    }
    return seen == 0 || n > seen ? osip_list_size(&o->headers) : last + 1;
}

// A header's value as a line gives it: without the blanks around it and a line end after it.
std::string lineValue(const std::string& text)
{
    std::string v = trim(text);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n'))
        v.pop_back();
    return v;
}

std::pair<std::string, std::string> splitLine(const std::string& line)
{
    size_t c = line.find(':');
    if (c == std::string::npos)
        fail(Sdf_en_parserError, "header line without colon");
    return {trim(line.substr(0, c)), lineValue(line.substr(c + 1))};
}

void placeElem(osip_message_t* o, const KindOps* k, void* elem, size_t index, bool insert)
{
    if (k->single) {
        void** slot = k->single(o);
        if (*slot)
            k->ops->free(*slot);
        *slot = elem;
        return;
    }
    osip_list_t* l = k->list ? k->list(o) : &o->headers;
    int pos;
    if (k->list) {
        pos = (int)std::min<size_t>(index, (size_t)osip_list_size(l));
    } else {
        pos = genericPos(o, k, index);
    }
    if (!insert && pos < osip_list_size(l) && (k->list || index < elemsOf(o, k).size())) {
        void* old = osip_list_get(l, pos);
        osip_list_remove(l, pos);
        k->ops->free(old);
    }
    osip_list_add(l, elem, pos);
}

}  // namespace

namespace {

const KindOps* placeableKind(en_HeaderType kind)
{
    const KindOps* k = kindOps(kind);
    if (k == nullptr || kind == SipHdrTypeAny)
        fail(Sdf_en_invalidParamError, "bad header kind");
    return k;
}

// Places a header of the kind, named as given, from its value at the index among those of its kind.
void placeValue(SipMessage* msg, const KindOps* k, en_HeaderType kind, const char* name, const std::string& value,
    size_t index, bool insert)
{
    osip_message_t* o = osipOf(msg);
    if (kindOfName(name) != kind)
        fail(Sdf_en_invalidParamError, "header name does not fit its kind");
    void* elem = nullptr;
    if (k->ops->parse(value.c_str(), &elem) != 0)
        fail(Sdf_en_parserError, "header value does not parse");
    if (!k->list && !k->single)
        static_cast<osip_header_t*>(elem)->hname = osip_strdup(name);
    placeElem(o, k, elem, index, insert);
    osip_message_force_update(o);
}

}  // namespace

void setHeaderLine(SipMessage* msg, en_HeaderType kind, const std::string& line, size_t index, bool insert)
{
    const KindOps* k = placeableKind(kind);
    auto [name, value] = splitLine(line);
    placeValue(msg, k, kind, name.c_str(), value, index, insert);
}

// The same as setting the line "Name: value" after the headers of the kind, without forming the line
// and taking it apart again.
void addHeaderValue(SipMessage* msg, en_HeaderType kind, const std::string& value)
{
    const KindOps* k = placeableKind(kind);
    const char* name = kindName(kind);
    placeValue(msg, k, kind, name ? name : "", lineValue(value), countOfKind(msg, kind), true);
}

size_t countOfKind(SipMessage* msg, en_HeaderType kind)
{
    const KindOps* k = kindOps(kind);
    if (k == nullptr)
        fail(Sdf_en_invalidParamError, "bad header kind");
    return elemsOf(osipOf(msg), k).size();
}

bool hasHeader(SipMessage* msg, en_HeaderType kind) { return countOfKind(msg, kind) > 0; }

std::string headerValue(SipMessage* msg, en_HeaderType kind, size_t index)
{
    const KindOps* k = kindOps(kind);
    auto elems = elemsOf(osipOf(msg), k);
    if (index >= elems.size())
        return {};
    char* s = nullptr;
    if (k->ops->toStr(elems[index], &s) != 0 || s == nullptr)
        return {};
    std::string v = s;
    osip_free(s);
    return v;
}

void deleteAllOfKind(SipMessage* msg, en_HeaderType kind)
{
    osip_message_t* o = osipOf(msg);
    const KindOps* k = kindOps(kind);
    if (k == nullptr)
        fail(Sdf_en_invalidParamError, "bad header kind");
    if (k->single) {
        void** slot = k->single(o);
        if (*slot)
            k->ops->free(*slot);
        *slot = nullptr;
    } else {
        osip_list_t* l = k->list ? k->list(o) : &o->headers;
        for (int i = osip_list_size(l) - 1; i >= 0; --i) {
            void* e = osip_list_get(l, i);
            if (!k->list) {
                auto* h = static_cast<osip_header_t*>(e);
                if (!h->hname || kindOfName(h->hname) != kind)
                    continue;
            }
            osip_list_remove(l, i);
            k->ops->free(e);
        }
    }
    osip_message_force_update(o);
}

SipHeader* makeView(SipMessage* msg, en_HeaderType kind, void* elem)
{
    auto* h = new SipHeader;
    h->dType = kind;
    h->pHeader = new SipHeaderImpl;
    h->pHeader->owner = msg;
    h->pHeader->elem = elem;
    if (msg)
        sip_addRefSipMessage(msg);
    return h;
}

SipHeader* makeStandalone(en_HeaderType kind, void* elem) { return makeView(nullptr, kind, elem); }

}  // namespace sipkit

// ---- lifecycle ----
Sdf_ty_retVal sip_initSipMessage(SipMessage** ppMsg, en_SipMessageType dType, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppMsg);
        osip_message_t* o = nullptr;
        if (osip_message_init(&o) != 0)
            throw std::bad_alloc();
        *ppMsg = newMessage(o, dType);
    });
}

void sip_addRefSipMessage(SipMessage* pMsg) noexcept
{
    if (pMsg && pMsg->pImpl)
        ++pMsg->pImpl->refs;
}

void sip_freeSipMessage(SipMessage* pMsg) noexcept
{
    if (pMsg == nullptr || pMsg->pImpl == nullptr)
        return;
    if (--pMsg->pImpl->refs > 0)
        return;
    sdf_listDeleteAll(&pMsg->slMessageBody, nullptr);
    delete pMsg->pImpl;
    delete pMsg;
}

Sdf_ty_retVal sip_getMessageType(SipMessage* pMsg, en_SipMessageType* pType, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pMsg);
        need(pType);
        *pType = pMsg->dType;
    });
}

Sdf_ty_retVal sip_formMessage(SipMessage* pMsg, Sdf_ty_s8bit** ppText, Sdf_ty_u32bit* pLength, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppText);
        std::string s = encode(pMsg);
        *ppText = static_cast<char*>(std::malloc(s.size() + 1));
        if (*ppText == nullptr)
            throw std::bad_alloc();
        std::memcpy(*ppText, s.data(), s.size());
        (*ppText)[s.size()] = '\0';
        if (pLength)
            *pLength = (Sdf_ty_u32bit)s.size();
    });
}

// ---- header operations ----
Sdf_ty_retVal sip_getHeaderCount(SipMessage* pMsg, en_HeaderType dType, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCount);
        *pCount = (Sdf_ty_u32bit)countOfKind(pMsg, dType);
    });
}

Sdf_ty_retVal sip_getHeaderAtIndex(
    SipMessage* pMsg, en_HeaderType dType, SipHeader** ppHdr, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppHdr);
        const KindOps* k = kindOps(dType);
        if (k == nullptr)
            fail(Sdf_en_invalidParamError, "bad header kind");
        auto elems = elemsOf(osipOf(pMsg), k);
        if (dIndex >= elems.size())
            return absent(Sdf_en_noExist, "no such header");
        *ppHdr = makeView(pMsg, dType, elems[dIndex]);
        return kPresent;
    });
}

Sdf_ty_retVal sip_getHeader(SipMessage* pMsg, en_HeaderType dType, SipHeader** ppHdr, SipError* pErr) noexcept
{
    return sip_getHeaderAtIndex(pMsg, dType, ppHdr, 0, pErr);
}

Sdf_ty_retVal sip_getHeaderLineAtIndex(
    SipMessage* pMsg, en_HeaderType dType, Sdf_ty_u32bit dIndex, Sdf_ty_s8bit** ppLine, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppLine);
        const KindOps* k = kindOps(dType);
        if (k == nullptr)
            fail(Sdf_en_invalidParamError, "bad header kind");
        auto elems = elemsOf(osipOf(pMsg), k);
        if (dIndex >= elems.size())
            fail(Sdf_en_noExist, "no such header");
        std::string name = k->name;
        if (!k->list && !k->single)
            name = static_cast<osip_header_t*>(elems[dIndex])->hname;
        std::string line = name + ": " + headerValue(pMsg, dType, dIndex);
        *ppLine = dupOrNull(line.c_str());
    });
}

Sdf_ty_retVal sip_setHeaderFromStringAtIndex(
    SipMessage* pMsg, en_HeaderType dType, const Sdf_ty_s8bit* pLine, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pLine);
        setHeaderLine(pMsg, dType, pLine, dIndex, false);
    });
}

Sdf_ty_retVal sip_insertHeaderFromStringAtIndex(
    SipMessage* pMsg, en_HeaderType dType, const Sdf_ty_s8bit* pLine, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pLine);
        setHeaderLine(pMsg, dType, pLine, dIndex, true);
    });
}

static void placeCopy(SipMessage* pMsg, SipHeader* pHdr, size_t index, bool insert)
{
    need(pHdr);
    need(pHdr->pHeader);
    const KindOps* k = kindOps(pHdr->dType);
    if (k == nullptr)
        fail(Sdf_en_invalidParamError, "bad header kind");
    void* copy = nullptr;
    if (k->ops->clone(pHdr->pHeader->elem, &copy) != 0)
        fail(Sdf_en_noMemoryError, "clone failed");
    placeElem(osipOf(pMsg), k, copy, index, insert);
    osip_message_force_update(osipOf(pMsg));
}

Sdf_ty_retVal sip_setHeaderAtIndex(SipMessage* pMsg, SipHeader* pHdr, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] { placeCopy(pMsg, pHdr, dIndex, false); });
}

Sdf_ty_retVal sip_insertHeaderAtIndex(SipMessage* pMsg, SipHeader* pHdr, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] { placeCopy(pMsg, pHdr, dIndex, true); });
}

Sdf_ty_retVal sip_deleteHeaderAtIndex(
    SipMessage* pMsg, en_HeaderType dType, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        osip_message_t* o = osipOf(pMsg);
        const KindOps* k = kindOps(dType);
        if (k == nullptr)
            fail(Sdf_en_invalidParamError, "bad header kind");
        auto elems = elemsOf(o, k);
        if (dIndex >= elems.size())
            fail(Sdf_en_noExist, "no such header");
        if (k->single) {
            k->ops->free(*k->single(o));
            *k->single(o) = nullptr;
        } else {
            osip_list_t* l = k->list ? k->list(o) : &o->headers;
            for (int i = 0; i < osip_list_size(l); ++i)
                if (osip_list_get(l, i) == elems[dIndex]) {
                    osip_list_remove(l, i);
                    break;
                }
            k->ops->free(elems[dIndex]);
        }
        osip_message_force_update(o);
    });
}

Sdf_ty_retVal sip_deleteAllHeaderType(SipMessage* pMsg, en_HeaderType dType, SipError* pErr) noexcept
{
    return guarded(pErr, [&] { deleteAllOfKind(pMsg, dType); });
}

Sdf_ty_retVal sip_initSipHeader(SipHeader** ppHdr, en_HeaderType dType, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppHdr);
        const KindOps* k = kindOps(dType);
        if (k == nullptr)
            fail(Sdf_en_invalidParamError, "bad header kind");
        *ppHdr = makeStandalone(dType, nullptr);
    });
}

Sdf_ty_retVal sip_parseSipHeader(
    SipHeader** ppHdr, en_HeaderType dType, const Sdf_ty_s8bit* pLine, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppHdr);
        need(pLine);
        const KindOps* k = kindOps(dType);
        if (k == nullptr)
            fail(Sdf_en_invalidParamError, "bad header kind");
        std::string line = pLine;
        std::string name = k->name, value = line;
        if (line.find(':') != std::string::npos &&
            (dType == SipHdrTypeUnknown || kindOfName(trim(line.substr(0, line.find(':')))) == dType)) {
            name = trim(line.substr(0, line.find(':')));
            value = trim(line.substr(line.find(':') + 1));
        }
        void* elem = nullptr;
        if (k->ops->parse(value.c_str(), &elem) != 0)
            fail(Sdf_en_parserError, "header value does not parse");
        if (!k->list && !k->single)
            static_cast<osip_header_t*>(elem)->hname = osip_strdup(name.c_str());
        *ppHdr = makeStandalone(dType, elem);
    });
}

Sdf_ty_retVal sip_cloneSipHeader(SipHeader* pDest, SipHeader* pSrc, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pDest);
        need(pSrc);
        need(pDest->pHeader);
        need(pSrc->pHeader);
        const KindOps* k = kindOps(pSrc->dType);
        if (k == nullptr)
            fail(Sdf_en_invalidParamError, "bad header kind");
        void* copy = nullptr;
        if (pSrc->pHeader->elem && k->ops->clone(pSrc->pHeader->elem, &copy) != 0)
            fail(Sdf_en_noMemoryError, "clone failed");
        SipHeaderImpl* d = pDest->pHeader;
        if (d->owner == nullptr && d->elem) {
            const KindOps* dk = kindOps(pDest->dType);
            if (dk)
                dk->ops->free(d->elem);
        }
        if (d->owner)
            sip_freeSipMessage(d->owner);
        d->owner = nullptr;
        d->elem = copy;
        pDest->dType = pSrc->dType;
    });
}

void sip_addRefSipHeader(SipHeader* pHdr) noexcept
{
    if (pHdr && pHdr->pHeader)
        ++pHdr->pHeader->refs;
}

void sip_freeSipHeader(SipHeader* pHdr) noexcept
{
    if (pHdr == nullptr || pHdr->pHeader == nullptr)
        return;
    if (--pHdr->pHeader->refs > 0)
        return;
    SipHeaderImpl* i = pHdr->pHeader;
    if (i->owner) {
        sip_freeSipMessage(i->owner);
    } else if (i->elem) {
        if (const KindOps* k = kindOps(pHdr->dType))
            k->ops->free(i->elem);
    }
    delete i;
    delete pHdr;
}

void sip_freeHeaderListElem(void* p) noexcept { sip_freeSipHeader(static_cast<SipHeader*>(p)); }

Sdf_ty_retVal sip_getHeaderValueAsString(SipHeader* pHdr, Sdf_ty_s8bit** ppValue, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pHdr);
        need(pHdr->pHeader);
        need(ppValue);
        if (pHdr->pHeader->elem == nullptr)
            fail(Sdf_en_noExist, "empty header");
        const KindOps* k = kindOps(pHdr->dType);
        char* s = nullptr;
        if (k->ops->toStr(pHdr->pHeader->elem, &s) != 0 || s == nullptr)
            fail(Sdf_en_parserError, "header cannot be written");
        *ppValue = dupOrNull(s);
        osip_free(s);
    });
}
