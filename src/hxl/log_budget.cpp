// The log budget: lines let through per period, and the count of those left out.
#include "hxl/log_budget.h"

#include <chrono>

LogBudget::LogBudget(unsigned burst, int64_t periodMs, unsigned summaryEvery)
    : burst_(burst)
    , periodMs_(periodMs)
    , summaryEvery_(summaryEvery)
{
}

LogBudget::Verdict LogBudget::take(int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || nowMs - periodStart_ >= periodMs_) {
        started_ = true;
        periodStart_ = nowMs;
        used_ = 0;
    }
    if (used_ < burst_) {
        ++used_;
        const unsigned skipped = skipped_;
        skipped_ = 0;
        return {true, skipped};
    }
    if (++skipped_ < summaryEvery_)
        return {false, 0};
    const unsigned skipped = skipped_;
    skipped_ = 0;
    return {false, skipped};
}

LogBudget::Verdict LogBudget::take()
{
    return take(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
