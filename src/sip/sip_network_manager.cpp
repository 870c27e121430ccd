// The SIP socket: opening through the stack, the receive loop and its STUN filter.
#include "sip/sip_network_manager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"
#include "hxl/log_budget.h"
#include "net/stun_service.h"
#include "runtime/errno_text.h"
#include "runtime/events.h"
#include "runtime/power_mgr.h"
#include "runtime/utils.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/sip_msg_decoder.h"
#include "sipkit/sipkit.h"

namespace {
// Quiet this long after a datagram, the receive thread hands the memory it cached back.
constexpr int kReceiveQuietMs = 10000;
constexpr int kStunAttempts = 3;
constexpr int kStunBackoffMs[kStunAttempts] = {0, 500, 2000};

// A received datagram that counts itself in the receive queue until it is decoded and let go.
class QueuedDatagram : public NetworkEvent {
public:
    QueuedDatagram(std::shared_ptr<std::atomic<unsigned>> queued, const void* data, uint32_t length, uint32_t peer_addr,
        uint16_t local_port, uint16_t peer_port)
        : NetworkEvent(data, length, -1, peer_addr, local_port, peer_port, 0)
        , queued_(std::move(queued))
    {
        ++*queued_;
    }
    ~QueuedDatagram() override { --*queued_; }
    QueuedDatagram(const QueuedDatagram&) = delete;
    QueuedDatagram& operator=(const QueuedDatagram&) = delete;

private:
    std::shared_ptr<std::atomic<unsigned>> queued_;
};

// A flood writes a few lines per period and then counts what it left out.
LogBudget& refusal_budget()
{
    static LogBudget* budget = new LogBudget(20, 10000, 10000);
    return *budget;
}

// The refusals sent while the phone can't take a datagram: a burst each second, so that a flood
// from a forged source is not reflected one for one.
LogBudget& answer_budget()
{
    static LogBudget* budget = new LogBudget(KXSipNetworkManager::kRefusalsPerSecond, 1000, 1u << 30);
    return *budget;
}
}  // namespace

KXSipNetworkManager::KXSipNetworkManager(uint32_t local_address, KXSessionManager* manager)
    : KX::KLog(HXL_Singleton<SIPDebugGroup>::instance())
    , manager_(manager)
    , local_address_(local_address)
    , buffer_(new unsigned char[kBufferSize])
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        Err("KXSipNetworkManager: wake pipe failed. %s(%d)", ::strerror(errno), errno);
    OpenSocket();
}

KXSipNetworkManager::~KXSipNetworkManager()
{
    CloseSocket();
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

bool KXSipNetworkManager::running() const { return !stop_.load() && (manager_ == nullptr || manager_->IsRunning()); }

void KXSipNetworkManager::OpenSocket()
{
    KX::SipProfilePort* profiles = manager_ ? manager_->GetProfileManager() : nullptr;
    uint16_t port = 5060;
    if (profiles) {
        HXL_Mutex& lock = profiles->Lock();
        lock.lock();
        Sdf_st_initData* profile = profiles->GetProfile(0);
        if (profile && profile->pTransport)
            port = profile->pTransport->dPort;
        lock.unlock();
    }
    char address[INET_ADDRSTRLEN] = {};
    in_addr in {htonl(local_address_)};
    ::inet_ntop(AF_INET, &in, address, sizeof address);

    Sdf_st_socketInitData init;
    Sdf_st_error err;
    init.pTransport = ::strdup("UDP");
    init.dPort = port;
    init.pIp = local_address_ ? address : nullptr;
    if (!sdf_listInit(&init.slOptions, ::free, &err)) {
        Err("sdf_listInit: UDP socket initialization failed.");
        ::free(init.pTransport);
        return;
    }
    Sdf_ty_socketId fd = -1;
    const bool opened = sdf_ivk_uaInitSocket(&fd, &init, &err);
    ::free(init.pTransport);
    sdf_listDeleteAll(&init.slOptions, &err);
    if (!opened) {
        Err("sdf_ivk_uaInitSocket: Udp socket initialization failed.");
        return;
    }
    const uint16_t bound = GetLocalPort(fd);
    KX_INFO("UDP <s:%d> is listening to %s:%d", fd, address, bound);
    socket_ = fd;
    local_port_ = bound;
    max_fd_ = fd;

    KX::SignallingPort* signalling = KX::GetSignallingPort();
    KX::Stun* stun = signalling->GetStun();
    if (signalling->IsStunUsedForSip() && stun) {
        // Bounded: a silent STUN server must not hold the start; the local address stays in use.
        for (int attempt = 0; attempt < kStunAttempts && running(); ++attempt) {
            if (kStunBackoffMs[attempt] > 0) {
                pollfd p {wake_[0], POLLIN, 0};
                ::poll(&p, 1, kStunBackoffMs[attempt]);
            }
            uint16_t mapped_port = bound;
            uint32_t mapped_address = local_address_;
            if (stun->AddBinding(mapped_port, mapped_address, fd, true))
                break;
            if (attempt == kStunAttempts - 1)
                Warn("STUN binding for the SIP socket failed; using the local address.");
        }
    }
    if (const int error = set_socket_nonblocking(fd, 2))
        Err("KXSipNetworkManager: setup_sock_send failed. %s(%d)", errno_text(error), error);
}

void KXSipNetworkManager::CloseSocket()
{
    const int fd = socket_.exchange(-1);
    if (fd >= 0)
        sdf_fn_uaCloseSocket(fd);
    local_port_ = 0;
    max_fd_ = 0;
}

void KXSipNetworkManager::Restart()
{
    std::lock_guard<std::mutex> one_at_a_time(restart_mutex_);
    KX_INFO("Restarting network manager...");
    {
        std::unique_lock<std::mutex> lock(wait_mutex_);
        restarting_ = true;
        if (polling_)
            Wake();
        wait_changed_.wait(lock, [this] { return !polling_; });
    }
    // The receive thread drained its wake before it left the poll; a wake still there is the one of a
    // poll that had returned already: it would cut the STUN back-off of the opening short. A stop's wake
    // is written after its flag, so it is written again.
    DrainWake();
    if (stop_.load())
        Wake();
    {
        KX::MonitorLock lock(*this);
        CloseSocket();
        OpenSocket();
    }
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        restarting_ = false;
    }
    wait_changed_.notify_all();
    KX_INFO("Network manager restart complete.");
}

uint16_t KXSipNetworkManager::GetLocalPort(int socket)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (socket < 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.ss_family != AF_INET)
        return 0;
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

void KXSipNetworkManager::Wake()
{
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
    }
}

void KXSipNetworkManager::DrainWake()
{
    char drain[64];
    while (wake_[0] >= 0 && ::read(wake_[0], drain, sizeof drain) > 0) { }
}

void KXSipNetworkManager::Stop()
{
    stop_ = true;
    Wake();
    // A receive thread held by a restart leaves at once.
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
    }
    wait_changed_.notify_all();
}

bool KXSipNetworkManager::ReceiveOne()
{
    KX::MonitorLock lock(*this);
    const int fd = socket_.load();
    if (fd < 0)
        return false;
    sockaddr_in from {};
    socklen_t from_length = sizeof from;
    // MSG_TRUNC: the datagram's whole length, so one longer than the buffer is known as such.
    const ssize_t n = ::recvfrom(
        fd, buffer_.get(), kBufferSize, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Err("Failed to receiving message from UDP socket. Error: %d", errno);
        return false;
    }
    const uint16_t peer_port = ntohs(from.sin_port);
    if (HXL_Singleton<SIPDebugGroup>::instance()->enabled(HXL_DL_VERBOSE)) {
        char peer[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
        KX_DIAG("Got a message on UDP from %s:%d\n%s", peer, peer_port,
            RedactCredentials(
                reinterpret_cast<const char*>(buffer_.get()), std::min(static_cast<size_t>(n), size_t {kBufferSize}))
                .c_str());
    }
    // The bytes are looked at first: a SIP message never reads as STUN, so it costs no call to the service.
    if (n <= static_cast<ssize_t>(kBufferSize) && KX::Stun::isStunMessage(buffer_.get(), static_cast<int>(n))) {
        KX::Stun* stun = KX::GetSignallingPort()->GetStun();
        if (stun && stun->IsActive()) {
            KX_INFO("Ignore Stun binding response packet");
            return true;
        }
    }
    if (n > static_cast<ssize_t>(kBufferSize)) {
        KX::PowerMgr::instance()->OnNetworkActivity();
        RefuseTooLarge(from, static_cast<size_t>(n));
        return true;
    }
    if (queued_->load() >= kMaxQueued) {
        KX::PowerMgr::instance()->OnNetworkActivity();
        const uint64_t dropped = ++dropped_;
        const std::string answer =
            KXSipMsgDecoder::OverloadAnswer(reinterpret_cast<const char*>(buffer_.get()), static_cast<uint32_t>(n));
        const bool answering = !answer.empty() && answer_budget().take().log;
        const uint64_t answered = answering ? ++answered_ : answered_.load();
        const LogBudget::Verdict verdict = refusal_budget().take();
        if (verdict.log || verdict.skipped)
            Warn("SIP receive queue full: datagram refused (%s refused in all, %s of them answered 503).",
                std::to_string(dropped).c_str(), std::to_string(answered).c_str());
        if (answering)
            SendAnswer(from, answer);
        return true;
    }
    auto* event = new QueuedDatagram(
        queued_, buffer_.get(), static_cast<uint32_t>(n), from.sin_addr.s_addr, local_port_, peer_port);
    if (manager_)
        manager_->PostEvent(event, false);
    else
        event->release();
    // Told once the datagram is on its way: the dispatch thread does not wait for it.
    KX::PowerMgr::instance()->OnNetworkActivity();
    return true;
}

void KXSipNetworkManager::RefuseTooLarge(const sockaddr_in& from, size_t length)
{
    // A message cut to the buffer would be read as another, shorter one: it is never decoded.
    char peer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
    const LogBudget::Verdict verdict = refusal_budget().take();
    if (verdict.skipped)
        Warn("%u more refused datagrams not logged.", verdict.skipped);
    if (verdict.log)
        Warn("SIP datagram of %lu bytes from %s:%d is larger than the receive buffer; dropped.",
            static_cast<unsigned long>(length), peer, ntohs(from.sin_port));
    if (answer_budget().take().log)
        SendAnswer(from, KXSipMsgDecoder::TooLargeAnswer(reinterpret_cast<const char*>(buffer_.get()), kBufferSize));
}

void KXSipNetworkManager::SendAnswer(const sockaddr_in& to, const std::string& answer)
{
    if (answer.empty())
        return;
    SipTranspAddr sender {};
    ::inet_ntop(AF_INET, &to.sin_addr, sender.dIpv4, sizeof sender.dIpv4);
    sender.dPort = ntohs(to.sin_port);
    Sdf_st_error err;
    if (!sip_sendToNetwork(answer.data(), static_cast<Sdf_ty_u32bit>(answer.size()), &sender, Sdf_en_protoUdp, &err))
        Err("sip_sendToNetwork failed for a refusal of the receive thread.");
}

void KXSipNetworkManager::ReceiveLoop()
{
    ::pthread_setname_np(::pthread_self(), "SIP_network");
    bool received = false;  // datagrams came since this thread's cached memory was last handed back
    while (running()) {
        int fd;
        {
            // The socket polled is taken where a restart can see the wait; a restart in progress holds
            // the thread out of the poll until the new socket is in place.
            std::unique_lock<std::mutex> lock(wait_mutex_);
            wait_changed_.wait(lock, [this] { return !restarting_ || stop_.load(); });
            if (stop_.load())
                break;
            fd = socket_.load();
            polling_ = true;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, received ? kReceiveQuietMs : -1);
        const int poll_error = errno;
        if (ready > 0 && fds[1].revents)
            DrainWake();
        bool restart_waits = false;
        {
            std::lock_guard<std::mutex> lock(wait_mutex_);
            polling_ = false;
            restart_waits = restarting_;
        }
        // Only a restart waits for the poll to end (it sets its flag before it waits, under the lock).
        if (restart_waits)
            wait_changed_.notify_all();
        if (ready < 0) {
            if (poll_error == EINTR)
                continue;
            Err("poll on the SIP socket failed. %s(%d)", ::strerror(poll_error), poll_error);
            continue;
        }
        if (ready == 0) {
            // Quiet after datagrams: the blocks this thread freed, and the free end of the heap the
            // received messages were taken from, go back.
            HXL_OS::release_thread_cache();
            received = false;
            continue;
        }
        // One datagram per wait: the next one, if any, makes the wait return at once, and a datagram
        // arriving alone costs no further read that finds the socket empty.
        if (fds[0].fd >= 0 && (fds[0].revents & (POLLIN | POLLERR)) && running()) {
            ReceiveOne();
            received = true;
        }
    }
    KX_INFO("Exit from SIP network loop.");
}
