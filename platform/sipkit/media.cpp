// Bodies of transactions and the SDP offer/answer work: default SDP, session SDP, media matching,
// completion of mandatory lines and forming media lines.
#include <cstring>
#include <string_view>

#include "sipkit/call_internal.h"

using namespace sipkit;

Sdf_ty_bool sdf_ivk_uaIsSdpBodyPresent(SipMessage* pMsg, Sdf_st_error* pErr) noexcept
{
    Sdf_ty_bool found = Sdf_co_false;
    guarded(pErr, [&] {
        need(pMsg);
        for (Sdf_ty_u32bit i = 0; i < pMsg->slMessageBody.dSize; ++i)
            if (static_cast<SipMsgBody*>(pMsg->slMessageBody.ppElems[i])->dType == SipSdpBody)
                found = Sdf_co_true;
    });
    return found;
}

Sdf_ty_retVal sdf_ivk_uaSetAllMsgBody(Sdf_st_transaction* pTrans, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pTrans);
        need(pTrans->pSipMsg, "transaction has no message");
        SipMessage* m = pTrans->pSipMsg;
        Sdf_ty_slist fresh;
        sdf_listInit(&fresh, sip_freeMsgBodyListElem, nullptr);
        for (Sdf_ty_u32bit i = 0; i < pTrans->slMsgBodyList.dSize; ++i) {
            auto* b = static_cast<SipMsgBody*>(pTrans->slMsgBodyList.ppElems[i]);
            sip_addRefMsgBody(b);
            sdf_listAppend(&fresh, b, nullptr);
        }
        sdf_listDeleteAll(&m->slMessageBody, nullptr);
        m->slMessageBody = fresh;
        osip_message_t* o = osipOf(m);
        if (o->content_type) {  // the new bodies bring their own type
            osip_content_type_free(o->content_type);
            o->content_type = nullptr;
        }
        osip_message_force_update(o);
    });
}

Sdf_ty_retVal sdf_ivk_uaCreateMessageBodyFromBuffer(SipMsgBody** ppBody, const Sdf_ty_s8bit* pContentType,
    const Sdf_ty_s8bit* pBuffer, Sdf_ty_u32bit dLength, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppBody);
        need(pContentType);
        if (pBuffer == nullptr && dLength > 0)
            fail(Sdf_en_invalidParamError, "no buffer");
        *ppBody = bodyFromBytes(pContentType, pBuffer, dLength);
    });
}

Sdf_ty_retVal sdf_ivk_uaGetUnknownBodyFromSipMessage(
    SipMessage* pMsg, Sdf_ty_s8bit** ppBuffer, Sdf_ty_u32bit* pLength, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pMsg);
        need(ppBuffer);
        for (Sdf_ty_u32bit i = 0; i < pMsg->slMessageBody.dSize; ++i) {
            auto* b = static_cast<SipMsgBody*>(pMsg->slMessageBody.ppElems[i]);
            if (b->dType != SipUnknownBody)
                continue;
            *ppBuffer = b->pImpl->data.data();
            if (pLength)
                *pLength = (Sdf_ty_u32bit)b->pImpl->data.size();
            return;
        }
        fail(Sdf_en_noExist, "no text body");
    });
}

static SdpMessage* defaultSdp(Sdf_st_initData* d)
{
    if (d == nullptr)
        fail(Sdf_en_invalidStateError, "no profile");
    for (Sdf_ty_u32bit i = 0; i < d->slMsgBodyList.dSize; ++i) {
        auto* b = static_cast<SipMsgBody*>(d->slMsgBodyList.ppElems[i]);
        if (b->dType == SipSdpBody && b->pImpl->sdp)
            return b->pImpl->sdp;
    }
    fail(Sdf_en_noExist, "profile has no default SDP");
}

static SipMsgBody* sdpBody(SdpMessage* sdp)
{
    SipMsgBody* b = newBody(SipSdpBody, "application/sdp");
    sip_addRefSdpMessage(sdp);
    b->pImpl->sdp = sdp;
    return b;
}

Sdf_ty_retVal sdf_ivk_uaFillDefaultSdpInMsgBodyList(
    Sdf_st_callObject* pCallObj, Sdf_st_transaction* pTrans, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pTrans);
        SdpMessage* copy = nullptr;
        Sdf_st_error e;
        if (!sdp_cloneSdpMessage(&copy, defaultSdp(pCallObj->pInitData), &e))
            fail(e.errCode, "SDP clone");
        SipMsgBody* b = sdpBody(copy);
        sip_freeSdpMessage(copy);
        sdf_listAppend(&pTrans->slMsgBodyList, b, nullptr);
    });
}

Sdf_ty_retVal sdf_ivk_uaStoreSdpBodyAsSessionSdp(
    Sdf_st_callObject* pCallObj, SdpMessage* pSdp, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pSdp);
        SipMsgBody* b = sdpBody(pSdp);
        fileBodies(pCallObj, "uat-session-sdp", {b});
        sip_freeSipMsgBody(b);
    });
}

Sdf_ty_retVal sdf_ivk_uaSetSdpInTransaction(Sdf_st_transaction* pTrans, SdpMessage* pSdp, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pTrans);
        need(pSdp);
        sdf_listDeleteAll(&pTrans->slMsgBodyList, nullptr);
        sdf_listAppend(&pTrans->slMsgBodyList, sdpBody(pSdp), nullptr);
    });
}

namespace {

// The value after "<pt> " of the media line's first attribute of that name that has it ("" when none),
// read in place.
std::string_view attrValue(const sdp_media_t* m, std::string_view name, std::string_view pt)
{
    for (int i = 0; i < osip_list_size(&m->a_attributes); ++i) {
        auto* a = static_cast<sdp_attribute_t*>(osip_list_get(&m->a_attributes, i));
        if (a->a_att_field == nullptr || a->a_att_value == nullptr || name != a->a_att_field)
            continue;
        const std::string_view v = a->a_att_value;
        if (v.size() > pt.size() && v.compare(0, pt.size(), pt) == 0 && v[pt.size()] == ' ')
            return v.substr(pt.size() + 1);
    }
    return {};
}

// The encoding name of a payload ("PCMU/8000", "telephone-event/8000"), from rtpmap or the static
// table, read in place; names are compared without regard to case.
std::string_view encodingOf(const sdp_media_t* m, std::string_view pt)
{
    const std::string_view e = attrValue(m, "rtpmap", pt);
    if (!e.empty())
        return e;
    static constexpr std::pair<std::string_view, std::string_view> statics[] = {
        {"0", "pcmu/8000"}, {"8", "pcma/8000"}, {"18", "g729/8000"}, {"3", "gsm/8000"}, {"9", "g722/8000"}};
    for (const auto& [number, name] : statics)
        if (number == pt)
            return name;
    return {};
}

bool dynamicPt(const char* pt)
{
    int n = std::atoi(pt);
    return n >= 96 && n <= 127;
}

// The payload numbers of a media line, as the line holds them.
std::vector<const char*> payloads(const sdp_media_t* m)
{
    std::vector<const char*> out;
    out.reserve(osip_list_size(&m->m_payloads));
    for (int i = 0; i < osip_list_size(&m->m_payloads); ++i)
        out.push_back(static_cast<const char*>(osip_list_get(&m->m_payloads, i)));
    return out;
}

std::string_view field(const char* s) { return s ? s : ""; }

// A copy of a text for a line of the answer ("" for none).
char* textOf(const char* s) { return osip_strdup(s ? s : ""); }

char* textOf(std::string_view s)
{
    auto* c = static_cast<char*>(osip_malloc(s.size() + 1));
    if (c == nullptr)
        return nullptr;
    std::memcpy(c, s.data(), s.size());
    c[s.size()] = '\0';
    return c;
}

void addAttr(sdp_media_t* m, std::string_view name, std::string_view value)
{
    sdp_attribute_t* a = nullptr;
    sdp_attribute_init(&a);
    a->a_att_field = textOf(name);
    a->a_att_value = value.empty() ? nullptr : textOf(value);
    osip_list_add(&m->a_attributes, a, -1);
}

// The direction attribute of an attribute list ("" when none).
std::string_view directionOf(const osip_list_t* attributes)
{
    for (int i = 0; i < osip_list_size(attributes); ++i) {
        const std::string_view n = field(static_cast<sdp_attribute_t*>(osip_list_get(attributes, i))->a_att_field);
        if (n == "sendonly" || n == "recvonly" || n == "inactive" || n == "sendrecv")
            return n;
    }
    return {};
}

char* copyText(const char* s) { return s ? osip_strdup(s) : nullptr; }

// "<pt> <value>", an rtpmap or fmtp value of the answer.
std::string payloadLine(std::string_view pt, std::string_view value)
{
    std::string line;
    line.reserve(pt.size() + 1 + value.size());
    return line.append(pt).append(1, ' ').append(value);
}

void copyTexts(const osip_list_t* from, osip_list_t* to)
{
    for (int i = 0; i < osip_list_size(from); ++i)
        osip_list_add(to, copyText(static_cast<const char*>(osip_list_get(from, i))), -1);
}

// Copies a list of two-text entries (bandwidths, attributes).
template <class T>
void copyPairs(const osip_list_t* from, osip_list_t* to, int (*init)(T**), char* T::*first, char* T::*second)
{
    for (int i = 0; i < osip_list_size(from); ++i) {
        const auto* entry = static_cast<const T*>(osip_list_get(from, i));
        T* copy = nullptr;
        if (init(&copy) != 0)
            continue;
        copy->*first = copyText(entry->*first);
        copy->*second = copyText(entry->*second);
        osip_list_add(to, copy, -1);
    }
}

// A copy of the session lines of a description without its media lines: the media of the answer are
// built afresh, so the profile's are not copied to be dropped. The profile is shared and only read. Its
// lines are copied field by field (an INVITE no longer writes and parses the profile's text). Null when
// it lacks a line its text needs, or does not copy: the caller then clones it whole, as before, which
// refuses such a description.
sdp_message_t* sessionPartOf(const sdp_message_t* sdp)
{
    if (!sdp->v_version || !sdp->o_username || !sdp->o_sess_id || !sdp->o_sess_version || !sdp->o_nettype ||
        !sdp->o_addrtype || !sdp->o_addr || !sdp->s_name || osip_list_size(&sdp->t_descrs) <= 0)
        return nullptr;
    sdp_message_t* c = nullptr;
    if (sdp_message_init(&c) != 0)
        return nullptr;
    c->v_version = copyText(sdp->v_version);
    c->o_username = copyText(sdp->o_username);
    c->o_sess_id = copyText(sdp->o_sess_id);
    c->o_sess_version = copyText(sdp->o_sess_version);
    c->o_nettype = copyText(sdp->o_nettype);
    c->o_addrtype = copyText(sdp->o_addrtype);
    c->o_addr = copyText(sdp->o_addr);
    c->s_name = copyText(sdp->s_name);
    c->i_info = copyText(sdp->i_info);
    c->u_uri = copyText(sdp->u_uri);
    copyTexts(&sdp->e_emails, &c->e_emails);
    copyTexts(&sdp->p_phones, &c->p_phones);
    if (const sdp_connection_t* from = sdp->c_connection; from && sdp_connection_init(&c->c_connection) == 0) {
        c->c_connection->c_nettype = copyText(from->c_nettype);
        c->c_connection->c_addrtype = copyText(from->c_addrtype);
        c->c_connection->c_addr = copyText(from->c_addr);
        c->c_connection->c_addr_multicast_ttl = copyText(from->c_addr_multicast_ttl);
        c->c_connection->c_addr_multicast_int = copyText(from->c_addr_multicast_int);
    }
    copyPairs(&sdp->b_bandwidths, &c->b_bandwidths, sdp_bandwidth_init, &sdp_bandwidth_t::b_bwtype,
        &sdp_bandwidth_t::b_bandwidth);
    for (int i = 0; i < osip_list_size(&sdp->t_descrs); ++i) {
        const auto* from = static_cast<const sdp_time_descr_t*>(osip_list_get(&sdp->t_descrs, i));
        sdp_time_descr_t* t = nullptr;
        if (sdp_time_descr_init(&t) != 0)
            continue;
        t->t_start_time = copyText(from->t_start_time);
        t->t_stop_time = copyText(from->t_stop_time);
        copyTexts(&from->r_repeats, &t->r_repeats);
        osip_list_add(&c->t_descrs, t, -1);
    }
    c->z_adjustments = copyText(sdp->z_adjustments);
    if (const sdp_key_t* from = sdp->k_key; from && sdp_key_init(&c->k_key) == 0) {
        c->k_key->k_keytype = copyText(from->k_keytype);
        c->k_key->k_keydata = copyText(from->k_keydata);
    }
    copyPairs(&sdp->a_attributes, &c->a_attributes, sdp_attribute_init, &sdp_attribute_t::a_att_field,
        &sdp_attribute_t::a_att_value);
    return c;
}

}  // namespace

Sdf_ty_retVal sdf_ivk_uaMatchMedia(Sdf_st_callObject* pCallObj, SipMessage* pMsg, Sdf_ty_slist* pMatched,
    SdpMessage** ppAnswer, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pCallObj);
        need(pMsg);
        need(pMatched);
        need(ppAnswer);
        SdpMessage* offer = nullptr;
        for (Sdf_ty_u32bit i = 0; i < pMsg->slMessageBody.dSize && offer == nullptr; ++i) {
            auto* b = static_cast<SipMsgBody*>(pMsg->slMessageBody.ppElems[i]);
            if (b->dType == SipSdpBody)
                offer = b->pImpl->sdp;
        }
        if (offer == nullptr)
            fail(Sdf_en_noExist, "no SDP in the message");
        sdp_message_t* off = rawSdp(offer);
        sdp_message_t* prof = rawSdp(defaultSdp(pCallObj->pInitData));
        sdp_message_t* ans = sessionPartOf(prof);
        if (ans == nullptr && sdp_message_clone(prof, &ans) != 0)
            throw std::bad_alloc();
        SdpMessage* answer = wrapSdp(ans);
        while (osip_list_size(&ans->m_medias) > 0)
            sdp_deleteMediaAtIndex(answer, 0, nullptr);
        std::vector<SdpMedia*> matched;
        bool anyShared = false;
        for (int mi = 0; mi < osip_list_size(&off->m_medias); ++mi) {
            auto* om = static_cast<sdp_media_t*>(osip_list_get(&off->m_medias, mi));
            const sdp_media_t* pm = nullptr;
            for (int pi = 0; pi < osip_list_size(&prof->m_medias) && pm == nullptr; ++pi) {
                auto* c = static_cast<sdp_media_t*>(osip_list_get(&prof->m_medias, pi));
                if (iequals(field(c->m_media), field(om->m_media)) && iequals(field(c->m_proto), field(om->m_proto)))
                    pm = c;
            }
            sdp_media_t* am = nullptr;
            sdp_media_init(&am);
            am->m_media = textOf(om->m_media);
            am->m_proto = textOf(om->m_proto);
            std::vector<std::pair<const char*, const char*>> shared;  // offer pt, profile pt
            const std::vector<const char*> offered = payloads(om);
            if (pm != nullptr && field(om->m_port) != "0") {
                const std::vector<const char*> mine = payloads(pm);
                // A profile payload's encoding is read once, when a dynamic payload first asks for it.
                std::vector<std::string_view> myEncoding(mine.size());
                std::vector<bool> myEncodingRead(mine.size(), false);
                for (const char* pt : offered) {
                    const std::string_view enc = encodingOf(om, pt);
                    for (size_t j = 0; j < mine.size(); ++j) {
                        const char* my = mine[j];
                        bool same = false;
                        if (dynamicPt(pt) || dynamicPt(my)) {
                            if (!enc.empty() && !myEncodingRead[j]) {
                                myEncoding[j] = encodingOf(pm, my);
                                myEncodingRead[j] = true;
                            }
                            same = !enc.empty() && iequals(enc, myEncoding[j]);
                        } else {
                            same = std::strcmp(pt, my) == 0;
                        }
                        if (same) {
                            shared.emplace_back(pt, my);
                            break;
                        }
                    }
                }
            }
            if (shared.empty()) {
                am->m_port = osip_strdup("0");
                for (const char* pt : offered)
                    osip_list_add(&am->m_payloads, osip_strdup(pt), -1);
            } else {
                anyShared = true;
                am->m_port = textOf(pm->m_port);
                for (const auto& [pt, my] : shared) {
                    osip_list_add(&am->m_payloads, osip_strdup(pt), -1);
                    const std::string_view rtpmap = attrValue(pm, "rtpmap", my), fmtp = attrValue(pm, "fmtp", my);
                    sdp_media_t* entry = nullptr;
                    sdp_media_init(&entry);
                    entry->m_media = textOf(pm->m_media);
                    entry->m_port = textOf(pm->m_port);
                    entry->m_proto = textOf(pm->m_proto);
                    osip_list_add(&entry->m_payloads, osip_strdup(pt), -1);
                    if (!rtpmap.empty()) {
                        const std::string line = payloadLine(pt, rtpmap);
                        addAttr(am, "rtpmap", line);
                        addAttr(entry, "rtpmap", line);
                    }
                    if (!fmtp.empty()) {
                        const std::string line = payloadLine(pt, fmtp);
                        addAttr(am, "fmtp", line);
                        addAttr(entry, "fmtp", line);
                    }
                    matched.push_back(adoptMedia(entry));
                }
                // Other attributes of the profile line (ptime, key management) stay; direction mirrors the offer.
                for (int i = 0; i < osip_list_size(&pm->a_attributes); ++i) {
                    auto* a = static_cast<sdp_attribute_t*>(osip_list_get(&pm->a_attributes, i));
                    const std::string_view n = field(a->a_att_field);
                    if (n == "rtpmap" || n == "fmtp" || n == "sendonly" || n == "recvonly" || n == "inactive" ||
                        n == "sendrecv")
                        continue;
                    addAttr(am, n, field(a->a_att_value));
                }
                // A direction of the media line wins over one of the session (RFC 4566 6).
                std::string_view direction = directionOf(&om->a_attributes);
                if (direction.empty())
                    direction = directionOf(&off->a_attributes);
                if (direction == "sendonly")
                    addAttr(am, "recvonly", "");
                if (direction == "recvonly")
                    addAttr(am, "sendonly", "");
                if (direction == "inactive")
                    addAttr(am, "inactive", "");
            }
            osip_list_add(&ans->m_medias, am, -1);
        }
        if (!anyShared) {
            for (auto* m : matched)
                sip_freeSdpMedia(m);
            sip_freeSdpMessage(answer);
            fail(Sdf_en_mediaMismatch, "no media in common");
        }
        for (auto* m : matched)
            sdf_listAppend(pMatched, m, nullptr);
        *ppAnswer = answer;
    });
}

Sdf_ty_retVal sdf_fn_uaCheckAndAddMandatoryLines(
    SdpMessage* pSdp, Sdf_st_initData* pInitData, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        sdp_message_t* s = rawSdp(pSdp);
        sdp_message_t* p = nullptr;
        try {
            p = rawSdp(defaultSdp(pInitData));
        } catch (const KitError&) {
        }
        auto pick = [&](char* sdp_message_t::*f, const char* dflt) {
            if (s->*f == nullptr)
                s->*f = osip_strdup(p && p->*f ? p->*f : dflt);
        };
        pick(&sdp_message_t::v_version, "0");
        if (s->o_username == nullptr) {
            pick(&sdp_message_t::o_username, "-");
            pick(&sdp_message_t::o_sess_id, "0");
            pick(&sdp_message_t::o_sess_version, "0");
            pick(&sdp_message_t::o_nettype, "IN");
            pick(&sdp_message_t::o_addrtype, "IP4");
            pick(&sdp_message_t::o_addr, "0.0.0.0");
        }
        pick(&sdp_message_t::s_name, "-");
        if (s->c_connection == nullptr && p && p->c_connection) {
            sdp_connection_init(&s->c_connection);
            s->c_connection->c_nettype = textOf(p->c_connection->c_nettype);
            s->c_connection->c_addrtype = textOf(p->c_connection->c_addrtype);
            s->c_connection->c_addr = textOf(p->c_connection->c_addr);
        }
        if (osip_list_size(&s->t_descrs) == 0)
            sdp_message_t_time_descr_add(s, osip_strdup("0"), osip_strdup("0"));
    });
}

Sdf_ty_retVal sdf_ivk_uaFormSdpMedia(SdpMedia** ppMedia, const Sdf_ty_s8bit* pMediaType, Sdf_ty_u16bit dPort,
    Sdf_ty_u32bit dPortCount, const Sdf_ty_s8bit* pProto, const Sdf_ty_s8bit* pFormat, Sdf_ty_slist* pAttrLines,
    const Sdf_ty_s8bit* pInfo, const Sdf_ty_s8bit* pBandwidth, const Sdf_ty_s8bit* pKey, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppMedia);
        need(pMediaType);
        need(pProto);
        need(pFormat);
        sdp_media_t* m = nullptr;
        sdp_media_init(&m);
        m->m_media = osip_strdup(pMediaType);
        m->m_port = osip_strdup(std::to_string(dPort).c_str());
        if (dPortCount > 1)
            m->m_number_of_port = osip_strdup(std::to_string(dPortCount).c_str());
        m->m_proto = osip_strdup(pProto);
        std::string f = pFormat;
        size_t pos = 0;
        while (pos < f.size()) {
            size_t e = f.find(' ', pos);
            std::string tok = f.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
            if (!tok.empty())
                osip_list_add(&m->m_payloads, osip_strdup(tok.c_str()), -1);
            if (e == std::string::npos)
                break;
            pos = e + 1;
        }
        if (pInfo && *pInfo)
            m->i_info = osip_strdup(pInfo);
        if (pBandwidth && *pBandwidth) {
            std::string b = pBandwidth;
            size_t c = b.find(':');
            if (c != std::string::npos) {
                sdp_bandwidth_t* bw = nullptr;
                sdp_bandwidth_init(&bw);
                bw->b_bwtype = osip_strdup(b.substr(0, c).c_str());
                bw->b_bandwidth = osip_strdup(b.substr(c + 1).c_str());
                osip_list_add(&m->b_bandwidths, bw, -1);
            }
        }
        if (pKey && *pKey) {
            sdp_key_init(&m->k_key);
            std::string k = pKey;
            size_t c = k.find(':');
            m->k_key->k_keytype = osip_strdup(k.substr(0, c).c_str());
            if (c != std::string::npos)
                m->k_key->k_keydata = osip_strdup(k.substr(c + 1).c_str());
        }
        if (pAttrLines) {
            for (Sdf_ty_u32bit i = 0; i < pAttrLines->dSize; ++i) {
                std::string line = trim(static_cast<const char*>(pAttrLines->ppElems[i]));
                if (line.compare(0, 2, "a=") == 0)
                    line = line.substr(2);
                if (line.empty())
                    continue;
                size_t c = line.find(':');
                addAttr(m, line.substr(0, c), c == std::string::npos ? std::string {} : line.substr(c + 1));
            }
        }
        *ppMedia = standaloneMedia(m);
        sdp_media_free(m);
    });
}
