// Timer events: due-time arithmetic on the timer clock.
#include "runtime/timer_event.h"

#include <atomic>
#include <ctime>

namespace KX {

namespace {

// Keeps due times as timevals on one process-wide timer clock. Time reads go to the installed
// clock, or to CLOCK_MONOTONIC when none is installed. An interval becomes an absolute due time at
// construction; later moves go through shift, which ends in normalise so that the microseconds
// stay in range.
std::atomic<TimerClock*> g_clock {nullptr};

// Brings microseconds into [0, 1000000) by carrying whole seconds.
void normalise(timeval& t)
{
    t.tv_sec += t.tv_usec / 1000000;
    t.tv_usec %= 1000000;
    // Division truncates toward zero, so a negative remainder is possible: -1500000 us becomes -1
    // s and -500000 us, then -2 s and 500000 us.
    if (t.tv_usec < 0) {
        t.tv_usec += 1000000;
        t.tv_sec -= 1;
    }
}

}  // namespace

TimerClock* set_timer_clock(TimerClock* clock) { return g_clock.exchange(clock); }

timeval timer_now()
{
    if (TimerClock* clock = g_clock.load())
        return clock->now();
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    timeval tv {};
    tv.tv_sec = ts.tv_sec;
    tv.tv_usec = ts.tv_nsec / 1000;
    return tv;
}

uint32_t timer_wait_slice(uint32_t ms)
{
    TimerClock* clock = g_clock.load();
    return clock != nullptr ? clock->wait_slice(ms) : ms;
}

long timeval_diff_ms(const timeval& a, const timeval& b)
{
    // The microsecond part may be negative: 2 s 100000 us minus 1 s 900000 us gives 1000 - 800 =
    // 200.
    return static_cast<long>((a.tv_sec - b.tv_sec) * 1000 + (a.tv_usec - b.tv_usec) / 1000);
}

TimerEvent::TimerEvent(uint32_t ms)
    : due_(timer_now())
{
    shift(static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000L);
}

TimerEvent::TimerEvent(long seconds, long microseconds)
    : due_ {}
{
    due_.tv_sec = seconds;
    due_.tv_usec = microseconds;
    normalise(due_);
}

TimerEvent::~TimerEvent() = default;

void TimerEvent::shift(long seconds, long microseconds)
{
    due_.tv_sec += seconds + microseconds / 1000000;
    due_.tv_usec += microseconds % 1000000;
    normalise(due_);
}

StaticIntervalTimerEvent::StaticIntervalTimerEvent(uint32_t interval, Function function)
    : TimerEvent(interval)
    , function_(function)
    , interval_(interval)
{
}

StaticIntervalTimerEvent::~StaticIntervalTimerEvent() = default;

bool StaticIntervalTimerEvent::reschedule()
{
    // Counts from the old due time, not from now, so a late run adds no drift.
    shift(static_cast<long>(interval_ / 1000), static_cast<long>(interval_ % 1000) * 1000L);
    return true;
}

void StaticIntervalTimerEvent::fire()
{
    if (function_ != nullptr)
        function_();
}

}  // namespace KX
