// One call leg's media end point: a lent socket pair with its receiver, RTCP channel and sender.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "rtp/rtcp_channel.h"
#include "rtp/rtp_receiver.h"
#include "rtp/rtp_sender.h"
#include "rtp/rtp_socket.h"
#include "runtime/log.h"

namespace KX {
class KoRTPSocketPool;
}

// The DTMF state of a session: voice (0) or sending an event (1), the packets sent of it, and its code.
struct RTP_Mode {
    std::atomic<uint32_t> mode {0};
    std::atomic<uint32_t> step {0};
    std::atomic<uint32_t> event {0};
    uint16_t reserved = 0;
};

// Everything the RTP manager hands to a new session.
struct RTP_SessionParams {
    uint16_t local_port = 0;  // 0: any free pair
    RTP_Endpoint remote {0, 0};
    int32_t payload_type = -1;
    RTP_Notify* notify = nullptr;
    uint16_t local_seq = 0;
    uint32_t local_ssrc = 0;
    uint16_t peer_seq = 0;
    uint32_t peer_ssrc = 0;
    const uint8_t* key = nullptr;  // 16 bytes; null: plain RTP
    const uint8_t* salt = nullptr;  // 14 bytes
    KX::KoRTPSocketPool* pool = nullptr;
    bool paging = false;
    int32_t max_jitter = 20;
    int32_t jb_mode = 1;
    int32_t dtmf_payload_type = -1;
    bool check_peer_ssrc = false;
    RTP_BufferStore* buffers = nullptr;  // kept packet buffers to take from and give back to; null: none
};

// Sends voice frames and DTMF events, hands received datagrams to its workers and applies the symmetric
// RTP policy (the far end's address is learnt from its first valid packet). Logs on the "rtp" group.
// The polling thread and the audio thread may work in one session at the same time: what both touch is
// atomic or guarded by the workers.
class RTP_Session : public KX::KLog, public RTP_Mode {
public:
    static constexpr size_t kPacketBytes = 2048;

    // Takes its pair from the pool and builds its workers; throws RTP_Exception (or the workers'
    // exceptions) and then leaves nothing behind: the pair goes back to the pool.
    explicit RTP_Session(const RTP_SessionParams& params);
    // The same with the values in the order the RTP manager hands them over.
    RTP_Session(uint16_t local_port, const RTP_Endpoint* remote, int32_t payload_type, RTP_Notify* notify,
        uint16_t local_seq, uint32_t local_ssrc, uint16_t peer_seq, uint32_t peer_ssrc, const uint8_t* key,
        const uint8_t* salt, KX::KoRTPSocketPool* pool, bool paging, int32_t max_jitter, int32_t jb_mode,
        int32_t dtmf_payload_type, bool check_peer_ssrc, RTP_BufferStore* buffers = nullptr);
    // Gives the pair back and frees the workers; never throws.
    ~RTP_Session() override;
    RTP_Session(const RTP_Session&) = delete;
    RTP_Session& operator=(const RTP_Session&) = delete;

    // One encoded frame with its 12-byte header template: 1 sent or consumed, 0 refused (payload type).
    int32_t Write(const uint8_t* data, int32_t length, const uint8_t* header);
    // The next telephone-event packet of the current event.
    void SendDtmfStep();
    // One received frame for playout, or 0.
    int32_t Read(uint8_t* buffer, int32_t size, uint8_t* header);
    // destination: the address the datagram was sent to (host order), 0 when not known.
    void RecvRtp(const uint8_t* datagram, int32_t length, const sockaddr_in* source, uint32_t destination = 0);
    void RecvRtcp(const uint8_t* datagram, int32_t length, const sockaddr_in* source);
    void SetSymmetricPolicy(uint32_t policy);
    // Ends the stream on the wire: the RTCP BYE of the session's SSRC when it sent anything and its
    // reports may go out.
    void SendBye();
    void TickArrivalClock();
    // Puts the session into DTMF mode for the event; a key pressed while an event is being sent follows
    // it as an event of its own (at most kMaxPendingDtmf wait; a key beyond them is dropped and logged).
    void StartDtmf(uint32_t code);
    static constexpr size_t kMaxPendingDtmf = 16;
    // Receive and DTMF payload types as the manager sets them.
    void SetDtmfPayloadType(int32_t type);

    int RtpDescriptor() const { return rtpSocket_.descriptor; }
    int RtcpDescriptor() const { return rtcpSocket_.descriptor; }
    const RTP_Socket& RtpSocket() const { return rtpSocket_; }
    uint32_t LocalRtpPort() const { return localRtpPort_; }
    uint32_t EmptyReads() const { return emptyReads_.load(std::memory_order_relaxed); }
    bool Paging() const { return paging_; }
    bool IsDtmfMode() const { return mode.load(std::memory_order_acquire) == 1; }
    uint32_t RtpPolicy() const { return rtpPolicy_.load(); }
    uint32_t RtcpPolicy() const { return rtcpPolicy_.load(); }
    // The far end is only a stand-in until a call's signalling names the peer (an idle line's
    // session): no source is refused for not being it, so the debug terminal's test receiving hears
    // whoever sends. Set right after construction, before the session is shared.
    void SetPlaceholderPeer() { placeholderPeer_.store(true, std::memory_order_relaxed); }
    RTP_Receiver* Receiver() { return receiver_.get(); }
    RTCP_Channel* Rtcp() { return rtcp_.get(); }
    RTP_Sender* Sender() { return sender_.get(); }

    // The time of day of the reports' NTP fields (the time service's by default); the reports' schedule
    // runs on the RTCP channel's own clock.
    void SetTimeSource(timeval (*now)()) { now_ = now; }

private:
    void TakePair(const RTP_SessionParams& params);
    // The receiver's figures as a report block takes them.
    RTCP_ReceiverStats ReportStats();
    void ReleasePair();

    RTP_Socket rtpSocket_;
    RTP_Socket rtcpSocket_;
    KX::KoRTPSocketPool* pool_;
    std::unique_ptr<RTP_Receiver> receiver_;
    std::unique_ptr<RTCP_Channel> rtcp_;
    std::unique_ptr<RTP_Sender> sender_;
    std::atomic<uint32_t> emptyReads_ {0};
    uint32_t localRtpPort_ = 0;
    timeval lastTick_ {};
    uint8_t paging_;
    std::atomic<uint32_t> rtpPolicy_ {0};
    std::atomic<uint32_t> rtcpPolicy_ {0};
    std::atomic<bool> placeholderPeer_ {false};
    timeval (*now_)() = RTCP_Channel::Now;
    std::mutex dtmfMutex_;  // the event code, the mode's start and end, and the keys waiting
    std::deque<uint32_t> pendingDtmf_;  // keys pressed while an event was being sent, in order
};
