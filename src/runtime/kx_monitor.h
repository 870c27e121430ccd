// Lock-and-wait object of the application's shared objects, and its scope guard.
#pragma once

#include "hxl/hxl_sync_objects.h"

namespace KX {

// A recursive mutex with one condition. Waits are timed in milliseconds on the monotonic clock.
class Monitor {
public:
    Monitor();
    virtual ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void lock() { condition_.lock(); }
    void unlock() { condition_.unlock(); }

    // Called with the monitor locked exactly once. ms 0 waits until notified and returns 0; otherwise
    // returns 0 when notified or ETIMEDOUT. Callers re-check their state after any return.
    // Throws HXL_Exception "Called wait() for invalid monitor." once destruction has begun.
    int wait(unsigned ms);
    void notify() { condition_.signal(); }
    void notify_all() { condition_.broadcast(); }

private:
    HXL_Condition condition_;
    bool invalid_;
};

// Holds a monitor locked for its own lifetime.
class MonitorLock {
public:
    explicit MonitorLock(Monitor& monitor)
        : monitor_(monitor)
    {
        monitor_.lock();
    }
    ~MonitorLock() { monitor_.unlock(); }
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

    int wait(unsigned ms) { return monitor_.wait(ms); }
    void notify_all() { monitor_.notify_all(); }

private:
    Monitor& monitor_;
};

// Gathers the wakes a thread's hand-offs owe while it handles one event: a queue that would wake its
// reader hands the wake to the batch instead, and the batch wakes each reader once, when Flush() is called
// after the handler has given up its locks (so that no reader wakes into a lock still held), or at the
// end of its scope. Batches nest; the outermost one wakes. Without a batch, or with kSlots readers owed,
// the queue wakes at once.
class WakeBatch {
public:
    static constexpr int kSlots = 8;

    WakeBatch();
    ~WakeBatch();
    WakeBatch(const WakeBatch&) = delete;
    WakeBatch& operator=(const WakeBatch&) = delete;

    // Taken over by the outermost batch of the calling thread: true when the wake is now owed by it.
    static bool Defer(Monitor& monitor);
    // Wakes every reader owed, once each (an inner batch leaves them to the outermost).
    void Flush();

private:
    WakeBatch* outer_;
    Monitor* owed_[kSlots] = {};
    int count_ = 0;
};

}  // namespace KX
