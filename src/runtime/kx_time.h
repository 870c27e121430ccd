// The program's millisecond sleep and millisecond clock.
#pragma once

// Sleeps ms milliseconds with one nanosleep; a signal ends it early. Returns the nanosleep result.
int msleep(unsigned ms);

// Monotonic millisecond clock, truncated to 32 bits: it wraps, so callers use unsigned differences.
unsigned now_ms();
