// Time-value arithmetic, NTP timestamps and the one-second clock calibration.
#include "rtp/rtp_time.h"

#include <time.h>

#include <atomic>

#include "rtp/rtp_buffer_queue.h"

namespace {
constexpr uint32_t kNtpUnixOffset = 2208988800u;  // seconds from 1900 to 1970
std::atomic<long> g_clock_calibration {0};
std::atomic<void (*)()> g_calibration_wait {nullptr};

long usec_field(const RTP_Clock& clock) { return clock.Now().tv_nsec / 1000; }
}  // namespace

void rtp_timeval_add_ms(timeval& tv, uint32_t ms)
{
    tv.tv_usec += static_cast<suseconds_t>(ms) * 1000;
    if (tv.tv_usec > 999999) {
        tv.tv_sec += 1;
        tv.tv_usec -= 1000000;
    }
}

void timeval_to_ntp(const timeval& tv, uint32_t& ntp_seconds, uint32_t& ntp_fraction)
{
    ntp_seconds = static_cast<uint32_t>(tv.tv_sec) + kNtpUnixOffset;
    // u * 4294.96875, rounded up: close to u * 2^32 / 10^6 in 32-bit arithmetic.
    const uint32_t u = static_cast<uint32_t>(tv.tv_usec);
    ntp_fraction = u * 4352u - ((u * 3650u) >> 6);
}

void rtp_set_calibration_wait(void (*wait)()) { g_calibration_wait.store(wait); }

void rtp_clock_calibrate()
{
    rtp_clock_calibrate(RTP_Clock::monotonic(), [] {
        if (void (*wait)() = g_calibration_wait.load()) {
            wait();
            return;
        }
        timespec one_second {1, 0};
        while (nanosleep(&one_second, &one_second) != 0) { }
    });
}

void rtp_clock_calibrate(const RTP_Clock& clock, const std::function<void()>& wait_one_second)
{
    const long before = usec_field(clock);
    wait_one_second();
    g_clock_calibration = usec_field(clock) - before;
}

long rtp_clock_calibration() { return g_clock_calibration; }
