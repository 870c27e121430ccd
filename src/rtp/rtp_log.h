// Debug groups of the RTP classes and the process-wide RTP log channel.
#pragma once

#include "hxl/hxl_debug_group.h"
#include "runtime/log.h"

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

// The process-wide RTP log on the "kx_rtp" group; one instance, HXL_Singleton<RTPLog>.
class RTPLog : public KX::KLog {
public:
    RTPLog();
};

// Log an error or a diagnostic line through the RTP log (printf-style).
void rtp_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void rtp_log_diag(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The datagrams the media ports refuse, each kind with a log budget of its own.
enum class RtpRefusal { Rtp, Rtcp, Paging };

// Whether a refused datagram of that kind may have its line in the log: a few per period, the rest
// counted, and the count of those left out written to the log first when there is one.
bool rtp_refusal_logged(RtpRefusal kind, KX::KLog& log);
