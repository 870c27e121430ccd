// FIR filter: reversed, pre-shifted coefficients over a 256-sample ring of decoded samples.
#include "audio/fir_filter.h"

#include "audio/g711.h"

namespace {

int bit_length(int v)
{
    int bits = 0;
    while (v > 0) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

}  // namespace

FIRFilter::FIRFilter(int n, const int32_t* coefficients)
    : taps_(n < 0 ? 0 : (n > 256 ? 256 : n))
    , coefficients_(new int32_t[taps_ > 0 ? taps_ : 1])
    , shift_(bit_length(taps_))
{
    for (int k = 0; k < taps_; ++k)
        coefficients_[k] = coefficients[taps_ - 1 - k] >> shift_;
}

FIRFilter::~FIRFilter() { delete[] coefficients_; }

void FIRFilter::Process(const uint8_t* in, uint8_t* out, int n, int law)
{
    for (int i = 0; i < n; ++i) {
        ++position_;
        history_[position_] = law2linear(in[i], law);
        int64_t acc = 0;
        uint8_t j = static_cast<uint8_t>(position_ - taps_ + 1);
        for (int k = 0; k < taps_; ++k) {
            acc += static_cast<int64_t>(coefficients_[k]) * history_[j];
            ++j;
        }
        // The sum is held in 32 bits, as the shift keeps it for coefficients of 16 bits.
        const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(acc));
        out[i] = linear2law(sum >> (15 - shift_), law);
    }
}

int FIRFilter::GetCoefficient(int i) const
{
    if (i < 0 || i >= taps_)
        return 0;
    return static_cast<int>(static_cast<uint32_t>(coefficients_[taps_ - 1 - i]) << shift_);
}
