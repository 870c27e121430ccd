// The receiving side of an RTP session: decryption, validation, telephone events, sequence and jitter
// statistics, and the playout of buffered frames.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "rtp/rtp_buffer.h"
#include "rtp/rtp_sender.h"
#include "runtime/log.h"

namespace KX {
class SRTP_Decryptor;
}

// Event sink of a receiver: a new telephone event, and the start and stop of the audio stream.
class RTP_Notify {
public:
    virtual void OnDtmf(uint32_t event) = 0;
    virtual void OnRtpStream(bool on) = 0;

protected:
    ~RTP_Notify() = default;
};

// The receiver's figures, for RTCP and the stream statistics.
struct RTP_ReceiverStatistics {
    uint32_t ssrc;
    uint32_t last_seq;
    uint32_t wraps;
    uint32_t jitter;
    uint32_t max_jitter;
    uint32_t expected;
    uint32_t received;
    uint32_t not_stored;
};

// Parses the datagrams of one stream in place (bounds-checked), stores voice payloads in its buffer and
// reports events; logs on the "rtp" group. Receive and TickArrival run on the polling thread, GetFrame
// and GetStatistics on the audio thread; the buffer's monitor is held around everything they share.
class RTP_Receiver : public KX::KLog {
public:
    static constexpr uint32_t kSilenceMs = 500;

    // buffers: where its packet buffer comes from and goes back to when it is deleted (null: its own).
    RTP_Receiver(int socket, const RTP_Endpoint& remote, int32_t payload_type, RTP_Notify* notify, const uint8_t* key,
        const uint8_t* salt, uint16_t peer_seq, uint32_t peer_ssrc, int32_t max_jitter, int32_t jb_mode,
        bool check_peer_ssrc, RTP_BufferStore* buffers = nullptr);
    ~RTP_Receiver() override;
    RTP_Receiver(const RTP_Receiver&) = delete;
    RTP_Receiver& operator=(const RTP_Receiver&) = delete;

    // One datagram, or (null, 0, null) for an empty poll (silence check). True when the packet was taken as
    // part of the stream: it decrypted, parsed, had version 2 and the stream's audio or telephone-event type.
    bool Receive(const uint8_t* datagram, int32_t length, const sockaddr_in* source);
    // One frame for playout: its length, or 0.
    int32_t GetFrame(uint8_t* buffer, int32_t size, uint8_t* header);
    void GetStatistics(RTP_ReceiverStatistics& out);
    void TickArrival(uint32_t ticks = 1) { arrivalTicks_.fetch_add(ticks, std::memory_order_relaxed); }

    int32_t GetExpectedPayloadType() const { return expectedPayloadType_.load(std::memory_order_relaxed); }
    // -1: adopt the payload type of the next audio packet that starts a stream.
    void SetExpectedPayloadType(int32_t type) { expectedPayloadType_.store(type, std::memory_order_relaxed); }
    // The negotiated telephone-event payload type: only packets of this type are taken as events.
    void SetDtmfPayloadType(int32_t type) { dtmfPayloadType_.store(type, std::memory_order_relaxed); }
    int32_t GetDtmfPayloadType() const { return dtmfPayloadType_.load(std::memory_order_relaxed); }
    uint32_t SourceSsrc() const { return sourceSsrc_.load(std::memory_order_relaxed); }
    uint32_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Counts a datagram the session refused before it reached the receiver.
    void NoteDropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }
    bool StreamActive() const { return streamActive_; }
    // Milliseconds until an empty poll could report the end of the stream; -1 when none is counting.
    int32_t SilenceDeadlineMs(uint32_t now) const;

    // The millisecond clock of the silence check (now_ms by default).
    void SetClock(unsigned (*clock)()) { clock_ = clock; }
    // The microsecond clock that times each datagram's arrival for the jitter estimate (the monotonic
    // clock by default).
    void SetArrivalClock(uint64_t (*clock)()) { arrivalClock_ = clock; }

private:
    struct Packet;
    bool Parse(const uint8_t* data, int32_t length, const sockaddr_in* source, Packet& out);
    bool Handle(const Packet& packet, uint64_t arrival_us);
    void InitSeq(uint16_t seq);
    void UpdateSeq(uint16_t seq);
    void EmptyPoll();

    std::atomic<uint32_t> dropped_ {0};
    uint32_t received_ = 0;
    RTP_BufferStore* buffers_;
    std::unique_ptr<RTP_Buffer> buffer_;
    uint8_t adaptive_;
    int32_t prefill_ = 4;
    [[maybe_unused]] int descriptor_;
    RTP_Notify* notify_;
    uint8_t first_ = 1;
    uint8_t checkPeerSsrc_;
    std::atomic<uint32_t> arrivalTicks_ {0};
    std::atomic<uint32_t> sourceSsrc_ {0};
    // The peer's stream: its SSRC once heard, and when it was last heard (receive thread only).
    bool havePeerSsrc_ = false;
    uint32_t peerSsrc_ = 0;
    uint32_t peerHeardMs_ = 0;
    uint32_t lastSequence_ = 0;
    uint32_t cycles_ = 0;
    int32_t lastTransit_ = 0;
    double jitter_ = 0;
    double maxJitter_ = 0;
    uint32_t lastDtmfSequence_ = 0;
    uint32_t lastDtmfTimestamp_ = 0;
    uint8_t haveDtmf_ = 0;
    std::unique_ptr<KX::SRTP_Decryptor> decryptor_;
    uint32_t notStored_ = 0;
    uint16_t maxSeq_ = 0;
    uint32_t baseSeq_ = 0;
    uint32_t badSeq_ = 0;
    uint32_t probation_ = 1;
    std::atomic<int32_t> expectedPayloadType_;
    std::atomic<int32_t> dtmfPayloadType_ {-1};
    bool streamActive_ = false;
    uint32_t silenceStart_ = 0;
    unsigned (*clock_)();
    uint64_t (*arrivalClock_)();
};
