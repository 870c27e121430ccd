// The web interface's trace channel "webs": enabled, level 1, thread id, ms time and group name.
#pragma once

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_object_manager.h"

class webDebugGroup : public HXL_Debug_Group {
public:
    webDebugGroup()
        : HXL_Debug_Group("webs", true, 1, 0x23)
    {
    }
};

// The group, created on first use.
inline webDebugGroup& webs() { return *HXL_Singleton<webDebugGroup>::instance(); }

// Prints a line through "webs" when its level is enabled.
#define WEBS_LOG(level, ...)                                                                                           \
    do {                                                                                                               \
        if (webs().enabled(level))                                                                                     \
            webs().print(level, __VA_ARGS__);                                                                          \
    } while (0)
