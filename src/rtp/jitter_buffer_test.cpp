// Tests of the jitter-buffer core: scripted arrival sequences, parameters, store and traces.
#include "rtp/jitter_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hxl/hxl_test_object_manager.h"

namespace {

// Index-form packet owner with a settable clock; split parts get ids from 100 up.
class Owner : public cJB_CallBack {
public:
    using cJB_CallBack::ExtractPacket;
    using cJB_CallBack::FreePacket;

    uint32_t now = 0;
    bool extract_ok = true;
    uint32_t next_id = 100;
    std::vector<uint32_t> freed;
    std::vector<JB_Event> events;
    int locks = 0;

    void Lock() override { ++locks; }
    void Unlock() override { --locks; }
    uint32_t GetTime() override { return now; }
    void FreePacket(uint32_t id) override { freed.push_back(id); }
    uint8_t ExtractPacket(uint32_t, uint32_t* id1, uint32_t* id2, int32_t) override
    {
        if (!extract_ok)
            return 0;
        *id1 = next_id++;
        *id2 = next_id++;
        return 1;
    }
    void TraceEvent(const JB_Event& e) override { events.push_back(e); }
};

struct Step {
    enum Kind { kPut, kTake, kParam } kind;
    uint32_t id = 0;
    uint32_t ts = 0;
    uint16_t seq = 0;
    uint32_t t = 0;
    int32_t samples = 160;
};

// Packet `id` with timestamp ts and sequence number seq arrives at time t.
Step put(uint32_t id, uint32_t ts, uint16_t seq, uint32_t t, int32_t samples = 160)
{
    return Step {Step::kPut, id, ts, seq, t, samples};
}
// One 20 ms take.
Step take() { return Step {Step::kTake}; }
// Parameter `n` set to `value`.
Step param(int32_t n, int32_t value) { return Step {Step::kParam, static_cast<uint32_t>(n), 0, 0, 0, value}; }

std::string half(uint32_t id) { return id == JB_NO_PACKET ? "s" : std::to_string(id); }

std::string stats_text(const JB_Statistics& s)
{
    const std::pair<const char*, uint32_t> items[] = {
        {"put", s.nPut},
        {"ooo", s.nOutOfOrder},
        {"silN", s.nSilenceNormal},
        {"ovf", s.nOverflow},
        {"newDrop", s.nNewSessionDrop},
        {"late", s.nLateDrop},
        {"reduce", s.nReduceDrop},
        {"silE", s.nSilenceEmpty},
        {"silA", s.nSilenceAccumulate},
        {"played", s.nPlayed},
        {"jump", s.nSilenceJump},
    };
    std::string out;
    for (const auto& [name, value] : items) {
        if (!value)
            continue;
        if (!out.empty())
            out += ' ';
        out.append(name).append("=").append(std::to_string(value));
    }
    return out;
}

std::string ids_text(const std::vector<uint32_t>& ids)
{
    std::string out;
    for (uint32_t id : ids) {
        if (!out.empty())
            out += ' ';
        out.append(std::to_string(id));
    }
    return out;
}

struct Script {
    const char* name;
    int32_t capacity;
    std::vector<Step> steps;
    const char* takes;  // one "first/second" per take, "s" for silence, "E<err>" for an error
    const char* stats;  // the non-zero counters
    const char* freed;  // ids handed back to the owner by the core
};

void PrintTo(const Script& sc, std::ostream* os) { *os << sc.name; }

class ScriptTest : public HXL_Object_Manager_Test, public ::testing::WithParamInterface<Script> { };

// Runs the steps on the core: the takes as "first/second" (s: silence, E<err>: an error).
std::string run_steps(JitterBuffer* jb, Owner& owner, const std::vector<Step>& steps)
{
    std::string takes;
    for (const Step& st : steps) {
        switch (st.kind) {
        case Step::kPut:
            owner.now = st.t;
            EXPECT_EQ(PutPacket(jb, st.id, st.ts, st.seq, st.samples), JB_OK);
            break;
        case Step::kParam:
            EXPECT_EQ(SetParameter(jb, static_cast<int32_t>(st.id), st.samples), JB_OK);
            break;
        case Step::kTake: {
            uint32_t a = 0, b = 0;
            const int32_t err = Get20ms(jb, &a, &b);
            if (!takes.empty())
                takes += ' ';
            if (err)
                takes.append("E").append(std::to_string(err));
            else
                takes.append(half(a)).append("/").append(half(b));
            break;
        }
        }
    }
    return takes;
}

TEST_P(ScriptTest, TakesAndStatistics)
{
    const Script& sc = GetParam();
    Owner owner;
    JitterBuffer* jb = JB_Create(&owner, sc.capacity);
    ASSERT_NE(jb, nullptr);
    EXPECT_EQ(run_steps(jb, owner, sc.steps), sc.takes);
    EXPECT_EQ(stats_text(jb->stat), sc.stats);
    EXPECT_EQ(ids_text(owner.freed), sc.freed);
    EXPECT_EQ(owner.locks, 0);
    JB_Delete(jb);
}

// A renewed core, after packets, a split remainder, changed parameters and tracing, plays each script as a
// new core does; renewing handed every packet it held back.
TEST_P(ScriptTest, RenewedCoreTakesAsANewOne)
{
    const Script& sc = GetParam();
    Owner owner;
    JitterBuffer* jb = JB_Create(&owner, sc.capacity);
    ASSERT_NE(jb, nullptr);
    ASSERT_EQ(LogEnable(jb, 1), JB_OK);
    const std::vector<Step> earlier = {param(1, 0), param(4, 8), param(8, 320), put(900, 5000, 50, 5000, 240),
        put(901, 5240, 51, 5240), put(902, 5400, 52, 5400), take(), take(), put(903, 40000, 9000, 40000)};
    run_steps(jb, owner, earlier);
    ASSERT_EQ(ids_text(owner.freed), "900 901 903");  // the split packets and the new session's first
    ASSERT_NE(jb->nStoredId, JB_NO_PACKET);  // the rest of the split packet
    owner.freed.clear();
    const uint16_t instance = jb->nInstance;
    JB_Renew(jb);
    EXPECT_EQ(owner.locks, 0);
    EXPECT_NE(jb->nInstance, instance);
    // The takes handed out the first 160 samples of 900 (split into 100 and 101), then 101 with the first
    // 80 samples of 901 (split into 102 and 103); 903 opened a new session and was dropped at once. Held:
    // 902 and the remainder 103.
    EXPECT_EQ(ids_text(owner.freed), "902 103");
    owner.freed.clear();
    owner.events.clear();
    owner.next_id = 100;
    EXPECT_EQ(run_steps(jb, owner, sc.steps), sc.takes);
    EXPECT_EQ(stats_text(jb->stat), sc.stats);
    EXPECT_EQ(ids_text(owner.freed), sc.freed);
    EXPECT_TRUE(owner.events.empty());  // tracing is off again
    JB_Delete(jb);
}

// Packets of 160 samples every 20 ms; t = ts means on time, the base delay is 0.
const Script kScripts[] = {
    {"FirstPacketWaitsInitialDelay", 20, {put(1, 1000, 1, 1000), take(), take(), take(), take()}, "s/s s/s 1/1 s/s",
        "put=1 silE=1 silA=2 played=1", ""},
    {"AccumulateBackTime", 20,
        // the second packet is older than the first: kept out of order, nTc goes back to it
        {put(1, 1000, 10, 1000), put(2, 920, 9, 1010), take(), take(), take()}, "s/s s/s 2/2",
        "put=2 ooo=1 silA=2 played=1", ""},
    {"GapOf80PlaysSilenceThenHalfPacket", 20,
        {put(1, 1000, 1, 1000), put(2, 1240, 2, 1240), take(), take(), take(), take(), take()},
        "s/s s/s 1/1 s/100 101/s", "put=2 silN=1 silE=1 silA=2 played=2", "2"},
    {"NegativeGapPlays80SilenceAndJumps", 20,
        {put(1, 1000, 1, 1000), put(2, 1080, 2, 1080), take(), take(), take(), take()}, "s/s s/s 1/1 s/100",
        "put=2 silN=1 silA=2 played=2 jump=1", "2"},
    {"LatePacketDropped", 20,
        {put(1, 1000, 1, 1000), put(3, 1320, 3, 1320), take(), take(), take(), take(), put(2, 1160, 2, 1400), take()},
        "s/s s/s 1/1 s/s 3/3", "put=3 ooo=1 silN=1 late=1 silA=2 played=2", "2"},
    {"OutOfOrderAfterPlayoutPointKept", 20,
        {put(1, 1000, 1, 1000), put(3, 1320, 3, 1320), put(2, 1160, 2, 1330), take(), take(), take(), take(), take()},
        "s/s s/s 1/1 2/2 3/3", "put=3 ooo=1 silA=2 played=3", ""},
    {"DuplicateFreedAtOnce", 20, {put(1, 1000, 1, 1000), put(2, 1000, 1, 1005), take(), take(), take()}, "s/s s/s 1/1",
        "put=2 silA=2 played=1", "2"},
    {"NewSessionByTimestampDroppedWhileHeldThenRestarts", 20,
        {put(1, 1000, 1, 1000), put(2, 1160, 2, 1160), put(3, 4361, 3, 1320), take(), take(), take(), take(), take(),
            put(4, 4361, 3, 2000), take(), take(), take()},
        "s/s s/s 1/1 2/2 s/s s/s s/s 4/4", "put=4 newDrop=1 silE=1 silA=4 played=3", "3"},
    {"NewSessionByTimestampAtThresholdKept", 20, {put(1, 1000, 1, 1000), put(2, 1160, 2, 1160), put(3, 4360, 3, 1320)},
        "", "put=3", ""},
    {"NewSessionBySequenceDropped", 20, {put(1, 1000, 1, 1000), put(2, 1160, 2, 1160), put(3, 1320, 23, 1320)}, "",
        "put=3 newDrop=1", "3"},
    {"NewSessionBySequenceAtThresholdKept", 20, {put(1, 1000, 1, 1000), put(2, 1160, 2, 1160), put(3, 1320, 22, 1320)},
        "", "put=3", ""},
    {"OverflowDropsOldestAndMovesPlayoutPoint", 4,
        {put(1, 1000, 1, 1000), put(2, 1160, 2, 1160), put(3, 1320, 3, 1320), put(4, 1480, 4, 1480),
            put(5, 1640, 5, 1640), take(), take()},
        "2/2 3/3", "put=5 ovf=1 played=2", "1"},
    {"SplitOf240Samples", 20,
        {put(1, 1000, 1, 1000, 240), put(2, 1240, 2, 1240), take(), take(), take(), take(), take()},
        "s/s s/s 100/100 101/102 103/s", "put=2 silE=1 silA=2 played=2", "1 2"},
    {"WrongSizeRefused", 20, {put(1, 1000, 1, 1000, 120), take(), take(), take()}, "s/s s/s E-6",
        "put=1 silA=2 played=1", "1"},
    {"DelayReductionKeepsPacketNearestTarget", 20,
        {put(0, 0, 0, 0), put(1, 160, 1, 160), put(2, 320, 2, 320), take(), take(), take(),
            // at the floor packet 6 the depth 800 exceeds the recommended 325 by more than 320:
            // the target 635 is nearest to packet 4, the older ones go
            put(3, 480, 3, 480), put(4, 640, 4, 640), put(5, 800, 5, 800), put(6, 960, 6, 960), take(), take(), take()},
        "s/s s/s 0/0 4/4 5/5 6/6", "put=7 reduce=3 silA=2 played=4", "3 2 1"},
    {"DelayReductionDisabled", 20,
        {param(15, 1), put(0, 0, 0, 0), put(1, 160, 1, 160), put(2, 320, 2, 320), take(), take(), take(),
            put(3, 480, 3, 480), put(4, 640, 4, 640), put(5, 800, 5, 800), put(6, 960, 6, 960), take(), take()},
        "s/s s/s 0/0 1/1 2/2", "put=7 silA=2 played=3", ""},
    // Rows at the exact edges of the playout comparisons (initial delay 0: the first take plays
    // packet 1 and leaves the playout point at 160).
    {"NormalGapOfTheWholeTakeIsPlainSilence", 20,
        {param(1, 0), put(1, 0, 1, 0), put(2, 320, 2, 320), take(), take(), take()}, "1/1 s/s 2/2",
        "put=2 silN=1 played=2", ""},
    {"NormalGapJustBelowTheTakeJumps", 20, {param(1, 0), put(1, 0, 1, 0), put(2, 319, 2, 319), take(), take(), take()},
        "1/1 s/s 2/2", "put=2 silN=1 played=2 jump=1", ""},
    {"NormalGapJustAbove80JumpsWithWholeSilence", 20,
        {param(1, 0), put(1, 0, 1, 0), put(2, 241, 2, 241), take(), take(), take()}, "1/1 s/s 2/2",
        "put=2 silN=1 played=2 jump=1", ""},
    {"NormalGapJustBelow80JumpsWithHalfSilence", 20,
        {param(1, 0), put(1, 0, 1, 0), put(2, 239, 2, 239), take(), take(), take()}, "1/1 s/100 101/s",
        "put=2 silN=1 silE=1 played=2 jump=1", "2"},
    {"OutOfOrderAtThePlayoutPointKept", 20,
        {param(1, 0), put(1, 0, 1, 0), put(3, 320, 3, 320), take(), put(2, 160, 2, 330), take(), take()}, "1/1 2/2 3/3",
        "put=3 ooo=1 played=3", ""},
    {"OutOfOrderJustBeforeThePlayoutPointDropped", 20,
        {param(1, 0), put(1, 0, 1, 0), put(3, 320, 3, 320), take(), put(2, 159, 2, 330), take(), take()}, "1/1 s/s 3/3",
        "put=3 ooo=1 silN=1 late=1 played=2", "2"},
    // Delay reduction with a steady recommended delay (no small adjustment gap, slowest decay):
    // at packet 4 the depth is 640 - 160 = 480.
    {"DelayReductionNotAtDepthEqualToRecommendedPlusGap", 20,
        {param(1, 0), param(10, 0), param(11, 524287), param(14, 480), put(0, 0, 0, 0), put(1, 160, 1, 160), take(),
            put(2, 320, 2, 320), put(3, 480, 3, 480), put(4, 640, 4, 640), take()},
        "0/0 1/1", "put=5 played=2", ""},
    {"DelayReductionOneSampleBeyondTheGap", 20,
        {param(1, 0), param(10, 0), param(11, 524287), param(14, 479), put(0, 0, 0, 0), put(1, 160, 1, 160), take(),
            put(2, 320, 2, 320), put(3, 480, 3, 480), put(4, 640, 4, 640), take()},
        "0/0 4/4", "put=5 reduce=3 played=2", "3 2 1"},
    {"DelayReductionTieKeepsTheEarlierPacket", 20,
        // recommended 80: the target 560 lies 80 from packets 3 and 4
        {param(1, 80), param(10, 0), param(11, 524287), param(14, 240), put(0, 0, 0, 0), put(1, 160, 1, 160), take(),
            take(), put(2, 320, 2, 320), put(3, 480, 3, 480), put(4, 640, 4, 640), take()},
        "s/s 0/0 3/3", "put=5 reduce=2 silA=1 played=2", "2 1"},
    {"RestartAfterEmptyAddsExtraDelay", 20,
        {param(2, 160), put(1, 1000, 1, 1000), take(), take(), take(), take(), take(), put(2, 1160, 2, 1800), take(),
            take(), take()},
        "s/s s/s 1/1 s/s s/s s/s 2/2 s/s", "put=2 silE=3 silA=3 played=2", ""},
};

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptTest, ::testing::ValuesIn(kScripts), [](const auto& info) { return std::string(info.param.name); });

class CoreTest : public HXL_Object_Manager_Test {
protected:
    void SetUp() override
    {
        HXL_Object_Manager_Test::SetUp();
        jb = JB_Create(&owner, 20);
    }
    void TearDown() override
    {
        JB_Delete(jb);
        HXL_Object_Manager_Test::TearDown();
    }
    // A stream of 20 ms packets: clean, impaired (2 % lost, 80 % of the others 320 samples late, the last
    // `stall` held back to the stretch's end), clean again; each packet up to `jitter` - 1 samples later on
    // its way; a take every 160 samples, `phase` after the sender's clock. The take time less due time of
    // each packet played (-1: not played).
    std::vector<int32_t> PlayImpaired(uint32_t phase, int clean, int impaired, int stall, int after, uint32_t jitter)
    {
        const int packets = clean + impaired + after;
        std::mt19937 random(81);
        std::multimap<uint32_t, int> arrivals;  // arrival time: packet
        for (int k = 0; k < packets; ++k) {
            uint32_t t = 160u * uint32_t(k);
            if (k >= clean + impaired - stall && k < clean + impaired) {
                t = 160u * uint32_t(clean + impaired);
            } else if (k >= clean && k < clean + impaired) {
                const uint32_t r = random() % 100;
                if (r < 2)
                    continue;
                if (r >= 22)
                    t += 320;
            }
            arrivals.emplace(t + (jitter ? uint32_t(random() % jitter) : 0u), k);
        }
        std::vector<int32_t> latency(size_t(packets), -1);
        auto next = arrivals.begin();
        for (uint32_t now = phase; now < 160u * uint32_t(packets); now += 160) {
            for (; next != arrivals.end() && next->first <= now; ++next) {
                owner.now = next->first;
                const auto k = static_cast<uint32_t>(next->second);
                EXPECT_EQ(PutPacket(jb, k, 160 * k, static_cast<uint16_t>(k), 160), JB_OK);
            }
            uint32_t a, b;
            EXPECT_EQ(Get20ms(jb, &a, &b), JB_OK);
            if (a != JB_NO_PACKET)
                latency[a] = static_cast<int32_t>(now - 160 * a);
        }
        return latency;
    }
    Owner owner;
    JitterBuffer* jb = nullptr;
};

TEST_F(CoreTest, FirstPacketStartsSessionBehindInitialDelay)
{
    owner.now = 50;
    ASSERT_EQ(PutPacket(jb, 7, 1000, 5, 160), JB_OK);
    EXPECT_EQ(jb->nState, JB_STATE_ACCUMULATE);
    EXPECT_EQ(jb->nTc, 1000u - 320u);
    EXPECT_EQ(jb->nRecDelay, 320);
    EXPECT_EQ(jb->nFloor, 50 - 1000);
    EXPECT_EQ(jb->bNewSession, 0);
}

TEST_F(CoreTest, ParameterNumbersAndValuesAreChecked)
{
    EXPECT_EQ(SetParameter(jb, 16, 1), JB_ERR_PARAM_NUMBER);
    EXPECT_EQ(SetParameter(jb, -1, 1), JB_ERR_PARAM_NUMBER);
    EXPECT_EQ(GetParameter(jb, 16), JB_ERR_PARAM_NUMBER);
    EXPECT_EQ(SetParameter(jb, 4, 7), JB_ERR_PARAM_VALUE);
    EXPECT_EQ(SetParameter(jb, 11, 524288), JB_ERR_PARAM_VALUE);
    EXPECT_EQ(SetParameter(jb, 0, -1), JB_ERR_PARAM_VALUE);
    EXPECT_EQ(GetParameter(jb, 4), 240);
    EXPECT_EQ(jb->nFloorStep, 2185u);
    EXPECT_EQ(SetParameter(jb, 11, 9), JB_OK);
    EXPECT_EQ(jb->nDecayStep, 58254u);
    // The fastest constant needs one more than 16 bits.
    EXPECT_EQ(SetParameter(jb, 4, 8), JB_OK);
    EXPECT_EQ(jb->nFloorStep, 65536u);
    EXPECT_EQ(SetParameter(jb, 4, 524287), JB_OK);
    EXPECT_EQ(jb->nFloorStep, 1u);
}

TEST_F(CoreTest, SetAllParametersStopsAtFirstInvalidValue)
{
    int32_t values[JB_PARAM_COUNT] = {1, 2, 3, 4, 100, -5, 7, 8, 9, 10, 11, 100, 13, 14, 15, 16};
    EXPECT_EQ(SetAllParameters(jb, values), JB_ERR_PARAM_VALUE);
    int32_t now[JB_PARAM_COUNT];
    ASSERT_EQ(GetAllParameters(jb, now), JB_OK);
    EXPECT_EQ(std::vector<int32_t>(now, now + 6), (std::vector<int32_t> {1, 2, 3, 4, 100, 2400}));
    values[5] = 6;
    EXPECT_EQ(SetAllParameters(jb, values), JB_OK);
    ASSERT_EQ(GetAllParameters(jb, now), JB_OK);
    EXPECT_EQ(std::vector<int32_t>(now, now + 16), std::vector<int32_t>(values, values + 16));
}

TEST_F(CoreTest, FastestTimeConstantsTrackAcrossLongSpans)
{
    // With the 16-bit rate the base delay would not creep at all for the constant 8.
    ASSERT_EQ(SetParameter(jb, 4, 8), JB_OK);
    ASSERT_EQ(SetParameter(jb, 12, 1 << 30), JB_OK);
    ASSERT_EQ(SetParameter(jb, 13, 30000), JB_OK);
    owner.now = 0;
    ASSERT_EQ(PutPacket(jb, 1, 0, 0, 160), JB_OK);
    owner.now = 1000;  // 1000 samples later than the base delay
    ASSERT_EQ(PutPacket(jb, 2, 160, 1, 160), JB_OK);
    EXPECT_EQ(jb->nFloor, 20);  // 8/8 samples per ms over 20 ms
    // A span of 2^28 samples: the 16.16 product needs more than 32 bits.
    owner.now = (1u << 28) + 2000;
    ASSERT_EQ(PutPacket(jb, 3, (1u << 28) + 160, 2, 160), JB_OK);
    EXPECT_EQ(jb->nFloor, 20 + (1 << 25));
}

TEST_F(CoreTest, RecommendedDelayFollowsJamSegments)
{
    ASSERT_EQ(SetParameter(jb, 1, 160), JB_OK);
    owner.now = 0;
    ASSERT_EQ(PutPacket(jb, 1, 0, 0, 160), JB_OK);
    EXPECT_EQ(jb->nRecDelay, 160);
    owner.now = 160 + 200;  // a burst: 200 samples later than the base delay
    ASSERT_EQ(PutPacket(jb, 2, 160, 1, 160), JB_OK);
    EXPECT_EQ(jb->nJamDelay, 200);
    owner.now = 320;  // on time again: a floor packet ends the segment
    ASSERT_EQ(PutPacket(jb, 3, 320, 2, 160), JB_OK);
    EXPECT_EQ(jb->nRecDelay, 160 + 160);
    EXPECT_EQ(jb->nJamDelay, 0);
    // A jam within the gap of the small adjustment raises it by 8.
    owner.now = 480 + 100;
    ASSERT_EQ(PutPacket(jb, 4, 480, 3, 160), JB_OK);
    owner.now = 640;
    ASSERT_EQ(PutPacket(jb, 5, 640, 4, 160), JB_OK);
    EXPECT_EQ(jb->nRecDelay, 328);
    // Without jams it decays by 8/240 samples per ms, but within the gap of the small
    // adjustment it is raised again: it stays between 319 and 328.
    uint32_t ts = 800;
    for (; ts <= 800 + 8000; ts += 160) {
        owner.now = ts;
        ASSERT_EQ(PutPacket(jb, 6, ts, static_cast<uint16_t>(ts / 160), 160), JB_OK);
        uint32_t a, b;
        ASSERT_EQ(Get20ms(jb, &a, &b), JB_OK);
        ASSERT_GE(jb->nRecDelay, 319);
        ASSERT_LE(jb->nRecDelay, 328);
    }
    // With no gap it decays freely: about 34 samples in a second.
    ASSERT_EQ(SetParameter(jb, 10, 0), JB_OK);
    const int32_t before = jb->nRecDelay;
    for (const uint32_t end = ts + 8000; ts < end; ts += 160) {
        owner.now = ts;
        ASSERT_EQ(PutPacket(jb, 6, ts, static_cast<uint16_t>(ts / 160), 160), JB_OK);
        uint32_t a, b;
        ASSERT_EQ(Get20ms(jb, &a, &b), JB_OK);
    }
    EXPECT_GE(jb->nRecDelay, before - 35);
    EXPECT_LE(jb->nRecDelay, before - 32);
}

// A pump woken late that makes up the takes it missed, one per frame period that passed, leaves the
// buffer's delay where it was (a wait shorter than the 40 ms over the recommended delay that the delay
// reduction tolerates, so no packet is dropped meanwhile).
TEST_F(CoreTest, TakesMadeUpAfterALateWakeLeaveNoDelayBehind)
{
    uint32_t ts = 0;
    uint16_t seq = 0;
    // A packet arrives on time, 20 ms after the one before; `takes` frames are then taken.
    auto frame = [&](int takes) {
        owner.now = ts;
        ASSERT_EQ(PutPacket(jb, 1, ts, seq, 160), JB_OK);
        ts += 160;
        ++seq;
        uint32_t a, b;
        for (int n = 0; n < takes; ++n)
            ASSERT_EQ(Get20ms(jb, &a, &b), JB_OK);
    };
    auto depth = [&] { return static_cast<int32_t>(ts - 160 - jb->nTc); };
    for (int i = 0; i < 200; ++i)
        frame(1);
    const int32_t before = depth();
    for (int held : {1, 2}) {  // within the 40 ms the delay reduction tolerates
        for (int i = 0; i < held; ++i)
            frame(0);
        frame(held + 1);
        EXPECT_EQ(depth(), before) << held;
        for (int i = 0; i < 100; ++i)
            frame(1);
        EXPECT_EQ(depth(), before) << held;
    }
}

// Packet 2 arrives `late` samples after the base delay, packet 3 on time (a floor packet): the
// jam segment and the recommended-delay branch at each edge of their comparisons.
TEST_F(CoreTest, FloorPacketAdaptationAtEachBoundary)
{
    struct Case {
        int32_t small_gap;  // P10
        uint32_t late;
        int32_t jam;  // after packet 2
        uint32_t floor_tc;  // after packet 2: 160 when it was itself a floor packet
        int32_t rec_delay;  // after packet 3, from 320
    } cases[] = {
        {320, 0, 0, 160, 320},  // as early as the base delay: a floor packet, decay
        {320, 1, 1, 0, 328},  // one sample late: a jam; recommended - gap < jam: small step
        {320, 320, 320, 0, 328},  // jam equal to the recommended delay: small step
        {320, 321, 321, 0, 480},  // jam above it: big step
        {100, 220, 220, 0, 320},  // recommended - gap equal to the jam: decay
        {100, 221, 221, 0, 328},  // one above: small step
    };
    ASSERT_EQ(SetParameter(jb, 11, 524287), JB_OK);  // decay too slow to show in one segment
    for (const Case& c : cases) {
        ASSERT_EQ(SetParameter(jb, 10, c.small_gap), JB_OK);
        ASSERT_EQ(Start(jb), JB_OK);
        owner.now = 0;
        ASSERT_EQ(PutPacket(jb, 1, 0, 0, 160), JB_OK);
        owner.now = 160 + c.late;
        ASSERT_EQ(PutPacket(jb, 2, 160, 1, 160), JB_OK);
        EXPECT_EQ(jb->nJamDelay, c.jam) << c.late;
        EXPECT_EQ(jb->nFloorTc, c.floor_tc) << c.late;
        owner.now = 320;
        ASSERT_EQ(PutPacket(jb, 3, 320, 2, 160), JB_OK);
        EXPECT_EQ(jb->nRecDelay, c.rec_delay) << c.small_gap << "/" << c.late;
    }
}

// The big and the small step may be any non-negative value: the recommended delay they raise stops
// at its largest value instead of wrapping round to a negative delay.
TEST_F(CoreTest, LargestAdjustmentStepsStopAtTheLargestDelay)
{
    constexpr int32_t kMax = INT32_MAX;
    struct Case {
        const char* name;
        int32_t initial;  // P1
        int32_t small_gap;  // P10
        uint32_t late;  // of the packet in each jam segment
        int32_t after_first;  // recommended delay after the first segment
    } cases[] = {
        {"big step past the top", 1, 320, 2, kMax},  // 1 < jam 2: 1 + P8
        {"small step past the top", 0, kMax, 1, kMax},  // 0 < jam 1: P8; then max - P10 < 1: + P9
    };
    ASSERT_EQ(SetParameter(jb, 8, kMax), JB_OK);
    ASSERT_EQ(SetParameter(jb, 9, kMax), JB_OK);
    ASSERT_EQ(SetParameter(jb, 11, 524287), JB_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetParameter(jb, 1, c.initial), JB_OK);
        ASSERT_EQ(SetParameter(jb, 10, c.small_gap), JB_OK);
        ASSERT_EQ(Start(jb), JB_OK);
        uint32_t ts = 0;
        uint16_t seq = 0;
        auto put_at = [&](uint32_t late) {
            owner.now = ts + late;
            ASSERT_EQ(PutPacket(jb, 1, ts, seq, 160), JB_OK);
            ts += 160;
            ++seq;
        };
        put_at(0);
        put_at(c.late);
        put_at(0);  // a floor packet ends the segment
        EXPECT_EQ(jb->nRecDelay, c.after_first);
        put_at(c.late);
        put_at(0);
        EXPECT_EQ(jb->nRecDelay, kMax);
    }
}

// A stream taken every 20 ms, 80 samples after each packet's due time: clean, then 2 % lost and 20 %
// arriving at once while the others wait 320 samples, its last 300 ms held back and let go at once (a
// stall), then clean for 30 s. The stall grows the delay by its length; the reduction gives it back, as
// the recommended delay decays, down to at most the reduction gap plus the small step's gap above the
// initial delay (the recommended delay's floor in a clean stream is that gap, and a depth up to the
// reduction gap above it is kept).
TEST_F(CoreTest, DelayGrownByReorderingAndAStallIsGivenBack)
{
    constexpr uint32_t kPhase = 80;
    constexpr int32_t kInitialDelay = 320, kSmallGap = 320, kReductionGap = 320;  // P1, P10, P14 by default
    constexpr int kClean = 400, kImpaired = 1500, kStall = 15, kAfter = 1500;
    constexpr int kPackets = kClean + kImpaired + kAfter;
    const std::vector<int32_t> latency = PlayImpaired(kPhase, kClean, kImpaired, kStall, kAfter, 0);
    // The first packet waits out the initial delay from the take after its arrival.
    const int32_t initial = kInitialDelay + static_cast<int32_t>(kPhase);
    for (int k = 0; k < kClean; ++k)
        ASSERT_EQ(latency[k], initial) << k;
    // Packets 320 samples late still come 80 before their take: loss and reordering alone change no
    // delay (a lost packet is never played).
    for (int k = kClean; k < kClean + kImpaired - kStall; ++k)
        ASSERT_TRUE(latency[k] == initial || latency[k] == -1) << k << ": " << latency[k];
    // The buffer ran empty during the stall: the first packet let go plays at the next take (the
    // accumulation from empty starts at its own timestamp), as late as the stall was long.
    EXPECT_EQ(*std::max_element(latency.begin() + kClean, latency.begin() + kClean + kImpaired + 50),
        160 * kStall + static_cast<int32_t>(kPhase));
    EXPECT_GT(jb->stat.nReduceDrop, 0u);
    // The last 5 s: given back (the recommended delay, raised by the jams of the delayed packets and of the
    // stall, decays for about 10 s before the depth is more than the reduction gap above it).
    for (int k = kPackets - 250; k < kPackets - 10; ++k) {
        ASSERT_GE(latency[k], initial) << k;
        ASSERT_LE(latency[k], initial + kSmallGap + kReductionGap - kInitialDelay) << k;
    }
}

TEST_F(CoreTest, TraceEventsFollowEnableAndMask)
{
    owner.now = 0;
    ASSERT_EQ(PutPacket(jb, 1, 0, 0, 160), JB_OK);
    EXPECT_TRUE(owner.events.empty());
    ASSERT_EQ(LogEnable(jb, 1), JB_OK);
    ASSERT_EQ(LogSetMask(jb, 0x2), JB_OK);
    ASSERT_EQ(SetParameter(jb, 1, 0), JB_OK);
    ASSERT_EQ(Start(jb), JB_OK);
    owner.now = 77;
    ASSERT_EQ(PutPacket(jb, 2, 160, 9, 160), JB_OK);
    uint32_t a, b;
    ASSERT_EQ(Get20ms(jb, &a, &b), JB_OK);
    ASSERT_EQ(a, 2u);
    ASSERT_EQ(owner.events.size(), 1u);
    EXPECT_EQ(owner.events[0].nCode, JB_EV_PLAYED);
    EXPECT_EQ(owner.events[0].nInstance, jb->nInstance & 0xFF);
    EXPECT_EQ(owner.events[0].nSeqN, 9);
    EXPECT_EQ(owner.events[0].nTc, 160u);
    EXPECT_EQ(owner.events[0].nValue, 77u);
}

TEST_F(CoreTest, StartHandsHeldPacketsBack)
{
    ASSERT_EQ(PutPacket(jb, 1, 0, 0, 160), JB_OK);
    ASSERT_EQ(PutPacket(jb, 2, 160, 1, 160), JB_OK);
    ASSERT_EQ(Start(jb), JB_OK);
    EXPECT_EQ(owner.freed, (std::vector<uint32_t> {1, 2}));
    EXPECT_EQ(jb->nState, JB_STATE_EMPTY);
    EXPECT_EQ(jb->stat.nPut, 0u);
}

TEST_F(CoreTest, FailedSplitHandsWholePacketOut)
{
    owner.extract_ok = false;
    ASSERT_EQ(SetParameter(jb, 1, 0), JB_OK);
    ASSERT_EQ(PutPacket(jb, 1, 0, 0, 240), JB_OK);
    uint32_t a, b;
    ASSERT_EQ(Get20ms(jb, &a, &b), JB_OK);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(jb->nStoredId, JB_NO_PACKET);
}

using CoreCreate = HXL_Object_Manager_Test;

TEST_F(CoreCreate, RefusesNoOwnerOrNoCapacity)
{
    Owner owner;
    EXPECT_EQ(JB_Create(nullptr, 20), nullptr);
    EXPECT_EQ(JB_Create(&owner, 0), nullptr);
}

// RTP-form owner: packets are byte buffers, one sample per payload byte after the 12-byte header.
class RtpOwner : public cJB_CallBack {
public:
    using cJB_CallBack::ExtractPacket;
    using cJB_CallBack::FreePacket;
    std::vector<std::pair<const uint8_t*, int32_t>> freed;
    std::vector<std::vector<uint8_t>> parts;

    uint32_t GetTime() override { return 0; }
    void FreePacket(JB_PacketId id, int32_t length) override
    {
        freed.emplace_back(reinterpret_cast<const uint8_t*>(id), length);
    }
    int32_t GetSamplesNumber(JB_PacketId, int32_t length) override { return length - 12; }
    uint8_t ExtractPacket(JB_PacketId, int32_t length, JB_PacketId* id1, int32_t* length1, JB_PacketId* id2,
        int32_t* length2, int32_t samples) override
    {
        parts.emplace_back(12 + samples);
        *id1 = reinterpret_cast<JB_PacketId>(parts.back().data());
        *length1 = 12 + samples;
        parts.emplace_back(length - samples);
        *id2 = reinterpret_cast<JB_PacketId>(parts.back().data());
        *length2 = length - samples;
        return 1;
    }
};

std::vector<uint8_t> rtp_packet(uint16_t seq, uint32_t ts, int payload)
{
    std::vector<uint8_t> p(12 + payload, 0xFF);
    p[0] = 0x80;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i)
        p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    return p;
}

using CoreRtpForm = HXL_Object_Manager_Test;

TEST_F(CoreRtpForm, TakesReturnByteLengthsAndDeleteFreesByForm)
{
    RtpOwner owner;
    JitterBuffer* jb = JB_Create(&owner, 20);
    ASSERT_EQ(SetParameter(jb, 1, 0), JB_OK);
    auto a = rtp_packet(1, 1000, 160);
    auto b = rtp_packet(2, 1160, 240);
    auto c = rtp_packet(3, 1400, 160);
    uint8_t shortp[8] = {};
    EXPECT_EQ(PutPacket(jb, shortp, 8), JB_ERR_PARAM_VALUE);
    ASSERT_EQ(PutPacket(jb, a.data(), static_cast<int32_t>(a.size())), JB_OK);
    ASSERT_EQ(PutPacket(jb, b.data(), static_cast<int32_t>(b.size())), JB_OK);
    ASSERT_EQ(PutPacket(jb, c.data(), static_cast<int32_t>(c.size())), JB_OK);

    const uint8_t *p1, *p2;
    int32_t l1 = -1, l2 = -1;
    ASSERT_EQ(Get20ms(jb, &p1, &p2, &l1, &l2), JB_OK);
    EXPECT_EQ(p1, a.data());
    EXPECT_EQ(p2, a.data());
    EXPECT_EQ(l1, 172);
    EXPECT_EQ(l2, -1);  // not set when one packet covers the 20 ms
    ASSERT_EQ(Get20ms(jb, &p1, &p2, &l1, &l2), JB_OK);  // split: 160 now, 80 kept
    EXPECT_EQ(p1, owner.parts[0].data());
    EXPECT_EQ(l1, 172);
    ASSERT_EQ(owner.freed.size(), 1u);
    EXPECT_EQ(owner.freed[0].first, b.data());
    EXPECT_EQ(owner.freed[0].second, 252);

    JB_Delete(jb);  // the held packet and the stored part come back in RTP form
    ASSERT_EQ(owner.freed.size(), 3u);
    EXPECT_EQ(owner.freed[1].first, c.data());
    EXPECT_EQ(owner.freed[1].second, 172);
    EXPECT_EQ(owner.freed[2].first, owner.parts[1].data());
    EXPECT_EQ(owner.freed[2].second, 92);
}

}  // namespace

// The takes 5 ms after the sender's clock and every packet up to 6 ms late on its way: a packet of the
// impaired stretch (2 % lost, 80 % of the others 320 samples late) now and then misses its take, the buffer
// runs empty and plays again from empty P2 later. The clean stream keeps that step: the depth is less than
// P14 above the recommended delay, which decays no lower than P10, so no reduction takes it back.
TEST_F(CoreTest, StepOfARestartDuringLossAndReorderingIsKeptOnceTheStreamIsClean)
{
    constexpr uint32_t kPhase = 40;
    constexpr int32_t kInitialDelay = 320, kRestartDelay = 160;  // P1, P2 by default
    constexpr int kClean = 400, kImpaired = 1500, kAfter = 1500;
    constexpr int kPackets = kClean + kImpaired + kAfter;
    const std::vector<int32_t> latency = PlayImpaired(kPhase, kClean, kImpaired, 0, kAfter, 48);
    const int32_t initial = kInitialDelay + static_cast<int32_t>(kPhase);
    for (int k = 0; k < kClean; ++k)
        ASSERT_EQ(latency[k], initial) << k;
    EXPECT_GT(jb->stat.nSilenceEmpty, 0u);
    EXPECT_EQ(jb->stat.nReduceDrop, 0u);
    // The whole clean stretch after it plays one restart's delay later than before (the last takes of the
    // run are not made).
    for (int k = kClean + kImpaired + 50; k < kPackets - 10; ++k)
        ASSERT_EQ(latency[k], initial + kRestartDelay) << k;
}
