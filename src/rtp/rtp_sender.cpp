// The RTP sender: packet header, telephone events, SRTP protection and the send itself.
#include "rtp/rtp_sender.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "net/time_service.h"
#include "rtp/rtp_log.h"
#include "rtp/srtp_context.h"
#include "runtime/errno_text.h"

namespace {
constexpr uint32_t kTimestampStep = 160;

uint64_t pack(const RTP_Endpoint& e) { return static_cast<uint64_t>(e.address) << 16 | e.port; }

void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void write_header(uint8_t* p, bool marker, int32_t payload_type, uint32_t seq, uint32_t timestamp, uint32_t ssrc)
{
    p[0] = 0x80;
    p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F));
    put16(p + 2, seq);
    put32(p + 4, timestamp);
    put32(p + 8, ssrc);
}
}  // namespace

uint32_t PayloadFrameBytes(int32_t payload_type)
{
    if (payload_type == 18)
        return 20;
    return payload_type == -1 ? 0 : 160;
}

RTP_Sender::RTP_Sender(int rtp_socket, int /*rtcp_socket*/, const RTP_Endpoint& peer, int32_t payload_type,
    uint16_t seq, uint32_t ssrc, const uint8_t* key, const uint8_t* salt, int32_t dtmf_payload_type)
    : KX::KLog(HXL_Singleton<RtpDebugGroup>::instance())
    , socket_(rtp_socket)
    , peer_(pack(peer))
    , seq_(seq & 0x1FFFu)
    , ssrc_(ssrc)
    , payloadBytes_(PayloadFrameBytes(payload_type))
    , payloadType_(payload_type)
{
    KX::TimeService::instance()->GetTimeOfDay(&created_);
    SetDtmfPayloadType(dtmf_payload_type);
    if (key)
        encryptor_ = std::make_unique<KX::SRTP_Encryptor>(key, salt, KX::SRTP_SERVICES_ALL);
}

RTP_Sender::~RTP_Sender() = default;

void RTP_Sender::SetDtmfPayloadType(int32_t payload_type)
{
    if (payload_type < 96 || payload_type > 127) {
        sip_config_RA guard;
        payload_type = KXConfigManager::instance()->sip_config().dtmf_payload();
    }
    dtmfPayloadType_.store(payload_type, std::memory_order_relaxed);
}

void RTP_Sender::SetPayloadType(int32_t payload_type)
{
    payloadType_.store(payload_type, std::memory_order_relaxed);
    payloadBytes_.store(PayloadFrameBytes(payload_type), std::memory_order_relaxed);
}

sockaddr_in RTP_Sender::GetPeer() const
{
    const RTP_Endpoint e = GetPeerEndpoint();
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = htonl(e.address);
    return a;
}

RTP_Endpoint RTP_Sender::GetPeerEndpoint() const
{
    const uint64_t v = peer_.load(std::memory_order_acquire);
    return RTP_Endpoint {static_cast<uint32_t>(v >> 16), static_cast<uint16_t>(v)};
}

void RTP_Sender::SetPeer(const RTP_Endpoint& peer) { peer_.store(pack(peer), std::memory_order_release); }

bool RTP_Sender::Send(const uint8_t* packet, size_t length, bool dtmf, uint32_t number)
{
    const uint8_t* out = packet;
    size_t out_length = length;
    if (encryptor_) {
        uint8_t* protected_packet = nullptr;
        const int status = encryptor_->encrypt(packet, length, &protected_packet, &out_length);
        if (status != 0) {
            Err(dtmf ? "encrypt error: %d" : "encrypt error %d", status);
            return false;
        }
        out = protected_packet;
    }
    const char* encrypted = encryptor_ ? "yes" : "no";
    if (dtmf)
        KX_DIAG("tx dtmf %d/%d encr: %s", static_cast<int>(number), static_cast<int>(out_length), encrypted);
    else
        KX_DIAG("tx %d seq: %u encr: %s", static_cast<int>(out_length), number, encrypted);
    if (group_->enabled(HXL_DL_DUMP))
        KX_DUMP(out, static_cast<unsigned>(out_length), "the sending packet contains %d bytes",
            static_cast<int>(out_length));
    const sockaddr_in peer = GetPeer();
    if (::sendto(socket_, out, out_length, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) < 0) {
        const int code = errno;
        Err("sendto() error %d(%s)", code, errno_text(code));
    }
    return true;
}

void RTP_Sender::Process(uint8_t* buffer, int32_t length)
{
    const int32_t type = payloadType_.load(std::memory_order_relaxed);
    const uint32_t bytes = payloadBytes_.load(std::memory_order_relaxed);
    const uint32_t advance = type == 18 ? 8 * bytes : bytes;
    const int data_type = length >= 2 ? (buffer[1] & 0x7F) : 0;
    if (type == 18 ? (length < 1 || length > 32) : length != static_cast<int32_t>(bytes) + 12) {
        Err(type == 18 ? "RTP_Sender::Process() error: G.729 transfer %d buffer, payload=%d, data payload=%d"
                       : "RTP_Sender::Process() error: transfer %d buffer, payload=%d, data payload=%d",
            length, type, data_type);
        timestamp_.fetch_add(advance, std::memory_order_relaxed);
        return;
    }
    const uint32_t seq = seq_.load(std::memory_order_relaxed);
    std::memset(buffer, 0, 12);
    write_header(buffer, false, type, seq, timestamp_.load(std::memory_order_relaxed), ssrc_);
    seq_.store((seq + 1) & 0xFFFFu, std::memory_order_relaxed);
    packetsSent_.fetch_add(1, std::memory_order_relaxed);
    octetsSent_.fetch_add(bytes, std::memory_order_relaxed);
    Send(buffer, static_cast<size_t>(length), false, seq);
    processed_.fetch_add(1, std::memory_order_relaxed);
    timestamp_.fetch_add(advance, std::memory_order_relaxed);
}

void RTP_Sender::SendDtmf(uint32_t event, uint32_t step, bool end)
{
    if (step == 0)
        dtmfTimestamp_ = timestamp_.load(std::memory_order_relaxed);
    const uint32_t seq = seq_.load(std::memory_order_relaxed);
    write_header(dtmfPacket_, step == 0, dtmfPayloadType_.load(std::memory_order_relaxed), seq, dtmfTimestamp_, ssrc_);
    seq_.store((seq + 1) & 0xFFFFu, std::memory_order_relaxed);
    timestamp_.fetch_add(kTimestampStep, std::memory_order_relaxed);
    dtmfPacket_[12] = static_cast<uint8_t>(event);
    dtmfPacket_[13] = static_cast<uint8_t>((end ? 0x80 : 0) | kDtmfVolume);
    put16(dtmfPacket_ + 14, step * kTimestampStep);
    if (!Send(dtmfPacket_, sizeof dtmfPacket_, true, event))
        processed_.fetch_add(1, std::memory_order_relaxed);
}

RTP_SenderInfo RTP_Sender::GetSenderInfo() const
{
    return RTP_SenderInfo {timestamp_.load(std::memory_order_relaxed), packetsSent_.load(std::memory_order_relaxed),
        octetsSent_.load(std::memory_order_relaxed), static_cast<uint16_t>(seq_.load(std::memory_order_relaxed)),
        ssrc_};
}

void RTP_Sender::SendSilence()
{
    const uint32_t bytes = payloadBytes_.load(std::memory_order_relaxed);
    std::memset(silencePacket_, 0, 12);
    silencePacket_[1] = static_cast<uint8_t>(payloadType_.load(std::memory_order_relaxed) & 0x7F);
    std::memset(silencePacket_ + 12, 0xFF, bytes);
    Process(silencePacket_, static_cast<int32_t>(12 + bytes));
    ++silenceSent_;
}

std::string dotted(uint32_t address)
{
    char text[INET_ADDRSTRLEN];
    const uint32_t net = htonl(address);
    return inet_ntop(AF_INET, &net, text, sizeof text) ? std::string(text) : std::string("?");
}
