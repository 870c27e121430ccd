// The window garbage collector and its thread.
#include "ui/garbage_collector.h"

#include <algorithm>

#include "hxl/hxl_object_manager.h"
#include "hxl/kx_string.h"

namespace KX {

namespace {

// The collector whose turn the calling thread is in, and whether the turn handed something over.
thread_local GarbageCollector* t_turn = nullptr;
thread_local bool t_handed = false;

class GcDebugGroup : public HXL_Debug_Group {
public:
    GcDebugGroup()
        : HXL_Debug_Group("GC", true, 1, 0x23)
    {
    }
};

}  // namespace

HXL_Debug_Group* gcDebugGroup() { return HXL_Singleton<GcDebugGroup>::instance(); }

GarbageCollector::GarbageCollector()
    : KLog(gcDebugGroup())
{
}

// The list is dropped without deleting what it still holds.
GarbageCollector::~GarbageCollector() { stop(); }

GarbageCollector* GarbageCollector::instance() { return HXL_Singleton<GarbageCollector>::instance(); }

void GarbageCollector::Add(Garbage* garbage)
{
    // Once listed, the object may be deleted by the collector at any time: its name is taken before.
    const bool traced = LogOn(log_level_Diag);
    const String name = traced ? String(garbage->name()) : String();
    if (traced)
        Diag("GarbageCollector::Add(%s) - enter", name.c_str());
    {
        MonitorLock lock(*this);
        garbage_.push_back(garbage);
    }
    // Within a turn the object is looked at when the turn ends, once the event has let go of it.
    if (t_turn == this) {
        t_handed = true;
    } else {
        wakeThread();
    }
    if (traced)
        Diag("GarbageCollector::Add(%s) - exit", name.c_str());
}

void GarbageCollector::wakeThread()
{
    {
        MonitorLock lock(*this);
        // The thread starts when it is first needed, so a process that never closes a screen has none.
        if (thread_ == nullptr && running_) {
            thread_ = new Thread_Adaptor<GarbageCollector>(this, &GarbageCollector::run, "garbage");
            thread_->start();
        }
    }
    // Woken after the lock is given up; a thread handling an event wakes it once that event is done and
    // has let go of the window it handed over, which the collector can then delete at once.
    if (!WakeBatch::Defer(*this))
        notify_all();
}

GarbageCollector::Turn::Turn(GarbageCollector* collector, void (*settle)())
    : collector_(collector)
    , settle_(settle)
    , owner_(t_turn == nullptr)
{
    if (owner_) {
        t_turn = collector;
        t_handed = false;
    }
}

GarbageCollector::Turn::~Turn()
{
    if (!owner_)
        return;
    t_turn = nullptr;
    if (t_handed) {
        t_handed = false;
        collector_->endTurn(settle_);
    }
}

void GarbageCollector::endTurn(void (*settle)())
{
    bool settled = settle == nullptr;
    for (;;) {
        Garbage* item = nullptr;
        bool busy;
        {
            MonitorLock lock(*this);
            if (!running_ || garbage_.empty())
                return;
            busy = disposing_;
            if (!busy && settled)
                item = takeFront();
        }
        if (busy) {
            // The thread is on an older object: it goes on with the rest.
            wakeThread();
            return;
        }
        if (!settled) {
            settle();
            settled = true;
            continue;
        }
        if (item == nullptr) {
            // Still held: the thread looks again later.
            wakeThread();
            return;
        }
        disposeOf(item);
    }
}

void GarbageCollector::stop()
{
    Thread_Adaptor<GarbageCollector>* thread;
    {
        MonitorLock lock(*this);
        if (!running_)
            return;
        running_ = false;
        lock.notify_all();
        thread = thread_;
        thread_ = nullptr;
    }
    // A disposal in progress completes first.
    if (thread != nullptr) {
        thread->join();
        delete thread;
    }
}

size_t GarbageCollector::pending()
{
    MonitorLock lock(*this);
    return garbage_.size();
}

std::deque<Garbage*> GarbageCollector::takeLeft()
{
    MonitorLock lock(*this);
    std::deque<Garbage*> left;
    if (running_)
        return left;
    for (Garbage* g : garbage_)
        if (std::find(left.begin(), left.end(), g) == left.end())
            left.push_back(g);
    garbage_.clear();
    return left;
}

Garbage* GarbageCollector::takeReady()
{
    MonitorLock lock(*this);
    return takeFront();
}

Garbage* GarbageCollector::takeFront()
{
    if (garbage_.empty())
        return nullptr;
    Garbage* first = garbage_.front();
    if (!first->isDisposable())
        return nullptr;
    // An object handed over twice leaves with all its entries: it is deleted once.
    garbage_.erase(std::remove(garbage_.begin(), garbage_.end(), first), garbage_.end());
    return first;
}

bool GarbageCollector::collectOne()
{
    Garbage* item;
    {
        MonitorLock lock(*this);
        item = takeFront();
        disposing_ = item != nullptr;
    }
    if (item == nullptr)
        return false;
    disposeOf(item);
    MonitorLock lock(*this);
    disposing_ = false;
    return true;
}

void GarbageCollector::disposeOf(Garbage* item)
{
    const String name(item->name());
    Debg("before destroy: %s", name.c_str());
    item->dispose();
    Debg("after destroy: %s", name.c_str());
}

void GarbageCollector::run()
{
    for (;;) {
        {
            MonitorLock lock(*this);
            // Asleep while nothing is listed; while an object waits for its holders, look again every
            // 100 ms (a window's last release does not wake the collector).
            while (running_ && garbage_.empty())
                lock.wait(0);
            if (!running_)
                return;
        }
        if (collectOne())
            continue;
        MonitorLock lock(*this);
        if (running_)
            lock.wait(100);
    }
}

}  // namespace KX
