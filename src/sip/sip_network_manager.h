// The phone's SIP socket and the "SIP_network" thread that posts every received datagram to the
// session manager's queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <netinet/in.h>

#include "runtime/kx_monitor.h"
#include "runtime/log.h"

class KXSessionManager;

// Owns the SIP UDP socket (profile 0's port on the local address); the receive loop waits on it
// with poll and a wake pipe, so stopping never waits out a time-out.
class KXSipNetworkManager : public KX::KLog, public KX::Monitor {
public:
    static constexpr uint32_t kBufferSize = 4000;
    // Datagrams posted and not yet decoded at most; more are refused (503, ACKs and responses
    // dropped) and counted until the session manager catches up, so a flood can neither grow memory
    // nor delay a real request long.
    static constexpr unsigned kMaxQueued = 1024;

    // Opens the socket at once; a failed open is logged and leaves the manager without one.
    KXSipNetworkManager(uint32_t local_address, KXSessionManager* manager);
    ~KXSipNetworkManager() override;
    KXSipNetworkManager(const KXSipNetworkManager&) = delete;
    KXSipNetworkManager& operator=(const KXSipNetworkManager&) = delete;

    void OpenSocket();
    void CloseSocket();
    // Closes the socket and opens it again on the same port. The receive thread is woken out of its wait
    // and held until the new socket is in place: a socket is never closed under the thread's poll, which
    // would keep the old socket (and its port) alive until the poll returned.
    void Restart();
    int GetSocket() const { return socket_.load(); }
    // The socket's local port in host order; 0 when unknown or not IPv4.
    static uint16_t GetLocalPort(int socket);

    // Body of the "SIP_network" thread; returns once the session manager stops or Stop() is called.
    void ReceiveLoop();
    // Ends the receive loop (it returns at its next turn; the wait is woken).
    void Stop();
    // Receives one waiting datagram and posts it; false when nothing was received.
    bool ReceiveOne();
    // Datagrams dropped so far because the queue held kMaxQueued, and those of them answered 503
    // (at most kRefusalsPerSecond each second, shared with the refusals of datagrams too large).
    uint64_t Dropped() const { return dropped_.load(); }
    uint64_t Answered() const { return answered_.load(); }
    static constexpr unsigned kRefusalsPerSecond = 32;
    // Datagrams posted and not yet let go.
    unsigned Queued() const { return queued_->load(); }

private:
    void Wake();
    // Reads every wake byte written so far.
    void DrainWake();
    bool running() const;
    // Drops a datagram longer than the buffer; answers 513 when its head is a request with a Via.
    void RefuseTooLarge(const sockaddr_in& from, size_t length);
    // Sends a refusal built from the received datagram back to its source (nothing when empty).
    void SendAnswer(const sockaddr_in& to, const std::string& answer);

    KXSessionManager* manager_;
    std::atomic<int> socket_ {-1};
    // The socket's bound port, taken once when it opens (every received datagram carries it).
    uint16_t local_port_ = 0;
    int max_fd_ = 0;
    uint32_t local_address_;
    std::unique_ptr<unsigned char[]> buffer_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_ {false};
    // The receive thread's wait, as Restart sees it: polling_ while it polls the socket; restarting_
    // holds it out of the next poll until the socket is swapped. One restart at a time.
    std::mutex wait_mutex_;
    std::condition_variable wait_changed_;
    bool polling_ = false;
    bool restarting_ = false;
    std::mutex restart_mutex_;
    // Posted datagrams not yet decoded (shared with the events, which may outlive the manager).
    std::shared_ptr<std::atomic<unsigned>> queued_ = std::make_shared<std::atomic<unsigned>>(0);
    std::atomic<uint64_t> dropped_ {0};
    std::atomic<uint64_t> answered_ {0};
};
