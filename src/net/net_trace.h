// Trace channels of the DHCP client, the SNTP client and the time service, and their trace macros.
#pragma once

#include "net/net_debug.h"
#include "runtime/errno_text.h"

KX_NET_DEBUG_GROUP(DhcpDebugGroup, "dhcp");
KX_NET_DEBUG_GROUP(SntpDebugGroup, "sntp");
// The time service and the phase-locked clock.
KX_NET_DEBUG_GROUP(TimeDebugGroup, "TIME");

#define DHCP_TRACE(...) NET_TRACE(DhcpDebugGroup, __VA_ARGS__)
#define SNTP_TRACE(...) NET_TRACE(SntpDebugGroup, __VA_ARGS__)
#define TIME_TRACE(...) NET_TRACE(TimeDebugGroup, __VA_ARGS__)

// A line followed by a hex dump of the bytes, when the group allows the level.
#define NET_TRACE_DUMP(G, level, data, size, ...)                                                                      \
    do {                                                                                                               \
        HXL_Debug_Group* net_dump_group_ = HXL_Singleton<G>::instance();                                               \
        if (net_dump_group_->enabled(level))                                                                           \
            net_dump_group_->dump(level, data, size, __VA_ARGS__);                                                     \
    } while (0)

template <class G> bool net_trace_enabled(int level) { return HXL_Singleton<G>::instance()->enabled(level); }
