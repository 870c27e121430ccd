// SDP utilities: payload choice, the peer's media, answer trimming, MIKEY, hold, the SDP origin.
#include "sip/sip_utils.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/section_guards.h"
#include "sip/sip_log.h"
#include "sip/session_manager.h"
#include "sip/sip_ports.h"

namespace {

const long kAudioPayload[] = {0, 8, 18, 18};
const long kRtpBitRate[19] = {64000, 0, 0, 0, 0, 0, 0, 0, 64000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8000};

KX::KLog* Log() { return SipLog::instance(); }

// The leading decimal number of a text (0 without one).
long LeadingNumber(const char* text)
{
    long n = 0;
    for (const char* p = text ? text : ""; *p >= '0' && *p <= '9' && n < 100000; ++p)
        n = n * 10 + (*p - '0');
    return n;
}

// 0 sendonly, 1 recvonly, 2 inactive, 3 sendrecv; -1 for another attribute.
int DirectionOf(std::string_view name)
{
    static const std::string_view kNames[] = {"sendonly", "recvonly", "inactive", "sendrecv"};
    for (int i = 0; i < 4; ++i)
        if (name == kNames[i])
            return i;
    return -1;
}

bool IsDirection(std::string_view name) { return DirectionOf(name) >= 0; }

// Name and value of an attribute read in place, valid while the attribute is held (empty when absent).
struct AttrText {
    std::string_view name;
    const char* value;
};

AttrText AttrOf(SdpAttr* attr)
{
    SipError err;
    Sdf_ty_s8bit* n = nullptr;
    Sdf_ty_s8bit* v = nullptr;
    sdp_getNameFromAttr(attr, &n, &err);
    sdp_getValueFromAttr(attr, &v, &err);
    return {n ? n : "", v ? v : ""};
}

// Name and value of an attribute as copies (value empty when it has none).
void ReadAttr(SdpAttr* attr, std::string& name, std::string& value)
{
    const AttrText text = AttrOf(attr);
    name = text.name;
    value = text.value;
}

// The whole origin line "o=user id version net type address".
std::string OriginText(SdpMessage* sdp)
{
    SipError err;
    SdpOrigin* origin = nullptr;
    if (sdp_getOrigin(sdp, &origin, &err) != Sdf_co_success || !origin)
        return {};
    Sdf_ty_s8bit* parts[6] = {};
    sdp_getUserFromOrigin(origin, &parts[0], &err);
    sdp_getSessionIdFromOrigin(origin, &parts[1], &err);
    sdp_getVersionFromOrigin(origin, &parts[2], &err);
    sdp_getNetTypeFromOrigin(origin, &parts[3], &err);
    sdp_getAddrTypeFromOrigin(origin, &parts[4], &err);
    sdp_getAddrFromOrigin(origin, &parts[5], &err);
    std::string text = "o=";
    for (int i = 0; i < 6; ++i)
        text.append(i ? " " : "").append(parts[i] ? parts[i] : "");
    sip_freeSdpOrigin(origin);
    return text;
}

// "010.001.000.005" -> "10.1.0.5": leading zeros of every piece removed.
std::string NormaliseAddress(const std::string& text)
{
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const size_t first = piece.find_first_not_of('0');
        piece = first == std::string::npos ? "0" : piece.substr(first);
        out += piece;
        if (dot == std::string::npos)
            break;
        out += '.';
        start = dot + 1;
    }
    return out;
}

bool SetConnectionAddress(Sdf_st_transaction* transaction, const char* address)
{
    KX::KLog* log = Log();
    SipError err;
    SipMsgBody* body = nullptr;
    if (!transaction || !transaction->pSipMsg ||
        sip_getMsgBodyAtIndex(transaction->pSipMsg, &body, 0, &err) != Sdf_co_success || !body) {
        log->Err("SendOnHold failed at sip_listGetAt.");
        return false;
    }
    SdpMessage* sdp = nullptr;
    const bool got = sip_getSdpFromMsgBody(body, &sdp, &err) == Sdf_co_success && sdp;
    sip_freeSipMsgBody(body);
    if (!got) {
        log->Err("SendOnHold failed at sip_getSdpFromMsgBody.");
        return false;
    }
    SdpConnection* connection = nullptr;
    bool ok = sdp_getConnection(sdp, &connection, &err) == Sdf_co_success && connection;
    if (!ok) {
        log->Err("SendOnHold failed at sdp_getConnection.");
    } else {
        ok = sdp_setAddrInConnection(connection, address, &err) == Sdf_co_success;
        if (!ok)
            log->Err("SendOnHold failed at sdp_setAddrInConnection.");
        sip_freeSdpConnection(connection);
    }
    sip_freeSdpMessage(sdp);
    return ok;
}

}  // namespace

bool IsSupportedPayload(long payload)
{
    for (long p : kAudioPayload)
        if (p == payload)
            return true;
    return false;
}

bool IsPreferredCodecPayload(long payload)
{
    int codec = 0;
    {
        audio_info_RA guard;
        codec = KXConfigManager::instance()->audio_info().codec;
    }
    assert(codec >= 0 && codec < static_cast<int>(sizeof kAudioPayload / sizeof kAudioPayload[0]));
    if (codec < 0 || codec > 3)
        codec = 0;
    return kAudioPayload[codec] == payload;
}

bool IsTelephoneEventRtpmap(const char* value)
{
    return value && *value && is_dynamic_payload_type(static_cast<unsigned>(LeadingNumber(value))) &&
        std::strstr(value, "telephone-event");
}

bool IsAllDigits(const char* text)
{
    for (const char* p = text ? text : ""; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

bool IsNotNull(const void* pointer) { return pointer != nullptr; }

namespace {

// The parts of SdpMediaInfo a read of a media description can set.
enum MediaPart : unsigned {
    kOriginPart = 1u << 0,  // origin
    kAddressPart = 1u << 1,  // encrypted, address
    kPacketTimePart = 1u << 2,  // packet_time, when the line has a ptime
    kDirectionPart = 1u << 3,  // direction, when the line has a direction attribute
    kPayloadPart = 1u << 4,  // payload_type
    kDtmfPart = 1u << 5,  // dtmf_payload_type
    kMikeyPart = 1u << 6,  // mikey, when the line has a MIKEY message
    kAllParts = (1u << 7) - 1,
};

// Reads the media line of the SDP body (index -1: the first line with a port) into the parts of
// info that wanted names, and adds those it set to set. Every step is checked whatever is wanted, so
// a part is set exactly when a whole read would set it. False when a step failed or a wanted
// connection address is no dotted quad (the address then stays 0.0.0.0).
bool ReadMedia(SdpMediaInfo* info, SipMsgBody* body, int index, unsigned wanted, unsigned& set)
{
    static const char* const kFn = "GetMediaAddressFromTransaction";
    KX::KLog* log = Log();
    SipError err;
    SdpMessage* sdp = nullptr;
    if (!body || body->dType != SipSdpBody || sip_getSdpFromMsgBody(body, &sdp, &err) != Sdf_co_success || !sdp) {
        log->Err("%s: Unable to retrieve SDP from message body.", kFn);
        return false;
    }
    bool ok = false;
    SdpMedia* media = nullptr;
    SdpConnection* connection = nullptr;
    do {
        Sdf_ty_u32bit count = 0;
        if (sdp_getMediaCount(sdp, &count, &err) != Sdf_co_success || count == 0 ||
            (index >= 0 && static_cast<Sdf_ty_u32bit>(index) >= count)) {
            log->Err("%s: Unable to get list size of media lines or requested index is too big", kFn);
            break;
        }
        Sdf_ty_u16bit port = 0;
        bool read = true;
        for (Sdf_ty_u32bit i = index < 0 ? 0 : static_cast<Sdf_ty_u32bit>(index); i < count; ++i) {
            if (media)
                sip_freeSdpMedia(media);
            media = nullptr;
            if (sdp_getMediaAtIndex(sdp, &media, i, &err) != Sdf_co_success || !media) {
                log->Err("%s: Failure getting media port. Unable to retrieve media.", kFn);
                read = false;
                break;
            }
            if (sdp_getPortFromMedia(media, &port, &err) != Sdf_co_success) {
                log->Err("%s: Failure getting media port.", kFn);
                read = false;
                break;
            }
            if (index >= 0 || port != 0)
                break;
        }
        if (!read)
            break;
        if (wanted & kOriginPart) {
            info->origin = KX::String(OriginText(sdp).c_str());
            set |= kOriginPart;
        }
        Sdf_ty_s8bit* proto = nullptr;
        if (sdp_getProtoFromMedia(media, &proto, &err) != Sdf_co_success || !proto) {
            log->Err("%s: Failure getting media protocol.", kFn);
            break;
        }
        const bool encrypted = std::strcmp(proto, SdpMediaProto(true)) == 0;
        if (sdp_getConnection(sdp, &connection, &err) != Sdf_co_success)
            KX_LOG_AT(log, Diag, "%s: No common Connection in SDP message.", kFn);
        Sdf_ty_u32bit connections = 0;
        if (sdp_getConnectionCountFromMedia(media, &connections, &err) != Sdf_co_success) {
            log->Err("%s: sdp_getConnectionCountFromMedia: failed.", kFn);
            break;
        }
        if (connections > 0) {
            if (connection)
                sip_freeSdpConnection(connection);
            connection = nullptr;
            if (sdp_getConnectionAtIndexFromMedia(media, &connection, 0, &err) != Sdf_co_success) {
                log->Err("%s: sdp_getConnectionAtIndexFromMedia: failed.", kFn);
                break;
            }
        }
        Sdf_ty_s8bit* addr = nullptr;
        if (!connection || sdp_getAddrFromConnection(connection, &addr, &err) != Sdf_co_success || !addr) {
            log->Err("%s: Unable to retrieve Address from SDP Connection.", kFn);
            break;
        }
        std::string address;
        bool dotted = true;
        if (wanted & kAddressPart) {
            address = NormaliseAddress(addr);
            info->encrypted = encrypted;
            info->address.sin_family = AF_INET;
            info->address.sin_port = htons(port);
            in_addr parsed {};
            // A host name or other text that is no dotted quad must not become 255.255.255.255.
            dotted = ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
            info->address.sin_addr.s_addr = dotted ? parsed.s_addr : htonl(INADDR_ANY);
            if (!dotted)
                log->Err("%s: The connection address %s is no IPv4 address.", kFn, address.c_str());
            set |= kAddressPart;
        }
        Sdf_ty_s8bit* format = nullptr;
        if (sdp_getFormatFromMedia(media, &format, &err) != Sdf_co_success || !format) {
            log->Err("%s: Failure getting format.", kFn);
            break;
        }
        Sdf_ty_u32bit attrs = 0;
        if (sdp_getAttrCountFromMedia(media, &attrs, &err) != Sdf_co_success) {
            log->Err("%s: Unable to retrieve attributes count.", kFn);
            break;
        }
        std::vector<long> events;  // dynamic types whose rtpmap is telephone-event
        bool mikey = false;
        std::string mikey_data;
        bool attrs_read = true;
        for (Sdf_ty_u32bit i = 0; i < attrs; ++i) {
            SdpAttr* attr = nullptr;
            if (sdp_getAttrAtIndexFromMedia(media, &attr, i, &err) != Sdf_co_success || !attr) {
                log->Err("%s: Unable to retrieve attribute at index %d.", kFn, static_cast<int>(i));
                attrs_read = false;
                break;
            }
            const auto [name, value] = AttrOf(attr);
            if (name == "rtpmap" && IsTelephoneEventRtpmap(value))
                events.push_back(LeadingNumber(value));
            else if (name == "keymgmt-prot" && std::strcmp(value, "MIKEY") == 0)
                mikey = true;
            else if (name == "keymgmt-data")
                mikey_data = value;
            else if (name == "ptime") {
                if (wanted & kPacketTimePart) {
                    const long ms = LeadingNumber(value);
                    info->packet_time = ms == 0 ? 20 : static_cast<int32_t>(ms);
                    KX_LOG_AT(log, Debg, "Remote audio packet size assumed to be %d msec.", info->packet_time);
                    set |= kPacketTimePart;
                }
            } else if (const int direction = DirectionOf(name); direction >= 0 && (wanted & kDirectionPart)) {
                info->direction = direction;
                set |= kDirectionPart;
            }
            sip_freeSdpAttr(attr);
        }
        // The format list in order: the first supported payload, the first telephone-event type.
        int32_t payload = -1;
        int32_t dtmf = -1;
        for (const char* p = format; *p;) {
            while (*p == ' ')
                ++p;
            if (*p) {
                const long n = LeadingNumber(p);
                if (payload == -1 && IsSupportedPayload(n))
                    payload = static_cast<int32_t>(n);
                else if (dtmf == -1 && is_dynamic_payload_type(static_cast<unsigned>(n)) &&
                    std::find(events.begin(), events.end(), n) != events.end())
                    dtmf = static_cast<int32_t>(n);
            }
            while (*p && *p != ' ')
                ++p;
        }
        if (wanted & kPayloadPart)
            info->payload_type = payload;
        if (wanted & kDtmfPart)
            info->dtmf_payload_type = dtmf;
        set |= wanted & (kPayloadPart | kDtmfPart);
        if (wanted & kAddressPart)
            KX_LOG_AT(log, Info,
                "Retrieved remote media address from SDP: ip=%s port=%d encrypted=%s payload=%d dtmf_payload=%d",
                address.c_str(), port, encrypted ? "yes" : "no", payload, dtmf);
        if (mikey && !mikey_data.empty() && (wanted & kMikeyPart)) {
            info->mikey = KX::String(mikey_data.c_str());
            KX_LOG_AT(log, Info, "Retrieved mikey message from SDP: %s", mikey_data.c_str());
            set |= kMikeyPart;
        }
        ok = attrs_read && dotted;
    } while (false);
    if (connection)
        sip_freeSdpConnection(connection);
    if (media)
        sip_freeSdpMedia(media);
    sip_freeSdpMessage(sdp);
    return ok;
}

}  // namespace

bool GetMediaAddressFromTransaction(SdpMediaInfo* info, SipMsgBody* body, int index)
{
    unsigned set = 0;
    return ReadMedia(info, body, index, kAllParts, set);
}

void GetOfferedMediaFromTransaction(SdpMediaInfo* info, SipMsgBody* answer, SipMsgBody* offer)
{
    // Each body is read once. The offer's parts stand; the answer gives the payload and every part
    // the offer's read did not set, as a read of the answer overwritten by one of the offer would.
    SdpMediaInfo offered = *info;
    unsigned from_offer = 0;
    ReadMedia(&offered, offer, -1, kAllParts, from_offer);
    from_offer &= ~static_cast<unsigned>(kPayloadPart);
    unsigned from_answer = 0;
    ReadMedia(info, answer, -1, kAllParts & ~from_offer, from_answer);
    if (from_offer & kOriginPart)
        info->origin = offered.origin;
    if (from_offer & kAddressPart) {
        info->encrypted = offered.encrypted;
        info->address = offered.address;
    }
    if (from_offer & kPacketTimePart)
        info->packet_time = offered.packet_time;
    if (from_offer & kDirectionPart)
        info->direction = offered.direction;
    if (from_offer & kDtmfPart)
        info->dtmf_payload_type = offered.dtmf_payload_type;
    if (from_offer & kMikeyPart)
        info->mikey = offered.mikey;
}

void SelectMediaPayload(Sdf_ty_slist* list, SdpMessage* answer)
{
    KX::KLog* log = Log();
    Sdf_st_error lerr;
    SipError err;
    Sdf_ty_u32bit size = 0;
    if (sdf_listSizeOf(list, &size, &lerr) != Sdf_co_success) {
        log->Err("Unable to get media list size.");
        return;
    }
    bool local_preferred = false;
    {
        audio_info_RA guard;
        local_preferred = KXConfigManager::instance()->audio_info().local_preferred;
    }
    long p = -1;
    for (Sdf_ty_u32bit i = 0; i < size; ++i) {
        void* m = nullptr;
        if (sdf_listGetAt(list, i, &m, &lerr) != Sdf_co_success || !m) {
            log->Err("Unable to retrieve media.");
            return;
        }
        Sdf_ty_s8bit* format = nullptr;
        if (sdp_getFormatFromMedia(static_cast<SdpMedia*>(m), &format, &err) != Sdf_co_success || !format) {
            log->Err("Failure getting format.");
            return;
        }
        const long n = LeadingNumber(format);
        const bool preferred = IsPreferredCodecPayload(n);
        if (local_preferred && preferred) {
            p = n;
            KX_LOG_AT(log, Diag, "Choose local preffered payload!");
            break;
        }
        if (IsSupportedPayload(n) && (p == -1 || preferred) && n < 19) {
            assert(kRtpBitRate[n] != 0);
            if (p == -1 || kRtpBitRate[n] <= kRtpBitRate[p])
                p = n;
        }
    }
    KX_LOG_AT(log, Diag, "Selected payload = %d", static_cast<int>(p));

    Sdf_ty_u32bit lines = 0;
    if (sdp_getMediaCount(answer, &lines, &err) != Sdf_co_success) {
        log->Err("Unable to retrieve media count.");
        return;
    }
    for (Sdf_ty_u32bit i = 0; lines >= 2 && i < lines;) {
        SdpMedia* m = nullptr;
        Sdf_ty_u16bit port = 0;
        const bool read = sdp_getMediaAtIndex(answer, &m, i, &err) == Sdf_co_success && m &&
            sdp_getPortFromMedia(m, &port, &err) == Sdf_co_success;
        if (m)
            sip_freeSdpMedia(m);
        if (!read || port == 0) {
            KX_LOG_AT(log, Info, "Deleting media from sdp body.");
            sdp_deleteMediaAtIndex(answer, i, &err);
            --lines;
        } else {
            ++i;
        }
        if (lines == 1)
            break;
    }
    SdpMedia* media = nullptr;
    if (sdp_getMediaAtIndex(answer, &media, 0, &err) != Sdf_co_success || !media) {
        log->Err("Unable to retrieve media.");
        return;
    }
    Sdf_ty_u32bit attrs = 0;
    if (sdp_getAttrCountFromMedia(media, &attrs, &err) != Sdf_co_success) {
        log->Err("Unable to retrieve attributes count.");
        sip_freeSdpMedia(media);
        return;
    }
    long d = -1;
    std::string formats;
    for (Sdf_ty_u32bit i = 0; i < attrs;) {
        SdpAttr* attr = nullptr;
        if (sdp_getAttrAtIndexFromMedia(media, &attr, i, &err) != Sdf_co_success || !attr) {
            log->Err("Unable to retrieve attribute at index %d.", static_cast<int>(i));
            sip_freeSdpMedia(media);
            return;
        }
        const auto [name, value] = AttrOf(attr);
        KX_LOG_AT(log, Debg, "attr name = %.*s", static_cast<int>(name.size()), name.data());
        KX_LOG_AT(log, Debg, "attr value = %s", value);
        bool keep = true;
        if (name == "rtpmap") {
            const long t = LeadingNumber(value);
            if (t == p) {
                formats.append(" ").append(std::to_string(t));
            } else if (d == -1 && IsTelephoneEventRtpmap(value)) {
                d = t;
                KX_LOG_AT(log, Diag, "Selected dtmf payload = %d", static_cast<int>(d));
                formats.append(" ").append(std::to_string(t));
            } else {
                keep = false;
            }
        } else if (name == "fmtp") {
            const long t = LeadingNumber(value);
            keep = t == p || (t == d && d > 0);
        } else if (name == "ptime") {
            keep = p != 18;
        } else if (IsDirection(name)) {
            keep = false;
        }
        sip_freeSdpAttr(attr);
        if (keep) {
            ++i;
        } else {
            sdp_deleteAttrAtIndexInMedia(media, i, &err);
            --attrs;
        }
    }
    const size_t first = formats.find_first_not_of(" \t");
    formats = first == std::string::npos ? "" : formats.substr(first);
    KX_LOG_AT(log, Debg, "Set format = %s", formats.c_str());
    if (sdp_setFormatInMedia(media, formats.c_str(), &err) != Sdf_co_success)
        log->Err("Failure setting format.");
    sip_freeSdpMedia(media);
}

bool SetMikeyMsgInSdpMessage(SdpMessage* sdp, const char* mikey, uint32_t index)
{
    static const char* const kFn = "SetMikeyMsgInSdpMessage";
    KX::KLog* log = Log();
    SipError err;
    SdpMedia* media = nullptr;
    if (sdp_getMediaAtIndex(sdp, &media, index, &err) != Sdf_co_success || !media) {
        log->Err("Failure setting media port. Unable to retrieve media.");
        return false;
    }
    bool ok = true;
    Sdf_ty_u32bit attrs = 0;
    if (sdp_getAttrCountFromMedia(media, &attrs, &err) != Sdf_co_success) {
        log->Err("%s: Unable to retrieve attributes count.", kFn);
        ok = false;
    }
    for (Sdf_ty_u32bit i = attrs; ok && i > 0; --i) {
        SdpAttr* attr = nullptr;
        if (sdp_getAttrAtIndexFromMedia(media, &attr, i - 1, &err) != Sdf_co_success || !attr) {
            log->Err("%s: Unable to retrieve attribute at index %d.", kFn, static_cast<int>(i - 1));
            ok = false;
            break;
        }
        std::string name, value;
        ReadAttr(attr, name, value);
        sip_freeSdpAttr(attr);
        if (name == "keymgmt-prot" || name == "keymgmt-data")
            sdp_deleteAttrAtIndexInMedia(media, i - 1, &err);
    }
    if (ok && mikey && *mikey) {
        const char* const pairs[2][2] = {{"keymgmt-prot", "MIKEY"}, {"keymgmt-data", mikey}};
        for (const auto& pair : pairs) {
            SdpAttr* attr = nullptr;
            if (sip_initSdpAttr(&attr, &err) != Sdf_co_success || !attr) {
                log->Err("sip_initSdpAttr failed");
                ok = false;
                break;
            }
            ok = sdp_setNameInAttr(attr, pair[0], &err) == Sdf_co_success &&
                sdp_setValueInAttr(attr, pair[1], &err) == Sdf_co_success &&
                sdp_insertAttrAtIndexInMedia(media, attr, 0, &err) == Sdf_co_success;
            sip_freeSdpAttr(attr);
            if (!ok)
                break;
        }
    }
    sip_freeSdpMedia(media);
    return ok;
}

bool SendOnHold(Sdf_st_transaction* transaction) { return SetConnectionAddress(transaction, "0.0.0.0"); }

bool SendOffHold(Sdf_st_transaction* transaction)
{
    const uint32_t local = KX::GetSignallingPort()->GetLocalAddress();
    char text[INET_ADDRSTRLEN] = {};
    in_addr in {htonl(local)};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return SetConnectionAddress(transaction, text);
}

bool GetSdpOriginFromTransaction(int which, Sdf_st_callObject* call, KX::String& origin)
{
    KX::KLog* log = Log();
    origin = KX::String();
    if (!call)
        return false;
    Sdf_st_transaction* transaction = which == 1 ? call->pUacTransaction : call->pUasTransaction;
    SipMessage* message = transaction ? transaction->pSipMsg : nullptr;
    if (!message)
        return true;
    SipError err;
    Sdf_ty_u32bit count = 0;
    sip_getMsgBodyCount(message, &count, &err);
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        en_SipMsgBodyType type;
        if (sip_getMsgBodyTypeAtIndex(message, &type, i, &err) != Sdf_co_success) {
            log->Err("Unable to get message body type in GetSdpOriginFromTransaction");
            return false;
        }
        if (type != SipSdpBody)
            continue;
        SipMsgBody* body = nullptr;
        if (sip_getMsgBodyAtIndex(message, &body, i, &err) != Sdf_co_success || !body) {
            log->Err("Unable to get message body in GetSdpOriginFromTransaction");
            return false;
        }
        SdpMessage* sdp = nullptr;
        const bool got = sip_getSdpFromMsgBody(body, &sdp, &err) == Sdf_co_success && sdp;
        sip_freeSipMsgBody(body);
        if (!got) {
            log->Err("Unable to get sdp in GetSdpOriginFromTransaction");
            return false;
        }
        const std::string text = OriginText(sdp);
        sip_freeSdpMessage(sdp);
        if (text.empty()) {
            log->Err("Unable to get sdp origin in GetSdpOriginFromTransaction");
            return false;
        }
        origin = KX::String(text.c_str());
        return true;
    }
    return true;
}

std::string TransportAddressText(const SipTranspAddr& where)
{
    return std::string(where.dIpv4) + ":" + std::to_string(where.dPort);
}

std::string RequestDestinationText(Sdf_st_callObject* call)
{
    SipTranspAddr where;
    Sdf_st_error err;
    if (!call || sdf_ivk_uaGetRequestDestination(call, &where, &err) != Sdf_co_success)
        return "unknown";
    return TransportAddressText(where);
}
