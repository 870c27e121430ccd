// Timed condition waits of the board's threads.
#include "board/board_wait.h"

#include <time.h>

#include <cstdarg>

void board_wait(HXL_Condition& condition, int ms)
{
    if (ms < 0) {
        condition.wait();
        return;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    condition.timed_wait(deadline);
}

void board_trace(HXL_Debug_Group* group, int level, const char* format, ...)
{
    if (!group->enabled(level))
        return;
    va_list args;
    va_start(args, format);
    group->vprint(level, format, args);
    va_end(args);
}
