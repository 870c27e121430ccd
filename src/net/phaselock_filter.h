// Frequency estimator of the phase-locked clock: the last 16 skew measurements and the search for the
// frequencies consistent with all their error bars.
#pragma once

#include <cstdint>

// A straight line through the error bars: slope in ppm, offset in µs at the newest sample.
struct Pll_Line {
    double slope = 0;
    double offset = 0;
};

constexpr int32_t PLL_MAX_FREQUENCY = 33554432;  // ±512 ppm in the kernel's 2^-16 ppm units

// max(0, min(x - y/600, x + 0.3 - y/6000)).
double jitter_bound(double x, double y);
// The frequency change (ppm) that steers toward the middle of the band between the two lines.
double freq_correction(const Pll_Line& low, const Pll_Line& high, double c);
// f - round(delta ppm) in kernel units, limited to ±PLL_MAX_FREQUENCY.
int32_t pll_apply_correction(int32_t f, double delta);

// The ring of the last 16 samples (arrival second, skew µs, error bar µs, kernel frequency). One
// process-wide copy serves the phase-locked clock and survives restarts of its thread.
class Phaselock_Filter {
public:
    enum { SIZE = 16 };

    // Stores the sample and returns the new kernel frequency; the current one while fewer than 16
    // samples are known or when no frequency fits all of them.
    int32_t update(uint32_t t, double skew, double error_bar, int32_t f);

    int count() const { return count_; }
    int write_index() const { return w_; }
    void reset();

    static Phaselock_Filter& process_filter();

private:
    struct Sample {
        uint32_t t = 0;
        double skew = 0;
        double err = 0;
        int32_t f = 0;
        double lo = 0;
        double hi = 0;
    };
    enum Bound { LOWER, UPPER };
    struct Found {
        Pll_Line line;
        int j;
    };

    static int ring_next(int i) { return (i + 1) % SIZE; }
    static int ring_prev(int i) { return (i + SIZE - 1) % SIZE; }
    double dt(int i, int j) const { return double(uint32_t(samples_[i].t - samples_[j].t)); }
    double bound(int i, Bound b) const { return b == UPPER ? samples_[i].hi : samples_[i].lo; }

    void compute_bounds(int32_t f);
    Found ring_search(int s, Bound to, Bound from, bool want_smallest) const;
    bool estimate(int32_t f, int32_t& result);

    Sample samples_[SIZE];
    int w_ = 0;
    int count_ = 0;
    // Working storage: the lines of the lower and upper searches.
    Pll_Line a_lines_[SIZE + 1];
    Pll_Line b_lines_[SIZE + 1];
    double m1_ = 0;
    double m2_ = 0;
};
