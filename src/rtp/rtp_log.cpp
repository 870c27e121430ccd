// RTP debug groups and the RTP log channel.
//
// The log lines take the form of the application log's Err and Diag lines on the "kx_rtp" group;
// rtp_log_line is the one place to hand them to the application log object once it exists.
#include "rtp/rtp_log.h"

#include <cstdarg>

#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_string.h"

namespace {
constexpr unsigned kFlags = HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME;  // 35

void rtp_log_line(int level, const char* tag, const char* format, va_list args)
{
    KXRtpDebugGroup* group = HXL_Singleton<KXRtpDebugGroup>::instance();
    if (!group->enabled(level))
        return;
    HXL_String text;
    text.vformat(format, args);
    group->print(level, "[%s] %s\n", tag, text.c_str());
}
}  // namespace

RtpDebugGroup::RtpDebugGroup() : HXL_Debug_Group("rtp", true, HXL_DL_WARNING, kFlags) {}

KXRtpDebugGroup::KXRtpDebugGroup() : HXL_Debug_Group("kx_rtp", true, HXL_DL_WARNING, kFlags) {}

void rtp_log_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    rtp_log_line(HXL_DL_ERROR, "ERR", format, args);
    va_end(args);
}

void rtp_log_diag(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    rtp_log_line(HXL_DL_VERBOSE, "DIAG", format, args);
    va_end(args);
}
