// Timers the SIP stack asks for (retransmissions, transaction ends), kept in one table and run on
// the SIP timer thread, which sleeps until the nearest expiry on a timer descriptor: a nearer timer
// moves the descriptor's expiry forward without waking the thread.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sipkit/hooks.h"

// The stack's timer table and the loop of its thread. The hooks use instance(); tests make their own.
class KXSipTimer {
public:
    static constexpr size_t kMaxTimers = 500;
    using Clock = timeval (*)();

    explicit KXSipTimer(Clock clock = nullptr);
    virtual ~KXSipTimer();
    KXSipTimer(const KXSipTimer&) = delete;
    KXSipTimer& operator=(const KXSipTimer&) = delete;

    static KXSipTimer& instance();

    bool AddTimer(uint32_t duration, int8_t flag, sip_timeoutFuncPtr routine, SipTimerBuffer* data, SipTimerKey* key,
        SipError* err);
    bool StopTimer(SipTimerKey* key, SipTimerKey** key_out, SipTimerBuffer** data_out, SipError* err);
    // Milliseconds until the nearest expiry; 1000 when the table is empty.
    long NextTimeout();
    // One pass over the table at the given time: counts every timer down and runs the expired ones
    // (each taken out of the table before its routine runs). Returns how many ran.
    int Scan(const timeval& now);
    // The thread's loop: waits for the nearest expiry (or for a new timer), scans; until Stop().
    void Run();
    // Starts the thread ("SIP_timer"); false when it could not be created.
    bool StartThread();
    // Ends and joins the thread; the table keeps its timers.
    void StopThread();
    // Drops every timer (the stack's references stay as they were).
    void Clear();
    size_t Count();

private:
    struct Element {
        timeval last;
        int32_t remaining;
        int8_t flag;
        sip_timeoutFuncPtr routine;
        SipTimerBuffer* data;
        SipTimerKey* key;
    };
    static void Release(Element& element);
    long NextTimeoutLocked(const timeval& now, bool& any);
    timeval Now() const;
    // Sets the thread's timer descriptor to expire ms from now (at once for 0), or never for a negative
    // ms (mutex_ held).
    void Arm(long ms);
    // The sleeping thread's deadline and descriptor set to the nearest expiry, wait ms from now, or to
    // none when the table is empty (mutex_ held).
    void SleepTowardsNearestLocked(long wait, bool any);

    Clock clock_;
    std::recursive_mutex mutex_;
    std::vector<Element> table_;
    bool stop_ = false;
    // While the thread waits: until when (sleep_forever_ when the table was empty).
    bool sleeping_ = false;
    bool sleep_forever_ = false;
    timeval sleep_until_ {};
    // The descriptor the thread sleeps on while it runs (a CLOCK_MONOTONIC timerfd), else -1.
    int timer_fd_ = -1;
    std::thread thread_;
};

// Runs KXSipTimer::Run on the single table (the thread argument is not used).
void* SipTimerThread(void* arg);
