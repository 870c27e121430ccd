// The STUN service: NAT discovery against the configured server, the list of kept bindings and their
// 10-second refresh, reached through the interface KX::Stun.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "hxl/hxl_string.h"
#include "net/stun_client.h"
#include "runtime/kx_monitor.h"
#include "runtime/log.h"

namespace KX {

// What the rest of the system asks of the STUN service.
class Stun {
public:
    virtual bool Initialize() = 0;
    virtual void Shutdown() = 0;
    // The public endpoint of a local one, asked once from a socket of the service's own.
    virtual bool QueryBinding(std::uint16_t& port, std::uint32_t& address) = 0;
    // The public endpoint of a local one (address 0: the phone's), on the socket when given (not 0); kept
    // for refresh when keep is set.
    virtual bool AddBinding(std::uint16_t& port, std::uint32_t& address, int socket, bool keep) = 0;
    virtual void RemoveBinding(std::uint16_t port, std::uint32_t address) = 0;
    virtual bool GetBinding(std::uint16_t& port, std::uint32_t& address) = 0;
    virtual bool IsEnabled() = 0;
    virtual bool IsActive() = 0;
    virtual bool IsNatSupported() = 0;
    // Told before a changed STUN server text is stored.
    virtual void ServerConfigChanged(const HXL_String& server) = 0;
    // The process stops: requests waiting on the network end at once, later ones fail at once.
    virtual void Cancel() { }
    virtual ~Stun() = default;

    // Whether a datagram received on a SIP or RTP socket is a STUN message (to be dropped there).
    static bool isStunMessage(const void* data, int length) { return is_stun_datagram(data, length); }
};

enum StunState {
    StunStateUninitialized = 0,
    StunStateUnreachable = 1,
    StunStateUnsupported = 2,
    StunStateOpen = 3,
    StunStateNat = 4,
};

StunState StateFromNatType(int type);

// One local endpoint and the public one the server reported; socket_fd 0 means none.
struct BindingEntry {
    std::uint32_t mapped_addr;
    std::uint32_t local_addr;
    std::uint16_t mapped_port;
    std::uint16_t local_port;
    int socket_fd;
};

class StunImpl;

// Target of the service's timer events. The events share it with the service; when the service goes
// it detaches the target (waiting for a call in progress), and events that fire later do nothing.
class StunTimerTarget {
public:
    explicit StunTimerTarget(StunImpl* stun)
        : stun_(stun)
    {
    }
    virtual ~StunTimerTarget() = default;
    void OnTimer();
    void detach();

protected:
    virtual void run(StunImpl* stun) = 0;

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    StunImpl* stun_;
    int busy_ = 0;
};

// Runs the binding refresh.
class BindingTimer : public StunTimerTarget {
public:
    using StunTimerTarget::StunTimerTarget;

protected:
    void run(StunImpl* stun) override;
};

// Runs the delayed reconnection.
class ReconnectTimer : public StunTimerTarget {
public:
    using StunTimerTarget::StunTimerTarget;

protected:
    void run(StunImpl* stun) override;
};

// The service. No lock is held while it waits on the network: one discovery runs at a time and other
// callers that need one wait for its result; the list is locked only to read or change it.
class StunImpl : public Stun, public KLog, public Monitor {
public:
    StunImpl();
    ~StunImpl() override;

    bool Initialize() override;
    void Shutdown() override;
    bool QueryBinding(std::uint16_t& port, std::uint32_t& address) override;
    bool AddBinding(std::uint16_t& port, std::uint32_t& address, int socket, bool keep) override;
    void RemoveBinding(std::uint16_t port, std::uint32_t address) override;
    bool GetBinding(std::uint16_t& port, std::uint32_t& address) override;
    bool IsEnabled() override;
    bool IsActive() override;
    bool IsNatSupported() override;
    void ServerConfigChanged(const HXL_String& server) override;
    void Cancel() override;

    // Runs the NAT discovery and sets the state; true when the phone is open or behind a usable NAT.
    bool Connect();
    // Sends one request for each kept binding and arms the next refresh.
    bool RefreshBindings();
    // "STUN_SERVER" as an address, all ones when empty or not a dotted address.
    std::uint32_t ServerAddress();
    std::uint16_t ServerPort();

    StunState State() const { return static_cast<StunState>(state_.load()); }
    int BindingCount();
    // The local port of the discovery (3478); tests move it.
    void SetDiscoveryPort(std::uint16_t port) { discovery_port_ = port; }

private:
    friend class BindingTimer;

    // Posts the next refresh unless one is queued already (monitor held).
    void armRefresh();
    void postReconnect();
    std::uint32_t localAddress(std::uint32_t address);

    std::atomic<int> state_;
    std::unique_ptr<StunClient> client_;
    std::list<std::unique_ptr<BindingEntry>> bindings_;
    std::shared_ptr<BindingTimer> binding_timer_;
    std::shared_ptr<ReconnectTimer> reconnect_timer_;
    std::uint16_t discovery_port_;
    bool discovering_;  // a discovery runs; others wait for its end (monitor)
    unsigned discoveries_;  // discoveries finished (monitor)
    bool discovery_result_;  // the result of the last one (monitor)
    bool refresh_armed_;  // a refresh event is queued or running (monitor)
    unsigned generation_;  // bumped by Shutdown, so that a binding begun before it is not kept (monitor)
};

}  // namespace KX
