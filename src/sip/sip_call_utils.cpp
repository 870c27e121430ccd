// Call-object utilities: the answer's media, the stored session version, the outbound proxy of a
// call, proxy switching, persistent headers, SDP setters, message bodies, Parking-ID, media dumps.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/section_guards.h"
#include "sip/dn_resolver.h"
#include "sip/profile_manager.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/sip_ports.h"
#include "sip/sip_utils.h"

namespace {

KX::KLog* Log() { return SipLog::instance(); }

const char* const kCustomCorrelation = "korvan_cust_corr";

// The longest Via sent-by examined when a received request names its proxy.
constexpr size_t kMaxSentBy = 255;

// The active proxy of the registration (port 0 counts as 5060).
void ActiveProxy(std::string& address, uint16_t& port, bool backup)
{
    sip_config_RA guard;
    const sip_config& c = KXConfigManager::instance()->sip_config();
    address = backup ? c.backup_proxy_addr.c_str() : c.srv_proxy_addr.c_str();
    port = backup ? c.backup_proxy_port : c.srv_proxy_port;
    if (port == 0)
        port = 5060;
}

// Takes the SDP of a body, runs change on it and releases it; false after logging no_sdp.
template <typename Change> bool WithSdp(SipMsgBody* body, const char* no_sdp, Change change)
{
    SipError err;
    SdpMessage* sdp = nullptr;
    if (!body || sip_getSdpFromMsgBody(body, &sdp, &err) != Sdf_co_success || !sdp) {
        Log()->Err("%s", no_sdp);
        return false;
    }
    const bool ok = change(sdp);
    sip_freeSdpMessage(sdp);
    return ok;
}

// Runs change on one media line of an SDP; the errors of the port and protocol setters.
template <typename Change> bool WithMedia(SdpMessage* sdp, uint32_t index, const char* failure, Change change)
{
    SipError err;
    SdpMedia* media = nullptr;
    if (!sdp || sdp_getMediaAtIndex(sdp, &media, index, &err) != Sdf_co_success || !media) {
        Log()->Err("Failure setting media port. Unable to retrieve media.");
        return false;
    }
    const bool ok = change(media, err);
    if (!ok)
        Log()->Err("%s", failure);
    sip_freeSdpMedia(media);
    return ok;
}

// The first body of that type in a body list (borrowed), or null.
bool FindBody(const Sdf_ty_slist* list, int type, SipMsgBody** body)
{
    KX::KLog* log = Log();
    Sdf_st_error err;
    *body = nullptr;
    Sdf_ty_u32bit size = 0;
    if (!list || sdf_listSizeOf(list, &size, &err) != Sdf_co_success) {
        log->Err("Unable to retrieve Message Body List size.");
        return false;
    }
    for (Sdf_ty_u32bit i = 0; i < size; ++i) {
        void* element = nullptr;
        if (sdf_listGetAt(list, i, &element, &err) != Sdf_co_success || !element) {
            log->Err("Unable to retrieve list element in GetMessageBodyFromTransaction.");
            return false;
        }
        auto* candidate = static_cast<SipMsgBody*>(element);
        if (static_cast<int>(candidate->dType) == type) {
            *body = candidate;
            return true;
        }
    }
    return false;
}

// The outbound proxy of a transport record, when it has an address.
bool ProxyOf(const Sdf_st_transportInfo* info, std::string& address, uint16_t& port)
{
    if (!info || !info->pIp || !*info->pIp)
        return false;
    address = info->pIp;
    port = info->dPort;
    return true;
}

}  // namespace

bool SetLocalMediaPortInSdpMessage(SdpMessage* sdp, uint16_t port, uint32_t index)
{
    return WithMedia(sdp, index, "Failure setting media port.",
        [&](SdpMedia* media, SipError& err) { return sdp_setPortInMedia(media, port, &err) == Sdf_co_success; });
}

bool SetLocalMediaProtoInSdpMessage(SdpMessage* sdp, const char* proto, uint32_t index)
{
    return WithMedia(sdp, index, "Failure setting media protocol.", [&](SdpMedia* media, SipError& err) {
        return proto && sdp_setProtoInMedia(media, proto, &err) == Sdf_co_success;
    });
}

bool SetLocalMediaPortInMessage(SipMsgBody* body, uint16_t port, uint32_t index)
{
    return WithSdp(body, "Failure setting media port. Unable to retrieve SDP message.",
        [&](SdpMessage* sdp) { return SetLocalMediaPortInSdpMessage(sdp, port, index); });
}

bool SetLocalMediaProtoInMessage(SipMsgBody* body, const char* proto, uint32_t index)
{
    return WithSdp(body, "Failure setting media port. Unable to retrieve SDP message.",
        [&](SdpMessage* sdp) { return SetLocalMediaProtoInSdpMessage(sdp, proto, index); });
}

bool SetMikeyMsgInMessage(SipMsgBody* body, const char* mikey, uint32_t index)
{
    return WithSdp(body, "Failure setting media port. Unable to retrieve SDP message.",
        [&](SdpMessage* sdp) { return SetMikeyMsgInSdpMessage(sdp, mikey, index); });
}

bool SetLocalMediaAddrInMessage(SipMsgBody* body, const char* address)
{
    KX::KLog* log = Log();
    KX_LOG_AT(log, Debg, "Setting media address in message body: %s", address ? address : "");
    return WithSdp(body, "Failure setting media address. Unable to retrieve SDP message.", [&](SdpMessage* sdp) {
        SipError err;
        SdpOrigin* origin = nullptr;
        if (sdp_getOrigin(sdp, &origin, &err) != Sdf_co_success || !origin) {
            log->Err("Failed to get origin from SDP");
            return false;
        }
        const bool origin_set = address && sdp_setAddrInOrigin(origin, address, &err) == Sdf_co_success;
        sip_freeSdpOrigin(origin);
        if (!origin_set) {
            log->Err("Failed to set address in origin");
            return false;
        }
        SdpConnection* connection = nullptr;
        if (sdp_getConnection(sdp, &connection, &err) != Sdf_co_success || !connection) {
            log->Err("Failed to get sdp connection.");
            return false;
        }
        const bool set = sdp_setAddrInConnection(connection, address, &err) == Sdf_co_success;
        sip_freeSdpConnection(connection);
        if (!set)
            log->Err("Failed to set address in sdp connection.");
        return set;
    });
}

bool GetMessageBodyFromTransaction(Sdf_st_transaction* transaction, int type, SipMsgBody** body)
{
    *body = nullptr;
    return transaction && transaction->pSipMsg && FindBody(&transaction->pSipMsg->slMessageBody, type, body);
}

bool GetStoredMessageBodyFromTransaction(Sdf_st_transaction* transaction, int type, SipMsgBody** body)
{
    *body = nullptr;
    return transaction && FindBody(&transaction->slMsgBodyList, type, body);
}

const char* GetParkingIdFromTransaction(Sdf_st_transaction* transaction)
{
    KX::KLog* log = Log();
    SipError err;
    SipHeader* header = nullptr;
    if (!transaction || !transaction->pSipMsg ||
        sip_getHeaderAtIndex(transaction->pSipMsg, SipHdrTypeUnknown, &header, 0, &err) != Sdf_co_success || !header) {
        log->Err("Unable to retrieve Unknown header from transaction.");
        return nullptr;
    }
    const char* result = nullptr;
    Sdf_ty_s8bit* name = nullptr;
    Sdf_ty_s8bit* value = nullptr;
    if (sip_getNameFromUnknownHdr(header, &name, &err) != Sdf_co_success || !name)
        log->Err("Unable to retrieve name from Unknown header.");
    else if (std::strcmp(name, "Parking-ID") != 0)
        log->Err("Wrong name in Unknown header: %s", name);
    else if (sip_getBodyFromUnknownHdr(header, &value, &err) != Sdf_co_success || !value)
        log->Err("Unable to retrieve body from Unknown header.");
    else
        result = value;
    // The header is a view of the message, so its texts stay with the message.
    sip_freeSipHeader(header);
    return result;
}

void PrintMediaList(Sdf_ty_slist* list)
{
    KX::KLog* log = Log();
    Sdf_st_error lerr;
    SipError err;
    Sdf_ty_u32bit size = 0;
    if (!list || sdf_listSizeOf(list, &size, &lerr) != Sdf_co_success) {
        log->Err("Unable to get media list size.");
        return;
    }
    KX_LOG_AT(log, Diag, "Media list size: %d", static_cast<int>(size));
    for (Sdf_ty_u32bit i = 0; i < size; ++i) {
        void* element = nullptr;
        if (sdf_listGetAt(list, i, &element, &lerr) != Sdf_co_success || !element) {
            log->Err("Unable to retrieve media.");
            return;
        }
        auto* media = static_cast<SdpMedia*>(element);
        KX_LOG_AT(log, Diag, "=====================================");
        Sdf_ty_s8bit* format = nullptr;
        if (sdp_getFormatFromMedia(media, &format, &err) != Sdf_co_success || !format) {
            log->Err("Failure getting format.");
            return;
        }
        KX_LOG_AT(log, Diag, "Format = %s", format);
        Sdf_ty_u16bit port = 0;
        if (sdp_getPortFromMedia(media, &port, &err) != Sdf_co_success) {
            log->Err("Failure getting media port.");
            return;
        }
        KX_LOG_AT(log, Diag, "Port = %d", port);
        Sdf_ty_s8bit* proto = nullptr;
        sdp_getProtoFromMedia(media, &proto, &err);
        KX_LOG_AT(log, Diag, "Protocol = %s", proto ? proto : "");
        Sdf_ty_u32bit attrs = 0;
        if (sdp_getAttrCountFromMedia(media, &attrs, &err) != Sdf_co_success) {
            log->Err("Unable to retrieve attributes count.");
            return;
        }
        for (Sdf_ty_u32bit a = 0; a < attrs; ++a) {
            SdpAttr* attr = nullptr;
            if (sdp_getAttrAtIndexFromMedia(media, &attr, a, &err) != Sdf_co_success || !attr) {
                log->Err("Unable to retrieve attribute at index %d.", static_cast<int>(a));
                return;
            }
            Sdf_ty_s8bit* name = nullptr;
            Sdf_ty_s8bit* value = nullptr;
            sdp_getNameFromAttr(attr, &name, &err);
            sdp_getValueFromAttr(attr, &value, &err);
            KX_LOG_AT(log, Diag, "%s = %s", name ? name : "", value ? value : "");
            sip_freeSdpAttr(attr);
        }
    }
    KX_LOG_AT(log, Diag, "=====================================");
}

bool GetSdpVersionFromCallObject(Sdf_st_callObject* call, KX::String& version, bool increment)
{
    KX::KLog* log = Log();
    version = KX::String();
    Sdf_st_error err;
    Sdf_ty_slist bodies;
    sdf_listInit(&bodies, sip_freeMsgBodyListElem, &err);
    if (!call ||
        (sdf_ivk_uaCopyMsgBodyFromPersistent(call, &bodies, "uat-session-sdp", &err) != Sdf_co_success &&
            sdf_ivk_uaCopyMsgBodyFromPersistent(call, &bodies, "uat-negotiatedsdp", &err) != Sdf_co_success)) {
        sdf_listDeleteAll(&bodies, &err);
        return false;
    }
    bool found = false;
    for (Sdf_ty_u32bit i = 0; i < bodies.dSize; ++i) {
        auto* body = static_cast<SipMsgBody*>(bodies.ppElems[i]);
        if (body->dType != SipSdpBody)
            continue;
        SdpMessage* sdp = nullptr;
        if (sip_getSdpFromMsgBody(body, &sdp, &err) != Sdf_co_success || !sdp)
            continue;
        SdpOrigin* origin = nullptr;
        Sdf_ty_s8bit* current = nullptr;
        if (sdp_getOrigin(sdp, &origin, &err) == Sdf_co_success && origin &&
            sdp_getVersionFromOrigin(origin, &current, &err) == Sdf_co_success && current) {
            if (!increment) {
                version = KX::String(current);
                found = true;
            } else {
                errno = 0;
                char* end = nullptr;
                unsigned long long value = std::strtoull(current, &end, 10);
                if (errno == ERANGE || value > 0xFFFFFFFFull)
                    value = 0xFFFFFFFFull;
                char text[16];
                std::snprintf(text, sizeof text, "%u", static_cast<unsigned>((value + 1) & 0xFFFFFFFFull));
                if (sdp_setVersionInOrigin(origin, text, &err) != Sdf_co_success) {
                    log->Err("Cannot sdp_setVersionInOrigin");
                } else {
                    version = KX::String(text);
                    found = true;
                }
            }
        }
        if (origin)
            sip_freeSdpOrigin(origin);
        sip_freeSdpMessage(sdp);
    }
    sdf_listDeleteAll(&bodies, &err);
    return found;
}

Sdf_st_initData* CopyOfInitData(Sdf_st_initData* data)
{
    Sdf_st_error err;
    Sdf_st_initData* copy = nullptr;
    if (sdf_ivk_uaInitInitData(&copy, &err) != Sdf_co_success)
        return nullptr;
    if (sdf_ivk_uaCloneInitData(copy, data, &err) != Sdf_co_success) {
        sdf_ivk_uaFreeInitData(copy);
        return nullptr;
    }
    return copy;
}

namespace {

// The outbound proxy is the one a set of (address, port) would give.
bool proxy_is(const Sdf_st_transportInfo* info, const std::string& address, uint16_t port)
{
    if (address.empty())
        return info == nullptr;
    return info && info->pIp && address == info->pIp && info->dPort == (port ? port : 5060) &&
        info->dScheme == Sdf_en_protoUdp;
}

// Sets profile data in a call, with the proxy the call goes through; the caller's reference on the
// data is given up. Data that already names that proxy is shared; else the call gets its own copy.
bool install_init_data(Sdf_st_callObject* call, Sdf_st_initData* data, Sdf_st_error* err)
{
    KX::KLog* log = Log();
    std::string proxy;
    uint16_t proxy_port = 5060;
    SipMessage* request = call->pUasTransaction ? call->pUasTransaction->pSipMsg : nullptr;
    SipHeader* via = nullptr;
    SipError serr;
    if (request && sip_getHeaderAtIndex(request, SipHdrTypeVia, &via, 0, &serr) == Sdf_co_success && via) {
        Sdf_ty_s8bit* sent_by = nullptr;
        sip_getSentByFromViaHdr(via, &sent_by, &serr);
        std::string text = sent_by ? sent_by : "";  // borrowed from the header
        sip_freeSipHeader(via);
        std::string host = text;
        long port = 5060;
        const size_t colon = text.find(':');
        if (colon != std::string::npos) {
            host = text.substr(0, colon);
            char* end = nullptr;
            port = std::strtol(text.c_str() + colon + 1, &end, 10);
            if (end == text.c_str() + colon + 1 || *end || port < 0 || port > 65535)
                port = -1;  // never a configured port
        }
        std::string primary, backup;
        uint16_t primary_port = 0, backup_port = 0;
        ActiveProxy(primary, primary_port, false);
        {
            sip_config_RA guard;
            const sip_config& c = KXConfigManager::instance()->sip_config();
            backup = c.backup_proxy_addr.c_str();
            backup_port = c.backup_proxy_port;
        }
        if (text.size() > kMaxSentBy) {
            KX_LOG_AT(log, Diag, "SetInitDataInCallObject: server trans. from unknown address");
        } else if (!host.empty() && host == primary && port == primary_port) {
            KX_LOG_AT(log, Diag, "SetInitDataInCallObject: server trans. via primary proxy");
            proxy = primary;
            proxy_port = primary_port;
        } else if (!host.empty() && host == backup && port == backup_port) {
            KX_LOG_AT(log, Diag, "SetInitDataInCallObject: server trans. via backup proxy");
            proxy = backup;
            proxy_port = backup_port;
        } else {
            KX_LOG_AT(log, Diag, "SetInitDataInCallObject: server trans. from unknown address");
        }
    }
    if (proxy.empty() && call->pInitData && ProxyOf(call->pInitData->pOutboundProxy, proxy, proxy_port))
        KX_LOG_AT(log, Diag, "SetInitDataInCallObject: keeping proxy addr in call object");
    if (proxy.empty()) {
        KX_LOG_AT(log, Diag, "SetInitDataInCallObject: set proxy addr from profile");
        if (ProxyOf(data->pOutboundProxy, proxy, proxy_port))
            KX_LOG_AT(log, Diag, "profile InitData proxy settings, proxy:%s port:%d", proxy.c_str(), proxy_port);
    }
    if (!proxy.empty() && !TDnResolver::IsIpAddress(KX::String(proxy.c_str()))) {
        TDnResolverClient_QelUI client;
        client.Resolve(KX::String(proxy.c_str()));
        const KX::String answer = client.GetResult();
        if (answer.empty()) {
            KX_LOG_AT(log, Info, "Failed to resolve the %s", proxy.c_str());
            sdf_ivk_uaFreeInitData(data);
            return false;
        }
        proxy = answer.c_str();
    }
    if (!proxy_is(data->pOutboundProxy, proxy, proxy_port)) {
        if (data->dRefCount > 1) {
            Sdf_st_initData* own = CopyOfInitData(data);
            sdf_ivk_uaFreeInitData(data);
            if (own == nullptr)
                return false;
            data = own;
        }
        sdf_ivk_uaSetDefaultOutboundProxy(data, proxy.empty() ? nullptr : proxy.c_str(), proxy_port, err);
    }
    if (sdf_ivk_uaSetInitDataInCallObject(call, data, err) != Sdf_co_success) {
        log->Err("SetInitDataInCallObject: Failed!");
        sdf_ivk_uaFreeInitData(data);
        return false;
    }
    sdf_ivk_uaFreeInitData(data);
    return true;
}
}  // namespace

bool SetInitDataInCallObject(Sdf_st_callObject* call, Sdf_st_initData* profile, Sdf_st_error* error)
{
    Sdf_st_error local;
    Sdf_st_error* err = error ? error : &local;
    Sdf_st_initData* data = nullptr;
    if (!call || sdf_ivk_uaInitInitData(&data, err) != Sdf_co_success)
        return false;
    if (!profile || sdf_ivk_uaCloneInitData(data, profile, err) != Sdf_co_success) {
        sdf_ivk_uaFreeInitData(data);
        return false;
    }
    return install_init_data(call, data, err);
}

bool SetProfileInCallObject(Sdf_st_callObject* call, KX::SipProfilePort* profiles, int index, Sdf_st_error* error)
{
    if (!profiles)
        return false;
    // A reference taken under the profile lock: the manager copies a profile that is held before it
    // changes it, so the data stays as it is, and no name lookup runs under that lock.
    Sdf_st_error err;
    Sdf_st_initData* profile = nullptr;
    {
        HXL_Guard<HXL_Mutex> guard(profiles->Lock());
        profile = profiles->GetProfile(index);
        if (profile)
            ++profile->dRefCount;
    }
    if (!profile || !call) {
        sdf_ivk_uaFreeInitData(profile);
        return false;
    }
    return install_init_data(call, profile, error ? error : &err);
}

Sdf_st_initData* OwnInitData(Sdf_st_callObject* call)
{
    if (!call || !call->pInitData)
        return nullptr;
    if (call->pInitData->dRefCount <= 1)
        return call->pInitData;
    Sdf_st_error err;
    Sdf_st_initData* own = CopyOfInitData(call->pInitData);
    const bool set = own && sdf_ivk_uaSetInitDataInCallObject(call, own, &err) == Sdf_co_success;
    sdf_ivk_uaFreeInitData(own);  // the call holds it
    return set ? call->pInitData : nullptr;
}

bool SwitchToProxy(bool primary, KXProfileManager* profiles)
{
    KX::KLog* log = Log();
    const char* which = primary ? "primary" : "backup";
    std::string address;
    uint16_t port = 0;
    {
        sip_config_RA guard;
        const sip_config& c = KXConfigManager::instance()->sip_config();
        address = primary ? c.srv_proxy_addr.c_str() : c.backup_proxy_addr.c_str();
        port = primary ? c.srv_proxy_port : c.backup_proxy_port;
    }
    if (address.empty()) {
        log->Warn("Can't switch to %s proxy (null IP)", which);
        return false;
    }
    KX_LOG_AT(log, Info, primary ? "Switching to primary proxy %s" : "Switching to backup proxy %s", address.c_str());
    if (profiles)
        for (unsigned n = 0; n < 3; ++n)
            profiles->SetOutboundProxy(n, address.c_str(), port);
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().backup_proxy_active = !primary;
    }
    return true;
}

bool SwitchToProxy(bool primary)
{
    KXSessionManager* manager = KXSessionManager::current();
    return SwitchToProxy(primary, manager ? dynamic_cast<KXProfileManager*>(manager->GetProfileManager()) : nullptr);
}

bool CopyHeaderToPersistentList(Sdf_st_callObject* call, SipMessage* message, int kind)
{
    KX::KLog* log = Log();
    if (kind == SipHdrTypeContactAny || kind == SipHdrTypeRetryAfterAny || kind == SipHdrTypeReplaces) {
        KX_LOG_AT(log, Info, "Ignoring header of type %d in CopyHeaderToPersistentList.", kind);
        return true;
    }
    KX_LOG_AT(log, Debg, "Adding %d header type to persistent header list.", kind);
    const auto type = static_cast<en_HeaderType>(kind);
    Sdf_st_error err;
    Sdf_st_headerList* list = nullptr;
    SipHeader* found = nullptr;
    SipHeader* copy = nullptr;
    const char* failure = nullptr;
    if (!call || sdf_ivk_uaInitHeaderList(&list, type, kCustomCorrelation, &err) != Sdf_co_success || !list)
        failure = "Failed to init header list";
    else if (!message || sip_getHeaderAtIndex(message, type, &found, 0, &err) != Sdf_co_success || !found)
        failure = "Failed to retrieve header from sip message";
    else if (sip_initSipHeader(&copy, type, &err) != Sdf_co_success || !copy)
        failure = "Failed to init header";
    else if (sip_cloneSipHeader(copy, found, &err) != Sdf_co_success)
        failure = "Failed to clone sip header";
    else if (sdf_listAppend(&list->slHeaders, copy, &err) != Sdf_co_success)
        failure = "Failed to append header to header list";
    else {
        copy = nullptr;  // the list holds it
        if (sdf_listAppend(&call->slPersistentHeaders, list, &err) != Sdf_co_success)
            failure = "Failed to append header list to persistent list";
        else
            list = nullptr;  // the call holds it
    }
    if (copy)
        sip_freeSipHeader(copy);
    if (found)
        sip_freeSipHeader(found);
    if (list)
        sdf_ivk_uaFreeHeaderList(list);
    if (failure) {
        log->Err("Unable to copy header to persistent list: %s.", failure);
        return false;
    }
    return true;
}

SdpMediaInfo* GetMediaAddressFromCallObject(Sdf_st_callObject* call, KX::SipProfilePort* profiles)
{
    KX::KLog* log = Log();
    Sdf_st_error err;
    Sdf_st_transaction* transaction = call ? call->pUacTransaction : nullptr;
    if (!transaction || !transaction->pSipMsg || !sdf_ivk_uaIsSdpBodyPresent(transaction->pSipMsg, &err)) {
        KX_LOG_AT(log, Info, "SDP body is not present while getting media address");
        return nullptr;
    }
    if (!SetProfileInCallObject(call, profiles, 2, &err)) {
        log->Err("Setting profile in call object failed while getting media address");
        return nullptr;
    }
    sdf_listDeleteAll(&call->slPersistentMsgBodyList, &err);
    Sdf_ty_slist matched;
    sdf_listInit(&matched, sip_freeSdpMediaListElem, &err);
    SdpMessage* answer = nullptr;
    sdf_ivk_uaMatchMedia(call, transaction->pSipMsg, &matched, &answer, &err);
    if (!answer) {
        log->Err("Media matching failed while getting media address");
    } else {
        SelectMediaPayload(&matched, answer);
        sdf_listDeleteAll(&transaction->slMsgBodyList, &err);
        sdf_ivk_uaStoreSdpBodyAsSessionSdp(call, answer, &err);
        const bool set = sdf_ivk_uaSetSdpInTransaction(transaction, answer, &err) == Sdf_co_success;
        sip_freeSdpMessage(answer);
        if (!set) {
            sdf_listDeleteAll(&matched, &err);
            log->Err("Failed to set the SDP message in the call object while getting media address");
            return nullptr;
        }
    }
    sdf_listDeleteAll(&matched, &err);
    auto* info = new SdpMediaInfo;
    SipMsgBody* body = nullptr;
    if (!GetMessageBodyFromTransaction(transaction, SipSdpBody, &body) || !body)
        log->Warn("Unable to retrieve message body from transaction.");
    else
        GetMediaAddressFromTransaction(info, body, -1);
    return info;
}

SdpMediaInfo* GetMediaAddressFromCallObject(Sdf_st_callObject* call)
{
    KXSessionManager* manager = KXSessionManager::current();
    return GetMediaAddressFromCallObject(call, manager ? manager->GetProfileManager() : nullptr);
}
