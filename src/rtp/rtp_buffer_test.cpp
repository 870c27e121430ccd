// Tests of the packet pool, the fixed and the adaptive queue and the RTP buffer.
#include "rtp/rtp_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hxl/hxl_test_object_manager.h"
#include "rtp/rtp_diag.h"
#include "rtp/rtp_packet_pool.h"

namespace {

using PacketPool = HXL_Object_Manager_Test;

// The values wrap at 256, so bytes(400)[319] is 63 and bytes(10, 200) runs from 200 to 209. A
// wrong offset or a wrong source packet therefore shows up in the compared bytes.
std::vector<uint8_t> bytes(int n, uint8_t first = 0)
{
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
    return v;
}

TEST_F(PacketPool, HundredSlotsThenRefusal)
{
    RTP_Packet_Pool pool;
    const auto payload = bytes(160);
    // A new pool hands out its slots in ascending order, so the returned slot number equals the
    // loop counter.
    for (int i = 0; i < RTP_Packet_Pool::kSlots; ++i)
        ASSERT_EQ(pool.Alloc(i, i * 160, 0, payload.data(), 160), i);
    EXPECT_EQ(pool.Alloc(100, 16000, 0, payload.data(), 160), -1);
    pool.Free(42);
    // Freeing a slot sets its index to 255, a value outside the slot range 0 to 99.
    EXPECT_EQ(pool[42].index, 255u);
    // Slot 42 is the one free slot of the hundred, so the allocation refused before the Free has
    // to land there.
    EXPECT_EQ(pool.Alloc(100, 16000, 0, payload.data(), 160), 42);
}

TEST_F(PacketPool, LengthsAreBounded)
{
    RTP_Packet_Pool pool;
    const auto big = bytes(400);
    // 400 bytes are cut to the 320 a slot holds. The last byte kept is big[319], which is 63.
    const int32_t a = pool.Alloc(1, 0, 0, big.data(), 400);
    EXPECT_EQ(pool[a].length, 320);
    EXPECT_EQ(pool[a].payload[319], big[319]);
    // A negative length still takes a slot and is stored as length 0.
    const int32_t b = pool.Alloc(2, 0, 0, big.data(), -5);
    EXPECT_EQ(pool[b].length, 0);

    const int32_t c = pool.Alloc(3, 0, 0, big.data(), 300);
    pool.Append(c, big.data(), 100);  // only 20 bytes of room
    EXPECT_EQ(pool[c].length, 320);
    // The slot held 300 bytes, so index 300 is the first appended byte and must equal the start of
    // the source.
    EXPECT_EQ(pool[c].payload[300], big[0]);
    const auto tail = bytes(10, 200);
    const int32_t d = pool.Alloc(4, 0, 0, tail.data(), 10);
    const auto fill = std::vector<uint8_t>(80, 0xFF);
    // The ten old bytes move up by 80 to make room: 80 + 10 = 90, and the old first byte, 200, is
    // now at index 80.
    pool.Prepend(d, fill.data(), 80);
    ASSERT_EQ(pool[d].length, 90);
    EXPECT_EQ(pool[d].payload[79], 0xFF);
    EXPECT_EQ(pool[d].payload[80], 200);
    pool.Prepend(c, fill.data(), 80);  // full: nothing added
    EXPECT_EQ(pool[c].payload[0], big[0]);
}

TEST_F(PacketPool, SplitNeedsTwoFreeSlots)
{
    RTP_Packet_Pool pool;
    const auto payload = bytes(240);
    const int32_t whole = pool.Alloc(7, 960, 0, payload.data(), 240);
    int32_t first = -1, rest = -1;
    // Both parts go into slots of their own and the whole packet keeps its slot, so the pool now
    // has 97 free.
    ASSERT_TRUE(pool.Split(whole, 160, &first, &rest));
    EXPECT_EQ(pool[first].length, 160);
    EXPECT_EQ(pool[rest].length, 80);
    EXPECT_EQ(pool[rest].payload[0], payload[160]);
    EXPECT_EQ(pool[rest].sequence, 7u);
    // The remainder carries the timestamp of the whole packet, 960 and not 960 + 160. Code that
    // plays it later has to account for the 160 samples already taken.
    EXPECT_EQ(pool[rest].timestamp, 960u);
    EXPECT_FALSE(pool.Split(first, 160, &first, &rest));  // nothing beyond the wanted bytes
    while (pool.FreeSlots() > 1)
        pool.Alloc(0, 0, 0, payload.data(), 1);
    // The whole packet still has 240 bytes, so this refusal comes from the single free slot and
    // not from the length.
    EXPECT_FALSE(pool.Split(whole, 160, &first, &rest));
}

TEST_F(PacketPool, ResetFreesEverySlotInTheOrderOfANewPool)
{
    RTP_Packet_Pool pool;
    const auto payload = bytes(160);
    for (int i = 0; i < 60; ++i)
        pool.Alloc(i, 0, 0, payload.data(), 160);
    // Freeing out of order disturbs the order in which slots would come back. Reset has to undo
    // that as well as free the 57 slots still in use.
    for (int i : {17, 3, 42})
        pool.Free(i);
    pool.Reset();
    EXPECT_EQ(pool.FreeSlots(), 100u);
    for (int i = 0; i < RTP_Packet_Pool::kSlots; ++i) {
        EXPECT_FALSE(pool[i].m_used);
        // Slot i is checked as unused just before it is allocated again, and it must be handed out
        // as the i-th slot, as in a new pool.
        ASSERT_EQ(pool.Alloc(i, 0, 0, payload.data(), 10), i);
    }
    EXPECT_EQ(pool.Alloc(100, 0, 0, payload.data(), 10), -1);
}

using FixedQueue = HXL_Object_Manager_Test;

TEST_F(FixedQueue, PlaysOnlyAfterThresholdIsPassed)
{
    RTP_Buffer_Queue_Old queue(20);
    const auto payload = bytes(160);
    // With a threshold of 20, a count of exactly 20 is still not enough to start.
    for (uint32_t i = 0; i < 20; ++i) {
        ASSERT_EQ(queue.PutPacket(i, i * 160, 0, payload.data(), 160), 1);
        ASSERT_FALSE(queue.HasPacket());
    }
    // The 21st packet passes the threshold, and from then on the queue can be drained to empty
    // without waiting again.
    ASSERT_EQ(queue.PutPacket(20, 3200, 0, payload.data(), 160), 1);
    for (uint32_t i = 0; i < 21; ++i) {
        ASSERT_TRUE(queue.HasPacket());
        EXPECT_EQ(queue.Front()->sequence, i);
        queue.Release();
    }
    EXPECT_FALSE(queue.HasPacket());
    // Started for good: a single packet plays at once.
    ASSERT_EQ(queue.PutPacket(21, 3360, 0, payload.data(), 160), 1);
    EXPECT_TRUE(queue.HasPacket());
}

TEST_F(FixedQueue, OldestFirstAcrossWrapAndRefusesWhenFull)
{
    RTP_Buffer_Queue_Old queue(3);
    const auto payload = bytes(160);
    // Four packets pass the threshold of 3. They arrive mixed around the 16-bit wrap, where 65534
    // and 65535 count as older than 0 and 1.
    for (uint32_t seq : {0u, 65535u, 1u, 65534u})
        ASSERT_EQ(queue.PutPacket(seq, 0, 0, payload.data(), 160), 1);
    std::vector<uint32_t> order;
    while (queue.HasPacket()) {
        order.push_back(queue.Front()->sequence);
        queue.Release();
    }
    EXPECT_EQ(order, (std::vector<uint32_t> {65534, 65535, 0, 1}));
    // The loop above released every packet, so all 100 slots are free again. The 101st packet is
    // refused with 0 and the held ones stay as they are.
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(queue.PutPacket(i, 0, 0, payload.data(), 160), 1);
    EXPECT_EQ(queue.PutPacket(100, 0, 0, payload.data(), 160), 0);
    EXPECT_EQ(queue.Count(), 100u);
}

TEST(PayloadSamples, G729CountsFramesOthersBytes)
{
    // G.729 (payload type 18) has 10-byte frames of 80 samples, and a shorter tail counts as one
    // more frame: 22 bytes are two frames and a 2-byte tail, so 240 samples. The G.711 types 0 and
    // 8 have one sample per byte.
    const struct {
        uint32_t pt;
        int32_t length;
        int32_t samples;
    } cases[] = {{18, 20, 160}, {18, 22, 240}, {18, 2, 80}, {18, 10, 80}, {0, 160, 160}, {8, 80, 80}};
    for (const auto& c : cases)
        EXPECT_EQ(rtp_payload_samples(c.pt, c.length), c.samples) << c.pt << "/" << c.length;
}

TEST(TraceEvent, EncodedFieldByFieldInNetworkOrder)
{
    uint8_t out[12];
    rtp_encode_trace_event(JB_Event {9, 3, 0x1234, 0xA1B2C3D4, 0x01020304}, out);
    // Two single bytes, one 16-bit and two 32-bit fields, most significant byte first, make 1 + 1
    // + 2 + 4 + 4 = 12 bytes.
    const uint8_t expected[12] = {9, 3, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 1, 2, 3, 4};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), std::vector<uint8_t>(expected, expected + 12));
}

// Arrival clock of a test: moved by hand.
class TestClock : public RTP_Clock {
public:
    timespec now {100, 0};
    timespec Now() const override { return now; }
    // One sample at 8000 Hz lasts 125,000 ns. 8003 samples are 1,000,375,000 ns, which becomes one
    // second and 375,000 ns after the carry.
    void advance_samples(long samples)
    {
        now.tv_nsec += samples * 125000;
        normalise();
    }

private:
    // Carries whole seconds out of tv_nsec so that it stays below 1,000,000,000 as a timespec
    // requires. This holds for steps forward, which is how the tests move the clock.
    void normalise()
    {
        now.tv_sec += now.tv_nsec / 1000000000;
        now.tv_nsec %= 1000000000;
    }
};

class AdaptiveBuffer : public HXL_Object_Manager_Test {
protected:
    // Frame of one take: its payload, or "" when nothing plays.
    std::string take(RTP_Buffer& buffer)
    {
        // The monitor is held from fetching the frame until its release, so the queue and the
        // packet pointer belong to one undivided take.
        KX::MonitorLock lock(buffer);
        RTP_Packet_Interface* queue = buffer.GetPacketInterface();
        if (!queue->HasPacket())
            return "";
        const RTP_Buffer_Packet* p = queue->Front();
        // The bytes are copied out before Release, because the packet's slot may be reused after
        // it.
        std::string frame(reinterpret_cast<const char*>(p->payload), static_cast<size_t>(p->length));
        queue->Release();
        return frame;
    }
    int32_t put(RTP_Buffer& buffer, uint32_t seq, uint32_t ts, uint32_t pt, const std::vector<uint8_t>& payload)
    {
        KX::MonitorLock lock(buffer);
        return buffer.PutPacket(seq, ts, pt, payload.data(), static_cast<int32_t>(payload.size()));
    }
    // Buffers built in a test body use this clock. As a member of the fixture it outlives them.
    TestClock clock;
};

TEST_F(AdaptiveBuffer, ArrivalClockCountsEighthMilliseconds)
{
    RTP_Buffer_Queue_Adv queue(clock);
    // The queue was built while the clock stood at 100 s, so its time counts from there and not
    // from zero of the clock.
    clock.advance_samples(8000 + 3);
    EXPECT_EQ(queue.GetTime(), 8003u);
}

// A queue's trace events reach the audio log's RTP channel while its log takes bytes, none while it does
// not or while no channel is installed.
TEST_F(AdaptiveBuffer, TraceEventsReachTheAudioLogWhileItListens)
{
    // Static because the channel is a plain function pointer: the lambda given to it cannot
    // capture, but it can reach a static local.
    static std::vector<std::vector<uint8_t>> written;
    // The static keeps its contents when the test is repeated in one process, so it starts each
    // run emptied.
    written.clear();
    RTP_Buffer_Queue_Adv queue(clock);
    const JB_Event event {9, 3, 0x1234, 0xA1B2C3D4, 0x01020304};
    queue.TraceEvent(event);
    set_rtp_audio_log([](const uint8_t* data, size_t length) { written.emplace_back(data, data + length); });
    queue.TraceEvent(event);  // a log not yet found is taken to listen
    set_rtp_audio_log_listening(false);
    queue.TraceEvent(event);
    // The listening flag belongs to the whole process. Leaving it on and removing the channel
    // below restores the state other tests start from.
    set_rtp_audio_log_listening(true);
    queue.TraceEvent(event);
    set_rtp_audio_log(nullptr);
    queue.TraceEvent(event);
    const std::vector<uint8_t> record = {9, 3, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 1, 2, 3, 4};
    // Of the five events, the second and the fourth arrive: the first and last have no channel,
    // and the third meets a log that is switched off.
    EXPECT_EQ(written, (std::vector<std::vector<uint8_t>> {record, record}));
}

TEST_F(AdaptiveBuffer, SilenceFirstHalfGetsFillBlockUnlessG729)
{
    // Two packets with 80 samples between them: the fourth take is 10 ms of silence followed by
    // the first half of the second packet.
    const struct {
        uint32_t pt;
        int bytes;  // 20 ms of payload
        std::string fill;
    } cases[] = {{0, 160, std::string(80, '\xFF')}, {18, 20, ""}};
    for (const auto& c : cases) {
        RTP_Buffer buffer(20, true, clock);
        const auto p1 = bytes(c.bytes, 0);
        const auto p2 = bytes(c.bytes, 100);
        ASSERT_EQ(put(buffer, 1, 1000, c.pt, p1), 1);
        // The first packet covers timestamps 1000 to 1160 and this one starts at 1240. The fourth
        // take spans 1160 to 1320, which is 80 samples of gap and then 80 samples of this packet.
        ASSERT_EQ(put(buffer, 2, 1240, c.pt, p2), 1);
        // The first two takes are silent: the adaptive form delays playout at the start, even
        // though both packets are already held.
        EXPECT_EQ(take(buffer), "");
        EXPECT_EQ(take(buffer), "");
        EXPECT_EQ(take(buffer), std::string(p1.begin(), p1.end()));
        // Payload type 0 gets 80 fill bytes in front, so its frame keeps the full 160 bytes. G.729
        // gets none and its frame is the 10 bytes of the half alone.
        EXPECT_EQ(take(buffer), c.fill + std::string(p2.begin(), p2.begin() + c.bytes / 2)) << c.pt;
        EXPECT_EQ(buffer.Count(), 1u);  // the second half is stored in the core
        // The stored half and nothing after it: a 10 ms frame.
        EXPECT_EQ(take(buffer), std::string(p2.begin() + c.bytes / 2, p2.end()));
        EXPECT_EQ(buffer.Count(), 0u);
    }
}

TEST_F(AdaptiveBuffer, TwoHalvesAreJoinedInOneSlot)
{
    RTP_Buffer buffer(20, true, clock);
    const auto p1 = bytes(80, 0);
    const auto p2 = bytes(80, 100);
    ASSERT_EQ(put(buffer, 1, 1000, 8, p1), 1);
    // Each packet is 10 ms long, and 1080 follows directly on 1000 + 80, so the two fill one 20 ms
    // take without a gap.
    ASSERT_EQ(put(buffer, 2, 1080, 8, p2), 1);
    take(buffer);
    take(buffer);
    std::string expected(p1.begin(), p1.end());
    expected.append(p2.begin(), p2.end());
    EXPECT_EQ(take(buffer), expected);
    // A count of 0 shows that neither the joined frame nor the second half is still held after the
    // release.
    EXPECT_EQ(buffer.Count(), 0u);
}

TEST_F(AdaptiveBuffer, FailedTakeGivesItsFirstHalfBack)
{
    RTP_Buffer buffer(20, true, clock);
    ASSERT_EQ(put(buffer, 1, 1000, 0, bytes(80)), 1);
    ASSERT_EQ(put(buffer, 2, 1080, 0, bytes(40)), 1);  // not a multiple of 80 samples
    take(buffer);
    take(buffer);
    // The first half was already fetched when the second turned out unusable. The take yields
    // nothing, and both packets must leave the buffer or their slots would stay occupied.
    EXPECT_EQ(take(buffer), "");
    EXPECT_EQ(buffer.Count(), 0u);
    // Every slot is free again: 20 packets fit in the core without overflow.
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(put(buffer, 3 + i, 2000 + i * 160, 0, bytes(160)), 1);
    EXPECT_EQ(buffer.Count(), 20u);
}

TEST_F(AdaptiveBuffer, SplitKeepsCountOfHeldSlots)
{
    RTP_Buffer buffer(20, true, clock);
    // 240 samples are 30 ms: the first take plays 1000 to 1160, and the remaining 80 samples go
    // back into the buffer for the next one.
    ASSERT_EQ(put(buffer, 1, 1000, 0, bytes(240)), 1);
    take(buffer);
    take(buffer);
    EXPECT_EQ(take(buffer).size(), 160u);
    EXPECT_EQ(buffer.Count(), 1u);  // the stored 80 samples
    // The remainder plays as a short frame of 80 bytes, without padding to 160.
    EXPECT_EQ(take(buffer).size(), 80u);
    EXPECT_EQ(buffer.Count(), 0u);
}

TEST_F(AdaptiveBuffer, FixedFormCountsHeap)
{
    RTP_Buffer buffer(4, false);
    // One packet is below the threshold of 4 and cannot play yet, but it counts as held.
    ASSERT_EQ(put(buffer, 1, 0, 0, bytes(160)), 1);
    EXPECT_EQ(buffer.Count(), 1u);
    EXPECT_FALSE(buffer.Adaptive());
}

// A renewed buffer of either form, left with packets held, a frame taken out and a split remainder, plays
// the same arrivals as a new buffer: the same refusals, frames and counts.
TEST_F(AdaptiveBuffer, RenewedBufferPlaysAsANewOne)
{
    for (const bool adaptive : {false, true}) {
        SCOPED_TRACE(adaptive ? "adaptive" : "fixed");
        RTP_Buffer used(8, adaptive, clock);
        // Every third packet has 240 bytes and leaves a remainder when split. One take for four
        // arrivals makes the buffer run full, so Renew meets as much leftover state as possible.
        for (uint32_t i = 0; i < 40; ++i) {
            put(used, 500 + i, 90000 + i * 160, 8, bytes(i % 3 == 0 ? 240 : 160, static_cast<uint8_t>(i)));
            if (i % 4 == 0)
                take(used);
            clock.advance_samples(160);
        }
        {
            KX::MonitorLock lock(used);
            used.GetPacketInterface();  // a frame handed out and never given back
        }
        // Without held packets the comparison below would prove nothing about Renew.
        ASSERT_GT(used.Count(), 0u);

        // The clock moves on between the two lives, so a time origin kept from the first one would
        // differ from that of the new buffer. Renew also changes the capacity from 8 to 3.
        clock.advance_samples(1234);
        used.Renew(3);
        RTP_Buffer fresh(3, adaptive, clock);
        EXPECT_EQ(used.Count(), 0u);
        EXPECT_EQ(used.Adaptive(), adaptive);
        // Arrivals and takes alternate from empty (the fixed form waits for its threshold first), then 104
        // arrivals without takes fill the 100 packet slots (the adaptive core holds fewer and hands the oldest
        // back), and takes empty the buffer.
        std::string a, b;
        // Fifty packets arrive in 150 rounds, 480 timestamp units apart but 160 or 240 samples
        // long, so the takes also run through gaps and silence.
        for (uint32_t i = 0; i < 150; ++i) {
            if (i % 3 == 0) {
                const auto payload = bytes(i % 5 == 0 ? 240 : 160, static_cast<uint8_t>(i));
                a += std::to_string(put(used, 200 + i / 3, 1000 + i * 160, 0, payload));
                b += std::to_string(put(fresh, 200 + i / 3, 1000 + i * 160, 0, payload));
            }
            a += "|" + take(used) + std::to_string(used.Count());
            b += "|" + take(fresh) + std::to_string(fresh.Count());
            clock.advance_samples(160);
        }
        std::string filled;
        for (uint32_t i = 0; i < 104; ++i) {
            // Multiplying by 7 gives each of the 104 packets a different first byte, so a swapped
            // packet changes the compared text.
            const auto payload = bytes(160, static_cast<uint8_t>(7 * i));
            filled += std::to_string(put(used, 300 + i, 30000 + i * 160, 0, payload));
            b += std::to_string(put(fresh, 300 + i, 30000 + i * 160, 0, payload));
        }
        a += filled;
        if (!adaptive) {
            // All 100 slots must be free at this point: a slot lost before or during Renew would
            // bring the first 0 forward.
            EXPECT_EQ(filled, std::string(100, '1') + "0000");
        }
        // 110 takes are more than the 100 slots, so both buffers run empty and the silent takes
        // after that are compared too.
        for (uint32_t i = 0; i < 110; ++i) {
            a += "|" + take(used) + std::to_string(used.Count());
            b += "|" + take(fresh) + std::to_string(fresh.Count());
            clock.advance_samples(160);
        }
        EXPECT_EQ(a, b);
    }
}

TEST_F(AdaptiveBuffer, StoreKeepsTwoBuffersAndHandsOutOnlyTheirOwnForm)
{
    RTP_BufferStore store;
    RTP_Buffer* first = nullptr;
    {
        auto a = store.Take(4, true);
        auto b = store.Take(4, true);
        auto c = store.Take(4, false);
        // The address is noted before ownership moves to the store, to recognise the same buffer
        // later.
        first = a.get();
        // The packet is left in the buffer on purpose, so that the count of 0 after the later Take
        // shows the store renewed it.
        put(*a, 1, 1000, 0, bytes(160));
        store.Keep(std::move(a));
        store.Keep(std::move(b));
        store.Keep(std::move(c));  // beyond the two kept: freed
    }
    EXPECT_EQ(store.Kept(), 2u);
    // The new buffer is destroyed at the end of this statement and never given to Keep, so the
    // store still has its two.
    EXPECT_EQ(store.Take(4, false)->Adaptive(), false);  // none kept of that form: a new one
    EXPECT_EQ(store.Kept(), 2u);
    auto again = store.Take(4, true);
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->Count(), 0u);
    EXPECT_EQ(store.Kept(), 1u);
    // Clear frees the one buffer still kept. The one taken out above belongs to the test and is
    // not affected.
    store.Clear();
    EXPECT_EQ(store.Kept(), 0u);
}

}  // namespace
