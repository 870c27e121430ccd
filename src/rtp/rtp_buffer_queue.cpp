// Packet queues of the RTP buffer: the fixed heap queue and the adaptive queue over the jitter-buffer core.
#include "rtp/rtp_buffer_queue.h"

#include <algorithm>
#include <cstring>

#include "hxl/hxl_object_manager.h"
#include "rtp/rtp_diag.h"

namespace {

// Keeps received payloads in pool slots and decides which slot plays next. The fixed queue orders
// slot numbers in a heap by sequence number and starts playing once enough are held. The adaptive
// queue gives each slot number to the jitter-buffer core as a packet id; the core calls back to
// read the time, split a packet or free it. Its playout order is Prepare20ms, HasPacket, Front,
// Release, and current_ holds the one slot being played between those calls.
constexpr uint32_t kG729 = 18;
constexpr int32_t kCoreCapacity = 20;
constexpr uint32_t kRefusalLines = 10;

// Heap order: the top is the packet that is newer than none of the others, across wrap-around.
bool newer(const std::pair<int32_t, uint32_t>& a, const std::pair<int32_t, uint32_t>& b)
{
    // The 16-bit difference is read as signed: 2 against 65535 gives 3, so 2 is newer, while 65535
    // against 2 gives -3. The order holds while the numbers held lie less than 32768 apart.
    return static_cast<int16_t>(static_cast<uint16_t>(a.second - b.second)) >= 1;
}

class Monotonic_Clock : public RTP_Clock { };

void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put_be32(uint8_t* p, uint32_t v)
{
    put_be16(p, static_cast<uint16_t>(v >> 16));
    put_be16(p + 2, static_cast<uint16_t>(v));
}

}  // namespace

timespec RTP_Clock::Now() const
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

const RTP_Clock& RTP_Clock::monotonic()
{
    static const Monotonic_Clock clock;
    return clock;
}

int32_t rtp_payload_samples(uint32_t payload_type, int32_t length)
{
    // A 22-byte G.729 payload has two full frames and 2 bytes over: (2 / 2 + 2) * 80 = 240
    // samples.
    if (payload_type == kG729)
        return ((length % 10) / 2 + length / 10) * 80;
    return length;
}

void rtp_encode_trace_event(const JB_Event& event, uint8_t out[12])
{
    // Fields are written one by one so that neither struct padding nor host byte order reaches the
    // log.
    out[0] = event.nCode;
    out[1] = event.nInstance;
    put_be16(out + 2, event.nSeqN);
    put_be32(out + 4, event.nTc);
    put_be32(out + 8, event.nValue);
}

// ---- fixed queue ----------------------------------------------------------------------------

RTP_Buffer_Queue_Old::RTP_Buffer_Queue_Old(int32_t threshold)
    : threshold_(threshold)
{
    heap_.reserve(RTP_Packet_Pool::kSlots);
}

RTP_Buffer_Queue_Old::~RTP_Buffer_Queue_Old()
{
    while (!heap_.empty())
        Release();
}

void RTP_Buffer_Queue_Old::Renew(int32_t threshold)
{
    heap_.clear();
    pool_.Reset();
    started_ = 0;
    threshold_ = threshold;
}

int32_t RTP_Buffer_Queue_Old::PutPacket(
    uint32_t sequence, uint32_t timestamp, uint32_t payload_type, const uint8_t* payload, int32_t length)
{
    const int32_t slot = pool_.Alloc(sequence, timestamp, payload_type, payload, length);
    if (slot < 0)
        return 0;
    // Tested before the new packet is added: with a threshold of 3, the fourth put starts playout.
    // Once set, started_ survives an empty queue and is cleared only by Renew, so a later gap does
    // not cause a new collecting phase.
    if (!started_ && static_cast<int64_t>(heap_.size()) >= threshold_)
        started_ = 1;
    heap_.emplace_back(slot, sequence);
    std::push_heap(heap_.begin(), heap_.end(), newer);
    return 1;
}

bool RTP_Buffer_Queue_Old::HasPacket() { return started_ && !heap_.empty(); }

RTP_Buffer_Packet* RTP_Buffer_Queue_Old::Front()
{
    HXL_ASSERT(!heap_.empty());
    return &pool_[heap_.front().first];
}

void RTP_Buffer_Queue_Old::Release()
{
    HXL_ASSERT(!heap_.empty());
    // The slot number must be read before pop_heap, which moves another packet to the front.
    pool_.Free(heap_.front().first);
    std::pop_heap(heap_.begin(), heap_.end(), newer);
    heap_.pop_back();
}

// ---- adaptive queue -------------------------------------------------------------------------

RTP_Buffer_Queue_Adv::RTP_Buffer_Queue_Adv(const RTP_Clock& clock)
    : clock_(clock)
    , created_(clock.Now())
    , jb_(JB_Create(this, kCoreCapacity))
{
    // The core receives this while the object is still being built; pool_, held_, clock_ and
    // created_ are declared before jb_, so they are ready for its callbacks.
    HXL_ASSERT(jb_);
    SetUpCore();
    std::memset(fill_, 0xFF, sizeof fill_);
}

// The core goes first, in the destructor body, while the pool its callbacks use still exists.
RTP_Buffer_Queue_Adv::~RTP_Buffer_Queue_Adv() { JB_Delete(jb_); }

void RTP_Buffer_Queue_Adv::SetUpCore()
{
    LogEnable(jb_, 1);
    // The shared values are read at each set-up, so a change to them reaches this queue at its
    // next Renew.
    SetAllParameters(jb_, HXL_Singleton<JitterBufferParams>::instance()->values);
}

void RTP_Buffer_Queue_Adv::Renew()
{
    JB_Renew(jb_);  // the slots it hands back are freed with the whole pool below
    current_ = -1;
    // This also takes back the current slot, which was dropped above without being freed. held_ is
    // zeroed afterwards because FreePacket lowers it for slots the core returns.
    pool_.Reset();
    held_ = 0;
    refused_extractions_ = 0;
    created_ = clock_.Now();
    SetUpCore();
}

int32_t RTP_Buffer_Queue_Adv::PutPacket(
    uint32_t sequence, uint32_t timestamp, uint32_t payload_type, const uint8_t* payload, int32_t length)
{
    const int32_t slot = pool_.Alloc(sequence, timestamp, payload_type, payload, length);
    if (slot < 0)
        return 0;
    // The sample count uses the length stored in the slot, not the argument, so it matches what
    // will be played.
    const int32_t samples = rtp_payload_samples(payload_type, pool_[slot].length);
    ++held_;  // counted before the core may hand a duplicate straight back
    ::PutPacket(jb_, static_cast<uint32_t>(slot), timestamp, static_cast<uint16_t>(sequence), samples);
    return 1;
}

void RTP_Buffer_Queue_Adv::Prepare20ms()
{
    // Skipping this would lose the old slot when current_ is overwritten, leaving it taken and
    // still counted in held_.
    if (current_ != -1)  // a frame that was never released goes back first
        Release();
    uint32_t id1 = JB_NO_PACKET, id2 = JB_NO_PACKET;
    if (Get20ms(jb_, &id1, &id2) != JB_OK) {
        // Nothing plays; a half the core handed out before it failed is ours to free.
        if (id1 != JB_NO_PACKET)
            FreePacket(id1);
        // Both ids can name the same slot, which must be freed only once.
        if (id2 != JB_NO_PACKET && id2 != id1)
            FreePacket(id2);
        return;
    }
    const int32_t first = id1 == JB_NO_PACKET ? -1 : static_cast<int32_t>(id1);
    const int32_t second = id2 == JB_NO_PACKET ? -1 : static_cast<int32_t>(id2);
    current_ = first;
    if (second == -1 || second == first)
        return;
    // Only the second half exists. For types with one byte per sample, 80 fill bytes go in front,
    // so the payload keeps its place 10 ms into the frame; G.729 data plays without fill.
    if (first == -1) {
        current_ = second;
        if (pool_[second].payload_type != kG729)
            pool_.Prepend(second, fill_, kFillBytes);
    } else {
        // The halves are joined in the first slot; the second is then no longer needed and goes
        // back to the pool.
        pool_.Append(first, pool_[second].payload, pool_[second].length);
        FreePacket(static_cast<uint32_t>(second));
    }
}

bool RTP_Buffer_Queue_Adv::HasPacket() { return current_ != -1; }

RTP_Buffer_Packet* RTP_Buffer_Queue_Adv::Front() { return &pool_[current_]; }

void RTP_Buffer_Queue_Adv::Release()
{
    FreePacket(static_cast<uint32_t>(current_));
    current_ = -1;
}

uint32_t rtp_clock_ticks(const timespec& start, const timespec& now)
{
    const int64_t sec = now.tv_sec - start.tv_sec;
    // This may be negative, and the sum still comes out right: from 1.9 s to 2.1 s gives 8000 -
    // 6400 = 1600 ticks, or 0.2 s.
    const int64_t usec = (now.tv_nsec - start.tv_nsec) / 1000;
    return static_cast<uint32_t>(sec * 8000 + usec / 125);
}

uint32_t RTP_Buffer_Queue_Adv::GetTime() { return rtp_clock_ticks(created_, clock_.Now()); }

void RTP_Buffer_Queue_Adv::FreePacket(uint32_t nPacketId)
{
    pool_.Free(static_cast<int32_t>(nPacketId));
    --held_;
}

uint8_t RTP_Buffer_Queue_Adv::ExtractPacket(uint32_t nPacketId, uint32_t* pId1, uint32_t* pId2, int32_t nSamples)
{
    // A split needs a slot for each of its two parts; a return of 0 tells the core that nothing
    // was extracted.
    if (pool_.FreeSlots() < 2)
        return 0;
    const auto index = static_cast<int32_t>(nPacketId);
    const RTP_Buffer_Packet& slot = pool_[index];
    const bool g729 = slot.payload_type == kG729;
    // G.729 can be cut only between whole 10-byte frames of 80 samples, so a 22-byte payload or a
    // cut at 120 samples is refused. The log line is limited to kRefusalLines until the next
    // Renew, but the refusal itself is not.
    if (g729 && (slot.length % 10 != 0 || nSamples % 80 != 0)) {
        if (refused_extractions_ < kRefusalLines) {
            ++refused_extractions_;
            rtp_terminal_printf("[%2d, %d] ExtractPacket %d samples\n", index, slot.length, nSamples);
        }
        return 0;
    }
    int32_t first = -1, rest = -1;
    // The cut is given in bytes: 80 samples are 10 bytes of G.729 and 80 bytes of other types.
    if (!pool_.Split(index, g729 ? nSamples / 80 * 10 : nSamples, &first, &rest))
        return 0;
    held_ += 2;  // both parts are held until the core hands them out or frees them
    *pId1 = static_cast<uint32_t>(first);
    *pId2 = static_cast<uint32_t>(rest);
    return 1;
}

void RTP_Buffer_Queue_Adv::TraceEvent(const JB_Event& event)
{
    // Two events a frame while a call runs: nothing is made for a log that drops them.
    if (!rtp_audio_log_listening())
        return;
    uint8_t bytes[12];
    rtp_encode_trace_event(event, bytes);
    rtp_audio_log_write(bytes, sizeof bytes);
}
