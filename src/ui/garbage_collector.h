// The window garbage collector: deletes closed screens on its own thread once nothing holds them.
#pragma once

#include <deque>

#include "runtime/kx_monitor.h"
#include "runtime/kx_object.h"
#include "runtime/kx_thread.h"

namespace KX {

// Something the collector deletes once it is ready.
class Garbage : public virtual Object {
 public:
  virtual void dispose() = 0;
  virtual bool isUnused() = 0;

 protected:
  virtual ~Garbage() = default;
};

// Takes the oldest item once it is ready (an item that is not ready holds back those behind it).
class GarbageCollector : public Monitor {
 public:
  GarbageCollector();
  ~GarbageCollector() override;
  static GarbageCollector* instance();

  void Add(Garbage* garbage);
  // Stops the thread; what is still listed stays undeleted.
  void stop();
  // One turn of the thread: deletes the oldest item when it is ready; true when it did.
  bool collectOne();
  size_t pending();

 private:
  void run();

  std::deque<Garbage*> items_;
  Thread_Adaptor<GarbageCollector>* thread_ = nullptr;
  bool running_ = false;
  bool stopped_ = false;
};

}  // namespace KX
