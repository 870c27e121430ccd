// The process's time zone (the TZ variable) and the local-time conversions, serialised: a zone change never
// meets a conversion half way, and a probe of another zone is never seen by other threads.
#pragma once

#include <ctime>

// Local time of `t` under the zone in force; false when the C library refuses it.
bool hxl_localtime(time_t t, struct tm* out);
// mktime under the zone in force.
time_t hxl_mktime(struct tm* local);
// Sets TZ to the text (null removes it) and applies it; the setenv result.
int hxl_set_time_zone(const char* text);
// The offset from UTC, in seconds east, that the zone text gives at `t`; the zone in force is back when
// it returns and no other thread's conversion sees the probe.
long hxl_zone_offset(const char* text, time_t t);
