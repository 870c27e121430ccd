// The "SIP" debug group shared by call control and the SIP layer.
#include "runtime/sip_debug_group.h"

SIPDebugGroup::SIPDebugGroup()
    : HXL_Debug_Group("SIP", true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}
