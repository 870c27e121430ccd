// The RTP statistics of the phone: the running streams of both lines and the history of ended streams.
#pragma once

#include <vector>

#include "hxl/hxl_debug_group.h"
#include "rtp/rtp_manager.h"
#include "runtime/kx_monitor.h"
#include "runtime/log.h"

// Trace channel of the RTP monitor ("rtp_mon").
class RtpMonDebugGroup : public HXL_Debug_Group {
public:
    RtpMonDebugGroup();
};

namespace KX {

// Keeps up to 101 records of ended streams (oldest first) under its lock, and collects the running
// streams from the line sessions when asked. One instance: HXL_Singleton<KX::RTP_Monitor>.
class RTP_Monitor : public KLog, public Monitor {
public:
    static constexpr size_t kHistoryLimit = 101;

    RTP_Monitor();
    ~RTP_Monitor() override;

    void AddToHistory(const RtpInfo& record);
    std::vector<RtpInfo> GetHistory();
    void ClearHistory();
    // Line 1's and then line 2's running stream, as their call sessions report them.
    std::vector<RtpInfo> GetCurrentStreams();

private:
    std::vector<RtpInfo> history_;
};

}  // namespace KX
