// The system clock as the time service and the phase-locked clock reach it: read, set, and steer its rate.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>

#include "net/seq_lock.h"

namespace KX {

// Seam over gettimeofday, settimeofday and the frequency of adjtimex. The installed clock is the
// process clock unless a test installs another.
class SystemClock {
public:
    virtual ~SystemClock() = default;
    virtual int gettimeofday(timeval* tv) = 0;
    virtual int settimeofday(const timeval* tv) = 0;
    // adjtimex with modes 0: the frequency in 2^-16 ppm. 0, or -1 on failure.
    virtual int get_frequency(long* frequency) = 0;
    // adjtimex with ADJ_FREQUENCY. 0, or -1 on failure.
    virtual int set_frequency(long frequency) = 0;

    static SystemClock* instance();
    // Null restores the process clock.
    static void install(SystemClock* clock);
};

// The PC form: the host's clock is never changed. A clock set and the frequency are kept in the
// process and applied to every reading of the host's real-time clock; the frequency accrues its
// correction over the host clock's own time since the frequency was set, as the kernel's would,
// so a reading takes one host clock read. (A step of the host clock therefore counts in the
// accrued correction too: at most the frequency times the step, 500 ppm of it.)
class ProcessClock : public SystemClock {
public:
    // The host's real-time clock in ns since the epoch; tests give their own.
    using Host_Clock = int64_t (*)();
    static int64_t host_realtime_ns();
    explicit constexpr ProcessClock(Host_Clock host = host_realtime_ns)
        : host_(host)
    {
    }

    int gettimeofday(timeval* tv) override;
    int settimeofday(const timeval* tv) override;
    int get_frequency(long* frequency) override;
    int set_frequency(long frequency) override;

private:
    // Correction in ns at host time host_ns.
    int64_t correction_at(int64_t host_ns) const;

    Host_Clock host_;
    Seq_Lock lock_;
    std::atomic<int64_t> offset_ns_ {0};  // from settimeofday
    std::atomic<int64_t> accrued_ns_ {0};  // frequency correction up to anchor_ns_
    std::atomic<int64_t> anchor_ns_ {0};  // host time of the last frequency change
    std::atomic<long> frequency_ {0};
};

}  // namespace KX
