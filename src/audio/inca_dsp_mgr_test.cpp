// Tests of the DSP manager: start-up order and values, re-initialisation after shutdown, channel lookup.
#include "audio/inca_dsp_mgr.h"

#include <memory>

#include "audio/dsp_test_env.h"

namespace {

class Mgr_Test : public Dsp_Test {
protected:
    void SetUp() override
    {
        Dsp_Test::SetUp();
        write_firmware();
        mgr = std::make_unique<IncaDspMgr>();
    }
    void TearDown() override
    {
        mgr->Shutdown();
        mgr.reset();
        Dsp_Test::TearDown();
    }
    std::unique_ptr<IncaDspMgr> mgr;
};

TEST_F(Mgr_Test, InitializeSetsStartValuesAndAgainAfterShutdown)
{
    EXPECT_TRUE(sim::dsp_commands().empty());
    ASSERT_EQ(mgr->Initialize(), 0);
    EXPECT_EQ(sim::dsp_firmware(), std::vector<uint8_t>({'f', 'w'}));
    EXPECT_EQ(dsp_word(0x6802, 1) >> 29, 4u);  // handset canceller on
    EXPECT_EQ(dsp_word(0x6704, 1), 0x04600000u);  // acoustic canceller off
    EXPECT_EQ(dsp_word(0x0004, 2), (20675u << 16) | 20675u);  // front end gains
    EXPECT_EQ(dsp_word(0x4004, 1), 0x00200000u);  // channel 0 at 20 ms
    EXPECT_EQ(dsp_word(0x4104, 1), 0x00200000u);  // channel 1 at 20 ms
    const size_t first = sim::dsp_commands().size();

    mgr->Shutdown();
    sim::dsp_clear_commands();
    sim::reset_dsp();
    ASSERT_EQ(mgr->Initialize(), 0);
    EXPECT_EQ(sim::dsp_commands().size(), first);  // every block asked for and written again
    EXPECT_EQ(sim::dsp_firmware().size(), 2u);
    uint8_t frame[160];
    EXPECT_EQ(mgr->coder(0)->ReadAudioPacket(frame, 160, 0), 0);
    EXPECT_EQ(dsp_word(0x4004, 1), 0x00230000u);  // encoder started on the first read
}

TEST_F(Mgr_Test, ChannelsByNumber)
{
    EXPECT_EQ(mgr->coder(0)->channel(), 0);
    EXPECT_EQ(mgr->coder(1)->channel(), 1);
    EXPECT_DEATH(mgr->coder(2), "0 <= ch");
}

TEST_F(Mgr_Test, RawCommandsPassThrough)
{
    const uint8_t bytes[] = {0x06, 0x00, 0x6A, 0x02, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(mgr->WriteCmd(bytes, sizeof bytes), 0);
    EXPECT_EQ(sim::dsp_commands().back(), std::vector<uint8_t>(bytes, bytes + sizeof bytes));
}

}  // namespace
