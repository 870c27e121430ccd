// The STUN service: discovery state, the binding list with its refresh chain, and the timer targets.
#include "net/stun_service.h"

#include <arpa/inet.h>

#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "net/firewall.h"
#include "runtime/timer.h"

namespace KX {

namespace {

const std::uint16_t kDiscoveryPort = 3478;
const std::uint32_t kRefreshMs = 10000;
const std::uint32_t kReconnectMs = 1000;
// inet_addr also yields all ones for text it cannot parse, and ntohl leaves that value unchanged,
// so an empty and a malformed server both compare equal to this.
const std::uint32_t kNoAddress = 0xFFFFFFFF;
// Binding requests one AddBinding makes at most: the first and one after each successful rediscovery.
const int kMaxBindingAttempts = 3;

// A one-shot timer event that keeps its target alive while it is queued.
template <class Target> class StunTimerEvent : public TimerEvent {
public:
    StunTimerEvent(std::uint32_t ms, std::shared_ptr<Target> target)
        : TimerEvent(ms)
        , target_(std::move(target))
    {
    }
    void fire() override { target_->OnTimer(); }

private:
    // Shares the target, not the service, so an event still queued after the service is destroyed
    // finds a detached target instead of a dangling pointer.
    std::shared_ptr<Target> target_;
};

// Queues an event on the timer service; false (the event deleted) when the service is stopped.
template <class Target> bool post(std::uint32_t ms, const std::shared_ptr<Target>& target)
{
    auto* event = new StunTimerEvent<Target>(ms, target);
    // A negative result means the timer did not take the event, so it is still owned here; after a
    // successful add it must not be touched.
    if (HXL_Singleton<Timer>::instance()->add(event) < 0) {
        delete event;
        return false;
    }
    return true;
}

}  // namespace

// Symmetric NATs and symmetric firewalls fall to the default: the mapping a symmetric NAT gives
// towards the STUN server does not hold for another peer, so a binding learned there would be
// useless.
StunState StateFromNatType(int type)
{
    switch (type) {
    case StunTypeUnknown:
        return StunStateUnreachable;
    case StunTypeOpen:
        return StunStateOpen;
    case StunTypeConeNat:
    case StunTypeRestrictedNat:
    case StunTypePortRestrictedNat:
        return StunStateNat;
    default:
        return StunStateUnsupported;
    }
}

void StunTimerTarget::OnTimer()
{
    StunImpl* stun;
    {
        std::lock_guard<std::mutex> g(mutex_);
        stun = stun_;
        if (!stun)
            return;
        // Counted under the same lock as the null check, so detach either sees this call as busy
        // or this call sees the null pointer. run itself goes without the mutex, as it may wait on
        // the network.
        ++busy_;
    }
    run(stun);
    std::lock_guard<std::mutex> g(mutex_);
    --busy_;
    idle_.notify_all();
}

// Must not be reached from inside run on the same target: busy_ would stay at 1 or more and the
// wait would never end.
void StunTimerTarget::detach()
{
    std::unique_lock<std::mutex> g(mutex_);
    stun_ = nullptr;
    idle_.wait(g, [this] { return busy_ == 0; });
}

void BindingTimer::run(StunImpl* stun)
{
    {
        MonitorLock lock(*stun);
        // Cleared before the refresh, because armRefresh at its end does nothing while the flag is
        // set, and the chain would stop after one round.
        stun->refresh_armed_ = false;
    }
    stun->RefreshBindings();
}

void ReconnectTimer::run(StunImpl* stun) { static_cast<Stun*>(stun)->Initialize(); }

StunImpl::StunImpl()
    : KLog(HXL_Singleton<StunDebugGroup>::instance())
    , state_(StunStateUninitialized)
    , discovery_port_(kDiscoveryPort)
    , discovering_(false)
    , discoveries_(0)
    , discovery_result_(false)
    , refresh_armed_(false)
    , generation_(0)
{
    Debg("StunImpl calling constructor.");
    client_ = std::make_unique<StunClient>();
    binding_timer_ = std::make_shared<BindingTimer>(this);
    reconnect_timer_ = std::make_shared<ReconnectTimer>(this);
}

StunImpl::~StunImpl()
{
    Debg("StunImpl calling destructor.");
    // Cancel comes first so that a timer callback waiting on the network returns early; detach
    // would otherwise block until its request had run out of retries.
    client_->Cancel();
    binding_timer_->detach();
    reconnect_timer_->detach();
    if (state_ != StunStateUninitialized)
        Shutdown();
}

std::uint32_t StunImpl::ServerAddress()
{
    // Held until the text is parsed, since server is a reference into the shared configuration.
    net_config_RA guard;
    const KX::String& server = KXConfigManager::instance()->net_config().stun_server;
    if (server.empty())
        return kNoAddress;
    return ntohl(::inet_addr(server.c_str()));
}

std::uint16_t StunImpl::ServerPort()
{
    net_config_RA guard;
    return KXConfigManager::instance()->net_config().stun_server_port;
}

std::uint32_t StunImpl::localAddress(std::uint32_t address)
{
    return address ? address : HXL_Singleton<Firewall>::instance()->GetLocalAddress();
}

bool StunImpl::IsEnabled() { return ServerAddress() != kNoAddress; }

bool StunImpl::IsActive()
{
    // Read once, so that both comparisons judge the same state even if a discovery finishes in
    // between.
    const int s = state_;
    return s == StunStateOpen || s == StunStateNat;
}

// Also true before any discovery and while the server is unreachable; only a discovery that found
// an unsupported type makes it false.
bool StunImpl::IsNatSupported() { return state_ != StunStateUnsupported; }

int StunImpl::BindingCount()
{
    MonitorLock lock(*this);
    return static_cast<int>(bindings_.size());
}

bool StunImpl::Initialize()
{
    Debg("Initializing stun");
    return Connect();
}

bool StunImpl::Connect()
{
    if (!IsEnabled()) {
        Err("Connection failure. Invalid stun server address.");
        return false;
    }
    {
        MonitorLock lock(*this);
        if (discovering_) {
            // The discovery under way answers for this caller too.
            const unsigned seen = discoveries_;
            // Waits on the counter rather than on discovering_: another discovery may set that
            // flag again before this thread regains the monitor, whereas a changed count proves
            // that one has finished.
            while (discoveries_ == seen)
                lock.wait(0);
            return discovery_result_;
        }
        discovering_ = true;
    }
    const std::uint32_t local = localAddress(0);
    const NatType type = client_->DetermineNatType(local, discovery_port_, ServerAddress(), ServerPort());
    MonitorLock lock(*this);
    state_ = StateFromNatType(type);
    discovering_ = false;
    ++discoveries_;
    // IsActive reads state_, so the state has to be stored first. Both change under the monitor
    // before the waiters are woken.
    discovery_result_ = IsActive();
    lock.notify_all();
    return discovery_result_;
}

void StunImpl::Shutdown()
{
    Debg("Shutting down stun");
    MonitorLock lock(*this);
    state_ = StunStateUninitialized;
    // Raised under the same lock that empties the list, so an AddBinding still waiting for its
    // answer sees the change and does not put its entry into the cleared list.
    ++generation_;
    bindings_.clear();
}

bool StunImpl::QueryBinding(std::uint16_t& port, std::uint32_t& address) { return AddBinding(port, address, 0, false); }

void StunImpl::armRefresh()
{
    // An empty list ends the chain here; the next kept binding starts it again.
    if (refresh_armed_ || bindings_.empty())
        return;
    // Takes the result of post, so a refused event leaves the flag false and a later call can try
    // again.
    refresh_armed_ = post(kRefreshMs, binding_timer_);
}

// port and address are both input and output. On success they hold the public endpoint, for
// example a local port with address 0 turns into 30000 at 198.51.100.1. With an open connection
// the call succeeds but leaves them as they were, and on failure they are unchanged too.
bool StunImpl::AddBinding(std::uint16_t& port, std::uint32_t& address, int socket, bool keep)
{
    if (state_ == StunStateUninitialized) {
        Err("Stun is not initialized");
        return false;
    }
    if (!IsEnabled()) {
        Warn("Stun is not active. Ignoring add binding.");
        return false;
    }
    if (state_ == StunStateOpen) {
        Info("We have open configuration: not adding port for binding list.");
        return true;
    }
    auto entry = std::make_unique<BindingEntry>();
    *entry = BindingEntry {};
    entry->local_addr = localAddress(address);
    entry->local_port = port;
    entry->socket_fd = socket;
    Debg("Added binding entry %s(%d)", ip_ntoa(address), port);
    unsigned generation;
    {
        MonitorLock lock(*this);
        generation = generation_;
    }
    for (int attempt = 1;; ++attempt) {
        // Read again for each attempt, so a server changed during the retries is used by the next
        // request.
        const std::uint32_t server = ServerAddress();
        const std::uint16_t server_port = ServerPort();
        const std::unique_ptr<IP_Endpoint> mapped = socket
            ? client_->FetchBindingOnSocket(socket, server, server_port)
            : client_->FetchBinding(entry->local_addr, entry->local_port, server, server_port);
        if (mapped) {
            entry->mapped_addr = mapped->address.ipv4;
            entry->mapped_port = mapped->port;
            port = entry->mapped_port;
            address = entry->mapped_addr;
            MonitorLock lock(*this);
            // A binding asked before a shutdown is not kept after it.
            if (keep && generation == generation_)
                bindings_.push_back(std::move(entry));
            // Also reached by one-time queries, where it adds no second chain: it returns at once
            // if a refresh is queued or nothing is kept.
            armRefresh();
            return true;
        }
        Err("Binding failed. Apparently stun server is down.");
        // With a server that answers discoveries but no binding requests, failures 1 and 2 each
        // lead to a rediscovery and failure 3 gives up: three requests, two discoveries. A failed
        // rediscovery ends the loop sooner.
        if (attempt >= kMaxBindingAttempts || !Connect())
            return false;
    }
}

void StunImpl::RemoveBinding(std::uint16_t port, std::uint32_t address)
{
    const std::uint32_t local = localAddress(address);
    MonitorLock lock(*this);
    for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
        if ((*it)->local_addr == local && (*it)->local_port == port) {
            // Removes one entry per call. AddBinding does not look for duplicates, so an endpoint
            // kept twice needs two removals.
            bindings_.erase(it);
            return;
        }
    }
}

// Answers from the list without asking the server. True does not always mean a translation: with
// an open connection or no server configured, the arguments come back unchanged.
bool StunImpl::GetBinding(std::uint16_t& port, std::uint32_t& address)
{
    if (state_ == StunStateOpen) {
        Info("We have open configuration: no binding is necessary.");
        return true;
    }
    if (!IsEnabled()) {
        Warn("Stun is not active. Ignoring get binding.");
        return true;
    }
    if (state_ == StunStateNat) {
        const std::uint32_t local = localAddress(address);
        MonitorLock lock(*this);
        for (const auto& entry : bindings_) {
            if (entry->local_addr == local && entry->local_port == port) {
                address = entry->mapped_addr;
                port = entry->mapped_port;
                return true;
            }
        }
        return false;
    }
    Warn("Stun server is down, can not get binding for %s(%d)", ip_ntoa(address), port);
    return false;
}

bool StunImpl::RefreshBindings()
{
    // Returns without arming, which is how the refresh chain ends once the last binding is
    // removed.
    if (BindingCount() == 0) {
        Debg("Skip bindings refresh. List is empty.");
        return true;
    }
    if (!IsEnabled()) {
        Warn("Stun is not active. Ignoring refresh binding.");
        return true;
    }
    Debg("Refreshing bindings...");
    if (state_ != StunStateNat) {
        Warn("Stun server is down, can not refresh bindings");
        // The entries stay in the list when rediscovery fails, and the armed event tries again 10
        // seconds later.
        if (!Connect()) {
            MonitorLock lock(*this);
            armRefresh();
            return false;
        }
    }
    const std::uint32_t server = ServerAddress();
    const std::uint16_t server_port = ServerPort();
    MonitorLock lock(*this);
    // Sends only: nothing here waits for the network.
    for (const auto& entry : bindings_) {
        if (entry->socket_fd != 0)
            client_->SendBindingRequest(entry->socket_fd, server, server_port);
        else
            client_->SendRefresh(entry->local_addr, entry->local_port, server, server_port);
    }
    armRefresh();
    return true;
}

void StunImpl::Cancel()
{
    Debg("Cancelling stun requests");
    client_->Cancel();
}

void StunImpl::postReconnect() { post(kReconnectMs, reconnect_timer_); }

void StunImpl::ServerConfigChanged(const HXL_String& server)
{
    Diag("New server config notified: %s", server.c_str());
    if (server.empty() && state_ != StunStateUninitialized)
        Shutdown();
    // Replacing one server by another while initialized does nothing here; later requests read the
    // new text themselves. The reconnection is delayed because this notice arrives before the text
    // is stored, and an immediate discovery would still read the old one.
    if (!server.empty() && state_ == StunStateUninitialized)
        postReconnect();
}

}  // namespace KX
