// The packet buffer of one RTP receiver: received payloads on one side, 20 ms frames on the other.
#pragma once

#include <cstdint>
#include <memory>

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

private:
    uint8_t adaptive_;
    std::unique_ptr<RTP_Buffer_Queue_Old> old_;
    std::unique_ptr<RTP_Buffer_Queue_Adv> adv_;
};
