// Debug groups of the terminal layer: "term" (bridge), "ansi_drv" (display driver), "RTERM" (remote terminal).
#pragma once

#include "hxl/hxl_debug_group.h"

namespace KX {

// Each is enabled with highest level 1 and thread id, milliseconds and group name in the lines.
HXL_Debug_Group* termDebugGroup();
HXL_Debug_Group* ansiDebugGroup();
HXL_Debug_Group* rtermDebugGroup();

}  // namespace KX
