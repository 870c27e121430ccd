// Lock monitor: each holder takes the next slot of the process-wide table.
#include "runtime/lock_monitor.h"

#include "hxl/hxl_object_manager.h"

namespace KX {

void LockMonitorTable::stop()
{
    // Clearing the flag under the mutex keeps the wake-up from falling between a waiter's test of
    // the flag and its sleep.
    std::lock_guard<std::mutex> lock(wait_mutex_);
    running_ = false;
    wait_cv_.notify_all();
}

bool LockMonitorTable::wait_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(wait_mutex_);
    // The predicate absorbs spurious wake-ups and returns at once if stop came first.
    wait_cv_.wait_until(lock, deadline, [this] { return !running_.load(); });
    return running_.load();
}

LockMonitor::LockMonitor()
{
    LockMonitorTable* table = HXL_Singleton<LockMonitorTable>::instance();
    id_ = table->take_id();
    slot_ = table->slot(id_);
}

void LockMonitor::lock()
{
    // Objects with an id of 64 or more have no slot and go uncounted.
    if (slot_ != nullptr)
        slot_->entries.fetch_add(1, std::memory_order_relaxed);
}

void LockMonitor::unlock()
{
    if (slot_ != nullptr)
        slot_->exits.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace KX
