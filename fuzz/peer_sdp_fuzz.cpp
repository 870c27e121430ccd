// Fuzz target: the peer's SDP as the phone reads it: its media (address, port, payloads, MIKEY,
// packet time, direction) from each media line, and as an offer matched against the phone's
// profile, the payload chosen and the answer trimmed.
#include <cstdint>
#include <memory>
#include <string>

#include "config/section_guards.h"
#include "fuzz_support.h"
#include "sip/profile_manager.h"
#include "sip/sip_utils.h"

namespace {

KXProfileManager* Profiles()
{
    static KXProfileManager* profiles = [] {
        fuzz::start_support_library();
        return new KXProfileManager(SipAddresses {"127.0.0.1", "127.0.0.1", 5060, false});
    }();
    return profiles;
}

// An INVITE that carries the input as its SDP offer.
std::string Invite(const std::string& sdp)
{
    return "INVITE sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKfz\r\n"
           "From: <sip:peer@127.0.0.1>;tag=f1\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: fuzz@127.0.0.1\r\nCSeq: 1 "
           "INVITE\r\n"
           "Contact: <sip:peer@127.0.0.1:5999>\r\nMax-Forwards: 70\r\nContent-Type: "
           "application/sdp\r\nContent-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KXProfileManager* profiles = Profiles();
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        // The configured codec and preference follow the input's length, so every choice is visited.
        audio_info_WA guard;
        audio_info& a = KXConfigManager::instance()->audio_info();
        a.codec = static_cast<int>(size % 4);
        a.local_preferred = (size & 4) != 0;
    }
    Sdf_st_error err;
    SdpMessage* sdp = nullptr;
    if (sdp_parseSdpMessage(text.data(), static_cast<Sdf_ty_u32bit>(text.size()), &sdp, &err) == Sdf_co_success &&
        sdp) {
        SipMsgBody* body = nullptr;
        sip_initSipMsgBody(&body, SipSdpBody, &err);
        sip_setSdpInMsgBody(body, sdp, &err);
        for (int index : {-1, 0, 1}) {
            SdpMediaInfo info;
            GetMediaAddressFromTransaction(&info, body, index);
        }
        sip_freeSipMsgBody(body);
        sip_freeSdpMessage(sdp);
    }

    const std::string invite = Invite(text);
    Sdf_st_callObject* call = nullptr;
    if (sdf_ivk_uaInitCall(&call, &err) != Sdf_co_success)
        return 0;
    if (sdf_ivk_uaDecodeMessage(call, invite.data(), static_cast<Sdf_ty_u32bit>(invite.size()), Sdf_en_optDecodeBodies,
            nullptr, &err) == Sdf_en_valid &&
        call->pUasTransaction && call->pUasTransaction->pSipMsg && SetProfileInCallObject(call, profiles, 0, &err)) {
        Sdf_ty_slist matched;
        sdf_listInit(&matched, sip_freeSdpMediaListElem, &err);
        SdpMessage* answer = nullptr;
        sdf_ivk_uaMatchMedia(call, call->pUasTransaction->pSipMsg, &matched, &answer, &err);
        if (answer) {
            PrintMediaList(&matched);
            SelectMediaPayload(&matched, answer);
            sip_freeSdpMessage(answer);
        }
        sdf_listDeleteAll(&matched, &err);
    }
    sdf_ivk_uaFreeCallObject(&call);
    return 0;
}
