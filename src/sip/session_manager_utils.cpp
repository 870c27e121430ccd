// Small services of the session manager: paging groups, granted expiries, STUN use, extension and
// Alert-Info headers, the message-waiting state and the talk-time calculator.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "net/stun_service.h"
#include "net/time_service.h"
#include "runtime/events.h"
#include "runtime/upper_ports.h"
#include "sip/call_message_readers.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"

namespace {
// The largest expiry the 16-bit settings hold.
constexpr uint32_t kMaxExpires = 0xffff;
// The monotonic second: a step of the time of day neither adds to the talk time nor takes from it.
time_t monotonic_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

void add_to_total(int seconds) { KX::TimeService::instance()->AddTalkTime(seconds); }

uint16_t configured_expiry(int which)
{
    sip_config_RA guard;
    const sip_config& c = KXConfigManager::instance()->sip_config();
    switch (which) {
    case KXSessionManager::kExpiresPrimary:
        return c.registration_expires;
    case KXSessionManager::kExpiresBackup:
        return c.backup_reg_expires;
    default:
        return c.subscription_expires;
    }
}

// The seconds of the response's first header of that kind: 1 read, 0 missing, -1 unreadable.
int header_seconds(SipMessage* message, en_HeaderType kind, uint32_t& seconds)
{
    SipError err;
    SipHeader* header = nullptr;
    if (!message || sip_getHeader(message, kind, &header, &err) != Sdf_co_success || !header)
        return 0;
    const bool read = sip_getSecondsFromExpiresHdr(header, &seconds, &err) == Sdf_co_success;
    sip_freeSipHeader(header);
    return read ? 1 : -1;
}
}  // namespace

// ---- TalkTimeCalculator ----

TalkTimeCalculator::TalkTimeCalculator(Clock clock, Sink sink)
    : clock_(clock ? clock : monotonic_seconds)
    , sink_(sink ? sink : add_to_total)
{
}

void TalkTimeCalculator::start_calc()
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (++active_ > 4) {
        SipLog::instance()->Err("TalkTimeCalculator::start_calc: number of active lines > 4");
        active_ = 4;
    }
    if (active_ == 1)
        start_ = clock_();
}

void TalkTimeCalculator::stop_calc()
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (--active_ < 0) {
        SipLog::instance()->Err("TalkTimeCalculator::stop_calc: number of active lines < 0");
        active_ = 0;
        return;
    }
    if (active_ == 0) {
        sink_(static_cast<int>(clock_() - start_));
        start_ = 0;
    }
}

int TalkTimeCalculator::ActiveLines()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return active_;
}

// ---- KXSessionManager ----

KX::String KXSessionManager::GetPagingGroupExtension(const KX::String& name)
{
    std::lock_guard<std::mutex> hold(utils_mutex_);
    for (const auto& [group, extension] : paging_groups_) {
        if (group == name) {
            KX_DEBG("Found paging group extension %s by name %s", extension.c_str(), name.c_str());
            return extension;
        }
    }
    Warn("Paging group not found by name %s", name.c_str());
    return KX::String();
}

void KXSessionManager::SetPagingGroups(std::vector<std::pair<KX::String, KX::String>> groups)
{
    std::lock_guard<std::mutex> hold(utils_mutex_);
    paging_groups_ = std::move(groups);
}

uint16_t KXSessionManager::CurrentExpires(int which)
{
    const uint16_t configured = configured_expiry(which);
    std::lock_guard<std::mutex> hold(utils_mutex_);
    const GrantedExpiry& g = granted_[which];
    return g.granted != 0 && g.configured == configured ? g.granted : configured;
}

bool ContactBinding(const std::string& value, std::string& host, uint16_t& port, int64_t& expires)
{
    // name-addr ("<uri>;params") or addr-spec ("uri;params", the params then belong to the header).
    std::string uri, params;
    const size_t open = value.find('<');
    if (open != std::string::npos) {
        const size_t close = value.find('>', open);
        if (close == std::string::npos)
            return false;
        uri = value.substr(open + 1, close - open - 1);
        params = value.substr(close + 1);
    } else {
        const size_t semi = value.find(';');
        uri = value.substr(0, semi);
        params = semi == std::string::npos ? std::string() : value.substr(semi);
    }
    const size_t colon = uri.find(':');
    if (colon == std::string::npos)
        return false;
    std::string rest = uri.substr(colon + 1);
    rest = rest.substr(0, rest.find_first_of(";?"));
    const size_t at = rest.rfind('@');
    std::string hostport = at == std::string::npos ? rest : rest.substr(at + 1);
    const size_t pc = hostport.rfind(':');
    port = 5060;
    if (pc != std::string::npos) {
        const std::string digits = hostport.substr(pc + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(digits) > 65535)
            return false;
        port = static_cast<uint16_t>(std::stoul(digits));
        hostport.resize(pc);
    }
    host = hostport;
    expires = -1;
    for (size_t p = params.find(';'); p != std::string::npos; p = params.find(';', p + 1)) {
        const size_t end = params.find(';', p + 1);
        std::string param = params.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
        param.erase(0, param.find_first_not_of(" \t"));
        const size_t eq = param.find('=');
        std::string name = param.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        if (eq == std::string::npos || strcasecmp(name.c_str(), "expires") != 0)
            continue;
        std::string v = param.substr(eq + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        v = v.substr(0, v.find_first_of(" \t\r\n"));
        if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos)
            return false;
        expires = static_cast<int64_t>(std::stoull(v));
    }
    return true;
}

int64_t KXSessionManager::GrantedContactExpiry(SipMessage* response)
{
    SipError err;
    Sdf_ty_u32bit count = 0;
    if (!response || sip_getHeaderCount(response, SipHdrTypeContactAny, &count, &err) != Sdf_co_success)
        return -1;
    // The phone's own binding among those the registrar lists: its address and SIP port.
    const std::string local = local_address_ ? local_address_ : "", pub = public_address_ ? public_address_ : "";
    int64_t only = -1;
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        SipHeader* header = nullptr;
        if (sip_getHeaderAtIndex(response, SipHdrTypeContactAny, &header, i, &err) != Sdf_co_success || !header)
            continue;
        Sdf_ty_s8bit* text = nullptr;
        const bool read = sip_getHeaderValueAsString(header, &text, &err) == Sdf_co_success && text;
        sip_freeSipHeader(header);
        if (!read)
            continue;
        const std::string value = text;
        sdf_memfree(text);
        std::string host;
        uint16_t port = 0;
        int64_t expires = -1;
        if (!ContactBinding(value, host, port, expires) || expires < 0)
            continue;
        if ((host == local && port == local_port_) || (host == pub && port == public_port_))
            return expires;
        if (count == 1)
            only = expires;
    }
    return only;
}

int64_t KXSessionManager::AnswerRetryAfter(Sdf_st_callObject* call)
{
    SipMessage* response = call && call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr;
    uint32_t seconds = 0;
    return header_seconds(response, SipHdrTypeRetryAfterAny, seconds) > 0 ? static_cast<int64_t>(seconds) : -1;
}

bool KXSessionManager::AdjustExpiration(Sdf_st_callObject* call, const char* method, uint16_t code)
{
    if (method == nullptr)
        return false;
    int which = kExpiresSubscription;
    if (std::strcmp(method, "REGISTER") == 0)
        which = IsPrimaryRegistrationCall(call) ? kExpiresPrimary : kExpiresBackup;
    else if (std::strcmp(method, "SUBSCRIBE") != 0) {
        Warn("Adjusting expiration time: wrong method %s", method);
        return false;
    }
    if (code != 200 && code != 423)
        return false;
    uint32_t expiry = CurrentExpires(which);
    SipMessage* response = call && call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr;
    uint32_t value = 0;
    // A registrar may grant the phone's binding in its Contact's expires parameter (RFC 3261
    // 10.2.4), which then holds for it over the Expires header.
    const int64_t granted = code == 200 && which != kExpiresSubscription ? GrantedContactExpiry(response) : -1;
    if (granted >= 0) {
        if (granted > 0 && granted <= expiry) {
            expiry = static_cast<uint32_t>(granted) & 0xffffu;
            KX_INFO("%s: Set new expiration time from Contact: %d.", method, static_cast<int>(expiry));
        }
    } else if (code == 200) {
        const int read = header_seconds(response, SipHdrTypeExpires, value);
        if (read == 0)
            KX_INFO("%s: Unable to retrive Expires header from response.", method);
        else if (read < 0)
            KX_INFO("%s: Unable to retrive time from Expires header.", method);
        else if (value > 0 && value <= expiry) {
            expiry = value & 0xffffu;
            KX_INFO("%s: Set new expiration time: %d.", method, static_cast<int>(expiry));
        }
    } else {
        const int read = header_seconds(response, SipHdrTypeMinExpires, value);
        if (read == 0)
            KX_INFO("%s: Unable to retrive Min-Expires header from response.", method);
        else if (read < 0)
            KX_INFO("%s: Unable to retrive time from Min-Expires header.", method);
        else if (value > expiry) {
            // The expiry is a 16-bit setting: a larger minimum gets its largest value.
            expiry = std::min<uint32_t>(value, kMaxExpires);
            KX_INFO("%s: Set new expiration time: %d.", method, static_cast<int>(expiry));
        } else {
            Err("%s: Wrong time in Min-Expires header %d. Increasing by 60 seconds.", method, static_cast<int>(value));
            expiry = std::min<uint32_t>(expiry + 60, kMaxExpires);
        }
    }
    if (expiry == 0) {
        Err("******** LEAVING EXPIRATION UNCHANGED ***************");
        return true;
    }
    // Kept for this run only: a server's answer never rewrites the stored configuration.
    const uint16_t configured = configured_expiry(which);
    std::lock_guard<std::mutex> hold(utils_mutex_);
    granted_[which] = {configured, static_cast<uint16_t>(expiry)};
    return true;
}

bool KXSessionManager::IsStunUsedForSip()
{
    KX::Stun* stun = KX::GetSignallingPort()->GetStun();
    return stun != nullptr && stun->IsActive();
}

bool KXSessionManager::IsStunUsedForRtp() { return IsStunUsedForSip(); }

bool KXSessionManager::GetUnknownHeader(SipMessage* message, const char* name, KX::String& value, Sdf_st_error* err)
{
    if (err == nullptr)
        return false;
    if (message == nullptr || name == nullptr) {
        err->errCode = Sdf_en_invalidParamError;
        return false;
    }
    err->errCode = Sdf_en_noUaError;
    SipError serr;
    Sdf_ty_u32bit count = 0;
    if (sip_getHeaderCount(message, SipHdrTypeUnknown, &count, &serr) != Sdf_co_success)
        return false;
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        SipHeader* header = nullptr;
        if (sip_getHeaderAtIndex(message, SipHdrTypeUnknown, &header, i, &serr) != Sdf_co_success || !header)
            return false;
        Sdf_ty_s8bit* header_name = nullptr;
        if (sip_getNameFromUnknownHdr(header, &header_name, &serr) != Sdf_co_success) {
            sip_freeSipHeader(header);
            return false;
        }
        if (header_name && strcasecmp(header_name, name) == 0) {
            Sdf_ty_s8bit* body = nullptr;
            const bool read = sip_getBodyFromUnknownHdr(header, &body, &serr) == Sdf_co_success;
            value = read && body ? body : "";
            sip_freeSipHeader(header);
            return read;
        }
        sip_freeSipHeader(header);
    }
    return false;
}

KX::String KXSessionManager::getKorvanDataKeyValue(SipMessage* message, const char* key)
{
    if (message == nullptr || key == nullptr)
        return KX::String();
    SipLog::instance()->Debg("Extract %s from the message", key);
    KX::String value;
    Sdf_st_error err;
    if (!GetUnknownHeader(message, "Korvan-Data", value, &err)) {
        SipLog::instance()->Diag("getKorvanDataKeyValue - no such key");
        return KX::String();
    }
    // Only a whole key counts: "xa=5;a=1" gives "1" for "a".
    const KX::String result(KorvanDataValue(value.c_str(), key).c_str());
    SipLog::instance()->Debg("new : %s = %s", key, result.c_str());
    return result;
}

KX::String KXSessionManager::getAlertInfoHeader(SipMessage* message)
{
    if (message == nullptr)
        return KX::String();
    SipLog::instance()->Debg("Extract body from Alert-Info header");
    SipError err;
    Sdf_ty_u32bit count = 0;
    if (sip_getHeaderCount(message, SipHdrTypeAlertInfo, &count, &err) != Sdf_co_success || count == 0) {
        SipLog::instance()->Debg("getAlertInfoHeader - no such header");
        return KX::String();
    }
    // Every Alert-Info value counts, its URI and its parameters alike: a PBX writes the hint as
    // "<http://host>;info=alert-autoanswer" as often as inside the URI, and may list it second.
    bool any = false;
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        SipHeader* header = nullptr;
        if (sip_getHeaderAtIndex(message, SipHdrTypeAlertInfo, &header, i, &err) != Sdf_co_success || !header)
            continue;
        Sdf_ty_s8bit* uri = nullptr;
        Sdf_ty_s8bit* value = nullptr;
        const bool read = sip_getUriFromAlertInfoHdr(header, &uri, &err) == Sdf_co_success && uri && *uri &&
            sip_getHeaderValueAsString(header, &value, &err) == Sdf_co_success && value;
        if (read) {
            any = true;
            const KX::String result = strcasestr(value, "info=alert-autoanswer") ? "default" : "";
            SipLog::instance()->Debg("Alert-Info header body: %s, value string: %s", value, result.c_str());
            sdf_memfree(value);
            if (!result.empty()) {
                sip_freeSipHeader(header);
                return result;
            }
        }
        sip_freeSipHeader(header);
    }
    if (!any)
        SipLog::instance()->Debg("getAlertInfoHeader - empty header");
    return KX::String();
}

void KXSessionManager::SetMessageWaiting(bool on)
{
    message_waiting_ = on;
    KX::PostToUI(new TelephonyEvent(on ? 24 : 25, nullptr, 0), false);
    KX::SignallingPort* port = KX::GetSignallingPort();
    if (port->utm_link_active())
        port->UTLog(19, on ? "MSG_WAITING:ON" : "MSG_WAITING:OFF");
}
