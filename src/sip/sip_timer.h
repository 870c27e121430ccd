// Timers the SIP stack asks for (retransmissions, transaction ends), kept in one table and run on
// the SIP timer thread, which sleeps until the nearest expiry.
#pragma once

#include <sys/time.h>

#include <condition_variable>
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
    bool AddLocked(uint32_t duration, int8_t flag, sip_timeoutFuncPtr routine, SipTimerBuffer* data, SipTimerKey* key,
        SipError* err, bool& wake);
    timeval Now() const;

    Clock clock_;
    std::recursive_mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<Element> table_;
    bool stop_ = false;
    bool changed_ = false;
    // While the thread waits: until when (sleep_forever_ when the table was empty).
    bool sleeping_ = false;
    bool sleep_forever_ = false;
    timeval sleep_until_ {};
    std::thread thread_;
};

// Runs KXSipTimer::Run on the single table (the thread argument is not used).
void* SipTimerThread(void* arg);
