// Debug group "CfgMgr" of the configuration manager.
#pragma once

#include "hxl/hxl_debug_group.h"

// The configuration manager's trace channel, a singleton: enabled, level WARNING, flags 0x23.
class CfgMgrDebugGroup : public HXL_Debug_Group {
public:
    CfgMgrDebugGroup()
        : HXL_Debug_Group("CfgMgr", true, 1, 0x23)
    {
    }
};
