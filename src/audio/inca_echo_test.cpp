// Tests of the echo cancellers and the module base: golden parameter blocks, pin fields and switch bits.
#include "audio/inca_echo.h"

#include <memory>

#include "audio/dsp_test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Echo_Test : public Dsp_Test {
protected:
    void SetUp() override
    {
        Dsp_Test::SetUp();
        cmd = std::make_unique<IncaCmd>();
        aec = std::make_unique<IncaAEC>(cmd.get());
        hec = std::make_unique<IncaHEC>(cmd.get());
    }
    void TearDown() override
    {
        cmd->Shutdown();
        hec.reset();
        aec.reset();
        cmd.reset();
        Dsp_Test::TearDown();
    }
    // The data bytes of a block the DSP holds (the header cut off).
    static Bytes data_of(uint32_t id)
    {
        Bytes b = sim::dsp_block(id);
        return Bytes(b.begin() + 4, b.end());
    }
    std::unique_ptr<IncaCmd> cmd;
    std::unique_ptr<IncaAEC> aec;
    std::unique_ptr<IncaHEC> hec;
};

TEST_F(Echo_Test, LevelsFillTheirFiveBytesAndARepeatSendsNothing)
{
    ASSERT_EQ(aec->SetLevels(2.26f, -9.79f, 24.0f, 3.0f, 17.0f), 0);
    const Bytes d = data_of(0xD012);
    ASSERT_EQ(d.size(), 36u);
    EXPECT_EQ(sim::dsp_block(0xD012)[0], 0x06);
    const Bytes expected = {0x10, 0x38, 0x10, 0x06, 0xC0, 0xC4, 0x94, 0x28, 0x10, 0x28, 0x10, 0x06, 0xC0, 0xC4, 0x94,
        0x28, 0x03, 0x0C, 0x10, 0x06, 0x10, 0x06, 0xF3, 0x32, 0x20, 0x02, 0x20, 0x02, 0x1F, 0x15, 0x09, 0x13, 0x2D,
        0x72, 0x00, 0x00};
    EXPECT_EQ(d, expected);
    const size_t sent = sim::dsp_commands().size();
    ASSERT_EQ(aec->SetLevels(2.26f, -9.79f, 24.0f, 3.0f, 17.0f), 0);
    EXPECT_EQ(sim::dsp_commands().size(), sent);
}

TEST_F(Echo_Test, AdaptationAndFixedParameterBlocks)
{
    ASSERT_EQ(aec->SetAdaptation(9, 25, 86, -86, 0x7FFF), 0);
    EXPECT_EQ(data_of(0xD306), Bytes({0x0B, 0xF5, 0x21, 0x38, 0x72, 0x46, 0x72, 0x46, 0x7F, 0xFF, 0x00, 0x00}));
    ASSERT_EQ(aec->SetBlockD6(0x10, 0xE56, 7), 0);
    EXPECT_EQ(data_of(0xD60A),
        Bytes({0x10, 0x02, 0x42, 0x42, 0x10, 0x40, 0x41, 0xFA, 0x0D, 0x0D, 0x30, 0x3E, 0x04, 0x04, 0xFA, 0x04, 0x10,
            0x10, 0x72, 0xB7}));
    ASSERT_EQ(aec->SetBlockD5(0x4000), 0);
    EXPECT_EQ(data_of(0xD502), Bytes({0x40, 0x00, 0x00, 0x00}));
    ASSERT_EQ(aec->SetBlockD4(0x6001, 0x287A), 0);
    EXPECT_EQ(data_of(0xD402), Bytes({0x60, 0x01, 0x28, 0x7A}));
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(aec->WriteBlockD1(eight), 0);
    ASSERT_EQ(aec->WriteBlockD2(eight), 0);
    EXPECT_EQ(data_of(0xD104), Bytes(eight, eight + 8));
    EXPECT_EQ(data_of(0xD204), Bytes(eight, eight + 8));
}

TEST_F(Echo_Test, AecControlWord)
{
    sim::dsp_set_block(block(0x06006704, {0x0000A000, 0x80000001}));
    ASSERT_EQ(aec->Initialize(), 0);
    // Field 19 = 0, bit 22 set / 18 clear, bit 21 set / 17 clear, flag 26 on.
    EXPECT_EQ(dsp_word(0x6704, 1), 0x0000A000u | 0x00600000u | 0x04000000u);
    ASSERT_EQ(aec->Activate(), 0);
    EXPECT_EQ(dsp_word(0x6704, 1) & 0xF0000000u, 0x90000000u);
    ASSERT_EQ(aec->Deactivate(), 0);
    EXPECT_EQ(dsp_word(0x6704, 1) & 0xF0000000u, 0x10000000u);
    ASSERT_EQ(aec->SelectFlags18or22(true), 0);
    ASSERT_EQ(aec->SelectFlags17or21(true), 0);
    ASSERT_EQ(aec->SetField19(3), 0);
    EXPECT_EQ(dsp_word(0x6704, 1) & 0x007F0000u, 0x001E0000u);
    struct Flag {
        int (IncaAEC::*set)(bool);
        uint32_t bit;
    };
    for (const Flag& f : {Flag {&IncaAEC::SetFlag21, 1u << 21}, Flag {&IncaAEC::SetFlag22, 1u << 22},
             Flag {&IncaAEC::SetFlag24, 1u << 24}, Flag {&IncaAEC::SetFlag25, 1u << 25},
             Flag {&IncaAEC::SetFlag26, 1u << 26}, Flag {&IncaAEC::SetFlag27, 1u << 27},
             Flag {&IncaAEC::SetFlag28, 1u << 28}}) {
        const uint32_t before = dsp_word(0x6704, 1);
        ASSERT_EQ(((*aec).*f.set)(true), 0);
        EXPECT_EQ(dsp_word(0x6704, 1), before | f.bit);
        ASSERT_EQ(((*aec).*f.set)(false), 0);
        EXPECT_EQ(dsp_word(0x6704, 1), before & ~f.bit);
    }
    EXPECT_EQ(dsp_word(0x6704, 2), 0x80000001u);
}

struct Pin_Case {
    bool hec;
    int pin;
    int word;
    int shift;  // lowest bit of the field, or -1 for a pin that does not exist
};

TEST_F(Echo_Test, PinsWriteTheirFieldsOnly)
{
    const Pin_Case cases[] = {{false, 0, 0, -1}, {false, 1, 1, 5}, {false, 2, 1, 0}, {false, 3, 2, 21},
        {false, 4, 2, 16}, {false, 5, 0, -1}, {true, 0, 0, -1}, {true, 1, 1, 21}, {true, 2, 1, 16}, {true, 3, 1, 5},
        {true, 4, 1, 0}, {true, 5, 0, -1}};
    for (const Pin_Case& c : cases) {
        const uint32_t id = c.hec ? 0x6802 : 0x6704;
        sim::dsp_set_block(block(0x06000000 | id, {0xFFFFFFFF, 0xFFFFFFFF}));
        cmd->Shutdown();  // forget cached blocks so the preset block is read
        sim::dsp_clear_commands();
        IncaMux& mux = c.hec ? static_cast<IncaMux&>(*hec) : *aec;
        const int r = mux.ConnectInputPin(c.pin, 19);
        if (c.shift < 0) {
            EXPECT_EQ(r, -1) << c.hec << " pin " << c.pin;
            EXPECT_TRUE(sim::dsp_commands().empty());
            continue;
        }
        ASSERT_EQ(r, 0);
        const uint32_t mask = 0x1Fu << c.shift;
        EXPECT_EQ(dsp_word(id, c.word), (0xFFFFFFFFu & ~mask) | (19u << c.shift)) << c.hec << " pin " << c.pin;
    }
}

TEST_F(Echo_Test, DisconnectClearsEveryPinField)
{
    sim::dsp_set_block(block(0x06006704, {0xFFFFFFFF, 0xFFFFFFFF}));
    sim::dsp_set_block(block(0x06006802, {0xFFFFFFFF}));
    ASSERT_EQ(aec->DisconnectInputs(), 0);
    EXPECT_EQ(dsp_word(0x6704, 1), 0xFFFFF000u);
    EXPECT_EQ(dsp_word(0x6704, 2), 0xF000FFFFu);
    ASSERT_EQ(hec->DisconnectInputs(), 0);
    EXPECT_EQ(dsp_word(0x6802, 1), 0xFC00FC00u);
    sim::dsp_inject_fault(sim::Dsp_Fault::short_read);
    cmd->Shutdown();
    EXPECT_EQ(aec->DisconnectInputs(), -1);
}

TEST_F(Echo_Test, HecSwitchAndDefaults)
{
    sim::dsp_set_block(block(0x06006802, {0x5555AAAA}));
    ASSERT_EQ(hec->Initialize(), 0);
    EXPECT_EQ(dsp_word(0x6802, 1), 0x9555AAAAu);
    EXPECT_EQ(data_of(0xD808),
        Bytes({0x6A, 0x2A, 0x44, 0x44, 0x10, 0x40, 0x40, 0x00, 0x00, 0x30, 0x44, 0x44, 0x0C, 0x10, 0x70, 0x0C}));
    ASSERT_EQ(hec->ActivateWithOption(true), 0);
    EXPECT_EQ(dsp_word(0x6802, 1), 0xB555AAAAu);
    ASSERT_EQ(hec->Deactivate(), 0);
    EXPECT_EQ(dsp_word(0x6802, 1), 0x3555AAAAu);
    ASSERT_EQ(hec->Activate(), 0);
    EXPECT_EQ(dsp_word(0x6802, 1), 0xB555AAAAu);
}

}  // namespace
