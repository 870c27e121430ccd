// Fuzz target: RTP packets into the fixed and adaptive RTP buffers and the RTP-form jitter-buffer
// adapter, with takes and clock steps between them.
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hxl/hxl_object_manager.h"
#include "rtp/rtp_buffer.h"
#include "rtp/rtp_jbuffer.h"

namespace {

// Monotonic time moved by the input.
class InputClock : public RTP_Clock {
public:
    timespec now {100, 0};
    timespec Now() const override { return now; }
    void advance_us(uint32_t us)
    {
        now.tv_nsec += long(us % 1000000) * 1000;
        now.tv_sec += us / 1000000 + now.tv_nsec / 1000000000;
        now.tv_nsec %= 1000000000;
    }
};

uint32_t be(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

void take(RTP_Buffer& buffer)
{
    RTP_Packet_Interface* queue = buffer.GetPacketInterface();
    if (!queue->HasPacket())
        return;
    const RTP_Buffer_Packet* slot = queue->Front();
    if (slot->length < 0 || slot->length > 320)
        std::abort();
    volatile uint8_t sink = 0;
    for (int32_t i = 0; i < slot->length; ++i)
        sink = sink ^ slot->payload[i];
    queue->Release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HXL_Object_Manager::start();
    return 0;
}

// Records, each led by an operation byte: 0 a packet (one length byte n, then 12 + n bytes of RTP
// packet, cut short at the end of the input); 1 a 20 ms take from every buffer; 2 a clock step of
// the next byte x 125 us; 3 a clock step of the next two bytes in ms.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputClock clock;
    RTP_Buffer adaptive(20, true, clock);
    RTP_Buffer fixed(5, false, clock);
    RTP_JBuffer adapter(20, clock);
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++] % 4;
        if (op == 0) {
            if (at >= size)
                break;
            const size_t n = 12 + size_t(data[at++]);
            const size_t length = n < size - at ? n : size - at;
            const uint8_t* packet = data + at;
            at += length;
            adapter.Put(packet, int32_t(length));
            if (length < 12)
                continue;
            const size_t header = 12 + 4 * size_t(packet[0] & 0x0F);
            if (header > length)
                continue;
            const uint32_t seq = be(packet + 2, 2), ts = be(packet + 4, 4), pt = packet[1] & 0x7F;
            const std::vector<uint8_t> payload(packet + header, packet + length);
            adaptive.PutPacket(seq, ts, pt, payload.data(), int32_t(payload.size()));
            fixed.PutPacket(seq, ts, pt, payload.data(), int32_t(payload.size()));
        } else if (op == 1) {
            take(adaptive);
            take(fixed);
            adapter.Get();
        } else if (op == 2) {
            if (at < size)
                clock.advance_us(125u * data[at++]);
        } else {
            if (at + 1 < size)
                clock.advance_us(1000u * be(data + at, 2));
            at += 2;
        }
    }
    return 0;
}
