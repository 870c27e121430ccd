// The two packet queues of an RTP buffer: the fixed sequence-ordered queue and the adaptive one.
#pragma once

#include <time.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "rtp/jitter_buffer.h"
#include "rtp/rtp_packet_pool.h"

// The playout side's view of a queue: the slot to play now.
class RTP_Packet_Interface {
public:
    virtual ~RTP_Packet_Interface() = default;
    virtual bool HasPacket() = 0;
    virtual RTP_Buffer_Packet* Front() = 0;
    virtual void Release() = 0;  // gives the played slot back
};

// Parameter set of the adaptive queues' jitter-buffer cores, one per process.
struct JitterBufferParams {
    int32_t values[JB_PARAM_COUNT] = {800, 320, 0, 2400, 240, 2400, 2400, 768, 160, 8, 320, 240, 3200, 20, 320, 0};
};

// Monotonic time read by the adaptive queue; tests and simulations supply their own.
class RTP_Clock {
public:
    virtual timespec Now() const;
    // The process's monotonic clock.
    static const RTP_Clock& monotonic();

protected:
    ~RTP_Clock() = default;
};

// Time from start to now in 1/8000 s: seconds difference x 8000 + microseconds difference / 125.
uint32_t rtp_clock_ticks(const timespec& start, const timespec& now);

// Plays packets oldest sequence number first once the threshold number of packets has been held.
class RTP_Buffer_Queue_Old : public RTP_Packet_Interface {
public:
    explicit RTP_Buffer_Queue_Old(int32_t threshold);
    ~RTP_Buffer_Queue_Old() override;
    // Drops what it holds and starts again as a new queue of that threshold.
    void Renew(int32_t threshold);

    // 1 when stored, 0 when no slot is free.
    int32_t PutPacket(
        uint32_t sequence, uint32_t timestamp, uint32_t payload_type, const uint8_t* payload, int32_t length);
    uint32_t Count() const { return static_cast<uint32_t>(heap_.size()); }

    bool HasPacket() override;
    RTP_Buffer_Packet* Front() override;
    void Release() override;

private:
    std::vector<std::pair<int32_t, uint32_t>> heap_;  // (slot, sequence number), oldest on top
    uint8_t started_ = 0;
    int32_t threshold_;
    RTP_Packet_Pool pool_;
};

// Hands packets to a jitter-buffer core, which decides when each one plays; 20 ms are
// assembled in place in a slot.
class RTP_Buffer_Queue_Adv : public RTP_Packet_Interface, public cJB_CallBack {
public:
    explicit RTP_Buffer_Queue_Adv(const RTP_Clock& clock = RTP_Clock::monotonic());
    ~RTP_Buffer_Queue_Adv() override;
    RTP_Buffer_Queue_Adv(const RTP_Buffer_Queue_Adv&) = delete;
    RTP_Buffer_Queue_Adv& operator=(const RTP_Buffer_Queue_Adv&) = delete;
    // Drops what it holds and starts again as a new queue: a renewed core, its clock starting now.
    void Renew();

    // 1 when stored, 0 when no slot is free.
    int32_t PutPacket(
        uint32_t sequence, uint32_t timestamp, uint32_t payload_type, const uint8_t* payload, int32_t length);
    // Asks the core for the next 20 ms and makes it the current slot (none for silence).
    void Prepare20ms();
    uint32_t Count() const { return held_; }
    JitterBuffer* Core() const { return jb_; }

    bool HasPacket() override;
    RTP_Buffer_Packet* Front() override;
    void Release() override;

    // Callback of the core (index form).
    using cJB_CallBack::ExtractPacket;
    using cJB_CallBack::FreePacket;
    uint32_t GetTime() override;
    void FreePacket(uint32_t nPacketId) override;
    uint8_t ExtractPacket(uint32_t nPacketId, uint32_t* pId1, uint32_t* pId2, int32_t nSamples) override;
    void TraceEvent(const JB_Event& event) override;

private:
    static constexpr int32_t kFillBytes = 80;

    // The core's settings of a new queue.
    void SetUpCore();

    int32_t current_ = -1;
    RTP_Packet_Pool pool_;
    uint32_t held_ = 0;
    const RTP_Clock& clock_;
    timespec created_;
    JitterBuffer* jb_;
    uint8_t fill_[kFillBytes];
    uint32_t refused_extractions_ = 0;
};

// Samples of a payload: G.729 (payload type 18) counts 80 per 10-byte frame and 80 per 2 bytes
// left over, every other type one per byte.
int32_t rtp_payload_samples(uint32_t payload_type, int32_t length);

// The 12 bytes of a core trace event in network byte order.
void rtp_encode_trace_event(const JB_Event& event, uint8_t out[12]);
