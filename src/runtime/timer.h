// Timers: a polled time-ordered queue of timer events, and the timer service with worker threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <vector>

#include "hxl/hxl_debug_group.h"
#include "hxl/kx_string.h"
#include "runtime/lock_monitor.h"
#include "runtime/log.h"
#include "runtime/kx_monitor.h"
#include "runtime/kx_thread.h"
#include "runtime/timer_event.h"

// The debug group "Timer": enabled, level 1 (warning), thread id, ms time and group name.
class TimerDebugGroup : public HXL_Debug_Group {
public:
    TimerDebugGroup();
};

namespace KX {

// A time-ordered queue of timer events that its owner runs from its own thread.
class QELTimer : public KLog, public Monitor, public LockMonitor {
public:
    QELTimer();
    ~QELTimer() override;
    QELTimer(const QELTimer&) = delete;
    QELTimer& operator=(const QELTimer&) = delete;

    // Takes the event over; returns its id (-1 and not taken for a null event).
    virtual long add(TimerEvent* event);
    // Fires every due event (a periodic one is queued again); returns when none is due.
    virtual void run();
    // The top event when it is due within 10 ms, taken out of the queue; else null.
    virtual TimerEvent* dequeue();

    // Removes and deletes the queued event of that id, if any; a periodic event that is firing
    // right now is deleted when its run ends instead of being queued again.
    void cancel(long id);
    bool empty();
    size_t size();
    // Moves every queued event by a signed interval.
    void shift(long seconds, long microseconds);

protected:
    // Queues the event under the lock; returns its id.
    long enqueue(TimerEvent* event);
    // Takes the top event out of the queue when it is due within 10 ms (lock held).
    TimerEvent* take_due();
    // Queues a periodic event again after it fired (the worker that fired it is about to wait again).
    virtual long readd(TimerEvent* event) { return add(event); }
    // Fires one taken event and deletes or re-adds it; false, with the text of what the action
    // threw, when it failed.
    bool run_event(TimerEvent* event, bool pool, String& error);
    // Deletes every queued event (lock held).
    void clear_queue();
    // Takes one queued event out of the queue's order (it stays allocated).
    void remove_from_heap(const TimerEvent* event);
    bool top_is(const TimerEvent* event) const;
    bool queue_empty() const { return heap_.empty(); }
    // Milliseconds until the top event is due (lock held, queue not empty).
    long next_remaining_ms() const { return heap_.front()->remaining_ms(); }

private:
    std::vector<TimerEvent*> heap_;
    std::map<long, TimerEvent*> ids_;
    std::set<long> firing_;  // ids of events taken out to fire
    std::set<long> cancelled_;  // of those, the ones cancelled meanwhile
};

// The timer service: a QELTimer whose due events run on a pool of worker threads. One worker at a time
// (the leader) sleeps until the earliest deadline; the others sleep until the lead passes to them, so an
// idle service wakes once per due event.
class Timer : public QELTimer {
public:
    static constexpr int kMaxThreads = 16;

    Timer();
    ~Timer() override;

    // Starts count workers (at most 16) named <name>_tmr<k>, stopping a running pool first.
    void start(int count, const char* name);
    // Stops the workers and deletes the queued events.
    void stop();

    // -1 (event not taken) once stopped.
    long add(TimerEvent* event) override;
    // The body of each worker.
    void run() override;
    // Waits for the next due event; null once stopped.
    TimerEvent* dequeue() override;

protected:
    long readd(TimerEvent* event) override;

private:
    // A worker that ran events hands its cache of freed blocks back once nothing is due for this long.
    static constexpr long kQuietMs = 10000;
    // Whether the queue is empty or its next event is kQuietMs or more away.
    bool quiet_ahead();

    std::atomic<bool> running_ {true};
    // True when the leader has to be woken for this new top event: it is due before the leader looks again.
    bool wakes_leader(const TimerEvent* event) const;

    bool leading_ = false;  // a worker waits for the earliest deadline (monitor held)
    bool lead_timed_ = false;  // the leader's wait ends at lead_due_ (else only a wake ends it)
    timeval lead_due_ {};  // timer clock
    std::condition_variable_any followers_;
    Thread_Adaptor<Timer>* threads_[kMaxThreads] = {};
    String thread_names_[kMaxThreads];
    int workers_ = 0;
    String name_;
};

}  // namespace KX
