// Reset of a profiler measuring point.
#include "runtime/profile_point.h"

void profile_point_reset(Profile_Point& point)
{
    point.count = 0;
    point.min = 0xFFFFFFFFu;
    point.max = 0;
    point.average = 0;
    point.min2 = 0xFFFFFFFFu;
    point.max2 = 0;
    for (std::uint32_t& word : point.acc)
        word = 0;
}
