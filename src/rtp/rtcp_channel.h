// The RTCP side of an RTP session: report schedule, sender reports with SDES, received-packet parsing, SRTCP.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "hxl/hxl_debug_group.h"
#include "rtp/rtp_sender.h"
#include "runtime/log.h"

namespace KX {
class SRTCP_Encryptor;
class SRTCP_Decryptor;
}  // namespace KX

// Trace channel of the RTCP channel ("rtcp").
class RtcpDebugGroup : public HXL_Debug_Group {
public:
    RtcpDebugGroup();
};

// What the receiver tells a report about the stream it receives.
struct RTCP_ReceiverStats {
    uint32_t ssrc;
    uint16_t highest_seq;
    uint16_t wraps;
    uint32_t jitter;
    uint32_t expected;
    uint32_t received;
};

// The report schedule: a reduced RFC 3550 interval (one sender of two members, 64 kbit/s, 15 s minimum).
class RTCP_Interval {
public:
    // Starts the schedule from now: the first report follows after 3 to 11 whole seconds.
    // random: the randomisation of every interval, in [0, 1).
    explicit RTCP_Interval(const timeval& now, double (*random)() = ::drand48);

    // True when now is at or after the next report time.
    bool IsReportDue(const timeval& now) const;
    // Computes the next interval and schedules the next report from now (whole seconds).
    void Schedule(const timeval& now);
    const timeval& NextReport() const { return nextReport_; }
    double Interval() const { return interval_; }

protected:
    double ComputeInterval();

    timeval nextReport_ {};
    uint8_t initial_ = 1;
    double interval_ = 0;
    double avgSize_ = 0;
    std::atomic<int32_t> pendingOctets_ {0};
    double (*random_)();
};

// One session's RTCP: sends SR+SDES reports (SRTCP-protected when keyed) and parses what the peer sends.
// Reports go out from the audio thread, Receive runs on the polling thread; the fields they share are
// guarded by a small lock of the channel.
class RTCP_Channel : public RTCP_Interval, public KX::KLog {
public:
    static constexpr size_t kReportBytes = 256;
    static constexpr size_t kByeBytes = 8;

    // peer: the far end's RTP address and port (RTCP goes to port + 1); key and salt null for plain RTCP.
    RTCP_Channel(int socket, const RTP_Endpoint& peer, const uint8_t* key, const uint8_t* salt);
    ~RTCP_Channel();
    RTCP_Channel(const RTCP_Channel&) = delete;
    RTCP_Channel& operator=(const RTCP_Channel&) = delete;

    void SendSenderReport(
        const timeval& now, const RTCP_ReceiverStats& stats, uint32_t ssrc, const RTP_SenderInfo& sender);
    // The stream's last compound packet (RFC 3550 6.6): the sender report with SDES, then BYE for the
    // SSRC. Nothing is sent for a stream that never sent a packet (RFC 3550 6.3.7).
    void SendBye(const timeval& now, const RTCP_ReceiverStats& stats, uint32_t ssrc, const RTP_SenderInfo& sender);
    void SendReceiverReport(const RTCP_ReceiverStats& stats, uint32_t ssrc);
    // Protects (when keyed) and sends; a report that cannot be protected is not sent. Schedules the next.
    void SendReport(const uint8_t* bytes, size_t length);
    // Checks, parses and counts one received datagram; true when it was a valid compound packet
    // (authenticated when keyed, version 2, starting with an SR or RR).
    bool Receive(const uint8_t* bytes, size_t length, const sockaddr_in* source);

    struct ReportBlock {
        uint32_t words[6];
    };
    ReportBlock LastReportBlock() const;

    sockaddr_in GetPeer() const;
    void SetPeer(const RTP_Endpoint& rtcp_peer);

    struct Counts {
        uint32_t sr, rr, sdes, bye, app;
    };
    Counts GetCounts() const { return Counts {srCount_, rrCount_, sdesCount_, byeCount_, appCount_}; }
    // The CNAME this channel reports for an SSRC ("%08X@" and the phone's fixed host name).
    static size_t FormatCname(uint32_t ssrc, char* out, size_t size);

    // The time of day of the reports' NTP fields (the time service's, which SNTP and the user may step).
    static timeval Now();
    // The clock of the report schedule and of the delay since the last received SR: monotonic, so that a
    // step of the time of day neither stalls nor bunches the reports.
    static timeval Monotonic();
    // Replaces the schedule's clock (tests).
    void SetScheduleClock(timeval (*clock)()) { clock_ = clock; }
    // True when a report is due by the schedule's clock.
    bool IsReportDue() const { return RTCP_Interval::IsReportDue(clock_()); }
    using RTCP_Interval::IsReportDue;

private:
    class Reader;
    size_t BuildReportBlock(uint8_t* p, const RTCP_ReceiverStats& stats);
    // The SR with its report block and SDES CNAME in report_; its length.
    size_t BuildSenderReport(
        const timeval& now, const RTCP_ReceiverStats& stats, uint32_t ssrc, const RTP_SenderInfo& sender);
    void ParseCompound(const uint8_t* p, int remaining);
    int ParsePacket(const uint8_t* p, int remaining, int size);
    void ParseBlocks(Reader& r, int count);

    int socket_;
    timeval (*clock_)() = Monotonic;
    std::atomic<uint64_t> peer_;  // address << 16 | port, host order
    mutable std::mutex lock_;  // the received-report fields below
    uint32_t lastSrNtp_[2] = {0, 0};
    uint32_t expectedPrior_ = 0;
    uint32_t receivedPrior_ = 0;
    uint8_t srReceived_ = 0;
    timeval lastSrArrival_ {};
    uint32_t srCount_ = 0, rrCount_ = 0, sdesCount_ = 0, byeCount_ = 0, appCount_ = 0;
    uint32_t lastBlock_[6] = {0, 0, 0, 0, 0, 0};
    std::unique_ptr<KX::SRTCP_Decryptor> decryptor_;
    std::unique_ptr<KX::SRTCP_Encryptor> encryptor_;
    uint8_t report_[kReportBytes];
};
