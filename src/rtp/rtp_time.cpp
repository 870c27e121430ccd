// Time-value arithmetic, NTP timestamps and the one-second clock calibration.
#include "rtp/rtp_time.h"

#include <time.h>

namespace {
constexpr uint32_t kNtpUnixOffset = 2208988800u;  // seconds from 1900 to 1970
long g_clock_calibration = 0;

long now_usec_field()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_nsec / 1000;
}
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

void rtp_clock_calibrate()
{
    const long before = now_usec_field();
    timespec one_second{1, 0};
    while (nanosleep(&one_second, &one_second) != 0) {
    }
    g_clock_calibration = now_usec_field() - before;
}
