// Virtual real-time priorities mapped onto the kernel's SCHED_FIFO range, and the long-sleep check.
#include "board/rt_priority.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_thread.h"

int vrt_priority_in(int vp, int low, int high)
{
    HXL_ASSERT(VRT_PRIO_LOWEST <= vp && vp <= VRT_PRIO_HIGHEST);
    high -= 10;
    if (low >= high)
        return low;
    return (vp - 1) * (high - low) / (VRT_PRIO_HIGHEST - 1) + low;
}

int vrt_priority(int vp) { return vrt_priority_in(vp, HXL_Thread::min_priority(), HXL_Thread::max_priority()); }

const char* long_sleep_text(char* out, unsigned size, unsigned elapsed_us, unsigned long ms, unsigned long threshold_ms,
    const char* file, int line)
{
    out[0] = 0;
    if (threshold_ms * 1000 < elapsed_us)
        snprintf(out, size, "Long SLEEP %ld.%ld ms > %ld at %s:%d\n", long(elapsed_us / 1000), long(elapsed_us % 1000),
            long(ms), file, line);
    return out;
}

void rt_sleep_check(unsigned long ms, unsigned long threshold_ms, const char* file, int line)
{
    timeval t0, t1;
    gettimeofday(&t0, nullptr);
    timespec pause {time_t(ms / 1000), long(ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
    gettimeofday(&t1, nullptr);
    const unsigned elapsed = unsigned(t1.tv_usec - t0.tv_usec) + unsigned(t1.tv_sec - t0.tv_sec) * 1000000u;
    HXL_Debug_Group* group = HXL_Singleton<RtSleepDebugGroup>::instance();
    char text[256];
    if (group->enabled(1) && *long_sleep_text(text, sizeof text, elapsed, ms, threshold_ms, file, line))
        group->print_if_enabled(1, "%s", text);
}
