// Frequency estimation from 16 skew samples by intersecting their error bars.
#include "net/phaselock_filter.h"

#include <algorithm>

#include "net/net_trace.h"

double jitter_bound(double x, double y) { return std::max(0.0, std::min(x - y / 600.0, x + 0.3 - y / 6000.0)); }

double freq_correction(const Pll_Line& low, const Pll_Line& high, double c)
{
    const double cs = (high.slope + low.slope) * 0.5 + c;
    const double ds = high.slope - low.slope;
    const double co = (high.offset + low.offset) * 0.5;
    const double d_o = high.offset - low.offset;
    const double t1 = -co / 600.0 - cs;
    const double t2 = -co / 1800.0 - cs;
    const double g = 1000.0 / ((d_o + 1000.0) + ds * 1200.0);
    double v;
    if (co < 0)
        v = t1 < 0 ? t1 : (t2 > 0 ? t2 : 0);
    else
        v = t2 < 0 ? t2 : (t1 > 0 ? t1 : 0);
    if (high.offset < -1000.0 || low.offset > 1000.0)
        return 0;
    return g * v;
}

int32_t pll_apply_correction(int32_t f, double delta)
{
    double step = delta * 65536.0 + 0.5;
    // Outside the range the result is clamped anyway; keep the conversion defined.
    step = std::clamp(step, -4.0 * PLL_MAX_FREQUENCY, 4.0 * PLL_MAX_FREQUENCY);
    int64_t result = int64_t(f) - int64_t(step);
    return int32_t(std::clamp<int64_t>(result, -PLL_MAX_FREQUENCY, PLL_MAX_FREQUENCY));
}

Phaselock_Filter& Phaselock_Filter::process_filter()
{
    static Phaselock_Filter filter;
    return filter;
}

void Phaselock_Filter::reset() { *this = Phaselock_Filter(); }

int32_t Phaselock_Filter::update(uint32_t t, double skew, double error_bar, int32_t f)
{
    Sample& s = samples_[w_];
    s.t = t;
    s.skew = skew;
    s.err = error_bar;
    s.f = f;
    if (count_ < SIZE)
        ++count_;

    int32_t result = f;
    if (count_ == SIZE && !estimate(f, result)) {
        TIME_TRACE(HXL_DL_VERBOSE, "# inconsistent\n");
        result = f;
    }
    w_ = ring_next(w_);
    return result;
}

void Phaselock_Filter::compute_bounds(int32_t f)
{
    // Refers every skew to the current frequency: older samples were taken while the kernel ran at
    // another one, which added drift between them and the newest.
    const int oldest = ring_next(w_);
    double drift = 0;
    for (int i = w_;; i = ring_prev(i)) {
        Sample& s = samples_[i];
        s.hi = s.skew - drift + s.err;
        s.lo = s.skew - drift - s.err;
        if (i == oldest)
            break;
        drift += dt(i, ring_prev(i)) * double(s.f - f) / 65536.0;
    }
}

Phaselock_Filter::Found Phaselock_Filter::ring_search(int s, Bound to, Bound from, bool want_smallest) const
{
    Found found {};
    bool have = false;
    const double from_s = bound(s, from);
    for (int j = ring_next(s);; j = ring_next(j)) {
        double slope = (bound(j, to) - from_s) / dt(j, s);
        bool take = !have || (want_smallest ? slope < found.line.slope : slope >= found.line.slope);
        if (take) {
            have = true;
            found.j = j;
            found.line.slope = slope;
            found.line.offset = bound(j, to) + slope * dt(w_, j);
        }
        if (j == w_)
            break;
    }
    return found;
}

bool Phaselock_Filter::estimate(int32_t f, int32_t& result)
{
    compute_bounds(f);
    const int oldest = ring_next(w_);

    // Lowest slope that keeps a line under all upper bounds and over a lower one.
    Pll_Line low;
    bool have_low = false;
    int n_a = 0;
    double prev = -100.0;
    for (int s = oldest;;) {
        Found a = ring_search(s, UPPER, UPPER, true);
        Found t = ring_search(s, LOWER, UPPER, false);
        a_lines_[n_a++] = a.line;
        if (t.line.slope < a.line.slope && t.line.slope > prev && (!have_low || t.line.slope < low.slope)) {
            low = t.line;
            have_low = true;
        }
        prev = a.line.slope;
        if (a.j == w_)
            break;
        s = a.j;
    }
    if (!have_low)
        return false;

    Pll_Line high;
    bool have_high = false;
    int n_b = 0;
    prev = 100.0;
    for (int s = oldest;;) {
        Found b = ring_search(s, LOWER, LOWER, false);
        Found t = ring_search(s, UPPER, LOWER, true);
        b_lines_[n_b++] = b.line;
        if (t.line.slope > b.line.slope && t.line.slope < prev && (!have_high || t.line.slope < high.slope)) {
            high = t.line;
            have_high = true;
        }
        prev = b.line.slope;
        if (b.j == w_)
            break;
        s = b.j;
    }
    if (!have_high)
        return false;

    m1_ = m2_ = 20.0;
    auto range_update = [this](const Pll_Line& line) {
        m1_ = std::min(m1_, jitter_bound(-line.slope, line.offset));
        m2_ = std::min(m2_, jitter_bound(line.slope, -line.offset));
    };
    range_update(low);

    int k = 0;
    while (k < n_a && !(a_lines_[k].slope > low.slope))
        ++k;
    if (k == n_a)
        return false;
    for (; k < n_a && !(a_lines_[k].slope > high.slope); ++k)
        range_update(a_lines_[k]);
    range_update(high);

    k = 0;
    while (k < n_b && !(b_lines_[k].slope < high.slope))
        ++k;
    if (k == n_b)
        return false;
    for (; k < n_b && !(b_lines_[k].slope < low.slope); ++k)
        range_update(b_lines_[k]);

    double c = 0;
    if (m1_ != 0 && m2_ == 0)
        c = m1_;
    else if (m2_ != 0 && m1_ == 0)
        c = -m2_;
    result = pll_apply_correction(f, c + freq_correction(low, high, c));
    return true;
}
