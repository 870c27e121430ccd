// The packet buffer of one RTP receiver: received payloads on one side, 20 ms frames on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "rtp/rtp_buffer_queue.h"
#include "runtime/kx_monitor.h"

// Holds a session's received payloads in the fixed or the adaptive queue, chosen at construction.
// Callers hold the monitor around every operation.
class RTP_Buffer : public KX::Monitor {
public:
    // threshold: packets the fixed queue collects before it plays ("MAX_JITTER");
    // adaptive: use the adaptive queue ("JB_MODE" non-zero).
    RTP_Buffer(int32_t threshold, bool adaptive, const RTP_Clock& clock = RTP_Clock::monotonic());
    ~RTP_Buffer() override;

    // 1 when stored, 0 when refused (no free slot).
    int32_t PutPacket(
        uint32_t sequence, uint32_t timestamp, uint32_t payload_type, const uint8_t* payload, int32_t length);
    // The active queue, with the next 20 ms prepared when it is the adaptive one.
    RTP_Packet_Interface* GetPacketInterface();
    uint32_t Count() const;
    bool Adaptive() const { return adaptive_; }
    // Drops what it holds and starts again in the state of a new buffer of the same form with that threshold.
    void Renew(int32_t threshold);

private:
    uint8_t adaptive_;
    std::unique_ptr<RTP_Buffer_Queue_Old> old_;
    std::unique_ptr<RTP_Buffer_Queue_Adv> adv_;
};

// The buffers of ended sessions, kept for the next sessions so that a new stream's packet slots and jitter
// buffer are already in memory. Keeps at most kKept; a buffer beyond them is freed.
class RTP_BufferStore {
public:
    static constexpr size_t kKept = 2;

    // A kept buffer of that form, renewed, or a new one.
    std::unique_ptr<RTP_Buffer> Take(int32_t threshold, bool adaptive);
    void Keep(std::unique_ptr<RTP_Buffer> buffer);
    // Frees every kept buffer.
    void Clear();
    size_t Kept();

private:
    std::mutex mutex_;
    std::unique_ptr<RTP_Buffer> kept_[kKept];
};
