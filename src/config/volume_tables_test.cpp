// Tests of the volume list lookups and the equalizer coefficient lists.
#include <cstdint>
#include <cstring>

#include "config/config_section.h"
#include "config/config_test_env.h"

namespace {

class VolumeTablesTest : public ConfigTest { };

struct VolumeCase {
    const char* list;
    int volume;
    double value;
    int as_int;
};

TEST_F(VolumeTablesTest, VolumeLookups)
{
    const char* worked = "34, 34, 0,,,,6,,,,,12,,,,,,,,,,34";
    const VolumeCase cases[] = {
        {worked, -1, 34, 34},
        {worked, 0, 34, 34},
        {worked, 1, 0, 0},
        {worked, 3, 3, 3},
        {worked, 7, 8.4, 8},
        {worked, 20, 34, 34},
        {"5", -3, 5, 5},
        {"5", 0, 5, 5},
        {"5", 17, 5, 5},
        {"1,2,3", -1, 1, 1},
        {"1,2,3", 0, 2, 2},
        {"1,2,3", 1, 3, 3},
        {"1,2,3", 20, 3, 3},
        {"9,8,10,20,30,40", 7, 10, 10},
        {"9,8,10,20,30,40", 8, 20, 20},
        {"9,8,10,20,30,40", 13, 20, 20},
        {"9,8,10,20,30,40", 14, 30, 30},
        {"9,8,10,20,30,40", 20, 40, 40},
        {"0,0,10,,,40", 8, 20, 20},
        {"0,0,10,20,,", 20, 20, 20},
        {"0,0,,,5,6", 1, 5, 5},
        {"0,0x10", 0, 16, 16},
        {"0,010", 0, 10, 8},
    };
    for (const VolumeCase& c : cases) {
        dsp_cfg s;
        s.set("3.usum_att1", c.list);
        EXPECT_DOUBLE_EQ(s.get_volume_value("usum_att1", -99, 3, c.volume), c.value) << c.list << " vol " << c.volume;
        EXPECT_EQ(s.get_volume_int("usum_att1", -99, 3, c.volume), c.as_int) << c.list << " vol " << c.volume;
    }
}

TEST_F(VolumeTablesTest, MissingOrUnusableListsGiveTheDefault)
{
    dsp_cfg s;
    EXPECT_DOUBLE_EQ(s.get_volume_value("p", 1.5, 0, 4), 1.5);
    s.set("0.p", "   ");
    EXPECT_EQ(s.get_volume_int("p", 7, 0, 4), 7);
    s.set("0.p", "1,2");  // no entry for a positive volume
    EXPECT_EQ(s.get_volume_int("p", 7, 0, 4), 7);
    s.set("0.p", "1,2,,,,");  // every volume entry empty
    EXPECT_EQ(s.get_volume_int("p", 7, 0, 9), 7);
    EXPECT_DOUBLE_EQ(s.get_volume_value("p", 7, 0, 9), 7);
}

TEST_F(VolumeTablesTest, EqualizerRead)
{
    dsp_cfg s;
    uint16_t fir[18], iir[18];
    for (int i = 0; i < 18; ++i)
        fir[i] = iir[i] = 0x4000;

    EXPECT_EQ(s.get_equalizer(0, 2, fir, iir), 0);
    EXPECT_EQ(fir[0], 0x4000);

    s.set("2.equ_fir0", "1,2,-20,,0x10");
    EXPECT_EQ(s.get_equalizer(0, 2, fir, iir), 0);  // FIR list without an IIR list
    EXPECT_EQ(fir[0], 1);
    EXPECT_EQ(fir[2], 0xFFEC);
    EXPECT_EQ(fir[3], 0);
    EXPECT_EQ(fir[4], 0x10);
    EXPECT_EQ(fir[5], 0x4000);
    EXPECT_EQ(iir[0], 0x4000);

    s.set("2.equ_iir0", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20");
    EXPECT_EQ(s.get_equalizer(0, 2, fir, iir), 18);
    EXPECT_EQ(iir[17], 18);
}

TEST_F(VolumeTablesTest, EqualizerRoundTrip)
{
    dsp_cfg s;
    uint16_t fir[18], iir[18], fir2[18] = {}, iir2[18] = {};
    for (int i = 0; i < 18; ++i) {
        fir[i] = static_cast<uint16_t>(i == 0 ? 0x4000 : 0xFFEC - i);
        iir[i] = static_cast<uint16_t>(i);
    }
    s.set_equalizer(1, 3, fir, iir);
    KX::String text = s.find_value("3.equ_iir1");
    EXPECT_STREQ(text.c_str(), "0x0,0x1,0x2,0x3,0x4,0x5,0x6,0x7,0x8,0x9,0xa,0xb,0xc,0xd,0xe,0xf,0x10,0x11");
    EXPECT_EQ(strncmp(s.find_value("3.equ_fir1").c_str(), "0x4000,0xffeb,0xffea,", 21), 0);
    EXPECT_EQ(s.get_equalizer(1, 3, fir2, iir2), 18);
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(fir2[i], fir[i]);
        EXPECT_EQ(iir2[i], iir[i]);
    }
}

}  // namespace
