// Waits and deadlines of the board's threads, in milliseconds on the monotonic clock, and their traces.
#pragma once

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_sync_objects.h"

// Waits on the condition (whose mutex the caller holds once) for ms milliseconds, or until signalled
// when ms is negative. Callers re-check their state afterwards.
void board_wait(HXL_Condition& condition, int ms);

// Milliseconds from now until the deadline of a wrapping millisecond clock, 0 once it has passed.
inline int ms_until(unsigned deadline, unsigned now)
{
    const int left = int(deadline - now);
    return left > 0 ? left : 0;
}

// The sooner of two waits, where -1 means no deadline.
inline int sooner_wait(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return a < b ? a : b;
}

// A trace line in the group when its level is enabled.
void board_trace(HXL_Debug_Group* group, int level, const char* format, ...);
