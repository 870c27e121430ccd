// Typed accessors of header values, start lines, addresses and parameters.
#include <strings.h>

#include <atomic>
#include <cstring>

#include "sipkit/header_kinds.h"

using namespace sipkit;

// An address spec lives while its holder and the URLs taken from it do.
struct SipAddrSpec {
    osip_uri_t* uri = nullptr;
    std::atomic<int> refs {1};
};
// The URL of an address is a view of it: a host or port set in the URL is the address's.
struct SipUrl {
    osip_uri_t* uri = nullptr;  // the address's own
    SipAddrSpec* spec = nullptr;  // holds a reference
    std::string headers;
};
struct SipStatusLine {
    int code = 0;
    std::string reason;
};
// The request line of a request, read and written in the message itself (a view, as headers are).
struct SipReqLine {
    SipMessage* owner = nullptr;  // holds a reference
};
struct SipParam {
    std::string name;
    std::vector<std::string> values;
};

namespace {

SipHeaderImpl* implOf(SipHeader* h)
{
    need(h);
    need(h->pHeader);
    if (h->pHeader->elem == nullptr)
        fail(Sdf_en_noExist, "empty header");
    return h->pHeader;
}

bool isNameAddrKind(en_HeaderType k)
{
    return k == SipHdrTypeFrom || k == SipHdrTypeTo || k == SipHdrTypeContactAny || k == SipHdrTypeRoute ||
        k == SipHdrTypeRecordRoute;
}
bool isGenericNameAddr(en_HeaderType k)
{
    return k == SipHdrTypeReferTo || k == SipHdrTypeReferredBy || k == SipHdrTypeReplyTo;
}

const char* genericValue(SipHeader* h)
{
    SipHeaderImpl* i = implOf(h);
    const KindOps* k = kindOps(h->dType);
    if (k == nullptr || k->list || k->single)
        fail(Sdf_en_invalidParamError, "not a text header");
    const char* v = static_cast<osip_header_t*>(i->elem)->hvalue;
    return v ? v : "";
}

// A name-addr header as osip_from_t; generic kinds are parsed on the fly into scratch storage.
struct NameAddr {
    osip_from_t* f = nullptr;
    bool owned = false;
    ~NameAddr()
    {
        if (owned && f)
            osip_from_free(f);
    }
};
void nameAddrOf(SipHeader* h, NameAddr& out)
{
    SipHeaderImpl* i = implOf(h);
    if (isNameAddrKind(h->dType)) {
        out.f = static_cast<osip_from_t*>(i->elem);
        return;
    }
    if (!isGenericNameAddr(h->dType))
        fail(Sdf_en_invalidParamError, "not an address header");
    osip_from_init(&out.f);
    out.owned = true;
    if (osip_from_parse(out.f, genericValue(h)) != 0)
        fail(Sdf_en_parserError, "address does not parse");
}

// The index-th tag of an address header (null when it has fewer), and how many tags it has.
const char* tagAt(osip_from_t* f, size_t index, size_t* count = nullptr)
{
    const char* found = nullptr;
    size_t seen = 0;
    for (int i = 0; i < osip_list_size(&f->gen_params); ++i) {
        auto* p = static_cast<osip_generic_param_t*>(osip_list_get(&f->gen_params, i));
        if (p->gname == nullptr || p->gvalue == nullptr || ::strcasecmp(p->gname, "tag") != 0)
            continue;
        if (seen++ == index)
            found = p->gvalue;
        if (count == nullptr && found)
            break;
    }
    if (count)
        *count = seen;
    return found;
}

SipAddrSpec* specFromUri(const osip_uri_t* u)
{
    if (u == nullptr)
        fail(Sdf_en_noExist, "no address");
    auto* s = new SipAddrSpec;
    if (osip_uri_clone(u, &s->uri) != 0) {
        delete s;
        fail(Sdf_en_noMemoryError, "uri clone");
    }
    return s;
}

std::string paramOf(const std::string& v, const std::string& name)
{
    size_t pos = 0;
    while ((pos = v.find(';', pos)) != std::string::npos) {
        ++pos;
        size_t eq = v.find('=', pos), end = v.find(';', pos);
        std::string n = trim(v.substr(pos, (eq == std::string::npos || eq > end ? end : eq) - pos));
        if (iequals(n, name) && eq != std::string::npos && (end == std::string::npos || eq < end))
            return trim(v.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1));
    }
    fail(Sdf_en_noExist, "no " + name);
}

}  // namespace

// ---- CSeq and Call-ID ----
Sdf_ty_retVal sip_getSeqNumFromCseqHdr(SipHeader* pHdr, Sdf_ty_u32bit* pSeq, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pSeq);
        auto* c = static_cast<osip_cseq_t*>(implOf(pHdr)->elem);
        if (pHdr->dType != SipHdrTypeCseq || c->number == nullptr)
            fail(Sdf_en_invalidParamError, "not a CSeq");
        char* end = nullptr;
        unsigned long v = std::strtoul(c->number, &end, 10);
        if (*c->number == 0 || *end != 0 || v > 0xffffffffUL)
            fail(Sdf_en_parserError, "bad CSeq number");
        *pSeq = (Sdf_ty_u32bit)v;
    });
}

Sdf_ty_retVal sip_setSeqNumInCseqHdr(SipHeader* pHdr, Sdf_ty_u32bit dSeq, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        auto* c = static_cast<osip_cseq_t*>(implOf(pHdr)->elem);
        if (pHdr->dType != SipHdrTypeCseq)
            fail(Sdf_en_invalidParamError, "not a CSeq");
        osip_free(c->number);
        c->number = osip_strdup(std::to_string(dSeq).c_str());
        if (pHdr->pHeader->owner)
            osip_message_force_update(osipOf(pHdr->pHeader->owner));
    });
}

Sdf_ty_retVal sip_getMethodFromCseqHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppMethod, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppMethod);
        auto* c = static_cast<osip_cseq_t*>(implOf(pHdr)->elem);
        if (pHdr->dType != SipHdrTypeCseq || c->method == nullptr)
            fail(Sdf_en_invalidParamError, "not a CSeq");
        *ppMethod = c->method;
    });
}

Sdf_ty_retVal sip_getValueFromCallIdHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppCallId, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppCallId);
        if (pHdr == nullptr || pHdr->dType != SipHdrTypeCallId)
            fail(Sdf_en_invalidParamError, "not a Call-ID");
        char* s = nullptr;
        osip_call_id_to_str(static_cast<osip_call_id_t*>(implOf(pHdr)->elem), &s);
        if (s == nullptr)
            fail(Sdf_en_noExist, "empty Call-ID");
        pHdr->pHeader->scratch = s;
        osip_free(s);
        *ppCallId = pHdr->pHeader->scratch.data();
    });
}

// ---- name-addr headers ----
Sdf_ty_retVal sip_getDispNameFromHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppName, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppName);
        NameAddr na;
        nameAddrOf(pHdr, na);
        if (na.f->displayname == nullptr || *na.f->displayname == 0)
            return absent(Sdf_en_noExist, "no display name");
        pHdr->pHeader->scratch = na.f->displayname;
        *ppName = pHdr->pHeader->scratch.data();
        return kPresent;
    });
}

Sdf_ty_retVal sip_getAddrSpecFromHdr(SipHeader* pHdr, SipAddrSpec** ppSpec, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppSpec);
        NameAddr na;
        nameAddrOf(pHdr, na);
        *ppSpec = specFromUri(na.f->url);
    });
}

Sdf_ty_retVal sip_hasAddrSpecInHdr(SipHeader* pHdr, Sdf_ty_bool* pHas, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pHas);
        NameAddr na;
        nameAddrOf(pHdr, na);
        *pHas = na.f->url ? Sdf_co_true : Sdf_co_false;
    });
}

Sdf_ty_retVal sip_setAddrSpecInHdr(SipHeader* pHdr, SipAddrSpec* pSpec, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pSpec);
        if (!isNameAddrKind(implOf(pHdr) ? pHdr->dType : SipHdrTypeAny))
            fail(Sdf_en_invalidParamError, "not an address header");
        auto* f = static_cast<osip_from_t*>(pHdr->pHeader->elem);
        osip_uri_t* u = nullptr;
        if (osip_uri_clone(pSpec->uri, &u) != 0)
            fail(Sdf_en_noMemoryError, "uri clone");
        if (f->url)
            osip_uri_free(f->url);
        f->url = u;
        if (pHdr->pHeader->owner)
            osip_message_force_update(osipOf(pHdr->pHeader->owner));
    });
}

Sdf_ty_retVal sip_getTagCountFromHdr(SipHeader* pHdr, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCount);
        NameAddr na;
        nameAddrOf(pHdr, na);
        size_t count = 0;
        tagAt(na.f, 0, &count);
        *pCount = static_cast<Sdf_ty_u32bit>(count);
    });
}

Sdf_ty_retVal sip_getTagAtIndexFromHdr(
    SipHeader* pHdr, Sdf_ty_s8bit** ppTag, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppTag);
        NameAddr na;
        nameAddrOf(pHdr, na);
        const char* tag = tagAt(na.f, dIndex);
        if (tag == nullptr)
            return absent(Sdf_en_noExist, "no tag");
        pHdr->pHeader->scratch = tag;
        *ppTag = pHdr->pHeader->scratch.data();
        return kPresent;
    });
}

Sdf_ty_retVal sip_isWildcardContactHdr(SipHeader* pHdr, Sdf_ty_bool* pWildcard, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pWildcard);
        if (pHdr == nullptr || pHdr->dType != SipHdrTypeContactAny)
            fail(Sdf_en_invalidParamError, "not a Contact");
        auto* c = static_cast<osip_contact_t*>(implOf(pHdr)->elem);
        *pWildcard = c->displayname && std::strcmp(c->displayname, "*") == 0 && c->url == nullptr;
    });
}

// ---- Via ----
static osip_via_t* viaOf(SipHeader* h)
{
    if (h == nullptr || h->dType != SipHdrTypeVia)
        fail(Sdf_en_invalidParamError, "not a Via");
    return static_cast<osip_via_t*>(implOf(h)->elem);
}
static void touch(SipHeader* h)
{
    if (h->pHeader->owner)
        osip_message_force_update(osipOf(h->pHeader->owner));
}

Sdf_ty_retVal sip_getSentByFromViaHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppSentBy, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppSentBy);
        osip_via_t* v = viaOf(pHdr);
        if (v->host == nullptr)
            fail(Sdf_en_noExist, "no sent-by");
        std::string host = v->host;
        if (host.find(':') != std::string::npos)
            host = "[" + host + "]";
        pHdr->pHeader->scratch = host + (v->port ? std::string(":") + v->port : std::string {});
        *ppSentBy = pHdr->pHeader->scratch.data();
    });
}

Sdf_ty_retVal sip_setSentByInViaHdr(SipHeader* pHdr, const Sdf_ty_s8bit* pSentBy, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pSentBy);
        osip_via_t* v = viaOf(pHdr);
        std::string s = trim(pSentBy);
        if (s.empty())
            fail(Sdf_en_invalidParamError, "empty sent-by");
        std::string host = s, port;
        if (s.front() == '[') {
            size_t close = s.find(']');
            if (close == std::string::npos)
                fail(Sdf_en_parserError, "bad sent-by");
            host = s.substr(0, close + 1);
            if (close + 1 < s.size() && s[close + 1] == ':')
                port = s.substr(close + 2);
        } else if (s.find(':') != std::string::npos && s.find(':') == s.rfind(':')) {
            host = s.substr(0, s.find(':'));
            port = s.substr(s.find(':') + 1);
        }
        if (!host.empty() && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        osip_free(v->host);
        osip_free(v->port);
        v->host = osip_strdup(host.c_str());
        v->port = port.empty() ? nullptr : osip_strdup(port.c_str());
        touch(pHdr);
    });
}

Sdf_ty_retVal sip_getSentProtocolFromViaHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppProtocol, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppProtocol);
        osip_via_t* v = viaOf(pHdr);
        pHdr->pHeader->scratch =
            std::string("SIP/") + (v->version ? v->version : "2.0") + "/" + (v->protocol ? v->protocol : "");
        *ppProtocol = pHdr->pHeader->scratch.data();
    });
}

Sdf_ty_retVal sip_setSentProtocolInViaHdr(SipHeader* pHdr, const Sdf_ty_s8bit* pProtocol, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pProtocol);
        osip_via_t* v = viaOf(pHdr);
        std::string p = pProtocol;
        size_t slash = p.rfind('/');
        std::string transport = slash == std::string::npos ? p : p.substr(slash + 1);
        if (transport.empty())
            fail(Sdf_en_invalidParamError, "empty transport");
        osip_free(v->protocol);
        v->protocol = osip_strdup(transport.c_str());
        touch(pHdr);
    });
}

Sdf_ty_retVal sip_getBranchFromViaHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppBranch, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppBranch);
        osip_generic_param_t* b = nullptr;
        osip_via_param_get_byname(viaOf(pHdr), const_cast<char*>("branch"), &b);
        if (b == nullptr || b->gvalue == nullptr)
            fail(Sdf_en_noExist, "no branch");
        *ppBranch = b->gvalue;
    });
}

Sdf_ty_retVal sip_insertViaParamAtIndexInViaHdr(
    SipHeader* pHdr, SipParam* pParam, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pParam);
        if (pParam->name.empty())
            fail(Sdf_en_invalidParamError, "unnamed parameter");
        osip_via_t* v = viaOf(pHdr);
        osip_generic_param_t* p = nullptr;
        osip_generic_param_init(&p);
        p->gname = osip_strdup(pParam->name.c_str());
        p->gvalue = pParam->values.empty() ? nullptr : osip_strdup(pParam->values.front().c_str());
        osip_list_add(
            &v->via_params, p, (int)std::min<Sdf_ty_u32bit>(dIndex, (Sdf_ty_u32bit)osip_list_size(&v->via_params)));
        touch(pHdr);
    });
}

// ---- text headers ----
Sdf_ty_retVal sip_getEventTypeFromEventHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppType, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppType);
        if (pHdr == nullptr || pHdr->dType != SipHdrTypeEvent)
            fail(Sdf_en_invalidParamError, "not an Event");
        std::string v = genericValue(pHdr);
        pHdr->pHeader->scratch = trim(v.substr(0, v.find(';')));
        *ppType = pHdr->pHeader->scratch.data();
    });
}

Sdf_ty_retVal sip_getValueFromServerHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppValue, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppValue);
        if (pHdr == nullptr || (pHdr->dType != SipHdrTypeServer && pHdr->dType != SipHdrTypeUserAgent))
            fail(Sdf_en_invalidParamError, "not a Server");
        pHdr->pHeader->scratch = genericValue(pHdr);
        *ppValue = pHdr->pHeader->scratch.data();
    });
}

Sdf_ty_retVal sip_getSecondsFromExpiresHdr(SipHeader* pHdr, Sdf_ty_u32bit* pSeconds, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pSeconds);
        if (pHdr == nullptr ||
            (pHdr->dType != SipHdrTypeExpires && pHdr->dType != SipHdrTypeMinExpires &&
                pHdr->dType != SipHdrTypeRetryAfterAny))
            fail(Sdf_en_invalidParamError, "not an Expires");
        std::string v = trim(genericValue(pHdr));
        v = trim(v.substr(0, v.find_first_of(" ;(")));
        if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos)
            fail(Sdf_en_parserError, "not a number of seconds");
        unsigned long long s = std::stoull(v);
        if (s > 0xffffffffULL)
            fail(Sdf_en_parserError, "seconds out of range");
        *pSeconds = (Sdf_ty_u32bit)s;
    });
}

Sdf_ty_retVal sip_getUriFromAlertInfoHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppUri, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppUri);
        if (pHdr == nullptr || pHdr->dType != SipHdrTypeAlertInfo)
            fail(Sdf_en_invalidParamError, "not an Alert-Info");
        auto* ci = static_cast<osip_call_info_t*>(implOf(pHdr)->elem);
        if (ci->element == nullptr)
            fail(Sdf_en_noExist, "no URI");
        std::string u = trim(ci->element);
        if (!u.empty() && u.front() == '<')
            u = u.substr(1);
        if (!u.empty() && u.back() == '>')
            u.pop_back();
        pHdr->pHeader->scratch = u;
        *ppUri = pHdr->pHeader->scratch.data();
    });
}

Sdf_ty_retVal sip_getLengthFromContentLengthHdr(SipHeader* pHdr, Sdf_ty_u32bit* pLength, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pLength);
        if (pHdr == nullptr || pHdr->dType != SipHdrTypeContentLength)
            fail(Sdf_en_invalidParamError, "not a Content-Length");
        auto* cl = static_cast<osip_content_length_t*>(implOf(pHdr)->elem);
        if (cl->value == nullptr)
            fail(Sdf_en_noExist, "no value");
        *pLength = (Sdf_ty_u32bit)std::strtoul(cl->value, nullptr, 10);
    });
}

static Sdf_ty_retVal replacesPart(SipHeader* pHdr, Sdf_ty_s8bit** pp, SipError* pErr, const char* param) noexcept
{
    return guarded(pErr, [&] {
        need(pp);
        if (pHdr == nullptr || pHdr->dType != SipHdrTypeReplaces)
            fail(Sdf_en_invalidParamError, "not a Replaces");
        std::string v = genericValue(pHdr);
        pHdr->pHeader->scratch = param ? paramOf(v, param) : trim(v.substr(0, v.find(';')));
        if (pHdr->pHeader->scratch.empty())
            fail(Sdf_en_noExist, "empty");
        *pp = pHdr->pHeader->scratch.data();
    });
}
Sdf_ty_retVal sip_getCallidFromReplacesHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppCallId, SipError* pErr) noexcept
{
    return replacesPart(pHdr, ppCallId, pErr, nullptr);
}
Sdf_ty_retVal sip_getFromTagFromReplacesHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppTag, SipError* pErr) noexcept
{
    return replacesPart(pHdr, ppTag, pErr, "from-tag");
}
Sdf_ty_retVal sip_getToTagFromReplacesHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppTag, SipError* pErr) noexcept
{
    return replacesPart(pHdr, ppTag, pErr, "to-tag");
}

Sdf_ty_retVal sip_getNameFromUnknownHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppName, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppName);
        genericValue(pHdr);
        auto* h = static_cast<osip_header_t*>(pHdr->pHeader->elem);
        if (h->hname == nullptr)
            fail(Sdf_en_noExist, "no name");
        *ppName = h->hname;
    });
}

Sdf_ty_retVal sip_getBodyFromUnknownHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppBody, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppBody);
        genericValue(pHdr);
        auto* h = static_cast<osip_header_t*>(pHdr->pHeader->elem);
        if (h->hvalue == nullptr)
            fail(Sdf_en_noExist, "no value");
        *ppBody = h->hvalue;
    });
}

// ---- start lines ----
Sdf_ty_retVal sip_getStatusLineFromSipRespMsg(SipMessage* pMsg, SipStatusLine** ppLine, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppLine);
        osip_message_t* o = osipOf(pMsg);
        if (!MSG_IS_RESPONSE(o))
            fail(Sdf_en_invalidParamError, "not a response");
        auto* l = new SipStatusLine;
        l->code = o->status_code;
        l->reason = o->reason_phrase ? o->reason_phrase : "";
        *ppLine = l;
    });
}

Sdf_ty_retVal sip_getStatusCodeNumFromStatusLine(SipStatusLine* pLine, Sdf_ty_u16bit* pCode, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pLine);
        need(pCode);
        *pCode = (Sdf_ty_u16bit)pLine->code;
    });
}

Sdf_ty_retVal sip_getReasonFromStatusLine(SipStatusLine* pLine, Sdf_ty_s8bit** ppReason, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pLine);
        need(ppReason);
        *ppReason = pLine->reason.data();
    });
}

void sip_freeSipStatusLine(SipStatusLine* pLine) noexcept { delete pLine; }

Sdf_ty_retVal sip_getStatusLineAsString(SipMessage* pMsg, Sdf_ty_s8bit** ppText, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppText);
        osip_message_t* o = osipOf(pMsg);
        if (!MSG_IS_RESPONSE(o))
            fail(Sdf_en_invalidParamError, "not a response");
        std::string s = std::string(o->sip_version ? o->sip_version : "SIP/2.0") + " " +
            std::to_string(o->status_code) + " " + (o->reason_phrase ? o->reason_phrase : "") + "\r\n";
        *ppText = dupOrNull(s.c_str());
    });
}

Sdf_ty_retVal sip_getReqLineFromSipReqMsg(SipMessage* pMsg, SipReqLine** ppLine, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppLine);
        osip_message_t* o = osipOf(pMsg);
        if (!MSG_IS_REQUEST(o) || o->req_uri == nullptr)
            fail(Sdf_en_invalidParamError, "not a request");
        auto* l = new SipReqLine;
        l->owner = pMsg;
        sip_addRefSipMessage(pMsg);
        *ppLine = l;
    });
}

namespace {
// A URI's port as written: kNoPort when it names none, kBadPort when it is no number up to 65535.
constexpr int kNoPort = -1, kBadPort = -2;
int portOf(const osip_uri_t* u)
{
    const char* p = u->port;
    if (p == nullptr || *p == 0)
        return kNoPort;
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 10);
    return *end != 0 || v > 65535 ? kBadPort : static_cast<int>(v);
}

bool isSipUri(const osip_uri_t* u) { return u->scheme && (iequals(u->scheme, "sip") || iequals(u->scheme, "sips")); }

osip_message_t* requestOf(SipReqLine* pLine)
{
    need(pLine);
    osip_message_t* o = osipOf(pLine->owner);
    if (o->req_uri == nullptr)
        fail(Sdf_en_noExist, "no Request-URI");
    return o;
}
}  // namespace

Sdf_ty_retVal sip_getMethodFromReqLine(SipReqLine* pLine, Sdf_ty_s8bit** ppMethod, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pLine);
        need(ppMethod);
        static char none[1] = "";
        osip_message_t* o = osipOf(pLine->owner);
        *ppMethod = o->sip_method ? o->sip_method : none;
    });
}

Sdf_ty_retVal sip_getAddrSpecFromReqLine(SipReqLine* pLine, SipAddrSpec** ppSpec, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppSpec);
        *ppSpec = specFromUri(requestOf(pLine)->req_uri);
    });
}

Sdf_ty_retVal sip_getPortFromReqLine(SipReqLine* pLine, Sdf_ty_u16bit* pPort, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pPort);
        const osip_uri_t* u = requestOf(pLine)->req_uri;
        const int port = isSipUri(u) ? portOf(u) : kNoPort;
        *pPort = port > 0 ? static_cast<Sdf_ty_u16bit>(port) : 0;
    });
}

Sdf_ty_retVal sip_setAddrSpecInReqLine(SipReqLine* pLine, SipAddrSpec* pSpec, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pSpec);
        osip_message_t* o = requestOf(pLine);
        osip_uri_t* u = nullptr;
        if (osip_uri_clone(pSpec->uri, &u) != 0)
            fail(Sdf_en_noMemoryError, "uri clone");
        osip_uri_free(o->req_uri);
        o->req_uri = u;
        osip_message_force_update(o);
    });
}

void sip_freeSipReqLine(SipReqLine* pLine) noexcept
{
    if (pLine == nullptr)
        return;
    sip_freeSipMessage(pLine->owner);
    delete pLine;
}

// ---- addresses ----
namespace sipkit {
osip_uri_t* uriOf(SipAddrSpec* s)
{
    need(s);
    return s->uri;
}
SipAddrSpec* specOf(const osip_uri_t* u) { return specFromUri(u); }
}  // namespace sipkit

Sdf_ty_retVal sip_getAddrTypeFromAddrSpec(SipAddrSpec* pSpec, en_AddrType* pType, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pSpec);
        need(pType);
        std::string scheme = pSpec->uri->scheme ? lower(pSpec->uri->scheme) : "";
        *pType = scheme == "sip" ? SipAddrSipUri : scheme == "sips" ? SipAddrSipSUri : SipAddrReqUri;
    });
}

Sdf_ty_retVal sip_getUrlFromAddrSpec(SipAddrSpec* pSpec, SipUrl** ppUrl, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pSpec);
        need(ppUrl);
        if (!isSipUri(pSpec->uri))
            fail(Sdf_en_invalidParamError, "not a SIP URI");
        auto* u = new SipUrl;
        u->uri = pSpec->uri;
        u->spec = pSpec;
        ++pSpec->refs;
        *ppUrl = u;
    });
}

Sdf_ty_retVal sip_getAddrSpecAsString(SipAddrSpec* pSpec, Sdf_ty_s8bit** ppText, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pSpec);
        need(ppText);
        char* s = nullptr;
        if (osip_uri_to_str(pSpec->uri, &s) != 0)
            fail(Sdf_en_parserError, "uri cannot be written");
        *ppText = dupOrNull(s);
        osip_free(s);
    });
}

Sdf_ty_retVal sip_parseAddrSpec(const Sdf_ty_s8bit* pText, SipAddrSpec** ppSpec, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pText);
        need(ppSpec);
        auto* s = new SipAddrSpec;
        osip_uri_init(&s->uri);
        if (osip_uri_parse(s->uri, pText) != 0) {
            sip_freeSipAddrSpec(s);
            fail(Sdf_en_parserError, "uri does not parse");
        }
        *ppSpec = s;
    });
}

Sdf_ty_retVal sip_cloneSipAddrSpec(SipAddrSpec** ppDest, SipAddrSpec* pSrc, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppDest);
        need(pSrc);
        *ppDest = specFromUri(pSrc->uri);
    });
}

void sip_freeSipAddrSpec(SipAddrSpec* pSpec) noexcept
{
    if (pSpec == nullptr || --pSpec->refs > 0)
        return;
    if (pSpec->uri)
        osip_uri_free(pSpec->uri);
    delete pSpec;
}

static Sdf_ty_retVal urlPart(SipUrl* u, Sdf_ty_s8bit** pp, SipError* e, char* osip_uri_t::*field) noexcept
{
    return guarded(e, [&] {
        need(u);
        need(pp);
        char* v = u->uri->*field;
        if (v == nullptr || *v == 0)
            fail(Sdf_en_noExist, "absent");
        *pp = v;
    });
}
Sdf_ty_retVal sip_getUserFromUrl(SipUrl* pUrl, Sdf_ty_s8bit** ppUser, SipError* pErr) noexcept
{
    return urlPart(pUrl, ppUser, pErr, &osip_uri_t::username);
}
Sdf_ty_retVal sip_getPasswordFromUrl(SipUrl* pUrl, Sdf_ty_s8bit** pp, SipError* pErr) noexcept
{
    return urlPart(pUrl, pp, pErr, &osip_uri_t::password);
}
Sdf_ty_retVal sip_getHostFromUrl(SipUrl* pUrl, Sdf_ty_s8bit** ppHost, SipError* pErr) noexcept
{
    return urlPart(pUrl, ppHost, pErr, &osip_uri_t::host);
}

Sdf_ty_retVal sip_getPortFromUrl(SipUrl* pUrl, Sdf_ty_u16bit* pPort, SipError* pErr) noexcept
{
    // A URL without a port is common: its absence is returned, not thrown.
    return guarded(pErr, [&] {
        need(pUrl);
        need(pPort);
        const int port = portOf(pUrl->uri);
        if (port == kNoPort)
            return absent(Sdf_en_noExist, "no port");
        if (port == kBadPort)
            fail(Sdf_en_parserError, "bad port");
        *pPort = static_cast<Sdf_ty_u16bit>(port);
        return kPresent;
    });
}

Sdf_ty_retVal sip_setHostInUrl(SipUrl* pUrl, const Sdf_ty_s8bit* pHost, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pUrl);
        need(pHost);
        osip_free(pUrl->uri->host);
        pUrl->uri->host = osip_strdup(pHost);
    });
}

Sdf_ty_retVal sip_setPortInUrl(SipUrl* pUrl, Sdf_ty_u16bit dPort, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pUrl);
        osip_free(pUrl->uri->port);
        pUrl->uri->port = dPort ? osip_strdup(std::to_string(dPort).c_str()) : nullptr;
    });
}

Sdf_ty_retVal sip_getHeaderPartFromUrl(SipUrl* pUrl, Sdf_ty_s8bit** ppHeaders, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pUrl);
        need(ppHeaders);
        osip_list_t* l = &pUrl->uri->url_headers;
        if (osip_list_size(l) == 0)
            fail(Sdf_en_noExist, "no headers");
        std::string s;
        for (int i = 0; i < osip_list_size(l); ++i) {
            auto* p = static_cast<osip_uri_header_t*>(osip_list_get(l, i));
            if (!s.empty())
                s += "&";
            s += std::string(p->gname ? p->gname : "") + "=" + (p->gvalue ? p->gvalue : "");
        }
        pUrl->headers = s;
        *ppHeaders = pUrl->headers.data();
    });
}

void sip_freeSipUrl(SipUrl* pUrl) noexcept
{
    if (pUrl == nullptr)
        return;
    sip_freeSipAddrSpec(pUrl->spec);
    delete pUrl;
}

// ---- parameters ----
Sdf_ty_retVal sip_initSipParam(SipParam** ppParam, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppParam);
        *ppParam = new SipParam;
    });
}
Sdf_ty_retVal sip_setNameInSipParam(SipParam* pParam, const Sdf_ty_s8bit* pName, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pParam);
        need(pName);
        pParam->name = pName;
    });
}
Sdf_ty_retVal sip_insertValueAtIndexInSipParam(
    SipParam* pParam, const Sdf_ty_s8bit* pValue, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pParam);
        need(pValue);
        pParam->values.insert(pParam->values.begin() + std::min<size_t>(dIndex, pParam->values.size()), pValue);
    });
}
void sip_freeSipParam(SipParam* pParam) noexcept { delete pParam; }
