// Fixed pool of 100 RTP payload slots shared by the packet queues.
#pragma once

#include <cstdint>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_pointer_queue.h"

// Fixed array whose indexing is checked.
template <class T, int N> class Media_Array {
public:
    T& operator[](int i)
    {
        HXL_ASSERT(i < N);
        HXL_ASSERT(i >= 0);
        return items_[i];
    }

private:
    T items_[N];
};

// One payload slot.
struct RTP_Buffer_Packet {
    static constexpr int32_t kMaxPayload = 320;
    static constexpr uint32_t kFreeIndex = 255;

    uint32_t index;
    uint8_t payload[kMaxPayload];
    int32_t length;
    uint32_t sequence;
    uint32_t timestamp;
    uint32_t payload_type;
    bool m_used;
};

// 100 slots and the ring of their free indexes; nothing is allocated per packet.
class RTP_Packet_Pool {
public:
    static constexpr int32_t kSlots = 100;

    RTP_Packet_Pool();
    RTP_Packet_Pool(const RTP_Packet_Pool&) = delete;
    RTP_Packet_Pool& operator=(const RTP_Packet_Pool&) = delete;

    // Frees every slot and lines the free ring up as a new pool has it.
    void Reset();

    // Stores a payload (cut to 320 bytes) in a free slot; -1 when none is free.
    int32_t Alloc(uint32_t sequence, uint32_t timestamp, uint32_t payload_type, const uint8_t* payload, int32_t length);
    void Free(int32_t index);
    // Add at most the slot's free room at the end or at the start of its payload.
    void Append(int32_t index, const uint8_t* data, int32_t length);
    void Prepend(int32_t index, const uint8_t* data, int32_t length);
    // Copies the first `bytes` bytes and the rest of a slot into two new slots; false, with
    // nothing taken, when fewer than two slots are free or the slot holds no more than `bytes`.
    bool Split(int32_t index, int32_t bytes, int32_t* first, int32_t* rest);
    unsigned FreeSlots() const { return free_.count(); }

    RTP_Buffer_Packet& operator[](int32_t index) { return slots_[index]; }

private:
    Media_Array<RTP_Buffer_Packet, kSlots> slots_;
    HXL_Pointer_Queue free_;
    bool untouched_ = false;  // lined up, and nothing taken since
};
