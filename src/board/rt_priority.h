// Real-time priorities on a virtual scale of 1 to 50, and a sleep that reports when it overslept.
#pragma once

#include "hxl/hxl_debug_group.h"

enum { VRT_PRIO_LOWEST = 1, VRT_PRIO_HIGHEST = 50 };

// Trace channel "rt_sleep": enabled, maximum level 1, flags 0x23.
class RtSleepDebugGroup : public HXL_Debug_Group {
public:
    RtSleepDebugGroup()
        : HXL_Debug_Group("rt_sleep", true, HXL_DL_WARNING, 0x23)
    {
    }
};

// The SCHED_FIFO priority of virtual priority vp (1..50, asserted), keeping the kernel's top ten free.
int vrt_priority(int vp);
// The mapping for a given kernel range (lowest, highest); vrt_priority uses the scheduler's.
int vrt_priority_in(int vp, int lowest, int highest);

// Sleeps ms milliseconds; prints "Long SLEEP ..." in "rt_sleep" when the sleep took longer than threshold_ms.
void rt_sleep_check(unsigned long ms, unsigned long threshold_ms, const char* file, int line);
// The report text of a sleep that took elapsed_us, or empty when it stayed within threshold_ms.
const char* long_sleep_text(char* out, unsigned size, unsigned elapsed_us, unsigned long ms, unsigned long threshold_ms,
    const char* file, int line);
