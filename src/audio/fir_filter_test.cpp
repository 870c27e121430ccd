// Tests of the FIR filter and the analog path thresholds.
#include "audio/fir_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/codec_descriptor.h"
#include "audio/g711.h"

namespace {

TEST(FIRFilter, TapsAndStoredCoefficients)
{
    std::vector<int32_t> c(300);
    for (int i = 0; i < 300; ++i)
        c[i] = 1000 + i * 37;
    FIRFilter wide(300, c.data());
    EXPECT_EQ(wide.GetTaps(), 256);
    EXPECT_EQ(wide.GetCoefficient(0), (1000 >> 9) << 9);
    EXPECT_EQ(wide.GetCoefficient(255), ((1000 + 255 * 37) >> 9) << 9);
    EXPECT_EQ(wide.GetCoefficient(256), 0);
    EXPECT_EQ(wide.GetCoefficient(-1), 0);

    const int32_t forty[40] = {32767, -32768, 5};
    FIRFilter f40(40, forty);  // shift 6
    EXPECT_EQ(f40.GetTaps(), 40);
    EXPECT_EQ(f40.GetCoefficient(0), 32704);
    EXPECT_EQ(f40.GetCoefficient(1), -32768);
    EXPECT_EQ(f40.GetCoefficient(2), 0);
    EXPECT_EQ(f40.GetCoefficient(40), 0);

    const int32_t fifteen[15] = {7, 16, 31};
    FIRFilter f15(15, fifteen);  // shift 4
    EXPECT_EQ(f15.GetCoefficient(0), 0);
    EXPECT_EQ(f15.GetCoefficient(1), 16);
    EXPECT_EQ(f15.GetCoefficient(2), 16);
}

TEST(FIRFilter, OneTapScalesEverySample)
{
    const int32_t one[1] = {32767};  // shift 1, stored 16383
    FIRFilter filter(1, one);
    for (int law : {LAW_ULAW, LAW_ALAW}) {
        std::vector<uint8_t> in(256), out(256);
        for (int b = 0; b < 256; ++b)
            in[b] = uint8_t(b);
        filter.Process(in.data(), out.data(), 256, law);
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(out[b], linear2law((law2linear(uint8_t(b), law) * 16383) >> 14, law)) << law << " " << b;
    }
}

TEST(FIRFilter, ConvolvesAcrossFramesInPlace)
{
    // y[t] = x[t] / 2 + x[t-2] / 4: an impulse comes out at t and t + 2, also across a frame boundary.
    const int32_t c[3] = {16384, 0, 8192};
    FIRFilter filter(3, c);  // shift 2
    const uint8_t zero = linear2law(0, LAW_ULAW);
    std::vector<uint8_t> frame(4, zero);
    frame[3] = linear2law(16000, LAW_ULAW);
    const int x = law2linear(frame[3], LAW_ULAW);
    filter.Process(frame.data(), frame.data(), 4, LAW_ULAW);
    EXPECT_EQ(frame[3], linear2law((x * (16384 >> 2)) >> 13, LAW_ULAW));
    EXPECT_EQ(frame[2], zero);
    std::vector<uint8_t> next(4, zero);
    filter.Process(next.data(), next.data(), 4, LAW_ULAW);
    EXPECT_EQ(next[0], zero);
    EXPECT_EQ(next[1], linear2law((x * (8192 >> 2)) >> 13, LAW_ULAW));
    EXPECT_EQ(next[2], zero);
}

TEST(CodecDescriptor, ThresholdsKeepTheULawMagnitude)
{
    init_codec_descriptors();
    for (const auto& codec : codec_descriptors)
        EXPECT_EQ(codec.GetThreshold(), 0);
    const struct {
        int threshold;
        int read_back;
    } cases[] = {{100, 104}, {1000, 988}, {-100, 104}, {1, 0}, {0, 0}, {30000, 30076}};
    CodecDescriptor& d = codec_descriptors[2];
    for (const auto& c : cases) {
        d.SetThreshold(c.threshold);
        EXPECT_EQ(d.GetThreshold(), c.read_back) << c.threshold;
    }
    EXPECT_EQ(codec_descriptors[0].GetFilter()->GetTaps(), 15);
    EXPECT_EQ(codec_descriptors[1].GetFilter()->GetTaps(), 40);
    EXPECT_EQ(codec_descriptors[2].GetFilter(), nullptr);
    EXPECT_EQ(codec_descriptors[3].GetFilter(), nullptr);
    // The filters are symmetric and pass the voice band at about unity gain.
    for (int taps : {15, 40}) {
        Filter* f = codec_descriptors[taps == 15 ? 0 : 1].GetFilter();
        for (int i = 0; i < taps; ++i)
            EXPECT_EQ(f->GetCoefficient(i), f->GetCoefficient(taps - 1 - i));
        std::vector<uint8_t> tone(1600), out(1600);
        GenerateTone(tone.data(), 1000, 1600, 0, LAW_ULAW, 0);
        f->Process(tone.data(), out.data(), 1600, LAW_ULAW);
        int crest = 0;
        for (int i = 800; i < 1600; ++i)
            crest = std::max(crest, law2linear(out[i], LAW_ULAW));
        EXPECT_NEAR(crest, 16383, 2000) << taps;
    }
}

}  // namespace
