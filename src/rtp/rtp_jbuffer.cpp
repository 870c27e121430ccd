// RTP_JBuffer: registration of RTP packets with the jitter-buffer core, takes and releases.
#include "rtp/rtp_jbuffer.h"

#include <cstring>
#include <mutex>

#include "hxl/hxl_assert.h"

namespace {

constexpr int32_t kRtpHeader = 12;

}  // namespace

RTP_JBuffer::Packet::Packet(const uint8_t* bytes, int32_t length)
    : data_(new uint8_t[static_cast<size_t>(length)])
    , length_(length)
{
    std::memcpy(data_.get(), bytes, static_cast<size_t>(length));
}

RTP_JBuffer::RTP_JBuffer(int32_t capacity, const RTP_Clock& clock)
    : RTP_Buffer(capacity, false)
    , jb_(nullptr)
    , clock_(clock)
{
    jb_ = JB_Create(this, capacity);
}

RTP_JBuffer::~RTP_JBuffer()
{
    KX::MonitorLock lock(*this);
    JB_Delete(jb_);  // gives every held packet back through Release
    jb_ = nullptr;
    map_.clear();
}

int32_t RTP_JBuffer::Put(const uint8_t* packet, int32_t length)
{
    KX::MonitorLock lock(*this);
    if (!jb_ || !packet || length < kRtpHeader)
        return JB_ERR_PARAM_VALUE;
    auto copy = std::make_unique<Packet>(packet, length);
    const uint8_t* bytes = copy->data();
    const JB_PacketId id = reinterpret_cast<JB_PacketId>(bytes);
    map_.emplace(id, std::move(copy));
    const int32_t err = ::PutPacket(jb_, bytes, length);
    if (err != JB_OK)
        map_.erase(id);  // refused before the core took it
    return err;
}

std::unique_ptr<RTP_JBuffer::Packet> RTP_JBuffer::Get()
{
    KX::MonitorLock lock(*this);
    if (!jb_)
        return nullptr;
    const uint8_t* first = nullptr;
    const uint8_t* second = nullptr;
    int32_t first_length = 0, second_length = 0;
    ::Get20ms(jb_, &first, &second, &first_length, &second_length);
    // A second 10 ms packet has no place in the result; the core has let go of it, so it is
    // destroyed here rather than kept for the life of the buffer.
    if (second && second != first)
        map_.erase(reinterpret_cast<JB_PacketId>(second));
    if (!first)
        return nullptr;
    auto it = map_.find(reinterpret_cast<JB_PacketId>(first));
    HXL_ASSERT(it != map_.end());
    std::unique_ptr<Packet> packet = std::move(it->second);
    map_.erase(it);
    return packet;
}

void RTP_JBuffer::Release(JB_PacketId id, int32_t)
{
    KX::MonitorLock lock(*this);
    auto it = map_.find(id);
    HXL_ASSERT(it != map_.end());
    map_.erase(it);
}

uint32_t RTP_JBuffer::Now()
{
    // One start for every RTP_JBuffer of the process, taken by the first call.
    static std::once_flag once;
    static timespec start;
    std::call_once(once, [this] { start = clock_.Now(); });
    return rtp_clock_ticks(start, clock_.Now());
}

size_t RTP_JBuffer::Held()
{
    KX::MonitorLock lock(*this);
    return map_.size();
}

int32_t RTP_JBuffer::GetSamplesNumber(JB_PacketId nPacketId, int32_t nLength)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(nPacketId);
    const int32_t header = kRtpHeader + 4 * (bytes[0] & 0x0F);
    return nLength > header ? nLength - header : 0;
}
