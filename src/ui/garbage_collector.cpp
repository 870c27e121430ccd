// The window garbage collector and its thread.
#include "ui/garbage_collector.h"

#include "hxl/hxl_object_manager.h"
#include "runtime/log.h"
#include "ui/ui_manager_impl.h"

namespace KX {

namespace {

// "before destroy: %s" and "after destroy: %s".
void logItem(const char* when, const String& name) {
  KLog log(uiDebugGroup());
  log.Diag("%s destroy: %s", when, name.c_str());
}

}  // namespace

GarbageCollector::GarbageCollector() = default;

GarbageCollector::~GarbageCollector() { stop(); }

GarbageCollector* GarbageCollector::instance() { return HXL_Singleton<GarbageCollector>::instance(); }

void GarbageCollector::Add(Garbage* garbage) {
  MonitorLock lock(*this);
  items_.push_back(garbage);
  if (thread_ == nullptr && !stopped_) {
    running_ = true;
    thread_ = new Thread_Adaptor<GarbageCollector>(this, &GarbageCollector::run, "garbage");
    thread_->start();
  }
  lock.notify_all();
}

void GarbageCollector::stop() {
  Thread_Adaptor<GarbageCollector>* thread;
  {
    MonitorLock lock(*this);
    stopped_ = true;
    running_ = false;
    lock.notify_all();
    thread = thread_;
    thread_ = nullptr;
  }
  if (thread != nullptr) {
    thread->join();
    delete thread;
  }
}

size_t GarbageCollector::pending() {
  MonitorLock lock(*this);
  return items_.size();
}

bool GarbageCollector::collectOne() {
  Garbage* item;
  {
    MonitorLock lock(*this);
    if (items_.empty() || !items_.front()->isUnused()) return false;
    item = items_.front();
    items_.pop_front();
  }
  const String name(item->name());
  logItem("before", name);
  item->dispose();
  logItem("after", name);
  return true;
}

void GarbageCollector::run() {
  for (;;) {
    {
      MonitorLock lock(*this);
      // Idle with nothing listed; while an item waits for its holders, look again every 100 ms.
      while (running_ && items_.empty()) lock.wait(0);
      if (!running_) return;
    }
    collectOne();
    MonitorLock lock(*this);
    if (running_) lock.wait(100);
  }
}

}  // namespace KX
