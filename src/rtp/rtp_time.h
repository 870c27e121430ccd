// Time-value arithmetic of the RTP code and the NTP timestamp of a time of day.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <functional>

class RTP_Clock;

// Adds milliseconds with a single carry: for 1000 ms or more the microseconds may stay above
// 999999; users compare such values by their difference in microseconds.
void rtp_timeval_add_ms(timeval& tv, uint32_t ms);

// NTP seconds (since 1900) and fraction (2^-32 s) of a time of day.
void timeval_to_ntp(const timeval& tv, uint32_t& ntp_seconds, uint32_t& ntp_fraction);

// Measures the microsecond advance of the clock over a one-second sleep and keeps it.
void rtp_clock_calibrate();
// The one-second wait of rtp_clock_calibrate(): a plain sleep until a program gives its own (one that a
// stop of the program ends early); null puts the sleep back.
void rtp_set_calibration_wait(void (*wait)());
// The same on the given clock, with the given one-second wait; tests pass a wait that moves
// their clock instead of sleeping. The kept value is the later microsecond field minus the earlier.
void rtp_clock_calibrate(const RTP_Clock& clock, const std::function<void()>& wait_one_second);
// The value kept by the last calibration.
long rtp_clock_calibration();
