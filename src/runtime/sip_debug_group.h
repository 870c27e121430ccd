// The "SIP" debug group shared by call control and the SIP layer.
#pragma once

#include "hxl/hxl_debug_group.h"

// Trace channel of call control, the session manager, network manager, decoder and their helpers ("SIP").
class SIPDebugGroup : public HXL_Debug_Group {
public:
    SIPDebugGroup();
};
