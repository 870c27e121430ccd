// Fuzz target: RTP packets into the fixed and adaptive RTP buffers, the RTP-form jitter-buffer
// adapter and an index-form core whose parameters the input sets, with takes and clock steps
// between them.
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hxl/hxl_object_manager.h"
#include "rtp/jitter_buffer.h"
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

// Index-form owner of the core: packets are numbers, halves of a split get new numbers; time
// in 1/8000 s from the input's clock.
class IndexOwner : public cJB_CallBack {
public:
    using cJB_CallBack::ExtractPacket;
    using cJB_CallBack::FreePacket;

    explicit IndexOwner(const InputClock& clock)
        : clock_(clock)
    {
    }
    uint32_t GetTime() override
    {
        return static_cast<uint32_t>(clock_.now.tv_sec * 8000 + clock_.now.tv_nsec / 125000);
    }
    void FreePacket(uint32_t) override { }
    uint8_t ExtractPacket(uint32_t, uint32_t* id1, uint32_t* id2, int32_t) override
    {
        *id1 = next_++;
        *id2 = next_++;
        return 1;
    }

private:
    const InputClock& clock_;
    uint32_t next_ = 1u << 20;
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
// the next byte x 125 us; 3 a clock step of the next two bytes in ms; 4 a parameter of the
// index-form core (number byte, then a 4-byte value: any value, valid or not).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputClock clock;
    RTP_Buffer adaptive(20, true, clock);
    RTP_Buffer fixed(5, false, clock);
    RTP_JBuffer adapter(20, clock);
    IndexOwner owner(clock);
    JitterBuffer* core = JB_Create(&owner, 20);
    uint32_t next_id = 1;
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++] % 5;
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
            // The core takes any size; 160 samples for a plain G.711 frame.
            PutPacket(core, next_id++, ts, uint16_t(seq), payload.empty() ? 160 : int32_t(payload.size()));
        } else if (op == 1) {
            take(adaptive);
            take(fixed);
            adapter.Get();
            uint32_t first = 0, second = 0;
            Get20ms(core, &first, &second);
        } else if (op == 4) {
            if (at + 5 > size)
                break;
            SetParameter(core, data[at] % 17, int32_t(be(data + at + 1, 4)));
            at += 5;
        } else if (op == 2) {
            if (at < size)
                clock.advance_us(125u * data[at++]);
        } else {
            if (at + 1 < size)
                clock.advance_us(1000u * be(data + at, 2));
            at += 2;
        }
    }
    JB_Delete(core);
    return 0;
}
