// The window garbage collector and its thread.
#include "ui/garbage_collector.h"

#include <algorithm>

#include "hxl/hxl_object_manager.h"
#include "hxl/kx_string.h"

namespace KX {

namespace {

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
    bool wake = false;
    {
        MonitorLock lock(*this);
        garbage_.push_back(garbage);
        // The thread starts with the first object, so a process that never closes a screen has none.
        if (thread_ == nullptr && running_) {
            thread_ = new Thread_Adaptor<GarbageCollector>(this, &GarbageCollector::run, "garbage");
            thread_->start();
        }
        wake = !looks_soon_ || garbage_.size() >= kPile;
    }
    // Woken after the lock is given up; a thread handling an event wakes it once that event is done and
    // has let go of the window it handed over, which the collector can then delete at once.
    if (wake && !WakeBatch::Defer(*this))
        notify_all();
    if (traced)
        Diag("GarbageCollector::Add(%s) - exit", name.c_str());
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

void GarbageCollector::setLingerMs(unsigned ms)
{
    MonitorLock lock(*this);
    linger_ms_ = ms;
    lock.notify_all();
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
    Garbage* item = takeReady();
    if (item == nullptr)
        return false;
    const String name(item->name());
    Debg("before destroy: %s", name.c_str());
    item->dispose();
    Debg("after destroy: %s", name.c_str());
    return true;
}

void GarbageCollector::run()
{
    bool collected = false;  // since the thread last found nothing at the end of a linger
    for (;;) {
        {
            MonitorLock lock(*this);
            while (running_ && garbage_.empty()) {
                if (!collected || linger_ms_ == 0) {
                    // Asleep until a hand-over wakes it.
                    lock.wait(0);
                    continue;
                }
                looks_soon_ = true;
                lock.wait(linger_ms_);
                looks_soon_ = false;
                collected = !garbage_.empty();
            }
            if (!running_)
                return;
        }
        if (collectOne()) {
            collected = true;
            continue;
        }
        // While an object waits for its holders, look again every 100 ms (a window's last release does
        // not wake the collector).
        MonitorLock lock(*this);
        if (running_) {
            looks_soon_ = true;
            lock.wait(100);
            looks_soon_ = false;
        }
    }
}

}  // namespace KX
