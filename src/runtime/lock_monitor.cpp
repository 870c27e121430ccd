// Lock monitor: each holder takes the next slot of the process-wide table.
#include "runtime/lock_monitor.h"

#include "hxl/hxl_object_manager.h"

namespace KX {

LockMonitor::LockMonitor() {
  LockMonitorTable* table = HXL_Singleton<LockMonitorTable>::instance();
  id_ = table->take_id();
  slot_ = table->slot(id_);
}

void LockMonitor::lock() {
  if (slot_ != nullptr) slot_->entries.fetch_add(1, std::memory_order_relaxed);
}

void LockMonitor::unlock() {
  if (slot_ != nullptr) slot_->exits.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace KX
