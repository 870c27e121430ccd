// The log budget: the burst of a period, the count of lines left out, and its summaries.
#include "hxl/log_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

struct Step {
    int64_t at;
    bool log;
    unsigned skipped;
};

void run(LogBudget& budget, const std::initializer_list<Step>& steps)
{
    int n = 0;
    for (const Step& step : steps) {
        const LogBudget::Verdict v = budget.take(step.at);
        EXPECT_EQ(v.log, step.log) << "step " << n << " at " << step.at;
        EXPECT_EQ(v.skipped, step.skipped) << "step " << n << " at " << step.at;
        ++n;
    }
}

// Three lines a 1000 ms period, a summary after every fifth line left out.
TEST(LogBudget, BurstPerPeriodThenCountedAndSummed)
{
    LogBudget budget(3, 1000, 5);
    run(budget,
        {
            {5000, true, 0},
            {5001, true, 0},
            {5999, true, 0},  // the burst, the last one at the period's end
            {5999, false, 0},
            {5999, false, 0},  // counted
            {6000, true, 2},  // the first of the next period tells of them
            {6001, true, 0},
            {6002, true, 0},  // the rest of its burst
            {6003, false, 0},
            {6004, false, 0},
            {6005, false, 0},
            {6006, false, 0},
            {6007, false, 5},  // the fifth left out: summed up at once, not logged itself
            {6008, false, 0},
            {6999, false, 0},  // the last moment of the period that began at 6000
            {7000, true, 2},
        });
}

// A clock that starts at 0 opens a period like any other; a quiet time between lines opens a new one
// with the line that ends it.
TEST(LogBudget, FirstLineAtZeroAndQuietPeriods)
{
    LogBudget budget(1, 10, 100);
    run(budget, {{0, true, 0}, {9, false, 0}, {10, true, 1}, {500, true, 0}, {500, false, 0}, {100000, true, 1}});
}

// Eight threads taking at once, in each of several periods: exactly the burst is let through, every
// summary is of its size, and the lines left out are all counted, in the summaries and in the counts
// that the first lines of later periods tell.
TEST(LogBudget, ThreadsTakingAtOnceShareOneBurst)
{
    constexpr unsigned kBurst = 150000, kThreads = 8, kTakes = 50000, kPeriods = 8, kSummary = 700;
    LogBudget budget(kBurst, 1000, kSummary);
    std::atomic<unsigned> told {0}, odd_summaries {0};
    for (unsigned period = 0; period < kPeriods; ++period) {
        std::atomic<unsigned> logged {0};
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                unsigned mine_logged = 0, mine_told = 0, mine_odd = 0;
                for (unsigned i = 0; i < kTakes; ++i) {
                    const LogBudget::Verdict v = budget.take(int64_t {period} * 1000);
                    mine_logged += v.log;
                    mine_told += v.skipped;
                    mine_odd += !v.log && v.skipped != 0 && v.skipped != kSummary;
                }
                logged += mine_logged;
                told += mine_told;
                odd_summaries += mine_odd;
            });
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(logged.load(), kBurst) << "period " << period;
    }
    const LogBudget::Verdict last = budget.take(int64_t {kPeriods} * 1000);
    EXPECT_TRUE(last.log);
    EXPECT_EQ(told.load() + last.skipped, kPeriods * (kThreads * kTakes - kBurst));
    EXPECT_EQ(odd_summaries.load(), 0u);
}

}  // namespace
