// Tests of the phase-lock frequency estimator: bounds, correction, the 16-sample rule and inconsistency.
#include "net/phaselock_filter.h"

#include <gtest/gtest.h>

#include "hxl/hxl_test_object_manager.h"

namespace {

class PhaselockFilterTest : public HXL_Object_Manager_Test { };

TEST_F(PhaselockFilterTest, JitterBound)
{
    EXPECT_DOUBLE_EQ(1.5, jitter_bound(2.0, 300.0));
    EXPECT_NEAR(0.2, jitter_bound(0.1, -60.0), 1e-12);
    EXPECT_EQ(0.0, jitter_bound(-1.0, 0.0));
    EXPECT_EQ(0.0, jitter_bound(0.1, 600.0));
}

TEST_F(PhaselockFilterTest, CorrectionExample)
{
    const Pll_Line low {0.5, 100.0};
    const Pll_Line high {1.5, 300.0};
    const double delta = freq_correction(low, high, 0);
    EXPECT_NEAR(1000.0 / 2400.0 * (-200.0 / 1800.0 - 1.0), delta, 1e-9);
    EXPECT_EQ(1000 + 30340, pll_apply_correction(1000, delta));

    // Far-off offsets give no correction.
    EXPECT_EQ(0.0, freq_correction(Pll_Line {0, -3000}, Pll_Line {0, -1001}, 0));
    EXPECT_EQ(0.0, freq_correction(Pll_Line {0, 1001}, Pll_Line {0, 3000}, 0));
    // Negative centre offset with a positive slope picks t1.
    EXPECT_NEAR(1.0 * (60.0 / 600.0 - 0.5), freq_correction(Pll_Line {0.5, -60}, Pll_Line {0.5, -60}, 0), 1e-9);
}

// Each branch of the correction on its own, and each side of the ±1000 µs offsets beyond which none is
// made. Equal lines give a gain of 1; the centre offset picks t1 = -co/600 - cs or t2 = -co/1800 - cs.
TEST_F(PhaselockFilterTest, CorrectionOnEachSideOfEveryBound)
{
    struct Row {
        const char* name;
        Pll_Line low, high;
        double c;
        double expected;
    } rows[] = {
        {"behind, t1 not negative, t2 positive", {-0.5, -60}, {-0.5, -60}, 0, 60.0 / 1800 + 0.5},
        {"behind, t1 not negative, t2 not positive", {0.05, -60}, {0.05, -60}, 0, 0},
        {"ahead, t2 negative", {0.5, 60}, {0.5, 60}, 0, -60.0 / 1800 - 0.5},
        {"ahead, t2 not negative, t1 positive", {-0.5, 60}, {-0.5, 60}, 0, -60.0 / 600 + 0.5},
        {"ahead, t2 not negative, t1 not positive", {-0.05, 60}, {-0.05, 60}, 0, 0},
        {"centre slope moved up by c", {0, 0}, {0, 0}, 0.25, -0.25},
        {"centre slope moved down by c", {0, 0}, {0, 0}, -0.25, 0.25},
        {"high offset at -1000 µs", {0, -1000}, {0, -1000}, 0, 1000.0 / 1800},
        {"high offset below -1000 µs", {0, -1000.5}, {0, -1000.5}, 0, 0},
        {"low offset at 1000 µs", {0, 1000}, {0, 1000}, 0, -1000.0 / 1800},
        {"low offset above 1000 µs", {0, 1000.5}, {0, 1000.5}, 0, 0},
        // Only the high line's offset counts at the lower limit and only the low line's at the upper.
        {"low far behind, high within", {0, -3000}, {0, -999}, 0, 1000.0 / 3001 * (1999.5 / 1800)},
        {"high far ahead, low within", {0, 999}, {0, 3000}, 0, -1000.0 / 3001 * (1999.5 / 1800)},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(row.expected, freq_correction(row.low, row.high, row.c), 1e-9) << row.name;
}

TEST_F(PhaselockFilterTest, FrequencyIsClamped)
{
    EXPECT_EQ(PLL_MAX_FREQUENCY, pll_apply_correction(0, -40000000.0 / 65536.0));
    EXPECT_EQ(-PLL_MAX_FREQUENCY, pll_apply_correction(0, 1e12));
    EXPECT_EQ(PLL_MAX_FREQUENCY, pll_apply_correction(PLL_MAX_FREQUENCY, -1.0));
}

// Samples of a local clock that runs 1 ppm slow: the skew grows by 1 µs per second.
TEST_F(PhaselockFilterTest, SixteenthSampleIsTheFirstThatSteers)
{
    Phaselock_Filter filter;
    const int32_t f = 1000;
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(f, filter.update(3900000000u + 30 * i, 30.0 * i, 20.0, f)) << i;
    int32_t steered = filter.update(3900000000u + 30 * 15, 30.0 * 15, 20.0, f);
    EXPECT_GT(steered, f);  // a slow clock is sped up
    EXPECT_LT(steered, f + 2 * 65536);  // by no more than the measured slope and its pull
    EXPECT_EQ(16, filter.count());
    EXPECT_EQ(0, filter.write_index());

    // A clock that runs 1 ppm fast is slowed down.
    Phaselock_Filter fast;
    int32_t r = 0;
    for (int i = 0; i < 16; ++i)
        r = fast.update(3900000000u + 30 * i, -30.0 * i, 20.0, 0);
    EXPECT_LT(r, 0);
}

TEST_F(PhaselockFilterTest, InconsistentSamplesKeepTheFrequency)
{
    Phaselock_Filter filter;
    int32_t r = 0;
    for (int i = 0; i < 20; ++i)
        r = filter.update(3900000000u + 30 * i, (i % 2) ? 5000.0 : -5000.0, 1.0, 777);
    EXPECT_EQ(777, r);
    EXPECT_EQ(16, filter.count());
    EXPECT_EQ(4, filter.write_index());
}

TEST_F(PhaselockFilterTest, EarlierFrequenciesAreReferredToTheCurrentOne)
{
    // A sample's frequency is the one the kernel ran at since the sample before. Up to sample 14
    // the kernel ran 1 ppm fast (65536), so the skew fell 1 µs/s; since then it runs at 0 and the
    // skew stays. Referred to 0 every skew is the same: the frequency stays near 0, where the
    // uncorrected skews would have pulled it down by about 1 ppm.
    Phaselock_Filter filter;
    int32_t r = 0;
    for (int i = 0; i < 16; ++i) {
        int32_t fi = i < 15 ? 65536 : 0;
        r = filter.update(3900000000u + 30 * i, 420.0 - 30.0 * (i < 15 ? i : 14), 20.0, fi);
    }
    EXPECT_NEAR(0, r, 65536 / 10);
}

}  // namespace
