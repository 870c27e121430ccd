// Dialog texts and Via handling: Referred-By, Refer-To, redirect targets, URL escaping, the Via.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/section_guards.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/sip_ports.h"
#include "sip/sip_utils.h"

namespace {

KX::KLog* Log() { return SipLog::instance(); }

}  // namespace

char* EscapeUrl(const char* text)
{
    if (!text)
        return nullptr;
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p >= 0x80)
            return nullptr;
        if (*p < 0x21 || *p == 0x7F || std::strchr("\"#%<>[]\\^`{|}", *p)) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return ::strdup(out.c_str());
}

void UnescapeUrl(KX::String& out, const char* text)
{
    static const char* const kHex = "abcdefABCDEF0123456789";
    std::string result;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '%' && p[1] && p[2] && std::strchr(kHex, p[1]) && std::strchr(kHex, p[2])) {
            const char pair[3] = {p[1], p[2], 0};
            result += static_cast<char>(std::strtol(pair, nullptr, 16));
            p += 2;
        } else {
            result += *p;
        }
    }
    out = KX::String(result.c_str());
}

ReferToInfo::~ReferToInfo()
{
    for (SipHeaderText* h : headers)
        delete h;
}

char* ConstructReferredBy(Sdf_st_callObject* call)
{
    KX::KLog* log = Log();
    Sdf_st_nameInfo* from = nullptr;
    Sdf_st_error err;
    if (!call || sdf_ivk_uaGetFromInfoFromCallObject(call, &from, &err) != Sdf_co_success || !from) {
        log->Err("ConstructReferredBy: failed to get from tag from call object.");
        return nullptr;
    }
    const char* address = from->pAddress ? from->pAddress : "";
    const KX::String text = from->pName && *from->pName
        ? KX::String::format("%s %s <sip:%s:%d>", "Referred-By:", from->pName, address, static_cast<int>(from->dPort))
        : KX::String::format("%s \"\" <sip:%s:%d>", "Referred-By:", address, static_cast<int>(from->dPort));
    KX_LOG_AT(log, Debg, "ConstructReferredBy: %s", text.c_str());
    sdf_ivk_uaFreeNameInfo(from);
    return ::strdup(text.c_str());
}

namespace {

// User, password, host and port of a sip: URI; false (with the error logged) when it is none.
struct UrlParts {
    std::string user, password, host, headers;
    uint16_t port = 0;
};

bool ReadSipUrl(
    SipAddrSpec* spec, UrlParts& parts, const char* type_error, const char* uri_error, const char* url_error)
{
    KX::KLog* log = Log();
    SipError err;
    en_AddrType type;
    if (sip_getAddrTypeFromAddrSpec(spec, &type, &err) != Sdf_co_success) {
        log->Err("%s", type_error);
        return false;
    }
    if (type != SipAddrSipUri) {
        log->Err("%s", uri_error);
        return false;
    }
    SipUrl* url = nullptr;
    if (sip_getUrlFromAddrSpec(spec, &url, &err) != Sdf_co_success || !url) {
        log->Err("%s", url_error);
        return false;
    }
    Sdf_ty_s8bit* text = nullptr;
    if (sip_getUserFromUrl(url, &text, &err) == Sdf_co_success && text)
        parts.user = text;
    text = nullptr;
    if (sip_getPasswordFromUrl(url, &text, &err) == Sdf_co_success && text)
        parts.password = text;
    text = nullptr;
    if (sip_getHostFromUrl(url, &text, &err) == Sdf_co_success && text)
        parts.host = text;
    text = nullptr;
    if (sip_getHeaderPartFromUrl(url, &text, &err) == Sdf_co_success && text)
        parts.headers = text;
    sip_getPortFromUrl(url, &parts.port, &err);
    sip_freeSipUrl(url);
    return true;
}

// The text of a display name as written in a header: a quoted string loses its quotes and the
// backslashes of its escapes. The new call writes the name quoted again, so no quote or backslash
// is kept.
std::string DisplayNameText(const char* written)
{
    std::string text(written);
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    if (quoted)
        text = text.substr(1, text.size() - 2);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && quoted && i + 1 < text.size())
            ++i;
        if (text[i] != '"' && text[i] != '\\')
            out += text[i];
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

}  // namespace

ReferToInfo* ExtractReferToInfo(Sdf_st_callObject* call)
{
    KX::KLog* log = Log();
    SipError err;
    SipMessage* refer = call && call->pUasTransaction ? call->pUasTransaction->pSipMsg : nullptr;
    SipHeader* header = nullptr;
    if (!refer || sip_getHeader(refer, SipHdrTypeReferTo, &header, &err) != Sdf_co_success || !header) {
        log->Err("Failed to extract Refer-To header from call object.");
        return nullptr;
    }
    auto* info = new ReferToInfo;
    Sdf_ty_s8bit* name = nullptr;
    if (sip_getDispNameFromHdr(header, &name, &err) == Sdf_co_success && name)
        info->display_name = KX::String(DisplayNameText(name).c_str());
    else
        log->Warn("No display name in Refer-To.");
    SipAddrSpec* spec = nullptr;
    UrlParts parts;
    bool ok = sip_getAddrSpecFromHdr(header, &spec, &err) == Sdf_co_success && spec;
    if (!ok)
        log->Err("Failed to extract address spec from Refer-To header.");
    else
        ok = ReadSipUrl(spec, parts, "Failed to get address type from address spec.",
            "Unsupported address type in address spec.", "Unable to get sip url from address spec.");
    if (spec)
        sip_freeSipAddrSpec(spec);
    sip_freeSipHeader(header);
    if (!ok) {
        delete info;
        return nullptr;
    }
    std::string url = parts.user + (parts.user.empty() ? "" : "@") + parts.host;
    if (parts.port != 0)
        url.append(":").append(std::to_string(parts.port));
    info->url = KX::String(url.c_str());
    KX_LOG_AT(log, Debg, "Constructed sip url from Refer-To: %s", url.c_str());
    if (parts.headers.empty()) {
        KX_LOG_AT(log, Debg, "Replaces header not found in Refer-To.");
    } else {
        KX_LOG_AT(log, Debg, "Header found in Refer-To: %s", parts.headers.c_str());
        const size_t eq = parts.headers.find('=');
        if (eq == std::string::npos) {
            log->Err("Invalid replaces header in Refer-To");
        } else if (parts.headers.rfind("Replaces", 0) == 0 || parts.headers.rfind("replaces", 0) == 0) {
            std::string value = parts.headers.substr(eq + 1);
            for (const auto& [from, to] : {std::pair<const char*, const char*> {"%3B", ";"}, {"%3D", "="}})
                for (size_t at = value.find(from); at != std::string::npos; at = value.find(from, at + 1))
                    value.replace(at, 3, to);
            auto* h = new SipHeaderText;
            h->text = KX::String(("Replaces: " + value).c_str());
            h->kind = SipHdrTypeReplaces;
            KX_LOG_AT(log, Debg, "Constructed header: %s", h->text.c_str());
            info->headers.push_back(h);
        }
    }
    Sdf_ty_s8bit* line = nullptr;
    if (sip_getHeaderLineAtIndex(refer, SipHdrTypeReferredBy, 0, &line, &err) != Sdf_co_success) {
        log->Err("Failed to extract Referred-By header body");
    } else if (line && *line) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        auto* h = new SipHeaderText;
        h->text = KX::String(text.c_str());
        h->kind = SipHdrTypeReferredBy;
        info->headers.push_back(h);
    }
    sdf_memfree(line);
    return info;
}

char* GetCallRedirectUrl(Sdf_st_transaction* transaction)
{
    KX::KLog* log = Log();
    SipError err;
    SipMessage* message = transaction ? transaction->pSipMsg : nullptr;
    SipHeader* contact = nullptr;
    if (!message || sip_getHeader(message, SipHdrTypeContactAny, &contact, &err) != Sdf_co_success || !contact) {
        log->Err("Failed to get Contact header in GetCallRedirectUrl.");
        return nullptr;
    }
    Sdf_ty_bool wildcard = Sdf_co_false;
    SipAddrSpec* spec = nullptr;
    UrlParts parts;
    bool ok = sip_isWildcardContactHdr(contact, &wildcard, &err) == Sdf_co_success && !wildcard;
    if (!ok)
        log->Err("Invalid type of Contact header in GetCallRedirectUrl.");
    if (ok && (sip_getAddrSpecFromHdr(contact, &spec, &err) != Sdf_co_success || !spec)) {
        log->Err("Unable to get addr spec in GetCallRedirectUrl.");
        ok = false;
    }
    if (ok)
        ok = ReadSipUrl(spec, parts, "Unable to get addr type from addr spec in GetCallRedirectUrl.",
            "Addr type is not URI in GetCallRedirectUrl.", "Unable to get url from addr spec in GetCallRedirectUrl.");
    if (spec)
        sip_freeSipAddrSpec(spec);
    sip_freeSipHeader(contact);
    if (!ok)
        return nullptr;
    std::string text = parts.user;
    if (!parts.password.empty())
        text += ":" + parts.password;
    if (!parts.host.empty())
        text += (parts.user.empty() ? "" : "@") + parts.host;
    if ((!parts.user.empty() || !parts.host.empty()) && parts.port != 0)
        text.append(":").append(std::to_string(parts.port));
    return text.empty() ? nullptr : ::strdup(text.c_str());
}

bool GetViaAddressFromMessage(SipMessage* message, KX::String& address)
{
    KX::KLog* log = Log();
    SipError err;
    SipHeader* via = nullptr;
    if (!message || sip_getHeaderAtIndex(message, SipHdrTypeVia, &via, 0, &err) != Sdf_co_success || !via) {
        KX_LOG_AT(log, Info, "No Via header.");
        return false;
    }
    Sdf_ty_s8bit* sent_by = nullptr;
    const bool ok = sip_getSentByFromViaHdr(via, &sent_by, &err) == Sdf_co_success && sent_by;
    if (ok) {
        const std::string text = sent_by;
        address = KX::String(text.substr(0, text.find(':')).c_str());
    } else {
        KX_LOG_AT(log, Info, "No SentBy in Via header.");
    }
    sip_freeSipHeader(via);
    return ok;
}

bool SetViaAddressInMessage(SipMessage* message, const char* sent_by)
{
    KX::KLog* log = Log();
    if (!sent_by || !*sent_by)
        return false;
    SipError err;
    SipHeader* via = nullptr;
    if (!message || sip_getHeaderAtIndex(message, SipHdrTypeVia, &via, 0, &err) != Sdf_co_success || !via) {
        KX_LOG_AT(log, Debg, "SetViaAddressInMessage: No Via header.");
        return false;
    }
    const bool ok = sip_setSentByInViaHdr(via, sent_by, &err) == Sdf_co_success;
    if (!ok)
        KX_LOG_AT(log, Debg, "SetViaAddressInMessage: sip_setSentByInViaHdr() fails.");
    sip_freeSipHeader(via);
    return ok;
}

bool AddRportToVia(Sdf_st_callObject* call)
{
    KX::KLog* log = Log();
    KX_LOG_AT(log, Debg, "AddRportToVia >>>");
    SipError err;
    SipMessage* message = call && call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr;
    SipHeader* via = nullptr;
    if (!message || sip_getHeaderAtIndex(message, SipHdrTypeVia, &via, 0, &err) != Sdf_co_success || !via) {
        KX_LOG_AT(log, Debg, "AddRportToVia: call to sip_getHeaderAtIndex() fails");
        return false;
    }
    Sdf_ty_s8bit* line = nullptr;
    sip_getHeaderLineAtIndex(message, SipHdrTypeVia, 0, &line, &err);
    std::string lower = line ? line : "";
    sdf_memfree(line);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool ok = true;
    if (lower.find("rport") != std::string::npos) {
        KX_LOG_AT(log, Debg, "AddRportToVia: there is \"rport\" field already in VIA header");
    } else {
        SipParam* param = nullptr;
        if (sip_initSipParam(&param, &err) != Sdf_co_success || !param ||
            sip_setNameInSipParam(param, "rport", &err) != Sdf_co_success) {
            KX_LOG_AT(log, Debg, "AddRportToVia: call to sip_initSipParam() fails");
            ok = false;
        } else if (sip_insertViaParamAtIndexInViaHdr(via, param, 0, &err) != Sdf_co_success) {
            KX_LOG_AT(log, Debg, "AddRportToVia: call to sip_insertViaParamAtIndexInViaHdr() fails");
            ok = false;
        } else {
            KX_LOG_AT(log, Debg, "AddRportToVia: \"rport\" header was successfully added.");
        }
        if (param)
            sip_freeSipParam(param);
    }
    sip_freeSipHeader(via);
    return ok;
}

bool CheckVIAHdr(Sdf_st_callObject* call)
{
    bool result = true;
    if (call && call->pUacTransaction) {
        bool rport = false;
        {
            sip_config_RA guard;
            rport = KXConfigManager::instance()->sip_config().add_rport;
        }
        if (rport)
            result = AddRportToVia(call);
        if (KX::GetSignallingPort()->IsStunUsedForSip()) {
            KXSessionManager* manager = KXSessionManager::instance();
            const std::string address = manager->GetPublicSipAddress() ? manager->GetPublicSipAddress() : "";
            const uint16_t port = manager->GetPublicSipPort();
            const std::string sent_by = address + ":" + std::to_string(port);
            result = SetViaAddressInMessage(call->pUacTransaction->pSipMsg, sent_by.c_str());
            if (result) {
                if (!call->pInitData)
                    return false;
                if (!call->pInitData->pTransport)
                    return true;
                Sdf_st_initData* own = OwnInitData(call);
                if (!own)
                    return false;
                Sdf_st_transportInfo* transport = own->pTransport;
                sdf_memfree(transport->pIp);
                transport->pIp = sdf_strdup(address.c_str());
                transport->dPort = port;
            }
        }
    }
    KX_LOG_AT(Log(), Debg, "CheckVIAHdr: returns result=%s", result ? "true" : "false");
    return result;
}
