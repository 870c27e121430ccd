// Packet pool: slot allocation, freeing and in-place growth of a payload.
#include "rtp/rtp_packet_pool.h"

#include <algorithm>
#include <cstring>

namespace {
void* as_item(int32_t index) { return reinterpret_cast<void*>(static_cast<uintptr_t>(index)); }

// Bytes of `length` that fit in the room left in the slot; negative lengths add nothing.
int32_t fitting(const RTP_Buffer_Packet& slot, int32_t length)
{
    return std::clamp(length, 0, RTP_Buffer_Packet::kMaxPayload - slot.length);
}
}  // namespace

RTP_Packet_Pool::RTP_Packet_Pool()
    : free_(kSlots)
{
    Reset();
}

void RTP_Packet_Pool::Reset()
{
    // A pool that took nothing since it was lined up is as a new one already: a stream that never
    // received a packet (a call that rang and ended) costs no walk over the slots.
    if (untouched_)
        return;
    untouched_ = true;
    free_.clear();
    for (int32_t i = 0; i < kSlots; ++i) {
        RTP_Buffer_Packet& slot = slots_[i];
        slot.index = RTP_Buffer_Packet::kFreeIndex;
        slot.length = 0;
        slot.m_used = false;
        free_.put(as_item(i));
    }
}

int32_t RTP_Packet_Pool::Alloc(
    uint32_t sequence, uint32_t timestamp, uint32_t payload_type, const uint8_t* payload, int32_t length)
{
    if (free_.empty())
        return -1;
    untouched_ = false;
    const auto index = static_cast<int32_t>(reinterpret_cast<uintptr_t>(free_.get()));
    RTP_Buffer_Packet& slot = slots_[index];
    HXL_ASSERT(!slot.m_used);
    slot.m_used = true;
    slot.index = static_cast<uint32_t>(index);
    slot.sequence = sequence;
    slot.timestamp = timestamp;
    slot.payload_type = payload_type;
    slot.length = payload ? std::clamp(length, 0, RTP_Buffer_Packet::kMaxPayload) : 0;
    if (slot.length)
        std::memcpy(slot.payload, payload, static_cast<size_t>(slot.length));
    return index;
}

void RTP_Packet_Pool::Free(int32_t index)
{
    RTP_Buffer_Packet& slot = slots_[index];
    HXL_ASSERT(slot.m_used);
    free_.put(as_item(index));
    slot.m_used = false;
    slot.index = RTP_Buffer_Packet::kFreeIndex;
    slot.length = 0;
}

void RTP_Packet_Pool::Append(int32_t index, const uint8_t* data, int32_t length)
{
    RTP_Buffer_Packet& slot = slots_[index];
    const int32_t n = fitting(slot, length);
    if (n)
        std::memmove(slot.payload + slot.length, data, static_cast<size_t>(n));
    slot.length += n;
}

void RTP_Packet_Pool::Prepend(int32_t index, const uint8_t* data, int32_t length)
{
    RTP_Buffer_Packet& slot = slots_[index];
    const int32_t n = fitting(slot, length);
    if (!n)
        return;
    std::memmove(slot.payload + n, slot.payload, static_cast<size_t>(slot.length));
    std::memcpy(slot.payload, data, static_cast<size_t>(n));
    slot.length += n;
}

bool RTP_Packet_Pool::Split(int32_t index, int32_t bytes, int32_t* first, int32_t* rest)
{
    if (free_.count() < 2)
        return false;
    const RTP_Buffer_Packet& slot = slots_[index];
    if (bytes < 0 || slot.length <= bytes)
        return false;
    *first = Alloc(slot.sequence, slot.timestamp, slot.payload_type, slot.payload, bytes);
    *rest = Alloc(slot.sequence, slot.timestamp, slot.payload_type, slot.payload + bytes, slot.length - bytes);
    return true;
}
