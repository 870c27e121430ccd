// The SIP stack's timer table, its thread, and the stack's timer hooks.
#include "sip/sip_timer.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "hxl/hxl_os.h"
#include "sip/sip_log.h"

namespace {
timeval monotonic_now()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return timeval {ts.tv_sec, ts.tv_nsec / 1000};
}

// Elapsed milliseconds from last to now, signed 32 bits, truncated toward zero.
int32_t elapsed_ms(const timeval& now, const timeval& last)
{
    return static_cast<int32_t>((now.tv_sec - last.tv_sec) * 1000 + (now.tv_usec - last.tv_usec) / 1000);
}

const char* text_or_empty(const char* text) { return text ? text : ""; }

void set_error(SipError* err, Sdf_ty_errorCode code)
{
    if (err)
        err->errCode = code;
}
}  // namespace

KXSipTimer::KXSipTimer(Clock clock)
    : clock_(clock ? clock : monotonic_now)
{
    table_.reserve(kMaxTimers);
}

KXSipTimer::~KXSipTimer()
{
    StopThread();
    Clear();
}

KXSipTimer& KXSipTimer::instance()
{
    static KXSipTimer timer;
    return timer;
}

timeval KXSipTimer::Now() const { return clock_(); }

void KXSipTimer::Release(Element& element)
{
    sip_freeTimerBuffer(element.data);
    sip_freeTimerKey(element.key);
}

bool KXSipTimer::AddTimer(
    uint32_t duration, int8_t flag, sip_timeoutFuncPtr routine, SipTimerBuffer* data, SipTimerKey* key, SipError* err)
{
    if (routine == nullptr || key == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const Element& e : table_)
        if (sip_compareTimerKeys(e.key, key))
            return false;
    if (table_.size() >= kMaxTimers) {
        SipLog::instance()->Err("Duplicate key received in Sip Timer.");
        return false;
    }
    sip_addRefTimerKey(key);
    sip_addRefTimerBuffer(data);
    const int32_t remaining = duration > INT32_MAX ? INT32_MAX : static_cast<int32_t>(duration);
    table_.push_back(Element {Now(), remaining, flag, routine, data, key});
    SipLog::instance()->Diag(
        "Added timer element: method %s; callId=%s", text_or_empty(key->pMethod), text_or_empty(key->dCallid));
    set_error(err, Sdf_en_noUaError);
    // A thread asleep past this timer's expiry has its descriptor brought forward: it wakes once, at this
    // expiry, and not now. A thread that is scanning looks at the table again before it sleeps.
    if (sleeping_ && (sleep_forever_ || elapsed_ms(sleep_until_, table_.back().last) > remaining))
        SleepTowardsNearestLocked(remaining, true);
    return true;
}

bool KXSipTimer::StopTimer(SipTimerKey* key, SipTimerKey** key_out, SipTimerBuffer** data_out, SipError* err)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
        if (!sip_compareTimerKeys(it->key, key))
            continue;
        if (key_out)
            *key_out = it->key;
        if (data_out)
            *data_out = it->data;
        Element e = *it;
        table_.erase(it);
        Release(e);
        // A thread asleep until this timer's expiry sleeps on to the next one instead (a retransmission
        // that an answer ended would otherwise wake it for nothing).
        if (sleeping_ && !sleep_forever_ && elapsed_ms(sleep_until_, e.last) >= e.remaining) {
            bool any = false;
            const long wait = NextTimeoutLocked(Now(), any);
            SleepTowardsNearestLocked(wait, any);
        }
        SipLog::instance()->Diag("Timer stopped: method %s; callId=%s", text_or_empty(key ? key->pMethod : nullptr),
            text_or_empty(key ? key->dCallid : nullptr));
        set_error(err, Sdf_en_noUaError);
        return true;
    }
    set_error(err, Sdf_en_noExist);
    SipLog::instance()->Info("Timer not found: method %s; callId=%s", text_or_empty(key ? key->pMethod : nullptr),
        text_or_empty(key ? key->dCallid : nullptr));
    return false;
}

long KXSipTimer::NextTimeoutLocked(const timeval& now, bool& any)
{
    long next = 10000000;
    any = !table_.empty();
    for (const Element& e : table_) {
        const int32_t elapsed = elapsed_ms(now, e.last);
        const long left = static_cast<long>(e.remaining) - (elapsed > 0 ? elapsed : 0);
        next = std::min(next, left);
    }
    return any ? std::max(next, 0L) : 1000;
}

long KXSipTimer::NextTimeout()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bool any = false;
    return NextTimeoutLocked(Now(), any);
}

int KXSipTimer::Scan(const timeval& now)
{
    std::vector<Element> expired;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto it = table_.begin(); it != table_.end();) {
            const int32_t elapsed = elapsed_ms(now, it->last);
            if (elapsed <= 0) {
                ++it;
                continue;
            }
            it->remaining -= elapsed;
            if (it->remaining > 0) {
                it->last = now;
                ++it;
                continue;
            }
            expired.push_back(*it);
            it = table_.erase(it);
        }
    }
    // Routines run outside the table's lock: they start and stop timers and take the stack's own
    // locks, which other threads hold while they call the timer hooks.
    for (Element& e : expired) {
        e.routine(e.key, e.data);
        Release(e);
    }
    return static_cast<int>(expired.size());
}

void KXSipTimer::Arm(long ms)
{
    itimerspec setting {};
    if (ms == 0)
        setting.it_value.tv_nsec = 1;  // a zero value would disarm it
    else if (ms > 0)
        setting.it_value = {time_t(ms / 1000), long(ms % 1000) * 1000000};
    ::timerfd_settime(timer_fd_, 0, &setting, nullptr);
}

void KXSipTimer::SleepTowardsNearestLocked(long wait, bool any)
{
    // Once a stop is asked the descriptor stays due at once: setting it again would clear the expiry the
    // stop gave the sleeping thread, which would then sleep on.
    if (stop_) {
        Arm(0);
        return;
    }
    const timeval now = Now();
    sleep_forever_ = !any;
    sleep_until_ = timeval {now.tv_sec + wait / 1000, now.tv_usec + (wait % 1000) * 1000};
    Arm(any ? wait : -1);
}

void KXSipTimer::Run()
{
    {
        // A thread started without StartThread makes its descriptor itself.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (timer_fd_ < 0)
            timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        if (timer_fd_ < 0) {
            SipLog::instance()->Err("Sip Timer: no timer descriptor, no timer runs.");
            return;
        }
    }
    bool expired = false;  // routines ran since this thread's cache of freed blocks was last handed back
    for (;;) {
        {
            std::unique_lock<std::recursive_mutex> lock(mutex_);
            if (stop_)
                return;
            bool any = false;
            const long wait = NextTimeoutLocked(Now(), any);
            if (!any && expired) {
                // The last timer has gone: the blocks this thread freed stay cached no longer.
                lock.unlock();
                HXL_OS::release_thread_cache();
                expired = false;
                continue;
            }
            if (!any || wait > 0) {
                sleeping_ = true;
                SleepTowardsNearestLocked(wait, any);
                const int fd = timer_fd_;
                lock.unlock();
                // Until the descriptor expires: at the deadline set here, at a nearer timer's, or at once
                // for a stop.
                uint64_t count = 0;
                ssize_t n;
                do
                    n = ::read(fd, &count, sizeof count);
                while (n < 0 && errno == EINTR);
                lock.lock();
                sleeping_ = false;
            }
            if (stop_)
                return;
        }
        try {
            expired |= Scan(Now()) > 0;
        } catch (...) {
            expired = true;
            SipLog::instance()->Err("Sip Timer: an expiry routine failed.");
        }
    }
}

bool KXSipTimer::StartThread()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (thread_.joinable())
        return true;
    stop_ = false;
    timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer_fd_ < 0)
        return false;
    try {
        thread_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "SIP_timer");
            Run();
        });
    } catch (const std::system_error&) {
        ::close(timer_fd_);
        timer_fd_ = -1;
        return false;
    }
    return true;
}

void KXSipTimer::StopThread()
{
    std::thread thread;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        stop_ = true;
        if (timer_fd_ >= 0)
            Arm(0);
        thread.swap(thread_);
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (timer_fd_ >= 0) {
        ::close(timer_fd_);
        timer_fd_ = -1;
    }
}

void KXSipTimer::Clear()
{
    std::vector<Element> dropped;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        dropped.swap(table_);
        table_.reserve(kMaxTimers);
    }
    for (Element& e : dropped)
        Release(e);
}

size_t KXSipTimer::Count()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return table_.size();
}

void* SipTimerThread(void*)
{
    KXSipTimer::instance().Run();
    return nullptr;
}

Sdf_ty_bool sip_startTimer(Sdf_ty_u32bit dDuration, Sdf_ty_s8bit dRestart, sip_timeoutFuncPtr pFunc,
    SipTimerBuffer* pBuffer, SipTimerKey* pKey, SipError* pErr)
{
    return KXSipTimer::instance().AddTimer(dDuration, dRestart, pFunc, pBuffer, pKey, pErr) ? Sdf_co_true
                                                                                            : Sdf_co_false;
}

Sdf_ty_bool sip_stopTimer(SipTimerKey* pKey, SipTimerKey** ppKeyOut, SipTimerBuffer** ppBufferOut, SipError* pErr)
{
    return KXSipTimer::instance().StopTimer(pKey, ppKeyOut, ppBufferOut, pErr) ? Sdf_co_true : Sdf_co_false;
}
