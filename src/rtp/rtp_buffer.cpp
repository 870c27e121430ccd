// RTP buffer: dispatch of puts and takes to the queue form chosen for the session, and the store of ended ones.
#include "rtp/rtp_buffer.h"

// Forwards each put, take and count to the fixed or the adaptive queue; the choice is made here
// once, so exactly one of old_ and adv_ is non-null. The store below passes ended buffers on to
// later sessions: Keep parks one in an empty place, and Take moves out the first of the wanted
// form and renews it, or builds a new one. The store's mutex guards its array of places, not the
// contents of a buffer.
RTP_Buffer::RTP_Buffer(int32_t threshold, bool adaptive, const RTP_Clock& clock)
    : adaptive_(adaptive ? 1 : 0)
{
    if (adaptive_)
        adv_ = std::make_unique<RTP_Buffer_Queue_Adv>(clock);
    else
        old_ = std::make_unique<RTP_Buffer_Queue_Old>(threshold);
}

RTP_Buffer::~RTP_Buffer() = default;

int32_t RTP_Buffer::PutPacket(
    uint32_t sequence, uint32_t timestamp, uint32_t payload_type, const uint8_t* payload, int32_t length)
{
    if (adaptive_)
        return adv_->PutPacket(sequence, timestamp, payload_type, payload, length);
    return old_->PutPacket(sequence, timestamp, payload_type, payload, length);
}

RTP_Packet_Interface* RTP_Buffer::GetPacketInterface()
{
    if (adaptive_) {
        // Each call advances the core by one frame and releases a frame still current, so call
        // this once per 20 ms played.
        adv_->Prepare20ms();
        return adv_.get();
    }
    return old_.get();
}

uint32_t RTP_Buffer::Count() const { return adaptive_ ? adv_->Count() : old_->Count(); }

void RTP_Buffer::Renew(int32_t threshold)
{
    if (adaptive_)
        adv_->Renew();
    else
        old_->Renew(threshold);
}

std::unique_ptr<RTP_Buffer> RTP_BufferStore::Take(int32_t threshold, bool adaptive)
{
    std::unique_ptr<RTP_Buffer> buffer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& kept : kept_) {
            if (kept && kept->Adaptive() == adaptive) {
                buffer = std::move(kept);
                break;
            }
        }
    }
    if (!buffer)
        return std::make_unique<RTP_Buffer>(threshold, adaptive);
    // The buffer has already left the array, so it is renewed without holding the mutex.
    buffer->Renew(threshold);
    return buffer;
}

void RTP_BufferStore::Keep(std::unique_ptr<RTP_Buffer> buffer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // When no place is empty, the argument still owns the buffer and frees it on return.
    for (auto& kept : kept_) {
        if (!kept) {
            kept = std::move(buffer);
            return;
        }
    }
}

void RTP_BufferStore::Clear()
{
    // Declared before the lock, hence destroyed after it: the buffers are freed with the mutex
    // released.
    std::unique_ptr<RTP_Buffer> freed[kKept];
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < kKept; ++i)
        freed[i] = std::move(kept_[i]);
}

size_t RTP_BufferStore::Kept()
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& kept : kept_)
        n += kept ? 1 : 0;
    return n;
}
