// Timer events: objects that know their due time (monotonic clock) and what to do when due.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "runtime/kx_object.h"

namespace KX {

// The clock of every timer; the default reads CLOCK_MONOTONIC, tests install their own.
class TimerClock {
public:
    virtual timeval now() = 0;
    // The longest real wait for a wait of ms on this clock (a manual clock waits in short slices).
    virtual uint32_t wait_slice(uint32_t ms) { return ms; }

protected:
    ~TimerClock() = default;
};

// Installs a clock (null: the monotonic clock again); returns the previous one, or null.
TimerClock* set_timer_clock(TimerClock* clock);
timeval timer_now();
uint32_t timer_wait_slice(uint32_t ms);

// Whole milliseconds from b to a, truncated toward zero.
long timeval_diff_ms(const timeval& a, const timeval& b);

// An action due at a time; one-shot unless reschedule says otherwise.
class TimerEvent : public Object {
public:
    // Due ms milliseconds from now.
    explicit TimerEvent(uint32_t ms);
    // Due at the given time of the timer clock.
    TimerEvent(long seconds, long microseconds);
    TimerEvent(const TimerEvent& other) = default;
    TimerEvent& operator=(const TimerEvent&) = delete;
    virtual ~TimerEvent();

    // Moves the due time to the next period and says whether to queue again (one-shot: false).
    virtual bool reschedule() { return false; }
    virtual void fire() = 0;

    const timeval& time() const { return due_; }
    long id() const { return id_; }
    void setId(long id) { id_ = id; }
    // Adds a signed interval to the due time.
    void shift(long seconds, long microseconds);
    // Milliseconds from now to the due time (negative when overdue).
    long remaining_ms() const { return timeval_diff_ms(due_, timer_now()); }

private:
    timeval due_;
    long id_ = 0;
};

// One-shot event that calls a member function of an object.
template <class T> class TimerEventT : public TimerEvent {
public:
    using Method = void (T::*)();
    TimerEventT(uint32_t ms, T* object, Method method)
        : TimerEvent(ms)
        , object_(object)
        , method_(method)
    {
    }
    ~TimerEventT() override = default;
    void fire() override { (object_->*method_)(); }

protected:
    T* object_;
    Method method_;
};

// Periodic event: first due one interval after creation, then every interval after its due time.
template <class T> class IntervalTimerEventT : public TimerEventT<T> {
public:
    IntervalTimerEventT(uint32_t interval, T* object, typename TimerEventT<T>::Method method)
        : TimerEventT<T>(interval, object, method)
        , interval_(interval)
    {
    }
    ~IntervalTimerEventT() override = default;
    bool reschedule() override
    {
        this->shift(interval_ / 1000, (interval_ % 1000) * 1000L);
        return true;
    }

private:
    uint32_t interval_;
};

// Periodic event that calls a plain function.
class StaticIntervalTimerEvent : public TimerEvent {
public:
    using Function = void (*)();
    StaticIntervalTimerEvent(uint32_t interval, Function function);
    ~StaticIntervalTimerEvent() override;
    bool reschedule() override;
    void fire() override;

private:
    Function function_;
    uint32_t interval_;
};

}  // namespace KX
