// Time-value arithmetic of the RTP code and the NTP timestamp of a time of day.
#pragma once

#include <sys/time.h>

#include <cstdint>

// Adds milliseconds with a single carry: for 1000 ms or more the microseconds may stay above
// 999999; users compare such values by their difference in microseconds.
void rtp_timeval_add_ms(timeval& tv, uint32_t ms);

// NTP seconds (since 1900) and fraction (2^-32 s) of a time of day.
void timeval_to_ntp(const timeval& tv, uint32_t& ntp_seconds, uint32_t& ntp_fraction);

// Measures the microsecond advance of the clock over a one-second sleep and keeps it.
void rtp_clock_calibrate();
