// Tests of the audio return level over crafted recordings.
#include "diag/audio_return.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(AudioReturnLevel, SquareWaveConstantAndShortRecordings)
{
    // u-law 0x80 and 0x00 decode to +32124 and -32124 (G.711): mean 0, power 32124^2.
    std::vector<uint8_t> square(7 * 160);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 ? 0x80 : 0x00;
    const double expected = std::fabs(20 * std::log10(32124.0 * 32124.0 / 268435456.0));
    EXPECT_NEAR(audio_return_level(square.data(), 7 * 160), expected, 1e-4);
    // Seven frames hold one measured frame; six hold none.
    EXPECT_EQ(audio_return_level(square.data(), 6 * 160 + 159), 0.0f);
    // The skipped frames do not count: a square only there leaves a constant, zero-power middle.
    std::vector<uint8_t> edges(square.size() + 160, 0xFF);
    for (int i = 0; i < 3 * 160; ++i)
        edges[i] = square[i];
    EXPECT_EQ(audio_return_level(edges.data(), static_cast<int>(edges.size())), 0.0f);
    // Only the spread counts, not the offset: 0x80 and 0x81 decode to 32124 and 31100 (G.711).
    std::vector<uint8_t> offset(7 * 160, 0x80);
    for (size_t i = 0; i < offset.size(); i += 2)
        offset[i] = 0x81;  // mean 31612, variance 512^2
    EXPECT_NEAR(
        audio_return_level(offset.data(), 7 * 160), std::fabs(20 * std::log10(512.0 * 512.0 / 268435456.0)), 1e-3);
}
