// The window garbage collector: deletes closed screens on its own thread once nothing holds them.
#pragma once

#include <atomic>
#include <deque>

#include "runtime/kx_monitor.h"
#include "runtime/kx_object.h"
#include "runtime/kx_thread.h"
#include "runtime/log.h"

namespace KX {

// The "GC" debug group: enabled, level 1, thread id, milliseconds and group name.
HXL_Debug_Group* gcDebugGroup();

// Something the collector deletes once nothing holds it any more.
class Garbage : public virtual Object {
public:
    // Deletes the object now.
    virtual void dispose() = 0;
    // True when nothing holds the object any more.
    virtual bool isDisposable() = 0;

protected:
    virtual ~Garbage() = default;
};

// Deletes handed-over objects strictly in the order of arrival, each exactly once, on its own thread
// (an object that is still held keeps back those behind it). After a pass the thread looks again once
// a linger has passed: what is handed over meanwhile waits for that look unless kPile objects are
// listed, so a stream of closed screens costs a wake a linger, not one each; a linger that finds
// nothing lets the thread sleep until the next hand-over wakes it.
class GarbageCollector : public Monitor, public KLog {
public:
    static constexpr unsigned kLingerMs = 1000;
    static constexpr size_t kPile = 16;

    GarbageCollector();
    ~GarbageCollector() override;
    static GarbageCollector* instance();

    void Add(Garbage* garbage);
    // Ends the thread; what is still listed, or added later, is never deleted.
    void stop();
    // The oldest object when it is disposable, taken out of the list with every other entry of it.
    Garbage* takeReady();
    // One pass of the thread: deletes the oldest object when it is ready; true when it did.
    bool collectOne();
    size_t pending();
    // 0: no linger, every hand-over wakes a sleeping thread.
    void setLingerMs(unsigned ms);
    // Once stopped: takes every object still listed, each once, in the order of arrival (empty while
    // the thread may still run).
    std::deque<Garbage*> takeLeft();

private:
    void run();

    std::deque<Garbage*> garbage_;
    std::atomic<bool> running_ {true};
    unsigned linger_ms_ = kLingerMs;
    bool looks_soon_ = false;  // in a timed wait: a hand-over need not wake the thread
    Thread_Adaptor<GarbageCollector>* thread_ = nullptr;
};

}  // namespace KX
