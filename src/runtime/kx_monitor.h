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

}  // namespace KX
