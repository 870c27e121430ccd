// Per analog path audio thresholds and filters.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/fir_filter.h"

// One analog path's threshold (a u-law magnitude) and its optional frame filter.
class CodecDescriptor {
public:
    // 0 stores no threshold; other values keep the u-law magnitude bits.
    void SetThreshold(int threshold);
    int GetThreshold() const;
    Filter* GetFilter() const { return filter_.get(); }
    void SetFilter(Filter* filter) { filter_.reset(filter); }

private:
    uint8_t threshold_ = 0;
    std::unique_ptr<Filter> filter_;
};

// Analog paths 0 handset, 1 headset, 2 speaker, 3 ringer.
constexpr int kCodecCount = 4;
extern CodecDescriptor codec_descriptors[kCodecCount];

// Thresholds 0 on every path; the handset gets a 15-tap filter, the headset a 40-tap one.
void init_codec_descriptors();
// The filters' coefficients (symmetric, times 2.15 and 32768, truncated).
void codec_filter_coefficients(int taps, int32_t* out);
