// Level of chosen frequencies over a sliding window of 8 kHz samples.
#pragma once

#include <cstdint>
#include <vector>

// Running sine and cosine correlations of N frequencies over the last W samples, with the window energy.
class ToneAnalyser {
public:
    ToneAnalyser(int n, int w, const int* frequencies);
    ~ToneAnalyser() = default;
    ToneAnalyser(const ToneAnalyser&) = delete;
    ToneAnalyser& operator=(const ToneAnalyser&) = delete;

    void Reset();
    void AddSample(int x);
    // N entries comparing each frequency's energy with the window's, then the window energy;
    // valid until the next call.
    const int32_t* GetLevels();

private:
    int n_;
    int w_;
    std::vector<int32_t> frequencies_;
    std::vector<int32_t> energy_history_;
    std::vector<int32_t> products_;  // per frequency: W sine products, then W cosine products
    std::vector<int32_t> sine_sums_;
    std::vector<int32_t> cosine_sums_;
    int32_t energy_;
    int32_t count_;
    int32_t shift_;
    std::vector<int32_t> result_;
};
