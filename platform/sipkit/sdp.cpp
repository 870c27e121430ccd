// SDP handles over osip's sdp_message_t: parsing with completion of mandatory lines, origin,
// connections, media lines and attributes.
#include <cstring>

#include "sipkit/internal.h"

using namespace sipkit;

struct SdpMessage {
    std::atomic<int> refs {1};
    sdp_message_t* sdp = nullptr;
};
struct SdpMedia {
    std::atomic<int> refs {1};
    SdpMessage* owner = nullptr;  // null: standalone, m owned
    sdp_media_t* m = nullptr;
    std::string scratch;
};
struct SdpAttr {
    std::atomic<int> refs {1};
    SdpMessage* owner = nullptr;
    sdp_attribute_t* a = nullptr;
};
struct SdpConnection {
    std::atomic<int> refs {1};
    SdpMessage* owner = nullptr;
    sdp_connection_t* c = nullptr;
};
struct SdpOrigin {
    std::atomic<int> refs {1};
    SdpMessage* owner = nullptr;
};

namespace {

char* odup(const std::string& s) { return osip_strdup(s.c_str()); }
void oset(char*& slot, const char* v)
{
    osip_free(slot);
    slot = v ? osip_strdup(v) : nullptr;
}

sdp_message_t* sdpOf(SdpMessage* s)
{
    need(s);
    need(s->sdp);
    return s->sdp;
}

sdp_media_t* mediaOf(SdpMedia* m)
{
    need(m);
    need(m->m);
    return m->m;
}

void freeMedia(sdp_media_t* m) { sdp_media_free(m); }

// Field-by-field copies of libosip2's SDP records (its own clone writes the text and parses it
// again).
char* dup(const char* s) { return s ? osip_strdup(s) : nullptr; }

template <class T, class F> void copyList(const osip_list_t* from, osip_list_t* to, F copy)
{
    for (int i = 0; i < osip_list_size(from); ++i)
        osip_list_add(to, copy(static_cast<const T*>(osip_list_get(from, i))), -1);
}

char* dupText(const char* s) { return dup(s); }

sdp_connection_t* copyConnection(const sdp_connection_t* c)
{
    if (c == nullptr)
        return nullptr;
    sdp_connection_t* d = nullptr;
    sdp_connection_init(&d);
    d->c_nettype = dup(c->c_nettype);
    d->c_addrtype = dup(c->c_addrtype);
    d->c_addr = dup(c->c_addr);
    d->c_addr_multicast_ttl = dup(c->c_addr_multicast_ttl);
    d->c_addr_multicast_int = dup(c->c_addr_multicast_int);
    return d;
}

sdp_bandwidth_t* copyBandwidth(const sdp_bandwidth_t* b)
{
    sdp_bandwidth_t* d = nullptr;
    sdp_bandwidth_init(&d);
    d->b_bwtype = dup(b->b_bwtype);
    d->b_bandwidth = dup(b->b_bandwidth);
    return d;
}

sdp_attribute_t* copyAttribute(const sdp_attribute_t* a)
{
    sdp_attribute_t* d = nullptr;
    sdp_attribute_init(&d);
    d->a_att_field = dup(a->a_att_field);
    d->a_att_value = dup(a->a_att_value);
    return d;
}

sdp_key_t* copyKey(const sdp_key_t* k)
{
    if (k == nullptr)
        return nullptr;
    sdp_key_t* d = nullptr;
    sdp_key_init(&d);
    d->k_keytype = dup(k->k_keytype);
    d->k_keydata = dup(k->k_keydata);
    return d;
}

sdp_time_descr_t* copyTime(const sdp_time_descr_t* t)
{
    sdp_time_descr_t* d = nullptr;
    sdp_time_descr_init(&d);
    d->t_start_time = dup(t->t_start_time);
    d->t_stop_time = dup(t->t_stop_time);
    copyList<char>(&t->r_repeats, &d->r_repeats, dupText);
    return d;
}

sdp_media_t* copyMedia(const sdp_media_t* m)
{
    sdp_media_t* d = nullptr;
    sdp_media_init(&d);
    d->m_media = dup(m->m_media);
    d->m_port = dup(m->m_port);
    d->m_number_of_port = dup(m->m_number_of_port);
    d->m_proto = dup(m->m_proto);
    copyList<char>(&m->m_payloads, &d->m_payloads, dupText);
    d->i_info = dup(m->i_info);
    copyList<sdp_connection_t>(&m->c_connections, &d->c_connections, copyConnection);
    copyList<sdp_bandwidth_t>(&m->b_bandwidths, &d->b_bandwidths, copyBandwidth);
    copyList<sdp_attribute_t>(&m->a_attributes, &d->a_attributes, copyAttribute);
    d->k_key = copyKey(m->k_key);
    return d;
}

sdp_message_t* copySdp(const sdp_message_t* s)
{
    sdp_message_t* d = nullptr;
    if (sdp_message_init(&d) != 0)
        throw std::bad_alloc();
    d->v_version = dup(s->v_version);
    d->o_username = dup(s->o_username);
    d->o_sess_id = dup(s->o_sess_id);
    d->o_sess_version = dup(s->o_sess_version);
    d->o_nettype = dup(s->o_nettype);
    d->o_addrtype = dup(s->o_addrtype);
    d->o_addr = dup(s->o_addr);
    d->s_name = dup(s->s_name);
    d->i_info = dup(s->i_info);
    d->u_uri = dup(s->u_uri);
    copyList<char>(&s->e_emails, &d->e_emails, dupText);
    copyList<char>(&s->p_phones, &d->p_phones, dupText);
    d->c_connection = copyConnection(s->c_connection);
    copyList<sdp_bandwidth_t>(&s->b_bandwidths, &d->b_bandwidths, copyBandwidth);
    copyList<sdp_time_descr_t>(&s->t_descrs, &d->t_descrs, copyTime);
    d->z_adjustments = dup(s->z_adjustments);
    d->k_key = copyKey(s->k_key);
    copyList<sdp_attribute_t>(&s->a_attributes, &d->a_attributes, copyAttribute);
    copyList<sdp_media_t>(&s->m_medias, &d->m_medias, copyMedia);
    return d;
}

bool hasLine(const std::vector<std::string>& lines, char type)
{
    for (const auto& l : lines)
        if (l.size() >= 2 && l[0] == type && l[1] == '=')
            return true;
    return false;
}

// Lines of the SDP after the preprocessing hooks, with missing mandatory lines completed.
std::string prepare(const std::string& text)
{
    std::vector<std::string> lines;
    std::string out, l;
    out.reserve(text.size() + 16);
    bool seen[26] = {};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        size_t end = e == std::string::npos ? text.size() : e;
        l.assign(text, pos, end - pos);
        pos = e == std::string::npos ? text.size() : e + 1;
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        size_t nul = l.find('\0');
        if (nul != std::string::npos)
            l.resize(nul);
        if (l.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        char* sub = nullptr;
        if (!sip_preprocessSdpLine(l.c_str(), &sub))
            continue;
        if (sub != nullptr) {
            l = sub;
            std::free(sub);
        }
        bool wellFormed = l.size() >= 2 && l[0] >= 'a' && l[0] <= 'z' && l[1] == '=';
        if (!wellFormed) {
            if (sip_acceptBadSdpLine(l.c_str()))
                continue;
            fail(Sdf_en_parserError, "bad SDP line");
        }
        seen[l[0] - 'a'] = true;
        out.append(l).append("\r\n");
    }
    if (seen['v' - 'a'] && seen['o' - 'a'] && seen['s' - 'a'] && seen['t' - 'a'])
        return out;
    // A mandatory line is missing: completed at its place.
    for (size_t p = 0; p < out.size();) {
        size_t e = out.find("\r\n", p);
        lines.push_back(out.substr(p, e - p));
        p = e + 2;
    }
    if (!hasLine(lines, 'v'))
        lines.insert(lines.begin(), "v=0");
    if (!hasLine(lines, 'o'))
        lines.insert(lines.begin() + 1, "o=- 0 0 IN IP4 0.0.0.0");
    if (!hasLine(lines, 's')) {
        size_t at = 0;
        while (at < lines.size() && (lines[at][0] == 'v' || lines[at][0] == 'o'))
            ++at;
        lines.insert(lines.begin() + at, "s=-");
    }
    if (!hasLine(lines, 't')) {
        size_t at = 0;
        while (at < lines.size() && std::string("zkam").find(lines[at][0]) == std::string::npos)
            ++at;
        lines.insert(lines.begin() + at, "t=0 0");
    }
    out.clear();
    for (const auto& x : lines)
        out += x + "\r\n";
    return out;
}

}  // namespace

Sdf_ty_retVal sip_initSdpMessage(SdpMessage** ppSdp, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppSdp);
        auto* s = new SdpMessage;
        sdp_message_init(&s->sdp);
        *ppSdp = s;
    });
}

Sdf_ty_retVal sdp_parseSdpMessage(
    const Sdf_ty_s8bit* pText, Sdf_ty_u32bit dLength, SdpMessage** ppSdp, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pText);
        need(ppSdp);
        std::string text = prepare(std::string(pText, dLength));
        auto* s = new SdpMessage;
        sdp_message_init(&s->sdp);
        if (sdp_message_parse(s->sdp, text.c_str()) != 0) {
            sip_freeSdpMessage(s);
            fail(Sdf_en_parserError, "SDP does not parse");
        }
        *ppSdp = s;
    });
}

Sdf_ty_retVal sdp_formSdpMessage(SdpMessage* pSdp, Sdf_ty_s8bit** ppText, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppText);
        char* t = nullptr;
        if (sdp_message_to_str(sdpOf(pSdp), &t) != 0 || t == nullptr)
            fail(Sdf_en_parserError, "SDP cannot be written");
        *ppText = dupOrNull(t);
        osip_free(t);
    });
}

Sdf_ty_retVal sdp_cloneSdpMessage(SdpMessage** ppDest, SdpMessage* pSrc, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppDest);
        sdp_message_t* copy = copySdp(sdpOf(pSrc));
        auto* s = new SdpMessage;
        s->sdp = copy;
        *ppDest = s;
    });
}

void sip_addRefSdpMessage(SdpMessage* pSdp) noexcept
{
    if (pSdp)
        ++pSdp->refs;
}

void sip_freeSdpMessage(SdpMessage* pSdp) noexcept
{
    if (pSdp == nullptr || --pSdp->refs > 0)
        return;
    if (pSdp->sdp)
        sdp_message_free(pSdp->sdp);
    delete pSdp;
}

Sdf_ty_retVal sdp_getVersion(SdpMessage* pSdp, Sdf_ty_s8bit** ppVersion, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppVersion);
        if (!sdpOf(pSdp)->v_version)
            fail(Sdf_en_noExist, "no v=");
        *ppVersion = pSdp->sdp->v_version;
    });
}
Sdf_ty_retVal sdp_setVersion(SdpMessage* pSdp, const Sdf_ty_s8bit* pVersion, SipError* pErr) noexcept
{
    return guarded(pErr, [&] { oset(sdpOf(pSdp)->v_version, pVersion); });
}
Sdf_ty_retVal sdp_getSessionName(SdpMessage* pSdp, Sdf_ty_s8bit** ppName, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppName);
        if (!sdpOf(pSdp)->s_name)
            fail(Sdf_en_noExist, "no s=");
        *ppName = pSdp->sdp->s_name;
    });
}
Sdf_ty_retVal sdp_setSessionName(SdpMessage* pSdp, const Sdf_ty_s8bit* pName, SipError* pErr) noexcept
{
    return guarded(pErr, [&] { oset(sdpOf(pSdp)->s_name, pName); });
}
Sdf_ty_retVal sdp_addTime(
    SdpMessage* pSdp, const Sdf_ty_s8bit* pStart, const Sdf_ty_s8bit* pStop, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pStart);
        need(pStop);
        sdp_message_t_time_descr_add(sdpOf(pSdp), osip_strdup(pStart), osip_strdup(pStop));
    });
}
Sdf_ty_retVal sdp_getTimeCount(SdpMessage* pSdp, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCount);
        *pCount = (Sdf_ty_u32bit)osip_list_size(&sdpOf(pSdp)->t_descrs);
    });
}

// ---- origin ----
Sdf_ty_retVal sdp_getOrigin(SdpMessage* pSdp, SdpOrigin** ppOrigin, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppOrigin);
        if (sdpOf(pSdp)->o_username == nullptr)
            fail(Sdf_en_noExist, "no o=");
        auto* o = new SdpOrigin;
        o->owner = pSdp;
        sip_addRefSdpMessage(pSdp);
        *ppOrigin = o;
    });
}

Sdf_ty_retVal sdp_setOrigin(SdpMessage* pSdp, const Sdf_ty_s8bit* pUser, const Sdf_ty_s8bit* pSessionId,
    const Sdf_ty_s8bit* pVersion, const Sdf_ty_s8bit* pNetType, const Sdf_ty_s8bit* pAddrType,
    const Sdf_ty_s8bit* pAddr, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        sdp_message_t* s = sdpOf(pSdp);
        oset(s->o_username, pUser);
        oset(s->o_sess_id, pSessionId);
        oset(s->o_sess_version, pVersion);
        oset(s->o_nettype, pNetType);
        oset(s->o_addrtype, pAddrType);
        oset(s->o_addr, pAddr);
    });
}

static Sdf_ty_retVal originField(SdpOrigin* o, Sdf_ty_s8bit** pp, SipError* e, char* sdp_message_t::*f) noexcept
{
    return guarded(e, [&] {
        need(o);
        need(pp);
        char* v = sdpOf(o->owner)->*f;
        if (v == nullptr)
            fail(Sdf_en_noExist, "absent");
        *pp = v;
    });
}
static Sdf_ty_retVal originSet(SdpOrigin* o, const char* v, SipError* e, char* sdp_message_t::*f) noexcept
{
    return guarded(e, [&] {
        need(o);
        need(v);
        oset(sdpOf(o->owner)->*f, v);
    });
}
Sdf_ty_retVal sdp_getUserFromOrigin(SdpOrigin* o, Sdf_ty_s8bit** pp, SipError* e) noexcept
{
    return originField(o, pp, e, &sdp_message_t::o_username);
}
Sdf_ty_retVal sdp_getSessionIdFromOrigin(SdpOrigin* o, Sdf_ty_s8bit** pp, SipError* e) noexcept
{
    return originField(o, pp, e, &sdp_message_t::o_sess_id);
}
Sdf_ty_retVal sdp_getVersionFromOrigin(SdpOrigin* o, Sdf_ty_s8bit** pp, SipError* e) noexcept
{
    return originField(o, pp, e, &sdp_message_t::o_sess_version);
}
Sdf_ty_retVal sdp_setVersionInOrigin(SdpOrigin* o, const Sdf_ty_s8bit* v, SipError* e) noexcept
{
    return originSet(o, v, e, &sdp_message_t::o_sess_version);
}
Sdf_ty_retVal sdp_getNetTypeFromOrigin(SdpOrigin* o, Sdf_ty_s8bit** pp, SipError* e) noexcept
{
    return originField(o, pp, e, &sdp_message_t::o_nettype);
}
Sdf_ty_retVal sdp_getAddrTypeFromOrigin(SdpOrigin* o, Sdf_ty_s8bit** pp, SipError* e) noexcept
{
    return originField(o, pp, e, &sdp_message_t::o_addrtype);
}
Sdf_ty_retVal sdp_getAddrFromOrigin(SdpOrigin* o, Sdf_ty_s8bit** pp, SipError* e) noexcept
{
    return originField(o, pp, e, &sdp_message_t::o_addr);
}
Sdf_ty_retVal sdp_setAddrInOrigin(SdpOrigin* o, const Sdf_ty_s8bit* v, SipError* e) noexcept
{
    return originSet(o, v, e, &sdp_message_t::o_addr);
}

void sip_freeSdpOrigin(SdpOrigin* pOrigin) noexcept
{
    if (pOrigin == nullptr || --pOrigin->refs > 0)
        return;
    sip_freeSdpMessage(pOrigin->owner);
    delete pOrigin;
}

// ---- connections ----
static SdpConnection* connView(SdpMessage* owner, sdp_connection_t* c)
{
    auto* v = new SdpConnection;
    v->owner = owner;
    v->c = c;
    sip_addRefSdpMessage(owner);
    return v;
}

Sdf_ty_retVal sdp_getConnection(SdpMessage* pSdp, SdpConnection** ppConn, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppConn);
        if (sdpOf(pSdp)->c_connection == nullptr)
            fail(Sdf_en_noExist, "no session c=");
        *ppConn = connView(pSdp, pSdp->sdp->c_connection);
    });
}

Sdf_ty_retVal sdp_setConnection(SdpMessage* pSdp, const Sdf_ty_s8bit* pNetType, const Sdf_ty_s8bit* pAddrType,
    const Sdf_ty_s8bit* pAddr, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        sdp_message_t* s = sdpOf(pSdp);
        if (s->c_connection == nullptr)
            sdp_connection_init(&s->c_connection);
        oset(s->c_connection->c_nettype, pNetType ? pNetType : "IN");
        oset(s->c_connection->c_addrtype, pAddrType ? pAddrType : "IP4");
        oset(s->c_connection->c_addr, pAddr);
    });
}

Sdf_ty_retVal sdp_getAddrFromConnection(SdpConnection* pConn, Sdf_ty_s8bit** ppAddr, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pConn);
        need(ppAddr);
        if (pConn->c->c_addr == nullptr)
            fail(Sdf_en_noExist, "no address");
        *ppAddr = pConn->c->c_addr;
    });
}

Sdf_ty_retVal sdp_setAddrInConnection(SdpConnection* pConn, const Sdf_ty_s8bit* pAddr, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pConn);
        need(pAddr);
        oset(pConn->c->c_addr, pAddr);
    });
}

Sdf_ty_retVal sdp_getConnectionCountFromMedia(SdpMedia* pMedia, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCount);
        *pCount = (Sdf_ty_u32bit)osip_list_size(&mediaOf(pMedia)->c_connections);
    });
}

Sdf_ty_retVal sdp_getConnectionAtIndexFromMedia(
    SdpMedia* pMedia, SdpConnection** ppConn, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppConn);
        sdp_media_t* m = mediaOf(pMedia);
        if ((int)dIndex >= osip_list_size(&m->c_connections))
            fail(Sdf_en_noExist, "no such connection");
        auto* v = new SdpConnection;
        v->owner = pMedia->owner;
        v->c = static_cast<sdp_connection_t*>(osip_list_get(&m->c_connections, (int)dIndex));
        if (pMedia->owner)
            sip_addRefSdpMessage(pMedia->owner);
        *ppConn = v;
    });
}

void sip_freeSdpConnection(SdpConnection* pConn) noexcept
{
    if (pConn == nullptr || --pConn->refs > 0)
        return;
    if (pConn->owner)
        sip_freeSdpMessage(pConn->owner);
    delete pConn;
}

// ---- media ----
Sdf_ty_retVal sdp_getMediaCount(SdpMessage* pSdp, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCount);
        *pCount = (Sdf_ty_u32bit)osip_list_size(&sdpOf(pSdp)->m_medias);
    });
}

Sdf_ty_retVal sdp_getMediaAtIndex(SdpMessage* pSdp, SdpMedia** ppMedia, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppMedia);
        sdp_message_t* s = sdpOf(pSdp);
        if ((int)dIndex >= osip_list_size(&s->m_medias))
            fail(Sdf_en_noExist, "no such media");
        auto* m = new SdpMedia;
        m->owner = pSdp;
        m->m = static_cast<sdp_media_t*>(osip_list_get(&s->m_medias, (int)dIndex));
        sip_addRefSdpMessage(pSdp);
        *ppMedia = m;
    });
}

Sdf_ty_retVal sdp_deleteMediaAtIndex(SdpMessage* pSdp, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        sdp_message_t* s = sdpOf(pSdp);
        if ((int)dIndex >= osip_list_size(&s->m_medias))
            fail(Sdf_en_noExist, "no such media");
        auto* m = static_cast<sdp_media_t*>(osip_list_get(&s->m_medias, (int)dIndex));
        osip_list_remove(&s->m_medias, (int)dIndex);
        freeMedia(m);
    });
}

Sdf_ty_retVal sdp_addMedia(SdpMessage* pSdp, SdpMedia* pMedia, SipError* pErr) noexcept
{
    return guarded(pErr, [&] { osip_list_add(&sdpOf(pSdp)->m_medias, copyMedia(mediaOf(pMedia)), -1); });
}

Sdf_ty_retVal sip_initSdpMedia(SdpMedia** ppMedia, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppMedia);
        auto* m = new SdpMedia;
        sdp_media_init(&m->m);
        *ppMedia = m;
    });
}

Sdf_ty_retVal sdp_getMvalueFromMedia(SdpMedia* pMedia, Sdf_ty_s8bit** ppType, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppType);
        if (mediaOf(pMedia)->m_media == nullptr)
            fail(Sdf_en_noExist, "no media type");
        *ppType = pMedia->m->m_media;
    });
}
Sdf_ty_retVal sdp_setMvalueInMedia(SdpMedia* pMedia, const Sdf_ty_s8bit* pType, SipError* pErr) noexcept
{
    return guarded(pErr, [&] { oset(mediaOf(pMedia)->m_media, pType); });
}

Sdf_ty_retVal sdp_getPortFromMedia(SdpMedia* pMedia, Sdf_ty_u16bit* pPort, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pPort);
        const char* p = mediaOf(pMedia)->m_port;
        if (p == nullptr)
            fail(Sdf_en_noExist, "no port");
        char* end = nullptr;
        unsigned long v = std::strtoul(p, &end, 10);
        if (end == p || v > 65535)
            fail(Sdf_en_parserError, "bad port");
        *pPort = (Sdf_ty_u16bit)v;
    });
}
Sdf_ty_retVal sdp_setPortInMedia(SdpMedia* pMedia, Sdf_ty_u16bit dPort, SipError* pErr) noexcept
{
    return guarded(pErr, [&] { oset(mediaOf(pMedia)->m_port, std::to_string(dPort).c_str()); });
}
Sdf_ty_retVal sdp_getProtoFromMedia(SdpMedia* pMedia, Sdf_ty_s8bit** ppProto, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppProto);
        if (mediaOf(pMedia)->m_proto == nullptr)
            fail(Sdf_en_noExist, "no protocol");
        *ppProto = pMedia->m->m_proto;
    });
}
Sdf_ty_retVal sdp_setProtoInMedia(SdpMedia* pMedia, const Sdf_ty_s8bit* pProto, SipError* pErr) noexcept
{
    return guarded(pErr, [&] { oset(mediaOf(pMedia)->m_proto, pProto); });
}

Sdf_ty_retVal sdp_getFormatFromMedia(SdpMedia* pMedia, Sdf_ty_s8bit** ppFormat, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppFormat);
        sdp_media_t* m = mediaOf(pMedia);
        std::string f;
        for (int i = 0; i < osip_list_size(&m->m_payloads); ++i) {
            if (!f.empty())
                f += ' ';
            f += static_cast<char*>(osip_list_get(&m->m_payloads, i));
        }
        pMedia->scratch = f;
        *ppFormat = pMedia->scratch.data();
    });
}

Sdf_ty_retVal sdp_setFormatInMedia(SdpMedia* pMedia, const Sdf_ty_s8bit* pFormat, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pFormat);
        sdp_media_t* m = mediaOf(pMedia);
        osip_list_special_free(&m->m_payloads,
            [](void* p) { osip_free(p); });  // osip_free_func is only an allocator hook (null by default)
        osip_list_init(&m->m_payloads);
        std::string f = pFormat;
        size_t pos = 0;
        while (pos < f.size()) {
            size_t e = f.find(' ', pos);
            std::string tok = f.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
            if (!tok.empty())
                osip_list_add(&m->m_payloads, odup(tok), -1);
            if (e == std::string::npos)
                break;
            pos = e + 1;
        }
    });
}

Sdf_ty_retVal sdp_getAttrCountFromMedia(SdpMedia* pMedia, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCount);
        *pCount = (Sdf_ty_u32bit)osip_list_size(&mediaOf(pMedia)->a_attributes);
    });
}

Sdf_ty_retVal sdp_getAttrAtIndexFromMedia(
    SdpMedia* pMedia, SdpAttr** ppAttr, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppAttr);
        sdp_media_t* m = mediaOf(pMedia);
        if ((int)dIndex >= osip_list_size(&m->a_attributes))
            fail(Sdf_en_noExist, "no such attribute");
        auto* a = new SdpAttr;
        a->owner = pMedia->owner;
        if (a->owner) {
            sip_addRefSdpMessage(a->owner);
            a->a = static_cast<sdp_attribute_t*>(osip_list_get(&m->a_attributes, (int)dIndex));
        } else {
            a->a = copyAttribute(static_cast<sdp_attribute_t*>(osip_list_get(&m->a_attributes, (int)dIndex)));
        }
        *ppAttr = a;
    });
}

Sdf_ty_retVal sdp_insertAttrAtIndexInMedia(
    SdpMedia* pMedia, SdpAttr* pAttr, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pAttr);
        need(pAttr->a);
        if (pAttr->a->a_att_field == nullptr)
            fail(Sdf_en_invalidParamError, "unnamed attribute");
        sdp_media_t* m = mediaOf(pMedia);
        int at = (int)std::min<Sdf_ty_u32bit>(dIndex, (Sdf_ty_u32bit)osip_list_size(&m->a_attributes));
        osip_list_add(&m->a_attributes, copyAttribute(pAttr->a), at);
    });
}

Sdf_ty_retVal sdp_deleteAttrAtIndexInMedia(SdpMedia* pMedia, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        sdp_media_t* m = mediaOf(pMedia);
        if ((int)dIndex >= osip_list_size(&m->a_attributes))
            fail(Sdf_en_noExist, "no such attribute");
        auto* a = static_cast<sdp_attribute_t*>(osip_list_get(&m->a_attributes, (int)dIndex));
        osip_list_remove(&m->a_attributes, (int)dIndex);
        sdp_attribute_free(a);
    });
}

void sip_addRefSdpMedia(SdpMedia* pMedia) noexcept
{
    if (pMedia)
        ++pMedia->refs;
}

void sip_freeSdpMedia(SdpMedia* pMedia) noexcept
{
    if (pMedia == nullptr || --pMedia->refs > 0)
        return;
    if (pMedia->owner)
        sip_freeSdpMessage(pMedia->owner);
    else if (pMedia->m)
        freeMedia(pMedia->m);
    delete pMedia;
}

void sip_freeSdpMediaListElem(void* p) noexcept { sip_freeSdpMedia(static_cast<SdpMedia*>(p)); }

// ---- attributes ----
Sdf_ty_retVal sip_initSdpAttr(SdpAttr** ppAttr, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppAttr);
        auto* a = new SdpAttr;
        sdp_attribute_init(&a->a);
        *ppAttr = a;
    });
}

Sdf_ty_retVal sdp_getNameFromAttr(SdpAttr* pAttr, Sdf_ty_s8bit** ppName, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pAttr);
        need(ppName);
        if (pAttr->a->a_att_field == nullptr)
            fail(Sdf_en_noExist, "no name");
        *ppName = pAttr->a->a_att_field;
    });
}
Sdf_ty_retVal sdp_setNameInAttr(SdpAttr* pAttr, const Sdf_ty_s8bit* pName, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pAttr);
        need(pName);
        oset(pAttr->a->a_att_field, pName);
    });
}
Sdf_ty_retVal sdp_getValueFromAttr(SdpAttr* pAttr, Sdf_ty_s8bit** ppValue, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pAttr);
        need(ppValue);
        if (pAttr->a->a_att_value == nullptr)
            fail(Sdf_en_noExist, "no value");
        *ppValue = pAttr->a->a_att_value;
    });
}
Sdf_ty_retVal sdp_setValueInAttr(SdpAttr* pAttr, const Sdf_ty_s8bit* pValue, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pAttr);
        oset(pAttr->a->a_att_value, pValue);
    });
}

void sip_freeSdpAttr(SdpAttr* pAttr) noexcept
{
    if (pAttr == nullptr || --pAttr->refs > 0)
        return;
    if (pAttr->owner)
        sip_freeSdpMessage(pAttr->owner);
    else if (pAttr->a)
        sdp_attribute_free(pAttr->a);
    delete pAttr;
}

namespace sipkit {
sdp_message_t* rawSdp(SdpMessage* s) { return sdpOf(s); }
sdp_media_t* rawMedia(SdpMedia* m) { return mediaOf(m); }
SdpMedia* standaloneMedia(const sdp_media_t* m)
{
    auto* v = new SdpMedia;
    v->m = copyMedia(m);
    return v;
}
SdpMedia* adoptMedia(sdp_media_t* m)
{
    auto* v = new SdpMedia;
    v->m = m;
    return v;
}
SdpMessage* wrapSdp(sdp_message_t* raw)
{
    auto* s = new SdpMessage;
    s->sdp = raw;
    return s;
}
}  // namespace sipkit
