// Tests of the analog front end: gain staircases at their boundaries, interface gains, switch and presets.
#include "audio/inca_afe.h"

#include <memory>

#include "audio/dsp_test_env.h"

namespace {

// Checks the gain-to-code functions on their own, then the whole front end against the simulated
// DSP. The staircase tables probe values on a boundary and just beside it. The fixture tests plant
// known bit patterns in a block, call the IncaAFE methods and read the DSP's words back, so that
// both the written fields and the untouched bits show.
struct Code_Case {
    double dB;
    uint32_t code;
};

TEST(IncaAfeCodes, MicrophoneStaircase)
{
    for (const Code_Case& c : {Code_Case {40, 8}, {39.5, 8}, {39.01, 8}, {39, 7}, {33.01, 7}, {33, 6}, {27, 5}, {21, 4},
             {15.5, 4}, {15, 3}, {9, 2}, {3.01, 2}, {3, 1}, {0, 1}, {-10, 1}})
        EXPECT_EQ(IncaAFE::mic_code(c.dB), c.code) << c.dB;
}

TEST(IncaAfeCodes, StaircaseH)
{
    // The code jumps from 8 to 10 at -20 dB, and from -23 dB down it is 0.
    for (const Code_Case& c : {Code_Case {10, 1}, {1.01, 1}, {1, 2}, {-2, 3}, {-5, 4}, {-8, 5}, {-11, 6}, {-14, 7},
             {-17, 8}, {-17.5, 8}, {-20, 10}, {-21, 10}, {-22.99, 10}, {-23, 0}, {-30, 0}})
        EXPECT_EQ(IncaAFE::staircase_h(c.dB), c.code) << c.dB;
}

TEST(IncaAfeCodes, StaircaseL)
{
    for (const Code_Case& c :
        {Code_Case {25, 1}, {10.01, 1}, {10, 2}, {7, 3}, {4, 4}, {1, 5}, {-2, 6}, {-5, 7}, {-8, 8}, {-11, 9}, {-14, 10},
            {-17, 11}, {-20, 12}, {-23, 13}, {-26, 14}, {-27, 14}, {-28.99, 14}, {-29, 0}, {-30, 0}})
        EXPECT_EQ(IncaAFE::staircase_l(c.dB), c.code) << c.dB;
}

TEST(IncaAfeCodes, InterfaceGain)
{
    EXPECT_EQ(IncaAFE::ifg_code(8.04), 20675u);
    EXPECT_EQ(IncaAFE::ifg_code(12.0397), 32766u);
    // A gain above the limit gets the limit's code.
    EXPECT_EQ(IncaAFE::ifg_code(20), 32766u);
    EXPECT_EQ(IncaAFE::ifg_code(-200), 0u);
}

class Afe_Test : public Dsp_Test {
protected:
    void SetUp() override
    {
        Dsp_Test::SetUp();
        cmd = std::make_unique<IncaCmd>();
        // The front end holds a bare pointer to the channel, so the channel is made first and
        // TearDown releases it last of the two.
        afe = std::make_unique<IncaAFE>(cmd.get());
    }
    void TearDown() override
    {
        cmd->Shutdown();
        afe.reset();
        cmd.reset();
        Dsp_Test::TearDown();
    }
    std::unique_ptr<IncaCmd> cmd;
    std::unique_ptr<IncaAFE> afe;
};

TEST_F(Afe_Test, InitializeWritesPresetGainsAndInterfaceGains)
{
    // Blocks are planted before the first call, because once IncaCmd has written a block it
    // answers from its own copy.
    sim::dsp_set_block(block(0x06000102, {0xFFFFFFFF}));
    sim::dsp_set_block(block(0x06000202, {0xFFFFFFFF}));
    sim::dsp_set_block(block(0x06000004, {0x12345678, 0x80008000}));
    afe->Initialize();
    // Preset A under 0xF3BF00F7, then microphone code 1 in bits 7-4 and flag 2 cleared.
    EXPECT_EQ(dsp_word(0x0102, 1), (0xFFFFFFFFu & ~0xF3BF00F7u) | 0x03830002u | 0x10u);
    // The four output gains all start above their top boundary and so take code 1; the low half
    // keeps its ones.
    EXPECT_EQ(dsp_word(0x0202, 1), 0x1111FFFFu);
    // Bits 31 and 15 lie outside the two 15-bit gain fields and stay set.
    EXPECT_EQ(dsp_word(0x0004, 2), 0x80008000u | (20675u << 16) | 20675u);
    EXPECT_EQ(dsp_word(0x0004, 1), 0x12345678u);
}

TEST_F(Afe_Test, GainsLandInTheirFields)
{
    sim::dsp_set_block(block(0x06000202, {0x00000000}));
    ASSERT_EQ(afe->SetHoc1Gain(-21), 0);
    ASSERT_EQ(afe->SetLscGain(-27), 0);
    ASSERT_EQ(afe->SetGain28(1), 0);
    ASSERT_EQ(afe->SetGain16(7), 0);
    // From the top digit down: 1 dB is code 2, -27 dB is 14, -21 dB is 10 and 7 dB is 3.
    EXPECT_EQ(dsp_word(0x0202, 1), 0x2EA30000u);
    ASSERT_EQ(afe->SetIfg2(20), 0);
    ASSERT_EQ(afe->SetIfg1(8.04f), 0);
    EXPECT_EQ(dsp_word(0x0004, 2), (20675u << 16) | 0x7FFEu);
    ASSERT_EQ(afe->SetMicGain(40), 0);
    ASSERT_EQ(afe->SetFlag2(true), 0);
    // 40 dB is code 8 in bits 7-4, and the flag adds bit 2.
    EXPECT_EQ(dsp_word(0x0102, 1) & 0xF4u, 0x84u);
    ASSERT_EQ(afe->ApplyPresetA(), 0);
    // The preset has cleared both fields again.
    EXPECT_EQ(dsp_word(0x0102, 1) & 0xF4u, 0x00u);
    ASSERT_EQ(afe->ApplyPresetB(), 0);
    EXPECT_EQ(dsp_word(0x0102, 1) & 0xF3BF00F7u, 0x03B00000u);
    ASSERT_EQ(afe->ApplyPresetC(), 0);
    EXPECT_EQ(dsp_word(0x0102, 1) & 0xF3BF00F7u, 0x038C0001u);
}

TEST_F(Afe_Test, SwitchPinsAndDisconnect)
{
    sim::dsp_set_block(block(0x06000004, {0xFFFFFFFF, 0}));
    afe->SetOption(true);
    ASSERT_EQ(afe->Activate(), 0);
    // Clearing the mask 0xE0078000 from all ones leaves 0x1FF87FFF, and 0x38000 is then set in it.
    EXPECT_EQ(dsp_word(0x0004, 1), 0x1FFBFFFFu);
    ASSERT_EQ(afe->Deactivate(), 0);
    EXPECT_EQ(dsp_word(0x0004, 1), 0x1FFAFFFFu);
    afe->SetOption(false);
    ASSERT_EQ(afe->Activate(), 0);
    EXPECT_EQ(dsp_word(0x0004, 1), 0x1FFB7FFFu);
    ASSERT_EQ(afe->Deactivate(), 0);
    EXPECT_EQ(dsp_word(0x0004, 1), 0x1FFA7FFFu);
    ASSERT_EQ(afe->DisconnectInputs(), 0);
    // The 15 pin bits are gone, while the switch bits above them stay as Deactivate left them.
    EXPECT_EQ(dsp_word(0x0004, 1), 0x1FFA0000u);
    ASSERT_EQ(afe->ConnectInputPin(1, 3), 0);
    ASSERT_EQ(afe->ConnectInputPin(2, 5), 0);
    ASSERT_EQ(afe->ConnectInputPin(3, 31), 0);
    EXPECT_EQ(dsp_word(0x0004, 1), 0x1FFA0000u | (3u << 10) | (5u << 5) | 31u);
    // Pins count from 1 to 3; numbers outside that are refused.
    EXPECT_EQ(afe->ConnectInputPin(0, 1), -1);
    EXPECT_EQ(afe->ConnectInputPin(4, 1), -1);
}

}  // namespace
