// The log budget: the burst of a period, the count of lines left out, and its summaries.
#include "hxl/log_budget.h"

#include <gtest/gtest.h>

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

}  // namespace
