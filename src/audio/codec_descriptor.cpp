// The analog path table: u-law thresholds and the handset and headset voice-band filters.
#include "audio/codec_descriptor.h"

#include <cmath>
#include <vector>

#include "audio/g711.h"

CodecDescriptor codec_descriptors[kCodecCount];

void CodecDescriptor::SetThreshold(int threshold)
{
    threshold_ = threshold == 0 ? 0 : static_cast<uint8_t>(linear2ulaw(threshold) & 0x7F);
}

int CodecDescriptor::GetThreshold() const
{
    if (threshold_ == 0)
        return 0;
    return law2linear(static_cast<uint8_t>(threshold_ | 0x80), LAW_ULAW);
}

void codec_filter_coefficients(int taps, int32_t* out)
{
    // Hamming-windowed low-pass at 3400 Hz with a pass-band gain of 1/2.15, so that the
    // factor 2.15 gives unity gain in the voice band.
    const double cutoff = 3400.0 / 8000.0;
    const double centre = (taps - 1) / 2.0;
    std::vector<double> h(taps);
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
        const double x = i - centre;
        const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
        const double window = taps > 1 ? 0.54 - 0.46 * std::cos(2 * M_PI * i / (taps - 1)) : 1.0;
        h[i] = sinc * window;
        sum += h[i];
    }
    for (int i = 0; i < taps; ++i) {
        const double base = h[i] / sum / 2.15;  // the fixed floating-point set
        out[i] = static_cast<int32_t>(base * 2.15 * 32768.0);
    }
}

void init_codec_descriptors()
{
    for (auto& codec : codec_descriptors)
        codec.SetThreshold(0);
    int32_t handset[15], headset[40];
    codec_filter_coefficients(15, handset);
    codec_filter_coefficients(40, headset);
    codec_descriptors[0].SetFilter(new FIRFilter(15, handset));
    codec_descriptors[1].SetFilter(new FIRFilter(40, headset));
    codec_descriptors[2].SetFilter(nullptr);
    codec_descriptors[3].SetFilter(nullptr);
}
