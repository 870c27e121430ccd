// Fuzz target: an SDP body as the SIP kit receives it: decoded with the INVITE that carries it, every
// line read back (origin, session name, connection, times, media with their connections, formats and
// attributes), matched as an offer against a profile like the phone's and the answer written, then
// completed with the mandatory lines as a late answer in an ACK is, cloned and written again.
#include <cstdint>
#include <cstring>
#include <string>

#include "sipkit/null_hooks.h"

namespace {

const char kProfileSdp[] =
    "v=0\r\no=kx 0 0 IN IP4 127.0.0.1\r\ns=korvan media\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 1962 RTP/AVP 0 8 18 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\n"
    "m=audio 1962 RTP/SAVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\na=key-mgmt:mikey AQAFgA\r\n";

Sdf_st_initData* Profile()
{
    static Sdf_st_initData* profile = [] {
        Sdf_st_error err;
        sdf_ivk_uaInitToolkit(&err);
        Sdf_st_initData* p = nullptr;
        sdf_ivk_uaInitInitData(&p, &err);
        sdf_ivk_uaSetDefaultFrom(p, "\"Phone\"", "100@127.0.0.1", 5060, "sip", &err);
        sdf_ivk_uaAddDefaultContact(p, "100", "100@127.0.0.1", 5060, "sip", &err);
        sdf_ivk_uaSetDefaultTransport(p, "127.0.0.1", 5060, &err);
        SipMsgBody* body = nullptr;
        if (!sdf_ivk_uaCreateMessageBodyFromBuffer(
                &body, "application/sdp", kProfileSdp, static_cast<Sdf_ty_u32bit>(std::strlen(kProfileSdp)), &err))
            __builtin_trap();
        sdf_ivk_uaAddDefaultMsgBody(p, body, &err);
        sip_freeSipMsgBody(body);
        return p;
    }();
    return profile;
}

std::string Request(const char* method, const std::string& sdp)
{
    return std::string(method) +
        " sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKsdp\r\n"
        "From: <sip:peer@127.0.0.1>;tag=f1\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: sdp@127.0.0.1\r\nCSeq: 1 " +
        method +
        "\r\nContact: <sip:peer@127.0.0.1:5999>\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\n"
        "Content-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// Reads every line the phone reads of a session description; the texts are touched so that a
// length that runs past its end shows.
size_t ReadAll(SdpMessage* sdp)
{
    size_t seen = 0;
    auto touch = [&seen](const char* text) { seen += text ? std::strlen(text) : 0; };
    Sdf_st_error e;
    char* text = nullptr;
    if (sdp_getVersion(sdp, &text, &e))
        touch(text);
    if (sdp_getSessionName(sdp, &text, &e))
        touch(text);
    SdpOrigin* origin = nullptr;
    if (sdp_getOrigin(sdp, &origin, &e) && origin) {
        for (auto get : {sdp_getUserFromOrigin, sdp_getSessionIdFromOrigin, sdp_getVersionFromOrigin,
                 sdp_getNetTypeFromOrigin, sdp_getAddrTypeFromOrigin, sdp_getAddrFromOrigin})
            if (get(origin, &text, &e))
                touch(text);
        sip_freeSdpOrigin(origin);
    }
    SdpConnection* connection = nullptr;
    if (sdp_getConnection(sdp, &connection, &e) && connection) {
        if (sdp_getAddrFromConnection(connection, &text, &e))
            touch(text);
        sip_freeSdpConnection(connection);
    }
    Sdf_ty_u32bit times = 0, count = 0;
    sdp_getTimeCount(sdp, &times, &e);
    sdp_getMediaCount(sdp, &count, &e);
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        SdpMedia* m = nullptr;
        if (!sdp_getMediaAtIndex(sdp, &m, i, &e) || !m)
            continue;
        Sdf_ty_u16bit port = 0;
        sdp_getPortFromMedia(m, &port, &e);
        seen += port;
        for (auto get : {sdp_getMvalueFromMedia, sdp_getProtoFromMedia, sdp_getFormatFromMedia})
            if (get(m, &text, &e))
                touch(text);
        Sdf_ty_u32bit n = 0;
        sdp_getConnectionCountFromMedia(m, &n, &e);
        for (Sdf_ty_u32bit j = 0; j < n; ++j) {
            SdpConnection* c = nullptr;
            if (sdp_getConnectionAtIndexFromMedia(m, &c, j, &e) && c) {
                if (sdp_getAddrFromConnection(c, &text, &e))
                    touch(text);
                sip_freeSdpConnection(c);
            }
        }
        sdp_getAttrCountFromMedia(m, &n, &e);
        for (Sdf_ty_u32bit j = 0; j < n; ++j) {
            SdpAttr* a = nullptr;
            if (!sdp_getAttrAtIndexFromMedia(m, &a, j, &e) || !a)
                continue;
            if (sdp_getNameFromAttr(a, &text, &e))
                touch(text);
            if (sdp_getValueFromAttr(a, &text, &e))
                touch(text);
            sip_freeSdpAttr(a);
        }
        sip_freeSdpMedia(m);
    }
    return seen + times;
}

// Writes the description as text and parses that text again: what the phone sends must read back.
void WriteAndReadBack(SdpMessage* sdp)
{
    Sdf_st_error e;
    char* text = nullptr;
    if (!sdp_formSdpMessage(sdp, &text, &e) || !text)
        return;
    SdpMessage* again = nullptr;
    if (sdp_parseSdpMessage(text, static_cast<Sdf_ty_u32bit>(std::strlen(text)), &again, &e))
        sip_freeSdpMessage(again);
    sdf_memfree(text);
}

// The first SDP body of the request the call object holds (a reference the caller frees), or null.
SdpMessage* ReceivedSdp(Sdf_st_callObject* call)
{
    if (!call->pUasTransaction || !call->pUasTransaction->pSipMsg)
        return nullptr;
    SipMessage* message = call->pUasTransaction->pSipMsg;
    SipError e;
    Sdf_ty_u32bit count = 0;
    sip_getMsgBodyCount(message, &count, &e);
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        SipMsgBody* body = nullptr;
        if (!sip_getMsgBodyAtIndex(message, &body, i, &e) || !body)
            continue;
        SdpMessage* sdp = nullptr;
        const bool found = sip_getSdpFromMsgBody(body, &sdp, &e) && sdp;
        sip_freeSipMsgBody(body);
        if (found)
            return sdp;
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sdf_st_initData* profile = Profile();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Sdf_st_error err;
    for (const char* method : {"INVITE", "ACK"}) {
        const std::string request = Request(method, text);
        Sdf_st_callObject* call = nullptr;
        if (!sdf_ivk_uaInitCall(&call, &err))
            return 0;
        sdf_ivk_uaSetInitDataInCallObject(call, profile, &err);
        if (sdf_ivk_uaDecodeMessage(call, request.data(), static_cast<Sdf_ty_u32bit>(request.size()),
                Sdf_en_optDecodeBodies, nullptr, &err) == Sdf_en_valid) {
            if (SdpMessage* sdp = ReceivedSdp(call)) {
                ReadAll(sdp);
                if (std::strcmp(method, "INVITE") == 0) {
                    // The offer: the media in common and the answer the phone would send.
                    Sdf_ty_slist matched;
                    sdf_listInit(&matched, sip_freeSdpMediaListElem, &err);
                    SdpMessage* answer = nullptr;
                    if (sdf_ivk_uaMatchMedia(call, call->pUasTransaction->pSipMsg, &matched, &answer, &err) && answer) {
                        ReadAll(answer);
                        WriteAndReadBack(answer);
                        sip_freeSdpMessage(answer);
                    }
                    sdf_listDeleteAll(&matched, &err);
                } else {
                    // A late answer: completed from the profile before it is read.
                    SdpMessage* copy = nullptr;
                    if (sdp_cloneSdpMessage(&copy, sdp, &err)) {
                        if (sdf_fn_uaCheckAndAddMandatoryLines(copy, profile, &err))
                            ReadAll(copy);
                        WriteAndReadBack(copy);
                        sip_freeSdpMessage(copy);
                    }
                }
                sip_freeSdpMessage(sdp);
            }
        }
        sdf_ivk_uaFreeCallObject(&call);
    }
    return 0;
}
