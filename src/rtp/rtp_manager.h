// The RTP manager: the phone's three media slots, their sessions, the receive thread and the audio-side calls.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_sync_objects.h"
#include "rtp/media_pool.h"
#include "rtp/rtp_receiver.h"
#include "runtime/kx_thread.h"
#include "runtime/log.h"
#include "runtime/readiness_set.h"

class RTP_Session;

// Trace channel of the RTP manager ("KoRTP").
class KoRTPDebugGroup : public HXL_Debug_Group {
public:
    KoRTPDebugGroup();
};

namespace KX {

class KoRTPSocketPool;

// Owner of a media slot: told of received DTMF digits and of the stream starting and stopping.
class RTPSessionListener {
public:
    virtual void OnDtmf(char digit) = 0;
    virtual void OnSilence(bool silence) = 0;
    virtual void OnRtpStream(bool on) = 0;

protected:
    ~RTPSessionListener() = default;
};

// The statistics record of one stream (running or ended).
struct RtpInfo {
    uint16_t line;
    uint32_t ssrc;
    uint16_t seq;
    uint32_t jitter;
    uint32_t jitter_max;
    int32_t lost;
    uint32_t received;
    uint32_t sent;
    uint32_t overflow;
    uint32_t underflow;
    timeval start;
    timeval timestamp;
    sockaddr_in remote;
    uint32_t remote_ssrc;
    uint16_t remote_seq;
    uint32_t remote_jitter;
    int32_t remote_lost;
    uint32_t local_port;
    int32_t receive_payload_type;
    int32_t send_payload_type;
};

// Failure of an RTP manager request, with a printf-style text.
class RTPException : public HXL_Exception {
public:
    RTPException(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// What the rest of the system asks of the RTP manager. Ids are those CreateSession returned; -1 (a failed
// creation) or any other unknown id behaves as a slot without a session.
class RTPManager {
public:
    virtual ~RTPManager() = default;
    // The slot id, or -1 when no session could be made (logged).
    virtual int32_t CreateSession(RTPSessionListener* listener) = 0;
    // Throws RTPException "GetRtpInfo(): invalid Id %d" for a slot without a session.
    virtual RtpInfo GetRtpInfo(int32_t id) = 0;
    virtual void Start() = 0;
    virtual void Shutdown() = 0;
    virtual void SetStartPort(uint16_t port) = 0;
    virtual uint16_t GetMediaPort(int32_t id, bool encrypted) = 0;
    virtual uint32_t GetMediaAddress(int32_t id) = 0;
    virtual void SetDestination(int32_t id, const sockaddr_in* remote, int32_t payload_type, uint16_t local_seq,
        uint32_t local_ssrc, uint16_t peer_seq, uint32_t peer_ssrc, const uint8_t* key, const uint8_t* salt,
        int32_t dtmf_payload_type, uint8_t check_peer_ssrc) = 0;
    virtual void SetPayloadType(int32_t id, int32_t receive_type, int32_t send_type) = 0;
    virtual void SetDtmfPayloadType(int32_t id, int32_t type) = 0;
    virtual void CloseSession(int32_t id) = 0;
    virtual int32_t Read(int32_t id, uint8_t* buffer, int32_t size, uint8_t* header) = 0;
    virtual int32_t Write(int32_t id, const uint8_t* data, int32_t length, const uint8_t* header) = 0;
    // Throws HXL_Exception "unknown dtmf '%c'" for a character that is no DTMF digit.
    virtual void SendDTMF(int32_t id, char digit) = 0;
    virtual int32_t GetPayloadType(int32_t id, bool receive) = 0;
    virtual int32_t GetDtmfPayloadType(int32_t id) = 0;
    // Joins (or leaves) a multicast group (host order) on the paging session's socket, on the
    // phone's own interface; false when the slot is no paging session or the system refused.
    virtual bool SetGroupMembership(int32_t /*id*/, uint32_t /*group*/, bool /*join*/) { return false; }

    // The one RTP manager of the process, made on first use.
    static RTPManager* instance();
};

// A slot's event sink: turns a receiver's event codes into digits for the slot's listener.
class KoRTPNotify : public RTP_Notify, public KLog {
public:
    explicit KoRTPNotify(RTPSessionListener* listener);
    virtual ~KoRTPNotify();
    void OnDtmf(uint32_t event) override;
    void OnRtpStream(bool on) override;

private:
    RTPSessionListener* listener_;
};

// One media slot of the manager.
struct RTPSessionSlot {
    KoRTPNotify* notify = nullptr;
    RTP_Session* session = nullptr;
    uint16_t port = 0;
    uint16_t encrypted_port = 0;
    uint16_t public_port = 0;
    uint16_t public_encrypted_port = 0;
    uint32_t local_address = 0;
    uint32_t public_address = 0;
};

// The RTP manager: a read-write lock over the slot table, the socket pool while started, and the thread
// "KoRTPManager" that waits on every session's sockets (and the next silence deadline) and hands each
// datagram to its session.
class KoRTPManager : public RTPManager, private Thread, private KLog {
public:
    static constexpr int32_t kSlots = 3;
    static constexpr uint16_t kPagingPort = 3771;
    static constexpr uint16_t kPlaceholderPort = 50000;

    // calibrate: run the one-second RTP clock calibration (the process's manager does); paging_port: the
    // port of the paging pair (3771; tests run several managers at once).
    explicit KoRTPManager(bool calibrate = true, uint16_t paging_port = kPagingPort);
    ~KoRTPManager() override;

    int32_t CreateSession(RTPSessionListener* listener) override;
    RtpInfo GetRtpInfo(int32_t id) override;
    void Start() override;
    void Shutdown() override;
    void SetStartPort(uint16_t port) override;
    uint16_t GetMediaPort(int32_t id, bool encrypted) override;
    uint32_t GetMediaAddress(int32_t id) override;
    void SetDestination(int32_t id, const sockaddr_in* remote, int32_t payload_type, uint16_t local_seq,
        uint32_t local_ssrc, uint16_t peer_seq, uint32_t peer_ssrc, const uint8_t* key, const uint8_t* salt,
        int32_t dtmf_payload_type, uint8_t check_peer_ssrc) override;
    void SetPayloadType(int32_t id, int32_t receive_type, int32_t send_type) override;
    void SetDtmfPayloadType(int32_t id, int32_t type) override;
    void CloseSession(int32_t id) override;
    int32_t Read(int32_t id, uint8_t* buffer, int32_t size, uint8_t* header) override;
    int32_t Write(int32_t id, const uint8_t* data, int32_t length, const uint8_t* header) override;
    void SendDTMF(int32_t id, char digit) override;
    int32_t GetPayloadType(int32_t id, bool receive) override;
    int32_t GetDtmfPayloadType(int32_t id) override;
    bool SetGroupMembership(int32_t id, uint32_t group, bool join) override;

    // One pass over every session's sockets (the thread runs it whenever a socket is readable or a
    // deadline is due).
    void PollSessions();
    // Passes run by the thread so far.
    uint32_t Passes() const { return passes_.load(); }
    bool Running() const { return running_.load(); }

protected:
    void execute() override;

private:
    RTP_Session* SessionOf(int32_t id);
    void DrainRtp(RTP_Session* session, bool stun);
    void DrainRtcp(RTP_Session* session, bool stun);
    // A pass over the sockets of a mask (bit 2i: slot i's RTP socket, bit 2i+1: its RTCP socket).
    void PollSessions(uint32_t sockets);
    static constexpr uint32_t kEverySocket = (1u << (2 * kSlots)) - 1;
    // Waits until a socket is readable, the earliest silence deadline passes or the table changes; the
    // mask of sockets to read: those readable, those whose silence is over, every one after a change.
    uint32_t WaitForWork();
    void WakeThread();
    static constexpr unsigned kWakePlace = 0;
    // The place of slot id's RTP descriptor in the thread's wait; its RTCP descriptor's is the next.
    static constexpr unsigned RtpPlace(int32_t id) { return 2 * static_cast<unsigned>(id) + 1; }
    // Whether the thread must be woken for a slot's new session: its wait does not watch the session's
    // sockets yet (a session made on the pair of the slot's last one is watched already). Write lock held.
    bool NeedsWake(int32_t id) const;
    RTP_Session* BuildSession(uint16_t local_port, const RTP_Endpoint& remote, int32_t payload_type,
        KoRTPNotify* notify, uint16_t local_seq, uint32_t local_ssrc, uint16_t peer_seq, uint32_t peer_ssrc,
        const uint8_t* key, const uint8_t* salt, bool paging, int32_t dtmf_payload_type, bool check_peer_ssrc);

    HXL_RW_Lock lock_;
    std::atomic<uint8_t> running_ {0};
    Media_Pool handles_;
    KoRTPSocketPool* pool_ = nullptr;
    RTPSessionSlot slots_[kSlots];
    uint16_t pagingPort_;
    int wakeFd_ = -1;
    // What the thread waits on: the wake counter in place 0, slot i's RTP and RTCP descriptors in places
    // 2i + 1 and 2i + 2 (none while the slot has no session). The thread brings it up to date under the
    // read lock as it prepares each wait; NeedsWake reads it under the write lock.
    ReadinessSet waits_;
    RTP_BufferStore buffers_;
    bool started_ = false;
    std::atomic<uint32_t> passes_ {0};
    static constexpr int kReceiveBatch = 4;
    uint8_t receiveBuffers_[kReceiveBatch][2048];
};

}  // namespace KX
