// The part of a window that the UI manager and its window stack rely on: its use count and its two
// event entries.
#pragma once

#include <atomic>

#include "runtime/event.h"
#include "runtime/kx_object.h"

namespace KX {

// A rectangle of the screen that takes events; counted by the stack and the events that hold it.
class Window : public Object, public EventListener {
 public:
  Window() = default;
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void addRef() { ++uses_; }
  void release() { --uses_; }
  int useCount() const { return uses_.load(); }

  // Offered an event only while this window is active; true when it took the event.
  virtual bool handleEvent(KXEvent*) { return false; }
  // Called for the events this window subscribed to.
  void onNotify(KXEvent*) override {}

 private:
  std::atomic<int> uses_{0};
};

}  // namespace KX
