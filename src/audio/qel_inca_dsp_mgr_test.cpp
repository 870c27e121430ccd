// Tests of the tuning parameters: volume interpolation, modes and banks, start-up texts, equalizer loading.
#include "audio/qel_inca_dsp_mgr.h"

#include <memory>

#include "audio/dsp_test_env.h"
#include "config/section_guards.h"

namespace {

class Param_Test : public Dsp_Test {
protected:
    void SetUp() override
    {
        Dsp_Test::SetUp();
        mgr = std::make_unique<Mgr>();
    }
    void TearDown() override
    {
        mgr->Shutdown();
        mgr.reset();
        Dsp_Test::TearDown();
    }
    struct Mgr : QelIncaDspMgr {
        using QelIncaDspMgr::m_cur_codec;
        using QelIncaDspMgr::m_volume;
    };
    std::unique_ptr<Mgr> mgr;
};

TEST_F(Param_Test, StartupTextsAndTheirVolumeCurves)
{
    mgr->SetParam("skp_lgax", 2, "5");
    mgr->WriteStartupParams();
    EXPECT_DOUBLE_EQ(mgr->GetFloatParam("skp_lgax", 0, 3, 2), 5.0);  // a text already there wins
    struct Point {
        const char* name;
        int mode;
        int volume;
        double value;
    };
    for (const Point& p : {Point {"usum_att1", 0, 0, 60}, {"usum_att1", 0, 1, 26}, {"usum_att1", 0, 3, 23.5},
             {"usum_att1", 0, 5, 21}, {"usum_att2", 0, 10, 16}, {"usum_att2", 0, 15, 8.5}, {"usum_att2", 0, 20, 1},
             {"skp_att", 2, 0, 34}, {"skp_att", 2, 1, 0}, {"skp_att", 2, 3, 3}, {"skp_att", 2, 5, 6},
             {"skp_att", 2, 20, 34}, {"skp_adaptlevel", 2, 0, -86}, {"skp_adaptlevel", 2, 7, -86},
             {"usum_att1", 2, 7, -1}, {"skp_att", 2, 25, 34}})
        EXPECT_DOUBLE_EQ(mgr->GetFloatParam(p.name, -1, p.volume, p.mode), p.value) << p.name << " " << p.volume;
}

TEST_F(Param_Test, CurrentPathBankAndVolume)
{
    mgr->SetParam("agc_com", 2, "1, 2, 3");
    mgr->SetParam("agc_com", 12, "0x10");
    mgr->m_cur_codec = 2;
    mgr->m_volume = 0;
    EXPECT_EQ(mgr->GetIntParam("agc_com", 45, -1, -1), 2);
    mgr->m_volume = 9;
    EXPECT_EQ(mgr->GetIntParam("agc_com", 45, -1, -1), 3);
    {
        dsp_config_WA guard;
        KXConfigManager::instance()->dsp_config().set("MODE", "1");
    }
    EXPECT_EQ(mgr->GetDspMode(), 1);
    EXPECT_EQ(mgr->GetIntParam("agc_com", 45, -1, -1), 16);
    EXPECT_EQ(mgr->GetIntParam("agc_com", 45, -1, 0), 45);
}

TEST_F(Param_Test, EqualizerLoadsTextOverPassThrough)
{
    mgr->SetParam("equ_fir1", 3, "0x012A, 010");
    ASSERT_EQ(mgr->LoadEqualizer(1, 3), 0);
    EXPECT_EQ(dsp_word(0xC312, 1), 0x012A0008u);
    EXPECT_EQ(dsp_word(0xC312, 9), 0x00000100u);
    EXPECT_EQ(dsp_word(0xC212, 1), 0x40000000u);  // no IIR text: pass-through
    mgr->WriteStartupParams();
    mgr->m_cur_codec = 0;
    ASSERT_EQ(mgr->LoadEqualizer(0, -1), 0);
    EXPECT_EQ(dsp_word(0xC112, 1), 0x7F5F0B73u);
    EXPECT_EQ(dsp_word(0xC012, 9), 0x023E0098u);
    EXPECT_EQ(mgr->LoadEqualizer(2, 0), -1);
    sim::dsp_inject_fault(sim::Dsp_Fault::write_error);
    mgr->SetParam("equ_fir0", 0, "1");
    EXPECT_EQ(mgr->LoadEqualizer(0, 0), -1);
}

}  // namespace
