// Trace channels of the DHCP, SNTP and time modules, and printing to a channel only when it is enabled.
#pragma once

#include <cstdarg>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_object_manager.h"

// "dhcp": the DHCP client. Enabled, level WARNING, TID, MS_TIME and GNAME tags.
class DhcpDebugGroup : public HXL_Debug_Group {
public:
    DhcpDebugGroup() : HXL_Debug_Group("dhcp", true, HXL_DL_WARNING, 0x23) {}
};

// "sntp": the one-shot SNTP client.
class SntpDebugGroup : public HXL_Debug_Group {
public:
    SntpDebugGroup() : HXL_Debug_Group("sntp", true, HXL_DL_WARNING, 0x23) {}
};

// "TIME": the time service and the phase-locked clock.
class TimeDebugGroup : public HXL_Debug_Group {
public:
    TimeDebugGroup() : HXL_Debug_Group("TIME", true, HXL_DL_WARNING, 0x23) {}
};

// Prints a line to the group's singleton when the group is enabled for the level.
template <class Group>
void net_trace(int level, const char* format, ...)
{
    Group* group = HXL_Singleton<Group>::instance();
    if (!group->enabled(level))
        return;
    va_list args;
    va_start(args, format);
    group->vprint(level, format, args);
    va_end(args);
}

// The same followed by a hex dump of the bytes.
template <class Group>
void net_trace_dump(int level, const void* data, unsigned size, const char* format, ...)
{
    Group* group = HXL_Singleton<Group>::instance();
    if (!group->enabled(level))
        return;
    va_list args;
    va_start(args, format);
    group->vdump(level, data, size, format, args);
    va_end(args);
}

template <class Group>
bool net_trace_enabled(int level)
{
    return HXL_Singleton<Group>::instance()->enabled(level);
}

#define DHCP_TRACE net_trace<DhcpDebugGroup>
#define SNTP_TRACE net_trace<SntpDebugGroup>
#define TIME_TRACE net_trace<TimeDebugGroup>
