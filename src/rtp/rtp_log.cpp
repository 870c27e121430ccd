// RTP debug groups and the RTP log channel.
#include "rtp/rtp_log.h"

#include <cstdarg>

#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_string.h"
#include "hxl/log_budget.h"

namespace {
constexpr unsigned kFlags = HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME;  // 35

// Formats the caller's text once, then hands it to the RTP log as data (never as a format).
void rtp_log_line(int level, void (KX::KLog::*line)(const char*, ...), const char* format, va_list args)
{
    if (!HXL_Singleton<KXRtpDebugGroup>::instance()->enabled(level))
        return;
    HXL_String text;
    text.vformat(format, args);
    (HXL_Singleton<RTPLog>::instance()->*line)("%s", text.c_str());
}
}  // namespace

RtpDebugGroup::RtpDebugGroup()
    : HXL_Debug_Group("rtp", true, HXL_DL_WARNING, kFlags)
{
}

KXRtpDebugGroup::KXRtpDebugGroup()
    : HXL_Debug_Group("kx_rtp", true, HXL_DL_WARNING, kFlags)
{
}

RTPLog::RTPLog()
    : KX::KLog(HXL_Singleton<KXRtpDebugGroup>::instance())
{
}

void rtp_log_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    rtp_log_line(HXL_DL_ERROR, &KX::KLog::Err, format, args);
    va_end(args);
}

void rtp_log_diag(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    rtp_log_line(HXL_DL_VERBOSE, &KX::KLog::Diag, format, args);
    va_end(args);
}

bool rtp_refusal_logged(RtpRefusal kind, KX::KLog& log)
{
    // A flood writes 20 lines per 10 s of each kind, and a count of the rest at least every 10,000.
    static LogBudget* budgets[] = {
        new LogBudget(20, 10000, 10000), new LogBudget(20, 10000, 10000), new LogBudget(20, 10000, 10000)};
    static const char* const names[] = {"RTP", "RTCP", "paging"};
    const auto k = static_cast<size_t>(kind);
    const LogBudget::Verdict verdict = budgets[k]->take();
    if (verdict.skipped)
        log.Warn("%u more refused %s datagrams not logged.", verdict.skipped, names[k]);
    return verdict.log;
}
