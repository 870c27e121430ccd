// The sending side of an RTP session: voice frames and telephone events as RTP (or SRTP) packets.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <memory>

#include "runtime/log.h"

namespace KX {
class SRTP_Encryptor;
}

// A peer's IPv4 address and port in host order.
struct RTP_Endpoint {
    uint32_t address;
    uint16_t port;
};

// The dotted text of an IPv4 address in host order, for log lines.
std::string dotted(uint32_t address);

// The sender figures of a sender report and of the stream statistics.
struct RTP_SenderInfo {
    uint32_t timestamp;
    uint32_t packets;
    uint32_t octets;
    uint16_t seq;
    uint32_t ssrc;
};

// Payload bytes of one 20 ms frame of an RTP payload type (18: 20, -1: 0, otherwise 160).
uint32_t PayloadFrameBytes(int32_t payload_type);

// Numbers, stamps, protects and sends the packets of one stream; logs on the "rtp" group. Process and
// SendDtmf run on the audio thread; the payload types and the peer may be changed from other threads.
class RTP_Sender : public KX::KLog {
public:
    static constexpr uint8_t kDtmfVolume = 10;

    RTP_Sender(int rtp_socket, int rtcp_socket, const RTP_Endpoint& peer, int32_t payload_type, uint16_t seq,
        uint32_t ssrc, const uint8_t* key, const uint8_t* salt, int32_t dtmf_payload_type);
    ~RTP_Sender() override;
    RTP_Sender(const RTP_Sender&) = delete;
    RTP_Sender& operator=(const RTP_Sender&) = delete;

    // 96..127 as given; anything else becomes the configured DTMF payload type.
    void SetDtmfPayloadType(int32_t payload_type);
    // Sends one voice frame: buffer holds 12 header bytes then the payload; length counts both.
    void Process(uint8_t* buffer, int32_t length);
    // Sends one telephone-event packet; step 0 starts the event (marker, event timestamp).
    void SendDtmf(uint32_t event, uint32_t step, bool end);
    RTP_SenderInfo GetSenderInfo() const;
    // One packet of µ-law silence through Process.
    void SendSilence();

    uint32_t GetSsrc() const { return ssrc_; }
    int32_t GetPayloadType() const { return payloadType_.load(std::memory_order_relaxed); }
    // Sets the payload type with its frame size.
    void SetPayloadType(int32_t payload_type);
    int32_t GetDtmfPayloadType() const { return dtmfPayloadType_.load(std::memory_order_relaxed); }
    sockaddr_in GetPeer() const;
    void SetPeer(const RTP_Endpoint& peer);
    RTP_Endpoint GetPeerEndpoint() const;
    const timeval& Created() const { return created_; }
    uint32_t Processed() const { return processed_.load(std::memory_order_relaxed); }
    uint32_t SilenceSent() const { return silenceSent_; }
    bool Encrypted() const { return encryptor_ != nullptr; }

private:
    // Protects (when encrypted), traces and sends; false when protection failed and nothing was sent.
    bool Send(const uint8_t* packet, size_t length, bool dtmf, uint32_t number);

    uint32_t silenceSent_ = 0;
    std::atomic<uint32_t> processed_ {0};
    timeval created_ {};
    int socket_;
    std::atomic<uint64_t> peer_;  // address << 16 | port, host order: changed whole by symmetric RTP
    std::atomic<uint32_t> seq_;
    uint32_t ssrc_;
    std::atomic<uint32_t> timestamp_ {0};
    uint32_t dtmfTimestamp_ = 0;
    std::atomic<uint32_t> payloadBytes_;
    std::atomic<int32_t> payloadType_;
    std::atomic<int32_t> dtmfPayloadType_ {0};
    std::atomic<uint32_t> packetsSent_ {0};
    std::atomic<uint32_t> octetsSent_ {0};
    std::unique_ptr<KX::SRTP_Encryptor> encryptor_;
    uint8_t dtmfPacket_[16];
    uint8_t silencePacket_[12 + 160];
};
