// Lock-and-wait object of the application's shared objects.
#include "runtime/kx_monitor.h"

#include <errno.h>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_os.h"

namespace KX {

Monitor::Monitor()
    : invalid_(false)
{
}

Monitor::~Monitor() { invalid_ = true; }

int Monitor::wait(unsigned ms)
{
    if (invalid_)
        throw HXL_Exception("Called wait() for invalid monitor.");
    if (ms == 0) {
        condition_.wait();
        return 0;
    }
    // Computed once as a point in time, so a retry after EINTR does not lengthen the wait:
    // interrupted after 30 of 80 ms, it sleeps only the remaining 50.
    timespec deadline = HXL_OS::deadline_after_ms(ms);
    int result;
    do {
        result = condition_.timed_wait(deadline);
    } while (result == EINTR);
    return result;
}

namespace {
thread_local WakeBatch* t_batch = nullptr;
}

WakeBatch::WakeBatch()
    : outer_(t_batch)
{
    if (outer_ == nullptr)
        t_batch = this;
}

WakeBatch::~WakeBatch()
{
    Flush();
    if (t_batch == this)
        t_batch = nullptr;
}

bool WakeBatch::Defer(Monitor& monitor)
{
    WakeBatch* batch = t_batch;
    if (batch == nullptr)
        return false;
    // Searched before the check for free slots, so a monitor already owed is accepted even when
    // all slots are taken.
    for (int i = 0; i < batch->count_; ++i)
        if (batch->owed_[i] == &monitor)
            return true;
    if (batch->count_ == kSlots)
        return false;
    // Only the address is kept, so the monitor must live until the flush.
    batch->owed_[batch->count_++] = &monitor;
    return true;
}

void WakeBatch::Flush()
{
    const int count = count_;
    count_ = 0;
    for (int i = 0; i < count; ++i)
        owed_[i]->notify_all();
}

}  // namespace KX
