// When the dispatch thread hands the memory freed by the calls back to the system. Armed by the events, so
// an idle phone does not wake for it: due once the phone has had no event for as long as a transaction's
// memory lasts, and on a phone that never has such a pause, between two events once its busy stretch has
// lasted a while since the last trim. Times are monotonic milliseconds; the dispatch thread's own.
#pragma once

#include <algorithm>

namespace KX {

class TrimSchedule {
public:
    // A transaction's memory lasts 64*T1 (32 s) after its last message; the quiet trim comes a little later.
    static constexpr long long kQuietMs = 40000;
    // The longest a busy phone goes without a trim: its freed blocks go back as a burst's do.
    static constexpr long long kBusyMs = 120000;

    explicit TrimSchedule(long long quiet_ms = kQuietMs, long long busy_ms = kBusyMs)
        : quiet_ms_(quiet_ms)
        , busy_ms_(busy_ms)
    {
    }

    // An event was handled at now.
    void Note(long long now)
    {
        if (!armed_)
            busy_since_ = now;
        last_event_ = now;
        armed_ = true;
    }
    // Milliseconds until the trim is due (0: now), or -1 when none is pending.
    long long DueMs(long long now) const
    {
        if (!armed_)
            return -1;
        return std::max(0LL, std::min(last_event_ + quiet_ms_, busy_since_ + busy_ms_) - now);
    }
    // The trim was made: none is pending until the next event.
    void Done() { armed_ = false; }

private:
    long long quiet_ms_;
    long long busy_ms_;
    long long last_event_ = 0;
    long long busy_since_ = 0;
    bool armed_ = false;
};

}  // namespace KX
