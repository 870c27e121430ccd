// Timer queue and timer service: ordering, ids, firing, cancelling and the worker pool.
#include "runtime/timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <typeinfo>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"

TimerDebugGroup::TimerDebugGroup()
    : HXL_Debug_Group("Timer", true, 1, 35)
{
}

namespace KX {

namespace {

// Ids are unique across every timer of the process; the first is 1.
std::atomic<long> g_last_id {0};

// Heap order: a comes after b when a is due 1 ms or more later.
bool later(const TimerEvent* a, const TimerEvent* b) { return timeval_diff_ms(a->time(), b->time()) >= 1; }

// The text of whatever an action threw.
template <class F> bool run_guarded(F&& action, String& error)
{
    try {
        action();
        return true;
    } catch (const HXL_Exception& e) {
        error = e.what();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown exception";
    }
    return false;
}

}  // namespace

QELTimer::QELTimer()
    : KLog(HXL_Singleton<TimerDebugGroup>::instance())
{
}

QELTimer::~QELTimer()
{
    MonitorLock guard(*this);
    Diag("destroying events from queue");
    clear_queue();
}

long QELTimer::enqueue(TimerEvent* event)
{
    if (event->id() == 0)
        event->setId(++g_last_id);
    heap_.push_back(event);
    std::push_heap(heap_.begin(), heap_.end(), later);
    ids_.emplace(event->id(), event);
    Diag("event:%s id=%ld time=%ld added.", event->name(), event->id(), event->remaining_ms());
    return event->id();
}

bool QELTimer::top_is(const TimerEvent* event) const { return !heap_.empty() && heap_.front() == event; }

long QELTimer::add(TimerEvent* event)
{
    if (event == nullptr)
        return -1;
    MonitorLock guard(*this);
    return enqueue(event);
}

TimerEvent* QELTimer::take_due()
{
    if (heap_.empty() || heap_.front()->remaining_ms() >= 10)
        return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    TimerEvent* event = heap_.back();
    heap_.pop_back();
    ids_.erase(event->id());
    return event;
}

TimerEvent* QELTimer::dequeue()
{
    MonitorLock guard(*this);
    return take_due();
}

bool QELTimer::run_event(TimerEvent* event, bool pool, String& error)
{
    // The name points into the type information, so it stays valid after the event is gone.
    const char* name = event->name();
    const long id = event->id();
    Diag("event:%s id=%ld time=%ld started.", name, id, event->remaining_ms());
    const bool periodic = event->reschedule();
    {
        MonitorLock guard(*this);
        firing_.insert(id);
    }
    const bool ok = run_guarded([event] { event->fire(); }, error);
    {
        // Under the lock from the check to the re-add, so a cancel cannot fall between them.
        MonitorLock guard(*this);
        firing_.erase(id);
        const bool cancelled = cancelled_.erase(id) > 0;
        if (periodic && !cancelled) {
            // Queued again under its id; a timer stopped meanwhile gives it back to be deleted.
            if (readd(event) < 0)
                delete event;
        } else {
            delete event;
        }
    }
    if (!ok)
        return false;
    Diag("event:%s id=%ld finished.", name, id);
    if (!periodic && pool)
        Debg("event destroyed.");
    return true;
}

void QELTimer::run()
{
    MonitorLock guard(*this);
    while (TimerEvent* event = dequeue()) {
        String error;
        if (!run_event(event, false, error)) {
            Err("QELTimer::run() -- exception %s", error.c_str());
            return;
        }
    }
}

void QELTimer::cancel(long id)
{
    MonitorLock guard(*this);
    const auto it = ids_.find(id);
    if (it == ids_.end()) {
        if (firing_.count(id))
            cancelled_.insert(id);
        return;
    }
    TimerEvent* event = it->second;
    ids_.erase(it);
    remove_from_heap(event);
    delete event;
}

void QELTimer::remove_from_heap(const TimerEvent* event)
{
    const auto at = std::find(heap_.begin(), heap_.end(), event);
    if (at == heap_.end())
        return;
    // The last event takes the place of the one removed and moves up or down to where it is due; the rest
    // of the queue keeps its order.
    size_t i = static_cast<size_t>(at - heap_.begin());
    heap_[i] = heap_.back();
    heap_.pop_back();
    const size_t n = heap_.size();
    if (i == n)
        return;
    if (i > 0 && later(heap_[(i - 1) / 2], heap_[i])) {
        std::push_heap(heap_.begin(), heap_.begin() + static_cast<std::ptrdiff_t>(i) + 1, later);
        return;
    }
    for (size_t child = 2 * i + 1; child < n; child = 2 * i + 1) {
        if (child + 1 < n && later(heap_[child], heap_[child + 1]))
            ++child;
        if (!later(heap_[i], heap_[child]))
            break;
        std::swap(heap_[i], heap_[child]);
        i = child;
    }
}

bool QELTimer::empty()
{
    MonitorLock guard(*this);
    return heap_.empty();
}

size_t QELTimer::size()
{
    MonitorLock guard(*this);
    return heap_.size();
}

void QELTimer::shift(long seconds, long microseconds)
{
    MonitorLock guard(*this);
    for (TimerEvent* event : heap_)
        event->shift(seconds, microseconds);
}

void QELTimer::clear_queue()
{
    for (TimerEvent* event : heap_)
        delete event;
    heap_.clear();
    ids_.clear();
}

Timer::Timer() = default;

Timer::~Timer()
{
    stop();
    Diag("destoryed");
}

long Timer::add(TimerEvent* event)
{
    if (event == nullptr)
        return -1;
    long id = -1;
    bool first = false, led = false;
    {
        MonitorLock guard(*this);
        if (!running_ && workers_ == 0)
            return -1;
        id = enqueue(event);
        first = top_is(event) && wakes_leader(event);
        led = leading_;
    }
    // Woken once the lock is given up, so that the worker does not wake into a held lock; a worker that
    // took the lock in between has already seen the new event and only looks again.
    if (first) {
        if (led) {
            notify_all();  // the leader's deadline moves up
        } else {
            followers_.notify_one();  // one worker takes the lead
        }
    }
    return id;
}

bool Timer::wakes_leader(const TimerEvent* event) const
{
    // A leader that sleeps until a deadline looks at the queue then anyway: an event due no earlier (the
    // earlier top cancelled and a later one added, as a switch-off time that moves on) leaves it asleep.
    return !leading_ || !lead_timed_ || timeval_diff_ms(lead_due_, event->time()) >= 1;
}

long Timer::readd(TimerEvent* event)
{
    MonitorLock guard(*this);
    if (!running_ && workers_ == 0)
        return -1;
    const long id = enqueue(event);
    // Without a leader the worker that re-adds it leads on its return.
    if (top_is(event) && leading_ && wakes_leader(event))
        notify_all();
    return id;
}

TimerEvent* Timer::dequeue()
{
    MonitorLock guard(*this);
    for (;;) {
        if (!running_)
            return nullptr;
        if (leading_) {
            followers_.wait(static_cast<Monitor&>(*this));
            continue;
        }
        if (TimerEvent* event = take_due()) {
            // The lead passes on while this worker runs the event, if anything else waits to be due.
            if (!queue_empty())
                followers_.notify_one();
            return event;
        }
        leading_ = true;
        if (queue_empty()) {
            lead_timed_ = false;
            guard.wait(0);
        } else {
            const long remaining = std::min(std::max(10L, next_remaining_ms()), 0x7fffffffL);
            lead_due_ = timer_now();
            lead_due_.tv_sec += remaining / 1000;
            lead_due_.tv_usec += (remaining % 1000) * 1000;
            if (lead_due_.tv_usec >= 1000000) {
                lead_due_.tv_usec -= 1000000;
                ++lead_due_.tv_sec;
            }
            lead_timed_ = true;
            guard.wait(timer_wait_slice(static_cast<uint32_t>(remaining)));
        }
        leading_ = false;
    }
}

bool Timer::quiet_ahead()
{
    MonitorLock guard(*this);
    return queue_empty() || next_remaining_ms() >= kQuietMs;
}

void Timer::run()
{
    {
        MonitorLock guard(*this);
        ++workers_;
    }
    bool ran = false;  // events ran since this worker's cache of freed blocks was last handed back
    while (running_) {
        if (ran && quiet_ahead()) {
            HXL_OS::release_thread_cache();
            ran = false;
        }
        Debg("Before dequeue");
        TimerEvent* event = dequeue();
        Debg("After dequeue");
        if (!running_) {
            delete event;  // taken just as the pool stopped: not run
            break;
        }
        if (event == nullptr)
            continue;
        ran = true;
        LockMonitor::lock();
        String error;
        if (!run_event(event, true, error)) {
            Err("%s::run() -- exception %s", name_.c_str(), error.c_str());
        }
        LockMonitor::unlock();
    }
    MonitorLock guard(*this);
    if (--workers_ == 0)
        notify_all();
}

void Timer::start(int count, const char* name)
{
    stop();
    MonitorLock guard(*this);
    name_ = name ? name : "";
    const int k = std::clamp(count, 0, kMaxThreads);
    for (int i = 0; i < k; ++i) {
        thread_names_[i] = String::format("%s_tmr%d", name_.c_str(), i);
        threads_[i] = new Thread_Adaptor<Timer>(this, &Timer::run, thread_names_[i].c_str());
        threads_[i]->start();
        Info("%s started", thread_names_[i].c_str());
    }
    running_ = true;
    if (count <= kMaxThreads) {
        Diag("(%s) started on %d threads.", typeid(*this).name(), k);
    } else {
        Warn("(%s) started on %d threads.", typeid(*this).name(), k);
    }
}

void Timer::stop()
{
    Thread_Adaptor<Timer>* threads[kMaxThreads] = {};
    {
        MonitorLock guard(*this);
        if (!running_ && workers_ == 0)
            return;
        running_ = false;
        notify_all();
        followers_.notify_all();
        while (workers_ > 0)
            guard.wait(0);
        std::swap(threads, threads_);
    }
    // Joined with the lock released: a worker that has not yet entered its body still needs it.
    for (int i = 0; i < kMaxThreads; ++i) {
        if (threads[i] == nullptr)
            continue;
        threads[i]->stop_and_join();
        delete threads[i];
        Info("%s stopped", thread_names_[i].c_str());
    }
    MonitorLock guard(*this);
    Diag("destroying events from queue");
    clear_queue();
    Diag("stopped");
}

}  // namespace KX
