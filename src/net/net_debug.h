// The debug groups of the network services and the trace macro they print through.
#pragma once

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_object_manager.h"
#include "net/ip_utils.h"

// One group per module, each created on first use, enabled, level WARNING, prefix flags 35. Making one
// installs the address conversions, so that the module's lines print addresses from the first one on.
#define KX_NET_DEBUG_GROUP(Class, name)                                                                                \
    class Class : public HXL_Debug_Group {                                                                             \
    public:                                                                                                            \
        Class()                                                                                                        \
            : HXL_Debug_Group(name, true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)                  \
        {                                                                                                              \
            IP_Utils::register_conversions();                                                                          \
        }                                                                                                              \
    }

KX_NET_DEBUG_GROUP(SockDebugGroup, "sock");
KX_NET_DEBUG_GROUP(OsDebugGroup, "os");
KX_NET_DEBUG_GROUP(DnsDebugGroup, "dns");
KX_NET_DEBUG_GROUP(TftpDebugGroup, "tftp");

// Prints a line through group class G when the group allows the level. Arguments are evaluated only then,
// after the group exists: callers pass a saved errno, never errno itself.
#define NET_TRACE(G, level, ...)                                                                                       \
    do {                                                                                                               \
        HXL_Debug_Group* net_trace_group_ = HXL_Singleton<G>::instance();                                              \
        if (net_trace_group_->enabled(level))                                                                          \
            net_trace_group_->print(level, __VA_ARGS__);                                                               \
    } while (0)
