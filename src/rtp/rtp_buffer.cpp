// RTP buffer: dispatch of puts and takes to the queue form chosen for the session.
#include "rtp/rtp_buffer.h"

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
        adv_->Prepare20ms();
        return adv_.get();
    }
    return old_.get();
}

uint32_t RTP_Buffer::Count() const { return adaptive_ ? adv_->Count() : old_->Count(); }
