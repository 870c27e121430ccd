// Tests of the RTP-form jitter-buffer adapter: its takes beside the core's own, releases and clock.
#include "rtp/rtp_jbuffer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hxl/hxl_test_object_manager.h"

namespace {

// Monotonic time set by the test.
class TestClock : public RTP_Clock {
public:
    timespec now {1000, 0};
    timespec Now() const override { return now; }
    // Tick 9000 becomes second 1001 and 125,000,000 ns. The remainder is at most 7999 ticks, so
    // tv_nsec stays below one second.
    void set_ticks(uint32_t ticks)  // 1/8000 s after second 1000
    {
        now.tv_sec = 1000 + ticks / 8000;
        now.tv_nsec = static_cast<long>(ticks % 8000) * 125000;
    }
};

// Index-form owner of a bare core, the reference: packets named by their sequence number.
class Reference : public cJB_CallBack {
public:
    using cJB_CallBack::ExtractPacket;
    using cJB_CallBack::FreePacket;
    // Set by the script loop to the arrival tick of each packet, as the core asks its owner for
    // the time.
    uint32_t now = 0;
    std::vector<uint32_t> freed;
    uint32_t GetTime() override { return now; }
    void FreePacket(uint32_t id) override { freed.push_back(id); }
};

// Builds a 12-byte header and the payload, with sequence and timestamp in network order. Bytes 8
// to 11 keep the fill value, so all packets share one stream source. A CSRC count in the low four
// bits of `first` adds no bytes: the list then takes up the start of the payload.
std::vector<uint8_t> rtp_packet(uint16_t seq, uint32_t ts, int payload, uint8_t first = 0x80)
{
    std::vector<uint8_t> p(12 + static_cast<size_t>(payload), 0xD5);
    p[0] = first;
    p[1] = 8;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i)
        p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    return p;
}

// One event of a script: an arrival at tick t, or a take, for which the other fields have no
// meaning.
struct Step {
    bool take;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t t = 0;
    int payload = 160;
};
Step put(uint16_t seq, uint32_t ts, uint32_t t, int payload = 160) { return {false, seq, ts, t, payload}; }
Step take() { return {true}; }

struct Script {
    const char* name;
    int32_t capacity;
    std::vector<Step> steps;
    const char* played;  // sequence number of each take's packet, "s" for none
    size_t held;  // packets the adapter still holds at the end
};

// The first two takes are silent while the core builds its delay. In the late-packet script the
// take for 1160 finds nothing and gives "s", so packet 2 comes too late and 3 follows. In the
// new-session script the timestamp jumps to 9000 and packet 3 is released; 1 is played and 2
// stays, hence one held. With 80-byte payloads each take uses up two packets, so 2 and 4 are
// destroyed and never appear.
const Script kScripts[] = {
    {"InitialDelayThenInOrder", 20,
        {put(1, 1000, 1000), put(2, 1160, 1160), put(3, 1320, 1320), take(), take(), take(), take(), take()},
        "s s 1 2 3", 0},
    {"OutOfOrderIsSorted", 20,
        {put(1, 1000, 1000), put(3, 1320, 1320), put(2, 1160, 1330), take(), take(), take(), take(), take()},
        "s s 1 2 3", 0},
    {"DuplicateIsReleasedAtOnce", 20, {put(1, 1000, 1000), put(1, 1000, 1010), take(), take(), take()}, "s s 1", 0},
    {"LatePacketIsReleased", 20,
        {put(1, 1000, 1000), put(3, 1320, 1320), take(), take(), take(), take(), put(2, 1160, 1400), take()},
        "s s 1 s 3", 0},
    {"NewSessionPacketIsReleasedWhileOthersAreHeld", 20,
        {put(1, 1000, 1000), put(2, 1160, 1160), put(3, 9000, 1320), take(), take(), take()}, "s s 1", 1},
    {"OverflowReleasesTheOldest", 3,
        {put(1, 1000, 1000), put(2, 1160, 1160), put(3, 1320, 1320), put(4, 1480, 1480), take(), take(), take()},
        "2 3 4", 0},  // the drop moves the playout point to the new oldest packet
    {"TwoTenMillisecondPacketsPlayTheFirst", 20,
        {put(1, 1000, 1000, 80), put(2, 1080, 1080, 80), put(3, 1160, 1160, 80), put(4, 1240, 1240, 80), take(), take(),
            take(), take()},
        "s s 1 3", 0},
    {"PacketWithoutPayloadIsReleased", 20, {put(1, 1000, 1000, 0), take(), take(), take()}, "s s s", 0},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Script. Failures then show the script's name.
void PrintTo(const Script& sc, std::ostream* os) { *os << sc.name; }

class AdapterScript : public HXL_Object_Manager_Test, public ::testing::WithParamInterface<Script> { };

// The adapter plays what a bare core given the same arrivals plays, and releases every packet it
// does not hand out.
TEST_P(AdapterScript, PlaysAsTheCoreDoes)
{
    const Script& sc = GetParam();
    TestClock clock;
    RTP_JBuffer buffer(sc.capacity, clock);
    Reference reference;
    // The core calls back into its owner, also while it is being deleted, so the reference has to
    // live until JB_Delete below.
    JitterBuffer* core = JB_Create(&reference, sc.capacity);
    ASSERT_NE(core, nullptr);
    std::string adapter_played, core_played;
    for (const Step& st : sc.steps) {
        if (!st.take) {
            // Both clocks are set before the packet is put, as the core may ask for the arrival
            // time during the call. The adapter counts from a process-wide start, so the two may
            // read different values, but they move by the same steps.
            clock.set_ticks(st.t);
            reference.now = st.t;
            const auto bytes = rtp_packet(st.seq, st.ts, st.payload);
            ASSERT_EQ(buffer.Put(bytes.data(), static_cast<int32_t>(bytes.size())), JB_OK);
            // The sequence number is also the packet's name here, and the payload length is its
            // sample count, which matches one sample per byte in the adapter.
            ASSERT_EQ(PutPacket(core, st.seq, st.ts, st.seq, st.payload), JB_OK);
            continue;
        }
        const auto packet = buffer.Get();
        adapter_played += adapter_played.empty() ? "" : " ";
        // The adapter returns whole RTP packets, so the sequence number is read back from header
        // bytes 2 and 3.
        adapter_played += packet ? std::to_string((packet->data()[2] << 8) | packet->data()[3]) : "s";
        uint32_t a = JB_NO_PACKET, b = JB_NO_PACKET;
        Get20ms(core, &a, &b);
        core_played += core_played.empty() ? "" : " ";
        // The second packet of a take is left out, because the adapter returns just the first one
        // as well.
        core_played += a == JB_NO_PACKET ? "s" : std::to_string(a);
    }
    EXPECT_EQ(adapter_played, sc.played);
    EXPECT_EQ(core_played, sc.played);
    EXPECT_EQ(buffer.Held(), sc.held);
    JB_Delete(core);
}

// GoogleTest accepts letters, digits and underscores in these names and needs them unique, which
// limits how new scripts can be named.
INSTANTIATE_TEST_SUITE_P(Scripts, AdapterScript, ::testing::ValuesIn(kScripts),
    [](const auto& info) { return std::string(info.param.name); });

using Adapter = HXL_Object_Manager_Test;

TEST_F(Adapter, RefusedPacketsAreNotKept)
{
    TestClock clock;
    RTP_JBuffer buffer(20, clock);
    const auto header_only = rtp_packet(1, 0, 0);
    // 11 bytes are one short of the fixed RTP header. The adapter refuses this and the null packet
    // before it makes a copy or calls the core.
    EXPECT_EQ(buffer.Put(header_only.data(), 11), JB_ERR_PARAM_VALUE);
    EXPECT_EQ(buffer.Put(nullptr, 100), JB_ERR_PARAM_VALUE);
    EXPECT_EQ(buffer.Held(), 0u);
    EXPECT_EQ(buffer.Get(), nullptr);
}

TEST_F(Adapter, TakenPacketIsACopyOwnedByTheCaller)
{
    TestClock clock;
    RTP_JBuffer buffer(20, clock);
    auto bytes = rtp_packet(7, 500, 160);
    bytes[12] = 0x11;
    ASSERT_EQ(buffer.Put(bytes.data(), static_cast<int32_t>(bytes.size())), JB_OK);
    bytes[12] = 0x22;  // the caller's buffer is free again at once
    std::unique_ptr<RTP_JBuffer::Packet> packet;
    // Two silent takes come before the packet, so three tries are enough, and the loop stops as
    // soon as it has one.
    for (int i = 0; i < 3 && !packet; ++i)
        packet = buffer.Get();
    ASSERT_NE(packet, nullptr);
    ASSERT_EQ(packet->length(), 172);
    EXPECT_EQ(packet->data()[12], 0x11);
    // The packet left the adapter's map when it was handed out, so nothing is held although the
    // caller still has it.
    EXPECT_EQ(buffer.Held(), 0u);
}

TEST_F(Adapter, SamplesCountThePayloadAfterTheCsrcList)
{
    TestClock clock;
    RTP_JBuffer buffer(20, clock);
    // Each CSRC entry takes 4 bytes: 0x82 has two, so 160 - 8 = 152 samples, and 0x8F has fifteen,
    // so 100 - 60 = 40. With 40 bytes the list would be longer than the payload, and the result is
    // 0 instead of a negative number.
    const struct {
        uint8_t first;
        int payload;
        int32_t samples;
    } cases[] = {{0x80, 160, 160}, {0x82, 160, 152}, {0x80, 0, 0}, {0x8F, 40, 0}, {0x8F, 100, 40}};
    for (const auto& c : cases) {
        const auto bytes = rtp_packet(1, 0, c.payload, c.first);
        // The packet is never put into the buffer: its id is the address of its bytes, and the
        // count is read from there, so `bytes` must stay alive during the call.
        EXPECT_EQ(
            buffer.GetSamplesNumber(reinterpret_cast<JB_PacketId>(bytes.data()), static_cast<int32_t>(bytes.size())),
            c.samples)
            << int(c.first) << "/" << c.payload;
    }
}

TEST_F(Adapter, NowCountsEighthMillisecondsFromOneProcessWideStart)
{
    TestClock clock;
    clock.now = {5000, 250000};
    RTP_JBuffer a(20, clock), b(20, clock);
    // An earlier test in the same process may already have fixed the shared start, so this value
    // need not be 0. The cases compare differences from it.
    const uint32_t start = a.Now();
    const struct {
        timespec at;
        uint32_t ticks;
    } cases[] = {
        {{5000, 250000}, 0},
        {{5000, 375000}, 1},  // 125 us
        {{5001, 250000}, 8000},
        {{5001, 125000}, 7999},  // a negative microsecond difference
        {{5010, 500000}, 80002},
    };
    for (const auto& c : cases) {
        clock.now = c.at;
        EXPECT_EQ(a.Now() - start, c.ticks) << c.at.tv_sec << "." << c.at.tv_nsec;
        EXPECT_EQ(b.Now() - start, c.ticks);  // the start is shared
        // The test clock stands still between the two calls, so both readings must be equal.
        EXPECT_EQ(a.GetTime(), a.Now());
    }
}

}  // namespace
