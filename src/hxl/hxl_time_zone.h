// The process's time zone (the TZ variable) and the local-time conversions, serialised: a zone change never
// meets a conversion half way, and a probe of another zone is never seen by other threads.
#pragma once

#include <ctime>

// Local time of `t` under the zone in force; false when the C library refuses it.
bool hxl_localtime(time_t t, struct tm* out);
// mktime under the zone in force.
time_t hxl_mktime(struct tm* local);
// Gives TZ a place in the environment, unless it has one, with the zone the C library takes without it
// (the system's /etc/localtime). To be called while the process has a single thread: adding a variable
// moves the environment's array and frees the old one, which a getenv of another thread (curses, the
// logs) may be reading; later zone changes then only replace the value.
void hxl_reserve_time_zone();
// Sets TZ to the text (null removes it) and applies it; the setenv result.
int hxl_set_time_zone(const char* text);
// The offset from UTC, in seconds east, that the zone text gives at `t`; the zone in force is back when
// it returns and no other thread's conversion sees the probe.
long hxl_zone_offset(const char* text, time_t t);
