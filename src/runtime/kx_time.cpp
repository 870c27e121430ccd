// The program's millisecond sleep and millisecond clock.
#include "runtime/kx_time.h"

#include <time.h>

#include "hxl/hxl_os.h"

int msleep(unsigned ms)
{
    timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = long(ms % 1000) * 1000000L;
    return ::nanosleep(&t, nullptr);
}

unsigned now_ms() { return HXL_OS::current_time_ms(); }
