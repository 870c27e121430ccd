// The process clock: host time plus a correction held in the process.
#include "net/system_clock.h"

#include <time.h>

namespace KX {

namespace {

// Adds a stored offset and a frequency correction to each reading of the host's clock. Writers
// change these values under the sequence lock, while a reader loads them relaxed and starts again
// if a write came between. Callers get whichever clock the installed pointer names, at first this
// one.
ProcessClock process_clock;
std::atomic<SystemClock*> installed {&process_clock};

constexpr auto relaxed = std::memory_order_relaxed;

}  // namespace

int64_t ProcessClock::host_realtime_ns()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

SystemClock* SystemClock::instance() { return installed.load(std::memory_order_acquire); }

void SystemClock::install(SystemClock* clock)
{
    installed.store(clock ? clock : &process_clock, std::memory_order_release);
}

int64_t ProcessClock::correction_at(int64_t host_ns) const
{
    // frequency is in 2^-16 ppm: ns per ns = frequency / 65536 / 1e6.
    double elapsed = double(host_ns - anchor_ns_.load(relaxed));
    // A frequency of 65536 is 1 ppm: one second of host time, 1000000000 ns, adds 1000 ns.
    return accrued_ns_.load(relaxed) + int64_t(elapsed * double(frequency_.load(relaxed)) / (65536.0 * 1e6));
}

int ProcessClock::gettimeofday(timeval* tv)
{
    if (!tv)
        return -1;
    int64_t now;
    for (;;) {
        unsigned s = lock_.read_begin();
        const int64_t host = host_();
        // Without a frequency the correction stays what it was at the last change.
        now = host + offset_ns_.load(relaxed) +
            (frequency_.load(relaxed) ? correction_at(host) : accrued_ns_.load(relaxed));
        if (!lock_.read_retry(s))
            break;
    }
    // Rounds down before the epoch too, which keeps tv_usec in 0 to 999999: -1 ns gives us = -1,
    // tv_sec = -1 and tv_usec = 999999.
    int64_t us = now >= 0 ? now / 1000 : (now - 999) / 1000;
    tv->tv_sec = time_t(us >= 0 ? us / 1000000 : (us - 999999) / 1000000);
    tv->tv_usec = suseconds_t(us - int64_t(tv->tv_sec) * 1000000);
    return 0;
}

int ProcessClock::settimeofday(const timeval* tv)
{
    if (!tv || tv->tv_usec < 0 || tv->tv_usec > 999999)
        return -1;
    Seq_Write_Guard guard(lock_);
    int64_t wanted = (int64_t(tv->tv_sec) * 1000000 + tv->tv_usec) * 1000;
    const int64_t host = host_();
    // The correction accrued so far is taken off, so a reading at this moment gives exactly the
    // wanted time.
    offset_ns_.store(wanted - (host + correction_at(host)), relaxed);
    return 0;
}

int ProcessClock::get_frequency(long* frequency)
{
    if (!frequency)
        return -1;
    *frequency = frequency_.load(relaxed);
    return 0;
}

int ProcessClock::set_frequency(long frequency)
{
    Seq_Write_Guard guard(lock_);
    const int64_t host = host_();
    // Must come first: correction_at still needs the old anchor and frequency. The time read
    // therefore does not jump when the rate changes.
    accrued_ns_.store(correction_at(host), relaxed);
    anchor_ns_.store(host, relaxed);
    frequency_.store(frequency, relaxed);
    return 0;
}

}  // namespace KX
