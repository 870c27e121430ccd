// A bound on the lines that a flood of like events writes to a log.
#pragma once

#include <cstdint>
#include <mutex>

// Lets the first lines of each period through and counts the rest; the count is handed out with the
// first line of a later period, or as soon as it reaches a summary size, so that the log says how
// many lines were left out without growing with the flood. Safe to share between threads.
class LogBudget {
public:
    struct Verdict {
        bool log;  // write the line
        unsigned skipped;  // lines left out before it, to be reported first; 0 for none
    };

    LogBudget(unsigned burst, int64_t periodMs, unsigned summaryEvery);

    // One more line at the time now (monotonic milliseconds).
    Verdict take(int64_t nowMs);
    // One more line now, by the monotonic clock.
    Verdict take();

private:
    const unsigned burst_;
    const int64_t periodMs_;
    const unsigned summaryEvery_;
    std::mutex mutex_;
    bool started_ = false;
    int64_t periodStart_ = 0;
    unsigned used_ = 0;
    unsigned skipped_ = 0;
};
