// The call session's encryption (the MIKEY exchange and the switch between RTP and SRTP), the RTP
// destination, the stream statistics, hold confirmations and the line attributes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "call/media_hook_controller.h"
#include "call/session.h"
#include "runtime/base64.h"
#include "runtime/events.h"
#include "runtime/utils.h"
#include "sipkit/sipkit.h"

namespace {

// The kernel's random bytes for the values a stream shows on the wire (starting sequence numbers, SSRCs,
// roll-over counters), taken from a block drawn at once, so that one system call serves many calls; each
// byte is handed out once. No secret is taken from here.
bool public_random_bytes(unsigned char* out, size_t n)
{
    thread_local unsigned char pool[256];
    thread_local size_t left = 0;
    if (n > sizeof pool)
        return get_random_bytes(out, n);
    if (left < n) {
        left = 0;
        if (!get_random_bytes(pool, sizeof pool))
            return false;
        left = sizeof pool;
    }
    unsigned char* from = pool + sizeof pool - left;
    std::memcpy(out, from, n);
    std::memset(from, 0, n);
    left -= n;
    return true;
}

// Fills the values, in order, from the kernel's generator; should that fail, each takes the C library's
// pseudo-random value instead.
template <class... T> void random_values(T&... values)
{
    unsigned char bytes[(sizeof(T) + ...)];
    const bool drawn = public_random_bytes(bytes, sizeof bytes);
    size_t at = 0;
    auto take = [&](auto& value) {
        if (drawn)
            std::memcpy(&value, bytes + at, sizeof value);
        else
            value = static_cast<std::remove_reference_t<decltype(value)>>(random());
        at += sizeof value;
    };
    (take(values), ...);
}

// A MIKEY message (Base64) that opens an exchange: version 1, data type 4, a Diffie-Hellman
// initiator's message (RFC 3830 6.1).
bool is_mikey_request(const char* text)
{
    std::vector<uint8_t> bytes(std::strlen(text) + 1);
    const int length = base64_decode(text, bytes.data(), bytes.size());
    return length >= 2 && bytes[0] == 1 && bytes[1] == 4;
}

bool same_peer(const SdpMediaInfo& a, const SdpMediaInfo& b)
{
    return a.address.sin_port == b.address.sin_port && a.address.sin_addr.s_addr == b.address.sin_addr.s_addr &&
        a.encrypted == b.encrypted && a.mikey == b.mikey;
}
}  // namespace

bool KXSession::RequestEncryptMode(bool on)
{
    KX_DIAG("RequestEncryptMode: Change encryption for line %c to %s.", GetLineChar(), on ? "On" : "Off");
    SetState(S_State_Encrypt_Trans);
    encryptRequest_ = on ? ER_ON : ER_OFF;
    const CallObjectRef callHeld = GetCallObject(false);
    Sdf_st_callObject* call = callHeld.get();
    if (call != nullptr && KX::CallSip()->SendRequest(call, on ? REQ_ENCRYPT_ON : REQ_ENCRYPT_OFF, this))
        return true;
    SetState(S_State_Error);
    return false;
}

bool KXSession::ChangeEncryption(bool on)
{
    if (on == encrypted_) {
        Warn("Session is already encrypted");
        return false;
    }
    KX_DIAG("encrypt req state = %s", on ? "Yes" : "No");
    switch (state_) {
    case S_State_In_Call:
        if (on) {
            post_event(KX_Tel_Encrypt_Setup_Ev_Type);
            KX::MonitorLock lock(*this);
            KX::CallPhone()->Monotonic(&encryptTime_);
        }
        return RequestEncryptMode(on);
    case S_State_Dialing:
        post_event(on ? KX_Tel_Encrypt_On_Ev_Type : KX_Tel_Encrypt_Off_Ev_Type);
        encrypted_ = on;
        encryptRequest_ = on ? ER_ON : ER_OFF;
        return true;
    case S_State_Encrypt_Trans:
        Warn("BN_ENCRYPT ignored - session in encription transition state");
        return false;
    default:
        return false;
    }
}

void KXSession::NotifyEncrypted(bool encrypted, bool byFarEnd)
{
    KX_DIAG("NotifyEncrypted: new=%d old=%d req=%d", encrypted, encrypted_, encryptRequest_);
    if ((encryptRequest_ == ER_ON && !encrypted) || (encryptRequest_ == ER_OFF && encrypted)) {
        encryptRejected_ = true;
        Warn("NotifyEncrypted: change encryption request to remote party failed. Encription is %s",
            encrypted_ ? "On" : "Off");
        post_event(KX_Tel_Encrypt_Rejected_Ev_Type);
    } else {
        if (encrypted)
            post_event(KX_Tel_Encrypt_On_Ev_Type);
        else if (encrypted_ && byFarEnd)
            post_event(KX_Tel_Encrypt_Far_Off_Ev_Type);
        else if (!byFarEnd)
            post_event(KX_Tel_Encrypt_Off_Ev_Type);
        if (encrypted != encrypted_ || encrypted) {
            const std::string key = encrypted ? std::string(GetSrtpSaltText().c_str()).substr(0, 6) : std::string();
            const KX::String body = KX::String::format("[event]\nname=%s\n[action]\n%s=%s\n%s=%s\n%s=%s\n",
                "korvan.event.phone.action", "encryption", encrypted ? "on" : "off", "talon_call_id",
                pbxCallId_.c_str(), "encryption_key", key.c_str());
            KX::CallSip()->SendPbxNotify("Event: korvan.event", body.c_str(), 8);
        }
    }
    KX::UnitTestReportf(19, "%s:%d", encrypted ? "ENCRYPT_ON" : "ENCRYPT_OFF", line_);
    encrypted_ = encrypted;
    encryptRequest_ = ER_NONE;
}

void KXSession::draw_mikey_ids()
{
    if (mikeyIdsDrawn_)
        return;
    mikeyIdsDrawn_ = true;
    random_values(mikeyRoc_, mikeySsrc_);
}

KX::String KXSession::keep_mikey(bool request)
{
    KX::String message;
    const bool built = request ? mikey_->CreateRequest(mikeySsrc_, mikeyRoc_, message)
                               : mikey_->CreateResponse(mikeySsrc_, mikeyRoc_, message);
    lastMikeyMsg_ = built ? message : KX::String("");
    if (request && built) {
        // A new request of the phone's own supersedes one that a crossing request left waiting.
        mikeyOffered_ = true;
        crossedOffer_.reset();
    }
    return lastMikeyMsg_;
}

// When both ends re-INVITE at once (RFC 3261 14.1), the peer's request may reach the phone while the
// phone's own request waits for its answer: a new association answers the peer's, and the phone's
// own is kept aside until the answer to it comes (its re-INVITE sent again after the glare) or the
// phone makes a new request.
void KXSession::process_mikey(const char* text)
{
    if (mikeyOffered_ && is_mikey_request(text)) {
        KX_INFO("MIKEY: the peer's request crossed the phone's own; it is answered. Session %c.", GetLineChar());
        crossedOffer_ = std::move(mikey_);
        mikey_ = KX::CallRtp()->CreateMikey();
        mikey_->Init(mikeyIdentity_.c_str());
        mikeyOffered_ = false;
    } else if (!mikeyOffered_ && crossedOffer_ != nullptr && !is_mikey_request(text)) {
        std::unique_ptr<KX::MikeyAssociation> crossed = std::move(crossedOffer_);
        if (crossed->ProcessMessage(text)) {
            KX_INFO("MIKEY: the answer to the phone's crossed request completes it. Session %c.", GetLineChar());
            mikey_ = std::move(crossed);
            return;
        }
    }
    if (mikey_->ProcessMessage(text))
        mikeyOffered_ = false;
}

KX::String KXSession::CreateMikeyRequest()
{
    draw_mikey_ids();
    return keep_mikey(true);
}

KX::String KXSession::CreateMikeyResponse() { return keep_mikey(false); }

KX::String KXSession::GetSrtpSaltText()
{
    const uint8_t* salt = mikey_->Salt();
    KX::String text("");
    for (int i = 0; salt != nullptr && i < mikey_->SaltLength(); ++i)
        text += KX::String::format("%02X", salt[i]).c_str();
    return text;
}

bool KXSession::IsSameMedia(const SdpMediaInfo* a, const SdpMediaInfo* b)
{
    return a != nullptr && b != nullptr && same_peer(*a, *b) && a->payload_type == b->payload_type;
}

bool KXSession::SetDestination(SdpMediaInfo& media)
{
    if (remoteMedia_ && same_peer(*remoteMedia_, media)) {
        if (media.payload_type != remoteMedia_->payload_type) {
            KX::CallRtp()->SetRtpPayloadType(rtpId_, media.payload_type, media.payload_type);
            KX_DIAG("SetDestination: Change payload type from %d to %d for the session=%d.", remoteMedia_->payload_type,
                media.payload_type, rtpId_);
        }
        if (media.dtmf_payload_type != remoteMedia_->dtmf_payload_type) {
            KX::CallRtp()->SetRtpDtmfPayloadType(rtpId_, media.dtmf_payload_type);
            KX_DIAG("SetDestination: Change dtmf payload type from %d to %d for the session=%d.",
                remoteMedia_->dtmf_payload_type, media.dtmf_payload_type, rtpId_);
        }
        KX_DIAG("SetDestination: completed.");
        return true;
    }
    KX_DIAG("SetDestination: %s", media.to_string().c_str());
    // The peer's starting values and the SSRC of the phone's own stream, should the media be plain.
    uint16_t peer_seq;
    uint32_t peer_ssrc;
    uint32_t plain_ssrc;
    random_values(peer_seq, peer_ssrc, plain_ssrc);
    const uint8_t* key = nullptr;
    const uint8_t* salt = nullptr;
    const bool wants_keys = media.encrypted || !media.mikey.empty();
    std::lock_guard<std::mutex> lock(rtpMutex_);
    if (!media.mikey.empty()) {
        if (IsKeepAlive(nullptr, &media) && media.mikey == remoteMikeyMsg_) {
            KX_DIAG("SetDestination: no change in destination.");
            return true;
        }
        remoteMikeyMsg_ = media.mikey;
        process_mikey(media.mikey.c_str());
        if (mikey_->Key() == nullptr || mikey_->Salt() == nullptr) {
            Warn("SetDestination: no keys - encryption turned off");
            media.encrypted = false;
        } else {
            key = mikey_->Key();
            salt = mikey_->Salt();
            peer_ssrc = mikey_->PeerSsrc();
            peer_seq = static_cast<uint16_t>(mikey_->PeerRoc());
        }
    } else if (media.encrypted) {
        // Secure transport without a key exchange: there is nothing to key the stream with.
        Warn("SetDestination: no keys - encryption turned off");
        media.encrypted = false;
    }
    if (key == nullptr && wants_keys && (encrypted_ || GetEncryptionPolicy() == 2)) {
        // The call must stay secret: it is never carried on in clear.
        Err("SetDestination: no keys for an encrypted call - media refused. Session %c.", GetLineChar());
        return false;
    }
    if (!rtpClosed_)
        KX::CallRtp()->AddRtpToHistory(rtpId_, line_);
    if (!media.encrypted) {
        mikeyRoc_ = 0;
        mikeySsrc_ = plain_ssrc;
    } else {
        draw_mikey_ids();
    }
    const char* origin = media.origin.c_str();
    const char* o = std::strstr(origin, "o=");
    std::string user;
    if (o != nullptr) {
        o += 2;
        user.assign(o, std::strcspn(o, " "));
    }
    KX_DEBG("userAtOrigin: %s", user.c_str());
    const bool verify = user.find("-se") != std::string::npos &&
        (user.find("Talon") != std::string::npos || user.find("Qel") != std::string::npos);
    KX_INFO(verify ? "other side supports verifyBySsrc schema" : "other side doesn't support verifyBySsrc schema");
    KX::CallRtp()->SetRtpDestination(rtpId_, media, media.payload_type, mikeyRoc_, mikeySsrc_, peer_seq, peer_ssrc, key,
        salt, media.dtmf_payload_type, verify);
    mikeyIdsDrawn_ = false;
    rtpClosed_ = false;
    return true;
}

bool KXSession::IsKeepAlive(Sdf_st_callObject* call, const SdpMediaInfo* media)
{
    if (call != nullptr) {
        KX::String received("");
        KX::CallMessages()->GetServerSdpOrigin(call, received);
        KX_DEBG("IsKeepAlive Got sdp origin: %s(%s)", received.empty() ? "null" : received.c_str(),
            sdpOrigin_.empty() ? "null" : sdpOrigin_.c_str());
        if (received.empty() || sdpOrigin_.empty()) {
            KX_DEBG("Not keep alive reInvite: this is first sdp origin");
            return false;
        }
        if (received != sdpOrigin_) {
            KX_DEBG("Not keep alive reInvite: sdp origin has changed");
            return false;
        }
    }
    const char* why = nullptr;
    if (media == nullptr)
        why = "null new media addr";
    else if (!remoteMedia_)
        why = "null original media addr";
    else if (media->address.sin_port != remoteMedia_->address.sin_port)
        why = "diff sin_port";
    else if (media->address.sin_addr.s_addr != remoteMedia_->address.sin_addr.s_addr)
        why = "diff s_addr";
    else if (media->encrypted != remoteMedia_->encrypted)
        why = "diff encryption";
    if (why != nullptr) {
        KX_DEBG("Not keep alive reInvite: %s", why);
        return false;
    }
    return true;
}

bool KXSession::GetRtpInfo(KX::RtpInfo* out) { return KX::CallRtp()->GetRtpInfo(rtpId_, line_, out); }

bool KXSession::FillRtpInfo(KX::RtpInfo* out)
{
    std::lock_guard<std::mutex> lock(rtpMutex_);
    return !rtpClosed_ && GetRtpInfo(out);
}

int KXSession::GetRemotePayloadType() { return rtpClosed_ || !remoteMedia_ ? -1 : remoteMedia_->payload_type; }

void KXSession::SetOnHold()
{
    SetState(S_State_On_Hold);
    active_ = 0;
    StopTransmission();
    {
        KX::MonitorLock lock(*this);
        KX::CallPhone()->Monotonic(&holdTime_);
    }
    post_event(KX_Tel_OnHold_Ev_Type);
    KX::UnitTestReportf(19, "ON_HOLD:%d", line_);
}

void KXSession::SetOffHold(SdpMediaInfo* media)
{
    // Refused media (no keys for an encrypted call) leave the keyed stream and its state as they were.
    if (media != nullptr && SetDestination(*media))
        NotifyEncrypted(media->encrypted, false);
    SetState(S_State_In_Call);
    if (IsActive())
        StartMedia();
    post_event(KX_Tel_OffHold_Ev_Type);
    KX::UnitTestReportf(19, "OFF_HOLD:%d", line_);
}

void KXSession::SetPbxCallId(const char* id)
{
    pbxCallId_ = id ? id : "";
    if (!pbxCallId_.empty() && KXMediaHookController::instance()->IsLineInConference(line_))
        KX::CallSip()->SendConferenceStatusNotify(false);
}

bool KXSession::IsAuxCall(Sdf_st_callObject* call)
{
    Sdf_st_callObjectKey* key = nullptr;
    Sdf_st_error err;
    if (call == nullptr || !sdf_ivk_uaGetCallObjectKeyFromCallObject(call, &key, &err) || key == nullptr)
        return false;
    const bool same = auxCallKey_ != nullptr && KX::CallSip()->IsSameCall(auxCallKey_, key);
    sdf_ivk_uaFreeCallObjectKey(key);
    return same;
}

bool KXSession::IsTransferredLine() { return KXMediaHookController::instance()->GetTransferredLine() == line_; }

bool KXSession::IsConsultLine() { return KXMediaHookController::instance()->GetConsultLine() == line_; }
