// The RTP manager: slot table, session creation and replacement, the receive thread and the audio-side calls.
#include "rtp/rtp_manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "net/net_ports.h"
#include "net/stun_service.h"
#include "net/time_service.h"
#include "rtp/rtp_media_ports.h"
#include "rtp/rtp_session.h"
#include "rtp/rtp_socket_pool.h"
#include "rtp/rtp_time.h"
#include "runtime/errno_text.h"
#include "runtime/kx_time.h"
#include "runtime/utils.h"

namespace {
// Keeps a small table of media slots behind one read-write lock and runs the thread that feeds
// their sessions. Calls that build or delete a session take the write lock; audio-side calls,
// queries and the receive thread take the read lock, so they can run side by side while no session
// vanishes under them. The thread waits on the sessions' descriptors and on an event counter, and
// each pass hands the waiting datagrams to their sessions. Start must come before a line session
// is made, because that needs the socket pool. Shutdown joins the thread before it frees the
// sessions and the pool.
constexpr int kAudioPortType = 6;  // the RTP audio ports; the slot id is the port's index

// Holds the table lock for reading or writing for the guard's lifetime.
class ReadGuard {
public:
    // The lock is given up on each way out of the scope, an early return or an exception included,
    // which the methods below rely on.
    explicit ReadGuard(HXL_RW_Lock& l)
        : l_(l)
    {
        l_.rdlock();
    }
    ~ReadGuard() { l_.unlock(); }
    // A copy would unlock the same lock a second time.
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    HXL_RW_Lock& l_;
};

// Needed wherever a slot's session pointer is replaced or deleted: it keeps out the receive thread
// and the audio calls, which use that pointer under a ReadGuard.
class WriteGuard {
public:
    explicit WriteGuard(HXL_RW_Lock& l)
        : l_(l)
    {
        l_.wrlock();
    }
    ~WriteGuard() { l_.unlock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    HXL_RW_Lock& l_;
};
}  // namespace

KoRTPDebugGroup::KoRTPDebugGroup()
    : HXL_Debug_Group("KoRTP", true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

namespace KX {

RTPException::RTPException(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    message_.vformat(format, args);
    va_end(args);
}

RTPManager* RTPManager::instance() { return HXL_Singleton<KoRTPManager>::instance(); }

// ---- event sink ----

KoRTPNotify::KoRTPNotify(RTPSessionListener* listener)
    : KLog(HXL_Singleton<KoRTPDebugGroup>::instance())
    , listener_(listener)
{
}

KoRTPNotify::~KoRTPNotify() = default;

// A code that digitToChar rejects by throwing is logged and dropped here, so the exception does
// not travel back into the caller that reported the event.
void KoRTPNotify::OnDtmf(uint32_t event)
{
    char digit = 0;
    try {
        digit = digitToChar(static_cast<int>(event));
    } catch (const HXL_Exception& e) {
        Err("(%3d) OnDtmf exception: %s", static_cast<int>(event), e.what());
        return;
    }
    KX_DIAG("(%3d) OnDtmf('%c')", static_cast<int>(digit), digit);
    // A slot may have been created with a null listener; its digits are then only logged.
    if (listener_)
        listener_->OnDtmf(digit);
}

void KoRTPNotify::OnRtpStream(bool on)
{
    if (listener_)
        listener_->OnRtpStream(on);
    KX_DIAG("RtpStream: %s", on ? "on" : "off");
}

// ---- manager ----

KoRTPManager::KoRTPManager(bool calibrate, uint16_t paging_port)
    : Thread("KoRTPManager")
    , KLog(HXL_Singleton<KoRTPDebugGroup>::instance())
    , handles_(kSlots)
    , pagingPort_(paging_port)
{
    // Non-blocking, so that WakeThread never stalls its caller and the thread's read returns at
    // once when the count is zero.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // This place is set once, as the counter lives as long as the manager; the socket places are
    // renewed before each wait.
    waits_.Watch(kWakePlace, wakeFd_);
    if (calibrate)
        rtp_clock_calibrate();
    KX_DIAG("KoRTPManager created");
}

KoRTPManager::~KoRTPManager()
{
    if (running_.load())
        Shutdown();  // the thread must not outlive the object
    // Closed after Shutdown has joined the thread, which reads this descriptor in WaitForWork.
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    KX_DIAG("~KoRTPManager() done");
}

// An id out of range, -1 included, gives null just like an empty slot, so callers need a single
// test. The lock must stay held for as long as the returned pointer is used, since a writer may
// delete the session.
RTP_Session* KoRTPManager::SessionOf(int32_t id) { return id >= 0 && id < kSlots ? slots_[id].session : nullptr; }

// Adding to the counter makes it readable, which ends the thread's wait. Several wakes before the
// thread reads it merge into one.
void KoRTPManager::WakeThread()
{
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // the counter only saturates when the thread is not reading it: a wake-up is pending anyway
    }
}

// The id must be in range, as it is not checked here. Both descriptors are compared with those of
// the thread's latest wait: for slot 1 these are places 3 and 4. An empty slot answers true, so a
// failed creation wakes the thread as well.
bool KoRTPManager::NeedsWake(int32_t id) const
{
    const RTP_Session* session = slots_[id].session;
    return session == nullptr || session->RtpDescriptor() != waits_.Watched(RtpPlace(id)) ||
        session->RtcpDescriptor() != waits_.Watched(RtpPlace(id) + 1);
}

// A slot's port is worked out in CreateSession, so slots created earlier keep the ports they have.
void KoRTPManager::SetStartPort(uint16_t port) { handles_.SetBasePort(port); }

void KoRTPManager::Start()
{
    WriteGuard guard(lock_);
    // Shutdown does not clear this flag, so a Start after a Shutdown is refused too.
    if (started_) {
        Err("KoRTPManager::Start() called again");  // the thread runs once
        return;
    }
    uint16_t base = 0;
    {
        sip_config_RA sip;
        base = KXConfigManager::instance()->sip_config().rtp_start_port;
    }
    // The upper port uses the same distance of 1000 that CreateSession puts between a slot's plain
    // and encrypted ports.
    pool_ = new KoRTPSocketPool(base, static_cast<uint16_t>(base + 1000), pagingPort_, net_ports::local_address());
    // Set before the thread starts: execute loops only while this is non-zero and could otherwise
    // end at once.
    running_.store(1);
    started_ = true;
    start();
}

// The flag is cleared under the lock, but the join happens outside it: the thread takes the read
// lock in every round, and joining while holding the write lock could wait forever.
void KoRTPManager::Shutdown()
{
    uint8_t was_running = 0;
    {
        WriteGuard guard(lock_);
        // The exchange returns the old value, so a repeated call neither joins nor deletes the
        // pool again.
        was_running = running_.exchange(0);
    }
    if (was_running) {
        WakeThread();
        join();
    }
    for (RTPSessionSlot& slot : slots_) {
        delete slot.notify;
        slot.notify = nullptr;
        if (slot.session)
            slot.session->SendBye();  // a call still running when the phone ends
        delete slot.session;
        slot.session = nullptr;
    }
    // Sessions were built with pointers to this store and to the pool, so both go after the last
    // session is deleted.
    buffers_.Clear();
    if (was_running) {
        delete pool_;
        pool_ = nullptr;
    }
    KX_DIAG("KoRTPManager::Shutdown() complete");
}

// Gathers the jitter settings and the symmetric RTP policy from the configuration around the
// construction of the session. The caller owns the result and stores it in a slot under the write
// lock. A null key and salt are passed for a session without encryption.
RTP_Session* KoRTPManager::BuildSession(uint16_t local_port, const RTP_Endpoint& remote, int32_t payload_type,
    KoRTPNotify* notify, uint16_t local_seq, uint32_t local_ssrc, uint16_t peer_seq, uint32_t peer_ssrc,
    const uint8_t* key, const uint8_t* salt, bool paging, int32_t dtmf_payload_type, bool check_peer_ssrc)
{
    int32_t max_jitter = 0, jb_mode = 0;
    {
        // Each configuration guard lives in a block of its own, so it is released before the
        // session is constructed.
        audio_info_RA audio;
        max_jitter = KXConfigManager::instance()->audio_info().max_jitter;
        jb_mode = KXConfigManager::instance()->audio_info().jb_mode;
    }
    auto* session = new RTP_Session(local_port, &remote, payload_type, notify, local_seq, local_ssrc, peer_seq,
        peer_ssrc, key, salt, pool_, paging, max_jitter, jb_mode, dtmf_payload_type, check_peer_ssrc, &buffers_);
    uint32_t policy = 0;
    {
        sip_config_RA sip;
        policy = static_cast<uint32_t>(KXConfigManager::instance()->sip_config().sym_rtp_policy);
    }
    session->SetSymmetricPolicy(policy);
    return session;
}

// The handle's index becomes the slot id, and the kind of listener decides which ports the session
// gets. A listener of neither kind still gets an id and an event sink, but no session;
// SetDestination can build one later.
int32_t KoRTPManager::CreateSession(RTPSessionListener* listener)
{
    int32_t id = -1;
    bool made = false;
    // Stays true when an exception skips the NeedsWake call below.
    bool wake = true;
    {
        WriteGuard guard(lock_);
        try {
            const Media_Handle handle = handles_.Alloc();
            id = handle.index;
            RTPSessionSlot& slot = slots_[id];
            const uint16_t port = handles_.GetRtpPort(handle);
            slot.notify = new KoRTPNotify(listener);
            const RtpListenerKind kind = rtp_ports::classify(listener);
            const RTP_Endpoint placeholder {net_ports::local_address(), kPlaceholderPort};
            auto random16 = [] { return static_cast<uint16_t>(std::rand()); };
            auto random32 = [] { return static_cast<uint32_t>(std::rand()); };
            if (kind == RtpListenerKind::LineSession) {
                slot.session = BuildSession(port, placeholder, 0, slot.notify, random16(), random32(), random16(),
                    random32(), nullptr, nullptr, false, -1, false);
                // No call yet: the phone's own address stands in for a peer that SetDestination names.
                slot.session->SetPlaceholderPeer();
                slot.port = port;
                // With a port of 20000 this is 21000. SetDestination binds to it when it is given
                // a key.
                slot.encrypted_port = static_cast<uint16_t>(port + 1000);
                slot.public_port = pool_->GetPublicPort(port);
                slot.public_encrypted_port = pool_->GetEncryptedPublicPort(slot.encrypted_port);
            } else if (kind == RtpListenerKind::PageReceiver) {
                slot.session = BuildSession(pagingPort_, placeholder, -1, slot.notify, random16(), random32(),
                    random16(), random32(), nullptr, nullptr, true, -1, false);
                // Paging uses the one fixed port and has no encrypted counterpart, hence the
                // zeros.
                slot.port = pagingPort_;
                slot.encrypted_port = 0;
                slot.public_port = pagingPort_;
                slot.public_encrypted_port = 0;
            }
            // Copied into the slot so that GetMediaAddress can still answer after CloseSession has
            // deleted the session.
            if (slot.session) {
                slot.local_address = slot.session->RtpSocket().local_address;
                slot.public_address = slot.session->RtpSocket().public_address;
            }
            made = true;
            wake = NeedsWake(id);
        } catch (const HXL_Exception& e) {
            Err("Cannot create RTP session: %s", e.what());
        }
    }
    // Woken once the table's lock is given up, so that the thread does not wake into a held lock.
    if (wake)
        WakeThread();
    // The id may already be set when a later step throws, so this flag decides, not the id.
    if (!made)
        return -1;
    rtp_ports::notify_payload_change(kAudioPortType, id);
    return id;
}

// A running session is not altered but replaced, since addresses, keys, sequence numbers and SSRCs
// are all given at construction. The slot keeps the event sink made by CreateSession, so the
// listener stays the same.
void KoRTPManager::SetDestination(int32_t id, const sockaddr_in* remote, int32_t payload_type, uint16_t local_seq,
    uint32_t local_ssrc, uint16_t peer_seq, uint32_t peer_ssrc, const uint8_t* key, const uint8_t* salt,
    int32_t dtmf_payload_type, uint8_t check_peer_ssrc)
{
    // Checked here because the slot is indexed directly and not through SessionOf.
    if (id < 0 || id >= kSlots || !remote)
        return;
    bool wake = true;
    {
        WriteGuard guard(lock_);
        RTPSessionSlot& slot = slots_[id];
        bool paging = false;
        // The presence of a key alone selects the encrypted port.
        const uint16_t local_port = key ? slot.encrypted_port : slot.port;
        const RTP_Endpoint far {ntohl(remote->sin_addr.s_addr), ntohs(remote->sin_port)};
        if (slot.session) {
            // Read before the old session is deleted, so that its replacement stays a paging
            // session.
            paging = slot.session->Paging();
            // The stream to the old far end, or of the old SSRC, ends here; the same stream going on
            // towards the same far end is no end.
            const RTP_Endpoint old = slot.session->Sender()->GetPeerEndpoint();
            if (old.address != far.address || old.port != far.port || slot.session->Sender()->GetSsrc() != local_ssrc)
                slot.session->SendBye();
            delete slot.session;
            // Cleared at once: if BuildSession throws, the slot must be left empty and not
            // pointing at the deleted session.
            slot.session = nullptr;
        }
        KX_DIAG("SetDestination: local_port=%d remote_host=%s:%d encrypt=%s seq=%u ssrc=%u peer_seq=%u peer_ssrc=%u "
                "dtmf_payload=%d",
            static_cast<int>(local_port), dotted(far.address).c_str(), static_cast<int>(far.port), key ? "yes" : "no",
            static_cast<unsigned>(local_seq), local_ssrc, static_cast<unsigned>(peer_seq), peer_ssrc,
            static_cast<int>(dtmf_payload_type));
        try {
            slot.session = BuildSession(local_port, far, payload_type, slot.notify, local_seq, local_ssrc, peer_seq,
                peer_ssrc, key, salt, paging, dtmf_payload_type, check_peer_ssrc != 0);
        } catch (const HXL_Exception& e) {
            Err("Cannot create RTP session: %s", e.what());
        }
        if (slot.session) {
            // The stream's two ends for the unit-test manager: where it sends (with the payload
            // type) and the local port it receives on.
            rtp_ports::unit_test_report(79, "send %d.%d.%d.%d:%d=%d", static_cast<int>(far.address >> 24),
                static_cast<int>((far.address >> 16) & 0xFF), static_cast<int>((far.address >> 8) & 0xFF),
                static_cast<int>(far.address & 0xFF), static_cast<int>(far.port), static_cast<int>(payload_type));
            rtp_ports::unit_test_report(79, "recv %d", static_cast<int>(local_port));
        }
        wake = NeedsWake(id);
    }
    // A session on the sockets the thread watches already needs no wake: its first packet ends the wait,
    // and a new session has no silence deadline to wait for.
    if (wake)
        WakeThread();
    rtp_ports::notify_payload_change(kAudioPortType, id);
}

// Only the session goes. The slot keeps its event sink, ports and addresses, so GetMediaPort still
// answers and SetDestination can build a new session in the same slot.
void KoRTPManager::CloseSession(int32_t id)
{
    if (id < 0 || id >= kSlots)
        return;
    {
        WriteGuard guard(lock_);
        if (slots_[id].session)
            slots_[id].session->SendBye();
        delete slots_[id].session;
        slots_[id].session = nullptr;
    }
    // The thread is not woken: its sockets stay open until Shutdown, and the thread leaves the slot out
    // from its next wait on (a packet for it meanwhile, or its silence deadline, only ends that wait early).
}

uint16_t KoRTPManager::GetMediaPort(int32_t id, bool encrypted)
{
    if (id < 0 || id >= kSlots)
        return 0;
    ReadGuard guard(lock_);
    const RTPSessionSlot& slot = slots_[id];
    // When STUN is in use the far end has to be told the port seen from outside, not the one bound
    // locally.
    if (rtp_ports::stun_used_for_rtp())
        return encrypted ? slot.public_encrypted_port : slot.public_port;
    return encrypted ? slot.encrypted_port : slot.port;
}

uint32_t KoRTPManager::GetMediaAddress(int32_t id)
{
    if (id < 0 || id >= kSlots)
        return 0;
    ReadGuard guard(lock_);
    const RTPSessionSlot& slot = slots_[id];
    return rtp_ports::stun_used_for_rtp() ? slot.public_address : slot.local_address;
}

// The read lock is enough because the slot's pointer does not change, only values inside the
// session. Unlike SetDestination, this keeps the stream running.
void KoRTPManager::SetPayloadType(int32_t id, int32_t receive_type, int32_t send_type)
{
    ReadGuard guard(lock_);
    if (RTP_Session* session = SessionOf(id)) {
        session->Receiver()->SetExpectedPayloadType(receive_type);
        session->Sender()->SetPayloadType(send_type);
    }
    rtp_ports::notify_payload_change(kAudioPortType, id);
}

bool KoRTPManager::SetGroupMembership(int32_t id, uint32_t group, bool join)
{
    ReadGuard guard(lock_);
    RTP_Session* session = SessionOf(id);
    if (session == nullptr || !session->Paging())
        return false;
    ip_mreq request {};
    request.imr_multiaddr.s_addr = htonl(group);
    // Naming the interface keeps the system from choosing one by its routing table.
    request.imr_interface.s_addr = htonl(net_ports::local_address());
    if (::setsockopt(session->RtpDescriptor(), IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
            sizeof request) != 0) {
        // Saved first, as the logging calls below may overwrite errno.
        const int code = errno;
        // Joined already (a new paging receiver on the same kept socket) is what was asked.
        if (join && code == EADDRINUSE)
            return true;
        Err("%s group %s: error code %d (%s)", join ? "Joining" : "Leaving", dotted(group).c_str(), code,
            errno_text(code));
        return false;
    }
    KX_INFO("%s paging group %s", join ? "Joined" : "Left", dotted(group).c_str());
    return true;
}

void KoRTPManager::SetDtmfPayloadType(int32_t id, int32_t type)
{
    ReadGuard guard(lock_);
    if (RTP_Session* session = SessionOf(id))
        session->SetDtmfPayloadType(type);
}

// The lock is held during the whole read, so a concurrent CloseSession waits until the session is
// no longer in use. Without a session the result is 0.
int32_t KoRTPManager::Read(int32_t id, uint8_t* buffer, int32_t size, uint8_t* header)
{
    ReadGuard guard(lock_);
    RTP_Session* session = SessionOf(id);
    return session ? session->Read(buffer, size, header) : 0;
}

int32_t KoRTPManager::Write(int32_t id, const uint8_t* data, int32_t length, const uint8_t* header)
{
    ReadGuard guard(lock_);
    RTP_Session* session = SessionOf(id);
    if (!session)
        return 0;
    // The second header byte carries the marker bit on top and the payload type in the low seven
    // bits: 0xE5 gives 101. Without a header, -1 is logged.
    KX_DEBG("Write: payload=%d size=%d", header ? header[1] & 0x7F : -1, static_cast<int>(length));
    // While a digit is being sent, each audio write is replaced by one DTMF step, so the caller's
    // writing rhythm paces the digit and the audio passed in is dropped. This comes before the
    // header test, as a step needs no header.
    if (session->IsDtmfMode()) {
        session->SendDtmfStep();
        return 1;
    }
    if (!header)
        return 0;
    return session->Write(data, length, header);
}

void KoRTPManager::SendDTMF(int32_t id, char digit)
{
    // Converted before the lock is taken, so a bad character throws even for an id without a
    // session.
    const int code = dtmf_to_code(digit);
    ReadGuard guard(lock_);
    RTP_Session* session = SessionOf(id);
    if (!session)
        return;
    KX_INFO("KoRTPManager::SendDTMF Id=%d dtmf=%d", static_cast<int>(id), static_cast<int>(digit));
    // This only begins the digit; the following Write calls send its steps.
    session->StartDtmf(static_cast<uint32_t>(code));
}

int32_t KoRTPManager::GetPayloadType(int32_t id, bool receive)
{
    ReadGuard guard(lock_);
    RTP_Session* session = SessionOf(id);
    if (!session)
        return -1;
    return receive ? session->Receiver()->GetExpectedPayloadType() : session->Sender()->GetPayloadType();
}

int32_t KoRTPManager::GetDtmfPayloadType(int32_t id)
{
    ReadGuard guard(lock_);
    RTP_Session* session = SessionOf(id);
    return session ? session->Sender()->GetDtmfPayloadType() : -1;
}

// Combines the sender's, the receiver's and the last RTCP report's figures under one read lock, so
// that they all come from the same session.
RtpInfo KoRTPManager::GetRtpInfo(int32_t id)
{
    ReadGuard guard(lock_);
    RTP_Session* session = SessionOf(id);
    if (!session)
        throw RTPException("GetRtpInfo(): invalid Id %d", static_cast<int>(id));
    // Zeroed first; the line field is not filled in here and stays 0.
    RtpInfo info {};
    RTP_Sender* sender = session->Sender();
    const RTP_SenderInfo s = sender->GetSenderInfo();
    RTP_ReceiverStatistics r {};
    session->Receiver()->GetStatistics(r);
    const RTCP_Channel::ReportBlock block = session->Rtcp()->LastReportBlock();
    info.ssrc = s.ssrc;
    info.seq = s.seq;
    info.jitter = r.jitter;
    info.jitter_max = r.max_jitter;
    // Duplicates can make this negative: 100 expected and 102 received give -2.
    info.lost = static_cast<int32_t>(r.expected - r.received);
    info.received = r.received;
    info.sent = s.packets;
    info.overflow = r.not_stored;
    info.underflow = session->EmptyReads();
    info.start = sender->Created();
    TimeService::instance()->GetTimeOfDay(&info.timestamp);
    info.remote = sender->GetPeer();
    info.remote_ssrc = r.ssrc;
    info.remote_seq = static_cast<uint16_t>(r.last_seq);
    // In an RTCP report block, word 3 is the jitter the far end measured. Word 1 holds the
    // fraction lost in its top byte and the loss count in the lower 24 bits: 0x05000012 gives a
    // count of 18.
    info.remote_jitter = block.words[3];
    info.remote_lost = static_cast<int32_t>(block.words[1] & 0xFFFFFF);
    info.local_port = session->LocalRtpPort();
    info.receive_payload_type = session->Receiver()->GetExpectedPayloadType();
    info.send_payload_type = sender->GetPayloadType();
    return info;
}

// ---- receive thread ----

void KoRTPManager::execute()
{
    pthread_setname_np(pthread_self(), "KoRTPManager");
    KX_DIAG("KoRTPManager::execute() begin");
    while (running_.load()) {
        // Inside the loop, so an exception costs one round and does not end the thread.
        try {
            const uint32_t due = WaitForWork();
            // Shutdown clears the flag and then wakes the wait, so the flag is tested again before
            // a pass begins.
            if (running_.load())
                PollSessions(due);
        } catch (const HXL_Exception& e) {
            Err("KoRTPManager::execute() exception: %s", e.what());
        }
    }
    KX_DIAG("KoRTPManager::execute() end");
}

// Works in two steps: under the read lock it refreshes the watched descriptors and finds the
// nearest deadline, then it waits without the lock. Waiting with the lock held would block every
// SetDestination and CloseSession until a packet came.
uint32_t KoRTPManager::WaitForWork()
{
    int timeout = -1;
    uint32_t due = 0;
    {
        ReadGuard guard(lock_);
        const uint32_t now = now_ms();
        for (int32_t i = 0; i < kSlots; ++i) {
            RTP_Session* session = slots_[i].session;
            // An empty slot is given -1, which takes the descriptor of a closed session out of the
            // wait.
            waits_.Watch(RtpPlace(i), session ? session->RtpDescriptor() : -1);
            waits_.Watch(RtpPlace(i) + 1, session ? session->RtcpDescriptor() : -1);
            if (!session)
                continue;
            // Negative means no deadline, and 0 means the silence has already lasted long enough.
            const int32_t deadline = session->Receiver()->SilenceDeadlineMs(now);
            if (deadline == 0)
                due |= 1u << (2 * i);  // its silence is over: its empty socket ends the stream
            // Deadlines of 300, -1 and 120 give a timeout of 120. A deadline of 0 makes the wait
            // return without delay, and with none at all the timeout stays -1.
            if (deadline >= 0 && (timeout < 0 || deadline < timeout))
                timeout = deadline;
        }
    }
    // The descriptors belong to the pool and stay open until Shutdown has joined this thread; a table
    // change in the meantime wakes the wait through the event counter.
    const int64_t ready = waits_.Wait(timeout);
    // Slots already due are known from the mask. A deadline that passes during the wait is not in
    // it, so every socket is then visited (mask 63 for three slots).
    if (ready <= 0)
        return ready == 0 && due != 0 ? due : kEverySocket;  // a deadline passed (or the wait failed)
    // Reading resets the counter to zero; left unread it would stay readable and end every later
    // wait at once.
    if (ready & (1u << kWakePlace)) {
        uint64_t count = 0;
        if (::read(wakeFd_, &count, sizeof count) < 0) {
            // nothing pending
        }
        return kEverySocket;  // the table changed: each session starts its clocks and drains
    }
    // Place 2i + 1 + k stands for bit 2i + k of the pass's mask.
    return due | static_cast<uint32_t>(ready >> 1);
}

void KoRTPManager::PollSessions() { PollSessions(kEverySocket); }

// The read lock is held for the whole pass, so anything a session calls back from here runs under
// it and must not ask for the write lock, as CloseSession does. Passes also share the receive
// buffers, so two must not run at the same time; the read lock does not prevent that.
void KoRTPManager::PollSessions(uint32_t sockets)
{
    ReadGuard guard(lock_);
    passes_.fetch_add(1);
    const bool stun = rtp_ports::stun_used_for_rtp();
    for (int32_t i = 0; i < kSlots; ++i) {
        RTP_Session* session = slots_[i].session;
        // The shift binds tighter than the mask. With sockets at 36 (binary 100100), slot 1 gets
        // 1, its RTP socket only, and slot 2 gets 2, its RTCP socket only.
        const uint32_t mine = sockets >> (2 * i) & 3u;
        if (!session || mine == 0)
            continue;
        if (mine & 1u)
            DrainRtp(session, stun);
        // Runs for each visited session, also when only its RTCP socket was readable.
        session->TickArrivalClock();
        if (mine & 2u)
            DrainRtcp(session, stun);
    }
}

// Passes each datagram to the session and then a null one, which tells the session that the socket
// is empty. A slot whose silence is over relies on that null call, since it may have no datagram
// at all.
void KoRTPManager::DrainRtp(RTP_Session* session, bool stun)
{
    // One call takes the datagrams waiting, up to a batch; a batch that comes back short found the
    // socket empty, as a further read would have, and closes the stream's batch.
    for (;;) {
        sockaddr_in sources[kReceiveBatch];
        // The paging socket reports where each datagram was sent (a group or the phone itself).
        alignas(cmsghdr) char controls[kReceiveBatch][CMSG_SPACE(sizeof(in_pktinfo))];
        iovec parts[kReceiveBatch];
        mmsghdr messages[kReceiveBatch];
        // Set up anew in every round, because the kernel overwrites the name and control lengths
        // with what it received.
        for (int i = 0; i < kReceiveBatch; ++i) {
            sources[i] = sockaddr_in {};
            // A datagram longer than its buffer of 2048 bytes is cut to that length.
            parts[i] = iovec {receiveBuffers_[i], sizeof receiveBuffers_[i]};
            messages[i] = mmsghdr {};
            msghdr& message = messages[i].msg_hdr;
            message.msg_name = &sources[i];
            message.msg_namelen = sizeof sources[i];
            message.msg_iov = &parts[i];
            message.msg_iovlen = 1;
            message.msg_control = controls[i];
            message.msg_controllen = sizeof controls[i];
        }
        // With flags of 0, the loop ends on an empty socket only because the sockets are
        // non-blocking; a blocking one would hold the read lock while it waited.
        const int got = ::recvmmsg(session->RtpDescriptor(), messages, kReceiveBatch, 0, nullptr);
        if (got < 0) {
            const int code = errno;
            if (code == EAGAIN || code == EWOULDBLOCK)
                session->RecvRtp(nullptr, 0, nullptr);
            else
                Err("recv(): error code %d (%s)", code, errno_text(code));
            return;
        }
        for (int i = 0; i < got; ++i) {
            const uint8_t* datagram = receiveBuffers_[i];
            const int32_t n = static_cast<int32_t>(messages[i].msg_len);
            // STUN answers arrive on the same socket as the media and must not reach the RTP
            // parser.
            if (stun && Stun::isStunMessage(datagram, n)) {
                KX_DEBG("RTP: Skipped stun response");
                continue;
            }
            // Stays 0 when the socket does not report packet information.
            uint32_t destination = 0;
            msghdr& message = messages[i].msg_hdr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    // Copied out because the control data is not guaranteed to be aligned for the
                    // structure.
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    destination = ntohl(info.ipi_addr.s_addr);
                }
            }
            session->RecvRtp(datagram, n, &sources[i], destination);
        }
        if (got < kReceiveBatch) {
            session->RecvRtp(nullptr, 0, nullptr);
            return;
        }
    }
}

// Reads one datagram at a time into the first receive buffer until the socket is empty. Unlike
// DrainRtp it reports no destination and makes no closing null call.
void KoRTPManager::DrainRtcp(RTP_Session* session, bool stun)
{
    for (;;) {
        sockaddr_in source {};
        socklen_t source_length = sizeof source;
        const ssize_t n = ::recvfrom(session->RtcpDescriptor(), receiveBuffers_[0], sizeof receiveBuffers_[0], 0,
            reinterpret_cast<sockaddr*>(&source), &source_length);
        // Only a negative result ends the loop; 0 is an empty datagram, not the end of a stream.
        if (n < 0) {
            const int code = errno;
            if (code != EAGAIN && code != EWOULDBLOCK)
                Err("rtcp recv(): error code %d (%s)", code, errno_text(code));
            return;
        }
        if (stun && Stun::isStunMessage(receiveBuffers_[0], static_cast<int>(n))) {
            KX_DEBG("RTCP: Skipped stun response");
            continue;
        }
        session->RecvRtcp(receiveBuffers_[0], static_cast<int32_t>(n), &source);
    }
}

}  // namespace KX
