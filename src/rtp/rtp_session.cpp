// The RTP session: pair lending, worker set-up, frame writes, DTMF steps, symmetric RTP and the arrival clock.
#include "rtp/rtp_session.h"

#include <arpa/inet.h>

#include <cstring>
#include <ctime>

#include "hxl/hxl_object_manager.h"
#include "rtp/rtp_exception.h"
#include "rtp/rtp_log.h"
#include "rtp/rtp_media_ports.h"
#include "rtp/rtp_socket_pool.h"
#include "rtp/rtp_time.h"

namespace {
constexpr size_t kHeaderBytes = 12;

// Socket addresses are in network order and RTP_Endpoint is in host order; converting here lets
// RecvRtp compare a source with the peer field by field.
RTP_Endpoint endpoint_of(const sockaddr_in& a) { return RTP_Endpoint {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }

// The monotonic clock is used so that setting the time of day neither adds nor swallows arrival
// ticks.
timeval monotonic_now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return timeval {ts.tv_sec, ts.tv_nsec / 1000};
}
}  // namespace

RTP_Session::RTP_Session(const RTP_SessionParams& params)
    : KX::KLog(HXL_Singleton<RtpDebugGroup>::instance())
    , pool_(params.pool)
    , paging_(params.paging)
{
    if (!pool_)
        throw RTP_Exception("Failed to get socket pair!");
    // This stands outside the try block: if no pair is lent, TakePair throws and there is nothing
    // to give back. The workers come after it because they are built on the descriptors it fills
    // in.
    TakePair(params);
    try {
        receiver_ = std::make_unique<RTP_Receiver>(rtpSocket_.descriptor, params.remote, params.payload_type,
            params.notify, params.key, params.salt, params.peer_seq, params.peer_ssrc, params.max_jitter,
            params.jb_mode, params.check_peer_ssrc, params.buffers);
        rtcp_ = std::make_unique<RTCP_Channel>(rtcpSocket_.descriptor, params.remote, params.key, params.salt);
        sender_ = std::make_unique<RTP_Sender>(rtpSocket_.descriptor, rtcpSocket_.descriptor, params.remote,
            params.payload_type, params.local_seq, params.local_ssrc, params.key, params.salt,
            params.dtmf_payload_type);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the pair has to be returned
        // here. The workers using its descriptors go first. sender_ is built last, so it is still
        // empty whenever this block is reached.
        receiver_.reset();
        rtcp_.reset();
        ReleasePair();
        throw;
    }
    // The sender replaces a type outside 96..127 with the configured one. Reading the result back
    // gives the receiver the type really in use: the default of -1 would otherwise reach it
    // unchanged.
    receiver_->SetDtmfPayloadType(sender_->GetDtmfPayloadType());
    // The port is taken from the lent socket, not from the parameters, where 0 means that the pool
    // chooses.
    localRtpPort_ = rtpSocket_.local_port;
}

namespace {
RTP_SessionParams make_params(uint16_t local_port, const RTP_Endpoint* remote, int32_t payload_type, RTP_Notify* notify,
    uint16_t local_seq, uint32_t local_ssrc, uint16_t peer_seq, uint32_t peer_ssrc, const uint8_t* key,
    const uint8_t* salt, KX::KoRTPSocketPool* pool, bool paging, int32_t max_jitter, int32_t jb_mode,
    int32_t dtmf_payload_type, bool check_peer_ssrc, RTP_BufferStore* buffers)
{
    RTP_SessionParams p;
    p.local_port = local_port;
    // A null remote becomes address 0 and port 0, which RecvRtp treats as a peer not yet known.
    p.remote = remote ? *remote : RTP_Endpoint {0, 0};
    p.payload_type = payload_type;
    p.notify = notify;
    p.local_seq = local_seq;
    p.local_ssrc = local_ssrc;
    p.peer_seq = peer_seq;
    p.peer_ssrc = peer_ssrc;
    // Key and salt are passed on as pointers, so the caller's bytes must stay valid until the
    // constructor has returned.
    p.key = key;
    p.salt = salt;
    p.pool = pool;
    p.paging = paging;
    p.max_jitter = max_jitter;
    p.jb_mode = jb_mode;
    p.dtmf_payload_type = dtmf_payload_type;
    p.check_peer_ssrc = check_peer_ssrc;
    p.buffers = buffers;
    return p;
}
}  // namespace

RTP_Session::RTP_Session(uint16_t local_port, const RTP_Endpoint* remote, int32_t payload_type, RTP_Notify* notify,
    uint16_t local_seq, uint32_t local_ssrc, uint16_t peer_seq, uint32_t peer_ssrc, const uint8_t* key,
    const uint8_t* salt, KX::KoRTPSocketPool* pool, bool paging, int32_t max_jitter, int32_t jb_mode,
    int32_t dtmf_payload_type, bool check_peer_ssrc, RTP_BufferStore* buffers)
    : RTP_Session(make_params(local_port, remote, payload_type, notify, local_seq, local_ssrc, peer_seq, peer_ssrc, key,
          salt, pool, paging, max_jitter, jb_mode, dtmf_payload_type, check_peer_ssrc, buffers))
{
}

// The tests run from the most specific wish to the least: paging, then key with port, key alone,
// port alone, any pair. A branch that fails throws and does not try the next one, so a caller
// asking for a certain port gets that port or an exception, and a call with a key does not end up
// on a plain pair.
void RTP_Session::TakePair(const RTP_SessionParams& p)
{
    KX::KoRTPSocketPool& pool = *pool_;
    if (p.paging) {
        if (!pool.GetPagingPair(rtpSocket_, rtcpSocket_))
            throw RTP_Exception("Failed to get paging socket pair!");
    } else if (p.key && p.local_port) {
        if (!pool.GetEncryptedPairByPort(rtpSocket_, rtcpSocket_, p.local_port))
            throw RTP_Exception("Failed to get encrypted socket pair for port!");
    } else if (p.key) {
        if (!pool.GetFreeEncryptedPair(rtpSocket_, rtcpSocket_))
            throw RTP_Exception("Failed to get encrypted socket pair!");
    } else if (p.local_port) {
        if (!pool.GetPairByPort(rtpSocket_, rtcpSocket_, p.local_port))
            throw RTP_Exception("Failed to get socket pair for port!");
    } else if (!pool.GetFreePair(rtpSocket_, rtcpSocket_)) {
        throw RTP_Exception("Failed to get socket pair!");
    }
}

void RTP_Session::ReleasePair()
{
    // A failure is only logged, because this runs in the destructor and in the constructor's catch
    // block, where a new exception would end the process or replace the original error.
    if (!pool_->ReleasePair(rtpSocket_, rtcpSocket_))
        Err("Failed to release pair!");
}

RTP_Session::~RTP_Session()
{
    ReleasePair();
    receiver_.reset();
    rtcp_.reset();
    sender_.reset();
}

void RTP_Session::SetDtmfPayloadType(int32_t type)
{
    sender_->SetDtmfPayloadType(type);
    // The type is read back from the sender, since it may have replaced the given one; both
    // directions then use the same type.
    receiver_->SetDtmfPayloadType(sender_->GetDtmfPayloadType());
}

int32_t RTP_Session::Write(const uint8_t* data, int32_t length, const uint8_t* header)
{
    // An empty frame counts as consumed. It returns before the header is read and before a report
    // can become due.
    if (!data || length <= 0)
        return 1;
    const uint32_t rtp_policy = rtpPolicy_.load(std::memory_order_relaxed);
    // Under policy 2 voice is held back until the far end's address has been learnt. The frame is
    // dropped but reported as consumed, and the RTCP part below still runs.
    if (rtp_policy == 2) {
        KX_DEBG("Lost packet for sending, because symmetric rtp policy=%d", static_cast<int>(rtp_policy));
    } else {
        // The mask removes the marker bit, leaving 0..127. A session with payload type -1
        // therefore matches no frame and refuses them all.
        const int32_t frame_type = header[1] & 0x7F;
        const int32_t sender_type = sender_->GetPayloadType();
        if (frame_type != sender_type) {
            Warn("payload mismatch: Write: current=%d expected=%d", static_cast<int>(frame_type),
                static_cast<int>(sender_type));
            return 0;
        }
        // Process takes a writable packet with header and payload in one piece, while the caller's
        // two buffers are const, so both are copied here. The payload is cut to 2048 - 12 = 2036
        // bytes: a 3000-byte frame goes on as 2048 bytes in total, and the sender's length check
        // decides about it.
        uint8_t packet[kPacketBytes];
        const size_t payload = static_cast<size_t>(length) < kPacketBytes - kHeaderBytes ? static_cast<size_t>(length)
                                                                                         : kPacketBytes - kHeaderBytes;
        std::memcpy(packet, header, kHeaderBytes);
        std::memcpy(packet + kHeaderBytes, data, payload);
        sender_->Process(packet, static_cast<int32_t>(kHeaderBytes + payload));
    }
    // Reports have no timer in this class; they go out when a written frame finds one due. The
    // RTCP policy is separate from the RTP one, so either stream may still be waiting for its
    // address while the other already sends.
    if (rtcpPolicy_.load(std::memory_order_relaxed) != 2) {
        if (rtcp_->IsReportDue())
            rtcp_->SendSenderReport(now_(), ReportStats(), sender_->GetSsrc(), sender_->GetSenderInfo());
    }
    return 1;
}

RTCP_ReceiverStats RTP_Session::ReportStats()
{
    RTP_ReceiverStatistics s {};
    receiver_->GetStatistics(s);
    // The sequence number and the wrap count are narrowed to their low 16 bits, the width of the
    // two halves of a report block's extended highest sequence number.
    return RTCP_ReceiverStats {
        s.ssrc, static_cast<uint16_t>(s.last_seq), static_cast<uint16_t>(s.wraps), s.jitter, s.expected, s.received};
}

void RTP_Session::SendBye()
{
    // Under policy 2 the far end's RTCP address is not learnt yet, so the goodbye is not sent at
    // all.
    if (rtcpPolicy_.load(std::memory_order_relaxed) == 2)
        return;
    rtcp_->SendBye(now_(), ReportStats(), sender_->GetSsrc(), sender_->GetSenderInfo());
}

void RTP_Session::StartDtmf(uint32_t code)
{
    // SendDtmfStep takes the same lock when an event ends. Without it a key could be queued just
    // after the queue was found empty and before the mode went back to 0, and would then wait
    // until another event ran.
    std::lock_guard<std::mutex> lock(dtmfMutex_);
    if (mode.load(std::memory_order_acquire) == 1) {
        // The running event keeps its code and ends with its own end packets; this key comes after it.
        if (pendingDtmf_.size() < kMaxPendingDtmf)
            pendingDtmf_.push_back(code);
        else
            Warn("StartDtmf: %u keys wait already, key %u dropped", static_cast<unsigned>(pendingDtmf_.size()),
                static_cast<unsigned>(code));
        return;
    }
    event.store(code, std::memory_order_relaxed);
    step.store(0, std::memory_order_relaxed);
    // The mode is stored last and with release order, so a thread that sees DTMF mode through
    // IsDtmfMode also sees the new code and step 0.
    mode.store(1, std::memory_order_release);
}

void RTP_Session::SendDtmfStep()
{
    // The step does not advance while policy 2 holds sending back, so the event starts from its
    // first packet once the peer is learnt.
    if (rtpPolicy_.load(std::memory_order_relaxed) == 2)
        return;
    const uint32_t current = step.load(std::memory_order_relaxed);
    // One event takes eight packets, steps 0 to 7. The duration grows up to step 5 and then stays,
    // and steps 5, 6 and 7 carry the end bit: the end is sent three times so that losing one
    // packet does not lose it.
    const uint32_t duration_step = current < 5 ? current : 5;
    sender_->SendDtmf(event.load(std::memory_order_relaxed), duration_step, current >= 5);
    // After the eighth packet the step returns to 0. With a key waiting, the mode stays 1 and the
    // next call sends that key's first packet, so no voice frame is due in between; otherwise the
    // session returns to voice.
    if (current + 1 >= 8) {
        std::lock_guard<std::mutex> lock(dtmfMutex_);
        step.store(0, std::memory_order_relaxed);
        if (pendingDtmf_.empty()) {
            mode.store(0, std::memory_order_release);
        } else {
            event.store(pendingDtmf_.front(), std::memory_order_relaxed);
            pendingDtmf_.pop_front();
        }
    } else {
        step.store(current + 1, std::memory_order_relaxed);
    }
}

int32_t RTP_Session::Read(uint8_t* buffer, int32_t size, uint8_t* header)
{
    int32_t n = 0;
    try {
        n = receiver_->GetFrame(buffer, size, header);
    } catch (const RTP_Exception& e) {
        HXL_Singleton<RTPLog>::instance()->Err("Read exception: %s\n", e.GetText());
        // An RTP_Exception from the receiver is logged and then handled as an empty read, so it is
        // counted below and the playout thread just gets no frame. Exceptions of other types pass
        // through.
        n = 0;
    }
    if (n == 0)
        emptyReads_.fetch_add(1, std::memory_order_relaxed);
    return n;
}

void RTP_Session::RecvRtp(const uint8_t* datagram, int32_t length, const sockaddr_in* source, uint32_t destination)
{
    // Paging has no signalling: only the sources and groups the SIP layer names may start an
    // announcement.
    if (paging_ && source && !rtp_ports::paging_source_accepted(ntohl(source->sin_addr.s_addr), destination)) {
        if (rtp_refusal_logged(RtpRefusal::Paging, *this))
            KX_DEBG("paging datagram from %s refused", dotted(ntohl(source->sin_addr.s_addr)).c_str());
        return;
    }
    // The policy is read once, so the peer check and the learning step further down act on the
    // same value.
    const uint32_t policy = rtpPolicy_.load(std::memory_order_relaxed);
    // Only the call's peer is heard: once its address is known (and not still to be learnt by the
    // symmetric policy), a datagram from elsewhere never reaches the decoder or the DTMF path. A
    // stand-in far end is no peer to compare with.
    if (!paging_ && source && policy == 0 && !placeholderPeer_.load(std::memory_order_relaxed)) {
        const RTP_Endpoint peer = sender_->GetPeerEndpoint();
        const RTP_Endpoint from = endpoint_of(*source);
        // An address or port of 0 means that the peer is not known yet, and such a session accepts
        // the datagram. With both known, both must match: the right address with another port is
        // refused.
        if (peer.address != 0 && peer.port != 0 && (from.address != peer.address || from.port != peer.port)) {
            receiver_->NoteDropped();
            if (rtp_refusal_logged(RtpRefusal::Rtp, *this))
                KX_DEBG("RTP datagram from %s:%d is not from the peer", dotted(from.address).c_str(),
                    static_cast<int>(from.port));
            return;
        }
    }
    const bool valid = receiver_->Receive(datagram, length, source);
    // Only a datagram the receiver accepted may move the peer. One it rejects, such as a stray or
    // one with a foreign payload type, leaves the policy as it is, and the next one gets its
    // chance.
    if (!valid || policy == 0 || !source)
        return;
    const RTP_Endpoint old = sender_->GetPeerEndpoint();
    const RTP_Endpoint now = endpoint_of(*source);
    KX_INFO(">>> RecvRtp change from %s:%d to %s:%d policy=%d", dotted(old.address).c_str(), static_cast<int>(old.port),
        dotted(now.address).c_str(), static_cast<int>(now.port), static_cast<int>(policy));
    // The peer is replaced before the policy drops to 0, because from then on Write sends to the
    // stored peer and the check above compares with it. At 0 nothing more is learnt, so a later
    // source cannot move the stream again.
    sender_->SetPeer(now);
    rtpPolicy_.store(0, std::memory_order_relaxed);
}

// The RTCP address is learnt separately from the RTP one, from the first valid RTCP datagram,
// because a NAT may map the two ports without any relation between them.
void RTP_Session::RecvRtcp(const uint8_t* datagram, int32_t length, const sockaddr_in* source)
{
    if (!datagram)
        return;
    const bool valid = rtcp_->Receive(datagram, static_cast<size_t>(length < 0 ? 0 : length), source);
    const uint32_t policy = rtcpPolicy_.load(std::memory_order_relaxed);
    if (!valid || policy == 0 || !source)
        return;
    const sockaddr_in old = rtcp_->GetPeer();
    const RTP_Endpoint now = endpoint_of(*source);
    // The channel returns its peer as a socket address in network order, unlike the sender's
    // endpoint, hence the conversions for the log line.
    KX_INFO(">>> RecvRtcp change from %s:%d to %s:%d policy=%d", dotted(ntohl(old.sin_addr.s_addr)).c_str(),
        static_cast<int>(ntohs(old.sin_port)), dotted(now.address).c_str(), static_cast<int>(now.port),
        static_cast<int>(policy));
    rtcp_->SetPeer(now);
    rtcpPolicy_.store(0, std::memory_order_relaxed);
}

// With 0 the peer is fixed; with 1 packets go to the known address while a new one may be learnt;
// with 2 nothing is sent until it has been learnt. RTP and RTCP start with the same value and each
// returns to 0 on its own.
void RTP_Session::SetSymmetricPolicy(uint32_t policy)
{
    rtpPolicy_.store(policy);
    rtcpPolicy_.store(policy);
    KX_INFO(">>> Set symmetric RTP policy to = %d", static_cast<int>(policy));
}

void RTP_Session::TickArrivalClock()
{
    const timeval now = monotonic_now();
    // A zero time means that the clock has not started. The first call sets the base and counts
    // one tick, as there is no earlier time to measure from.
    if (lastTick_.tv_sec == 0 && lastTick_.tv_usec == 0) {
        lastTick_ = now;
        receiver_->TickArrival();
        return;
    }
    const int64_t elapsed =
        (static_cast<int64_t>(now.tv_sec) - lastTick_.tv_sec) * 1000000 + (now.tv_usec - lastTick_.tv_usec);
    // The base moves on by whole 20 ms ticks, not to the present time, so the remainder carries
    // over. A call 50 ms after the base gives 2 ticks and moves it by 40 ms; a call 10 ms later
    // finds 20 ms and gives the third. Late calls thus lose no ticks.
    const int64_t ticks = elapsed / 20000;
    if (ticks > 0) {
        receiver_->TickArrival(static_cast<uint32_t>(ticks));
        rtp_timeval_add_ms(lastTick_, static_cast<uint32_t>(ticks * 20));
    }
    // Keep the microseconds below a second so the next difference stays exact.
    lastTick_.tv_sec += lastTick_.tv_usec / 1000000;
    // The whole seconds must be carried before this line cuts them off: 1,030,000 microseconds
    // become one second and 30,000.
    lastTick_.tv_usec %= 1000000;
}
