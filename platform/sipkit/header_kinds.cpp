// Header kinds of the kit: names, compact forms, and which osip slot holds each kind.
#include <cctype>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>

#include "sipkit/header_kinds.h"

namespace sipkit {

namespace {

template <class T, int (*Init)(T**), int (*Parse)(T*, const char*), int (*ToStr)(const T*, char**), void (*Free)(T*),
    int (*Clone)(const T*, T**)>
constexpr ElemOps makeOps()
{
    return ElemOps {[](const char* v, void** out) -> int {
                        T* h = nullptr;
                        if (Init(&h) != 0)
                            return -1;
                        if (Parse(h, v) != 0) {
                            Free(h);
                            return -1;
                        }
                        *out = h;
                        return 0;
                    },
        [](const void* h, char** s) -> int { return ToStr(static_cast<const T*>(h), s); },
        [](void* h) { Free(static_cast<T*>(h)); },
        [](const void* h, void** o) -> int {
            T* c = nullptr;
            int r = Clone(static_cast<const T*>(h), &c);
            *o = c;
            return r;
        }};
}

// osip's own init/parse/... signatures differ in constness; these adapters make them uniform.
#define ADAPT(T, pfx)                                                                                                  \
    int pfx##_i(T** h) { return pfx##_init(h); }                                                                       \
    int pfx##_p(T* h, const char* v) { return pfx##_parse(h, v); }                                                     \
    int pfx##_s(const T* h, char** s) { return pfx##_to_str(const_cast<T*>(h), s); }                                   \
    void pfx##_f(T* h) { pfx##_free(h); }                                                                              \
    int pfx##_c(const T* h, T** o) { return pfx##_clone(const_cast<T*>(h), o); }                                       \
    constexpr ElemOps pfx##_ops = makeOps<T, pfx##_i, pfx##_p, pfx##_s, pfx##_f, pfx##_c>();

ADAPT(osip_via_t, osip_via)
ADAPT(osip_from_t, osip_from)
ADAPT(osip_to_t, osip_to)
ADAPT(osip_contact_t, osip_contact)
ADAPT(osip_route_t, osip_route)
ADAPT(osip_record_route_t, osip_record_route)
ADAPT(osip_call_id_t, osip_call_id)
ADAPT(osip_cseq_t, osip_cseq)
ADAPT(osip_content_type_t, osip_content_type)
ADAPT(osip_content_length_t, osip_content_length)
ADAPT(osip_accept_encoding_t, osip_accept_encoding)
ADAPT(osip_call_info_t, osip_call_info)
ADAPT(osip_authorization_t, osip_authorization)
ADAPT(osip_www_authenticate_t, osip_www_authenticate)
ADAPT(osip_authentication_info_t, osip_authentication_info)

int hdr_parse(const char* v, void** out)
{
    osip_header_t* h = nullptr;
    if (osip_header_init(&h) != 0)
        return -1;
    h->hvalue = osip_strdup(v);
    *out = h;
    return 0;
}
int hdr_str(const void* h, char** s)
{
    const char* v = static_cast<const osip_header_t*>(h)->hvalue;
    *s = osip_strdup(v ? v : "");
    return 0;
}
void hdr_free(void* h) { osip_header_free(static_cast<osip_header_t*>(h)); }
int hdr_clone(const void* h, void** o)
{
    osip_header_t* c = nullptr;
    int r = osip_header_clone(static_cast<const osip_header_t*>(h), &c);
    *o = c;
    return r;
}
constexpr ElemOps generic_ops {hdr_parse, hdr_str, hdr_free, hdr_clone};

#define LIST(field) [](osip_message_t* m) -> osip_list_t* { return &m->field; }, nullptr
#define SINGLE(field) nullptr, [](osip_message_t* m) -> void** { return reinterpret_cast<void**>(&m->field); }
#define GEN nullptr, nullptr

const KindOps kTable[] = {
    {SipHdrTypeAccept, "Accept", nullptr, &osip_content_type_ops, LIST(accepts), false},
    {SipHdrTypeAcceptEncoding, "Accept-Encoding", nullptr, &osip_accept_encoding_ops, LIST(accept_encodings), true},
    {SipHdrTypeAcceptLanguage, "Accept-Language", nullptr, &osip_accept_encoding_ops, LIST(accept_languages), true},
    {SipHdrTypeAlertInfo, "Alert-Info", nullptr, &osip_call_info_ops, LIST(alert_infos), true},
    {SipHdrTypeAllow, "Allow", nullptr, &osip_content_length_ops, LIST(allows), true},
    {SipHdrTypeAllowEvents, "Allow-Events", "u", &generic_ops, GEN, false},
    {SipHdrTypeAuthenticationInfo, "Authentication-Info", nullptr, &osip_authentication_info_ops,
        LIST(authentication_infos), false},
    {SipHdrTypeAuthorization, "Authorization", nullptr, &osip_authorization_ops, LIST(authorizations), false},
    {SipHdrTypeCallId, "Call-ID", "i", &osip_call_id_ops, SINGLE(call_id), false},
    {SipHdrTypeCallInfo, "Call-Info", nullptr, &osip_call_info_ops, LIST(call_infos), true},
    {SipHdrTypeContentDisposition, "Content-Disposition", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeContentEncoding, "Content-Encoding", "e", &osip_content_length_ops, LIST(content_encodings), true},
    {SipHdrTypeContentLanguage, "Content-Language", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeContentLength, "Content-Length", "l", &osip_content_length_ops, SINGLE(content_length), false},
    {SipHdrTypeCseq, "CSeq", nullptr, &osip_cseq_ops, SINGLE(cseq), false},
    {SipHdrTypeDate, "Date", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeErrorInfo, "Error-Info", nullptr, &osip_call_info_ops, LIST(error_infos), true},
    {SipHdrTypeContentType, "Content-Type", "c", &osip_content_type_ops, SINGLE(content_type), false},
    {SipHdrTypeExpires, "Expires", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeFrom, "From", "f", &osip_from_ops, SINGLE(from), false},
    {SipHdrTypeInReplyTo, "In-Reply-To", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeContactAny, "Contact", "m", &osip_contact_ops, LIST(contacts), true},
    {SipHdrTypeMaxforwards, "Max-Forwards", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeMimeVersion, "MIME-Version", nullptr, &osip_content_length_ops, SINGLE(mime_version), false},
    {SipHdrTypeMinExpires, "Min-Expires", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeOrganization, "Organization", nullptr, &generic_ops, GEN, false},
    {SipHdrTypePriority, "Priority", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeProxyAuthenticate, "Proxy-Authenticate", nullptr, &osip_www_authenticate_ops, LIST(proxy_authenticates),
        false},
    {SipHdrTypeProxyauthorization, "Proxy-Authorization", nullptr, &osip_authorization_ops, LIST(proxy_authorizations),
        false},
    {SipHdrTypeProxyRequire, "Proxy-Require", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeRecordRoute, "Record-Route", nullptr, &osip_record_route_ops, LIST(record_routes), true},
    {SipHdrTypeReferTo, "Refer-To", "r", &generic_ops, GEN, false},
    {SipHdrTypeReferredBy, "Referred-By", "b", &generic_ops, GEN, false},
    {SipHdrTypeReplyTo, "Reply-To", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeRequire, "Require", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeRAck, "RAck", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeRSeq, "RSeq", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeRetryAfterAny, "Retry-After", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeRoute, "Route", nullptr, &osip_route_ops, LIST(routes), true},
    {SipHdrTypeServer, "Server", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeSubject, "Subject", "s", &generic_ops, GEN, false},
    {SipHdrTypeSubscriptionState, "Subscription-State", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeSupported, "Supported", "k", &generic_ops, GEN, false},
    {SipHdrTypeUnknown, "", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeTimestamp, "Timestamp", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeTo, "To", "t", &osip_to_ops, SINGLE(to), false},
    {SipHdrTypeUnsupported, "Unsupported", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeUserAgent, "User-Agent", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeVia, "Via", "v", &osip_via_ops, LIST(vias), true},
    {SipHdrTypeWarning, "Warning", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeWwwAuthenticate, "WWW-Authenticate", nullptr, &osip_www_authenticate_ops, LIST(www_authenticates),
        false},
    {SipHdrTypeSessionExpires, "Session-Expires", "x", &generic_ops, GEN, false},
    {SipHdrTypeMinSE, "Min-SE", nullptr, &generic_ops, GEN, false},
    {SipHdrTypePath, "Path", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeProxyAuthenticationInfo, "Proxy-Authentication-Info", nullptr, &osip_authentication_info_ops,
        LIST(proxy_authentication_infos), false},
    {SipHdrTypeReason, "Reason", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeServiceRoute, "Service-Route", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeSipETag, "SIP-ETag", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeSipIfMatch, "SIP-If-Match", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeEvent, "Event", "o", &generic_ops, GEN, false},
    {SipHdrTypeContentId, "Content-ID", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeHistoryInfo, "History-Info", nullptr, &generic_ops, GEN, false},
    {SipHdrTypePrivacy, "Privacy", nullptr, &generic_ops, GEN, false},
    {SipHdrTypeReplaces, "Replaces", nullptr, &generic_ops, GEN, false},
};

}  // namespace

namespace {

// Lookup of the table by kind and by lower-case name or compact form, built once.
struct Index {
    std::unordered_map<int, const KindOps*> byKind;
    std::unordered_map<std::string, en_HeaderType> byName;
    Index()
    {
        for (const auto& k : kTable) {
            byKind.emplace((int)k.kind, &k);
            if (k.kind == SipHdrTypeUnknown)
                continue;
            byName.emplace(lower(k.name), k.kind);
            if (k.compact)
                byName.emplace(lower(k.compact), k.kind);
        }
    }
};
const Index& index()
{
    static const Index i;
    return i;
}

}  // namespace

const KindOps* kindOps(en_HeaderType kind)
{
    const auto& m = index().byKind;
    auto it = m.find((int)kind);
    return it == m.end() ? nullptr : it->second;
}

const char* kindName(en_HeaderType kind)
{
    const KindOps* k = kindOps(kind);
    return k ? k->name : "";
}

en_HeaderType kindOfName(std::string_view name)
{
    // Header names are short; longer ones are no kind of ours.
    char buf[64];
    if (name.empty() || name.size() > sizeof buf)
        return SipHdrTypeUnknown;
    for (size_t i = 0; i < name.size(); ++i)
        buf[i] = name[i] >= 'A' && name[i] <= 'Z' ? (char)(name[i] + 32) : name[i];
    thread_local std::string key;
    key.assign(buf, name.size());
    const auto& m = index().byName;
    auto it = m.find(key);
    return it == m.end() ? SipHdrTypeUnknown : it->second;
}

}  // namespace sipkit

en_HeaderType sip_getTypeFromName(const Sdf_ty_s8bit* pName) noexcept
{
    if (pName == nullptr)
        return SipHdrTypeAny;
    try {
        return sipkit::kindOfName(sipkit::trim(pName));
    } catch (const std::exception&) {
        return SipHdrTypeAny;
    }
}
