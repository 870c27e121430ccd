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
// (an object that is still held keeps back those behind it), or at the end of a turn of the thread that
// handed them over, when nothing holds them by then.
class GarbageCollector : public Monitor, public KLog {
public:
    // A turn of the calling thread (one event of the UI, say): what it hands over is deleted on it when
    // the turn ends, if nothing holds it any more, without waking the collector's thread; that thread is
    // woken only for what is still held then. Turns of other collectors, or nested ones, leave the work to
    // the outermost turn of the collector.
    class Turn {
    public:
        // settle, when given, runs first at the end of the turn: it finishes the deletions the thread has
        // already handed on (to the drawing thread, say), so that these come before the turn's own.
        explicit Turn(GarbageCollector* collector, void (*settle)() = nullptr);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        GarbageCollector* collector_;
        void (*settle_)();
        bool owner_;
    };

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
    // Once stopped: takes every object still listed, each once, in the order of arrival (empty while
    // the thread may still run).
    std::deque<Garbage*> takeLeft();

private:
    void run();
    // Starts the thread if it has not started yet and wakes it (at the end of the caller's wake batch).
    void wakeThread();
    // The end of a turn: deletes the ready objects at the front on the calling thread, then wakes the
    // thread when something is still listed.
    void endTurn(void (*settle)());
    // The oldest object when it is disposable, taken out of the list with every other entry of it (the
    // lock held).
    Garbage* takeFront();
    void disposeOf(Garbage* item);

    std::deque<Garbage*> garbage_;
    // The thread has taken an object and not yet disposed of it: a turn then leaves the rest to it, so
    // that deletions keep the order of arrival.
    bool disposing_ = false;
    std::atomic<bool> running_ {true};
    Thread_Adaptor<GarbageCollector>* thread_ = nullptr;
};

}  // namespace KX
