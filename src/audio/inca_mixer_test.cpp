// Tests of the gain control, summation point and equalizers: golden fields, level formulas, failed writes.
#include "audio/inca_mixer.h"

#include <memory>

#include "audio/dsp_test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets its own command channel and module objects over the simulated DSP. The tests seed
// a block with sim::dsp_set_block where untouched bits matter, call a module, and read the block
// back.
class Mixer_Test : public Dsp_Test {
protected:
    void SetUp() override
    {
        Dsp_Test::SetUp();
        // Made before the modules, because each of them keeps the bare pointer it is given here.
        cmd = std::make_unique<IncaCmd>();
        agc = std::make_unique<IncaAGC>(cmd.get());
        usum = std::make_unique<IncaUSummation>(cmd.get());
        eq0 = std::make_unique<IncaEqualizer>(cmd.get(), 0);
        eq1 = std::make_unique<IncaEqualizer>(cmd.get(), 1);
    }
    void TearDown() override
    {
        // The channel is shut down first but destroyed last, since the modules still hold its
        // pointer until they are reset.
        cmd->Shutdown();
        eq1.reset();
        eq0.reset();
        usum.reset();
        agc.reset();
        cmd.reset();
        Dsp_Test::TearDown();
    }
    std::unique_ptr<IncaCmd> cmd;
    std::unique_ptr<IncaAGC> agc;
    std::unique_ptr<IncaUSummation> usum;
    std::unique_ptr<IncaEqualizer> eq0, eq1;
};

TEST_F(Mixer_Test, AgcParametersGainLimitAndLevel)
{
    ASSERT_EQ(agc->SetParameters(0x7FFF, 8, 0x88, 0x40, 0x10, 0xFF, 1, 0x1F, 0x41, 0x80), 0);
    // The 16-bit p1 and p10 travel high byte first, so p10 = 0x80 ends the block as 00 80.
    EXPECT_EQ(sim::dsp_block(0xCB06),
        Bytes({0x06, 0x00, 0xCB, 0x06, 0x7F, 0xFF, 0x08, 0x88, 0x40, 0x10, 0xFF, 0x01, 0x1F, 0x41, 0x00, 0x80}));
    struct Level {
        double dB;
        uint8_t high;
    };
    // 5 dB expects the same as 0 dB and -60 the same as -50, so both ends are held. -24.9 expects
    // 7 and -25 expects 243, which pins the point where the formula changes.
    for (const Level& l : {Level {0, 127}, {5, 127}, {-24.9, 7}, {-25, 243}, {-50, 134}, {-60, 134}}) {
        ASSERT_EQ(agc->SetLevel(l.dB), 0);
        // The level replaces only the byte that held p2; the 0x88 beside it is p3 and must
        // survive.
        EXPECT_EQ(dsp_word(0xCB06, 1) & 0xFFFF, uint32_t(l.high) << 8 | 0x88u) << l.dB;
    }
    ASSERT_EQ(agc->SetGainLimit(0), 0);
    EXPECT_EQ(dsp_word(0xCB06, 1) >> 16, 0x8000u);
    ASSERT_EQ(agc->SetGainLimit(120), 0);
    EXPECT_EQ(dsp_word(0xCB06, 1) >> 16, 0u);
    // The gain limit lives in the upper half, so the lower half still holds 134 (0x86) from the
    // last SetLevel.
    EXPECT_EQ(dsp_word(0xCB06, 1) & 0xFFFF, 0x8688u);
}

TEST_F(Mixer_Test, AgcAndSummationSwitchAndPins)
{
    sim::dsp_set_block(block(0x06006602, {0x7FFFFFFF}));
    ASSERT_EQ(agc->Activate(), 0);
    EXPECT_EQ(dsp_word(0x6602, 1), 0xBFFFFFFFu);
    ASSERT_EQ(agc->DisconnectInputs(), 0);
    // Both 5-bit pin fields, bits 25-21 and 20-16, go to 0 while the switch stays on.
    EXPECT_EQ(dsp_word(0x6602, 1), 0xBC00FFFFu);
    ASSERT_EQ(agc->ConnectInputPin(1, 7), 0);
    ASSERT_EQ(agc->ConnectInputPin(2, 9), 0);
    EXPECT_EQ(agc->ConnectInputPin(3, 9), -1);
    EXPECT_EQ(dsp_word(0x6602, 1), 0xBC00FFFFu | 7u << 21 | 9u << 16);
    ASSERT_EQ(agc->Deactivate(), 0);
    EXPECT_EQ(dsp_word(0x6602, 1) >> 30, 0u);

    sim::dsp_set_block(block(0x06006A04, {0xFFFFFFFF, 0}));
    ASSERT_EQ(usum->ConnectInputPin(1, 13), 0);
    EXPECT_EQ(dsp_word(0x6A04, 1), (0xFFFFFFFFu & ~0x7C00u) | 13u << 10);
    ASSERT_EQ(usum->DisconnectInputs(), 0);
    // Clears bits 14-0, three fields of 5 bits, including the 13 just written.
    EXPECT_EQ(dsp_word(0x6A04, 1), 0xFFFF8000u);
    ASSERT_EQ(usum->Deactivate(), 0);
    EXPECT_EQ(dsp_word(0x6A04, 1), 0x3FFF8000u);
    ASSERT_EQ(usum->Activate(), 0);
    EXPECT_EQ(dsp_word(0x6A04, 1), 0xBFFF8000u);
}

TEST_F(Mixer_Test, SummationAttenuations)
{
    struct Att {
        int input;
        float dB;
        uint32_t word2;
    };
    sim::dsp_set_block(block(0x06006A04, {0, 0x000000AA}));
    // The expected bytes equal 255 * 10^(-dB / 20) cut to a whole number and held at 0xFE: 6 dB
    // gives 127.8, so 0x7F, and 60 dB gives 0.26, so 0. The low byte 0xAA belongs to no input and
    // must stay.
    for (const Att& a : {Att {2, 0, 0x00FE00AA}, {1, -3, 0xFEFE00AA}, {3, 6, 0xFEFE7FAA}, {1, 60, 0x00FE7FAA},
             {2, 0.034f, 0x00FE7FAA}, {2, 0.05f, 0x00FD7FAA}, {2, 0.1f, 0x00FC7FAA}}) {
        ASSERT_EQ(usum->SetAttenuation(a.input, a.dB), 0);
        EXPECT_EQ(dsp_word(0x6A04, 2), a.word2) << a.dB;
    }
}

TEST_F(Mixer_Test, EqualizerControlAndCoefficients)
{
    sim::dsp_set_block(block(0x06006002, {0x0005FFFF}));
    ASSERT_EQ(eq0->Activate(), 0);
    ASSERT_EQ(eq0->ConnectInputPin(12), 0);
    EXPECT_EQ(dsp_word(0x6002, 1), 0x800CFFFFu);
    ASSERT_EQ(eq0->Deactivate(), 0);
    EXPECT_EQ(dsp_word(0x6002, 1), 0x000CFFFFu);
    ASSERT_EQ(eq1->ConnectInputPin(31), 0);
    EXPECT_EQ(dsp_word(0x6102, 1), 0x001F0000u);

    uint16_t fir[18], iir[18];
    for (int i = 0; i < 18; ++i) {
        fir[i] = uint16_t(0x1000 + i);
        iir[i] = uint16_t(0xF000 - i);
    }
    ASSERT_EQ(eq1->LoadCoefficients(fir, iir), 0);
    // Two coefficients share a word, the earlier one in the upper half, so word 9 of the IIR block
    // holds iir[16] and iir[17].
    EXPECT_EQ(dsp_word(0xC312, 1), 0x10001001u);
    EXPECT_EQ(dsp_word(0xC212, 9), 0xEFF0EFEFu);
    uint16_t fir2[18] = {}, iir2[18] = {};
    ASSERT_EQ(eq1->ReadCoefficients(fir2, iir2), 0);
    EXPECT_EQ(Bytes((uint8_t*)fir2, (uint8_t*)(fir2 + 18)), Bytes((uint8_t*)fir, (uint8_t*)(fir + 18)));
    EXPECT_EQ(Bytes((uint8_t*)iir2, (uint8_t*)(iir2 + 18)), Bytes((uint8_t*)iir, (uint8_t*)(iir + 18)));

    // A failed FIR write leaves the IIR block alone.
    sim::dsp_inject_fault(sim::Dsp_Fault::write_error);
    EXPECT_EQ(eq0->LoadCoefficients(fir, iir), -1);
    EXPECT_EQ(dsp_word(0xC012, 1), 0u);
    EXPECT_EQ(dsp_word(0xC112, 1), 0u);
}

}  // namespace
