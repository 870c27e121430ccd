// The RTP monitor: history of ended streams and the collection of the running ones.
#include "rtp/rtp_monitor.h"

#include "hxl/hxl_object_manager.h"
#include "rtp/rtp_media_ports.h"

// Copies records of ended streams in and out of a bounded list under the monitor's own lock, while
// running streams are fetched through rtp_ports without it.
RtpMonDebugGroup::RtpMonDebugGroup()
    : HXL_Debug_Group("rtp_mon", true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

namespace KX {

RTP_Monitor::RTP_Monitor()
    : KLog(HXL_Singleton<RtpMonDebugGroup>::instance())
{
}

RTP_Monitor::~RTP_Monitor() = default;

void RTP_Monitor::AddToHistory(const RtpInfo& record)
{
    MonitorLock lock(*this);
    // Dropping the oldest first keeps the list at 101: the 102nd record pushes out the first.
    if (history_.size() >= kHistoryLimit)
        history_.erase(history_.begin());
    history_.push_back(record);
}

std::vector<RtpInfo> RTP_Monitor::GetHistory()
{
    MonitorLock lock(*this);
    return history_;
}

void RTP_Monitor::ClearHistory()
{
    MonitorLock lock(*this);
    history_.clear();
}

std::vector<RtpInfo> RTP_Monitor::GetCurrentStreams()
{
    std::vector<RtpInfo> streams;
    // No lock is taken, as history_ is not touched.
    for (int line = 1; line <= 2; ++line)
        rtp_ports::append_stream_info(line, streams);
    return streams;
}

}  // namespace KX
