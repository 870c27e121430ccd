// Debug groups of the RTP classes and the process-wide RTP log channel.
#pragma once

#include "hxl/hxl_debug_group.h"

// Trace channel of the RTP session, receiver and sender ("rtp").
class RtpDebugGroup : public HXL_Debug_Group {
public:
    RtpDebugGroup();
};

// Trace channel of the RTP log ("kx_rtp").
class KXRtpDebugGroup : public HXL_Debug_Group {
public:
    KXRtpDebugGroup();
};

// Log an error or a diagnostic line on the RTP log channel (printf-style).
void rtp_log_error(const char* format, ...);
void rtp_log_diag(const char* format, ...);
