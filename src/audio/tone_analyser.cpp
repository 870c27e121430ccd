// Sliding-window tone analyser: per-sample O(N) updates of sine/cosine correlations.
#include "audio/tone_analyser.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "audio/g711.h"

ToneAnalyser::ToneAnalyser(int n, int w, const int* frequencies)
    : n_(std::max(n, 0))
    , w_(std::clamp(w, 1, 1 << 20))
    , frequencies_(frequencies, frequencies + std::max(n, 0))
    , energy_history_(w_)
    , products_(2 * static_cast<size_t>(n_) * w_)
    , sine_sums_(n_)
    , cosine_sums_(n_)
    , energy_(0)
    , count_(0)
    , shift_(0)
    , result_(n_ + 1)
{
    while ((2 << shift_) <= w_ && shift_ < 30)
        ++shift_;
    for (auto& f : frequencies_)
        f = ((f % 8000) + 8000) % 8000;
    Reset();
}

void ToneAnalyser::Reset()
{
    std::fill(energy_history_.begin(), energy_history_.end(), 0);
    std::fill(products_.begin(), products_.end(), 0);
    std::fill(sine_sums_.begin(), sine_sums_.end(), 0);
    std::fill(cosine_sums_.begin(), cosine_sums_.end(), 0);
    energy_ = 0;
    count_ = 0;
}

void ToneAnalyser::AddSample(int x)
{
    x = std::clamp(x, -32767, 32767);
    const int32_t y = x >> shift_;
    const int32_t e = y * x;
    const int k = count_ % w_;
    energy_ += e - energy_history_[k];
    energy_history_[k] = e;
    const int64_t t = count_ % 8000;
    for (int j = 0; j < n_; ++j) {
        const int64_t p = t * frequencies_[j];
        const int32_t sv = y * sine_table[p % 8000];
        const int32_t cv = y * sine_table[(p + 2000) % 8000];
        int32_t* sines = &products_[2 * static_cast<size_t>(j) * w_];
        int32_t* cosines = sines + w_;
        sine_sums_[j] += sv - sines[k];
        cosine_sums_[j] += cv - cosines[k];
        sines[k] = sv;
        cosines[k] = cv;
    }
    // The count only matters modulo W and 8000; keep it from overflowing on long runs.
    if (++count_ == INT32_MAX)
        count_ = static_cast<int32_t>(count_ % std::lcm<int64_t>(w_, 8000));
}

const int32_t* ToneAnalyser::GetLevels()
{
    int32_t d = energy_ >> 21;
    if (d == 0)
        d = 1;
    for (int j = 0; j < n_; ++j) {
        const int64_t s = sine_sums_[j] >> 16, c = cosine_sums_[j] >> 16;
        result_[j] = static_cast<int32_t>((s * s + c * c) / d);
    }
    result_[n_] = energy_;
    return result_.data();
}
