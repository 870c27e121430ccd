// The transport addresses the phone's proxies speak from: what "from the proxy" is decided by.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct SipTranspAddr;

// The addresses and ports of the primary and backup proxies (the configured ones, resolved when
// they are set, and the places the phone's own REGISTER and SUBSCRIBE went to). A request counts as
// the proxy's only when its datagram came from one of them; a header the sender wrote never counts.
class ProxySources {
public:
    using Hosts = std::vector<std::pair<std::string, uint16_t>>;
    // The IPv4 addresses (network order) of a host name; none when it does not resolve.
    using LookupFunction = std::vector<in_addr_t> (*)(const std::string& host);

    ProxySources() = default;
    ~ProxySources();
    ProxySources(const ProxySources&) = delete;
    ProxySources& operator=(const ProxySources&) = delete;

    // Replaces the configured entries by the hosts given with their ports (a host name is resolved
    // here, on the caller's thread; an empty host or port 0 is skipped). Noted entries stay.
    void SetConfigured(const Hosts& hosts);
    // The same on the sources' own thread ("SIP_proxy_dns"), so that the caller never waits for a
    // name server; nothing is done when the hosts are those given last. A later call, by either
    // way, supersedes one still waiting or resolving.
    void SetConfiguredLater(const Hosts& hosts);
    // Waits until no resolution is waiting or running.
    void WaitResolved();
    // Ends the thread; a later SetConfiguredLater starts it again.
    void Stop();
    // Replaces the name lookup (null: the system's resolver); for tests.
    static void SetLookup(LookupFunction lookup);
    // Adds a place the phone sent a request of the proxy's to (dotted address and port).
    void Note(const SipTranspAddr& where);
    // The datagram's source is one of the proxies'.
    bool Contains(const SipTranspAddr& source) const;
    size_t size() const;

private:
    struct Entry {
        in_addr_t address;  // network order
        uint16_t port;
        bool operator==(const Entry& other) const { return address == other.address && port == other.port; }
    };
    static constexpr size_t kMaxNoted = 8;

    static std::vector<Entry> resolve(const Hosts& hosts);
    void run();

    mutable std::mutex mutex_;
    std::vector<Entry> configured_;
    std::vector<Entry> noted_;  // the latest last, at most kMaxNoted

    // The resolving thread and its one waiting request (the latest hosts); guarded by work_mutex_.
    std::mutex work_mutex_;
    std::condition_variable work_changed_;
    std::thread worker_;
    bool stopping_ = false;
    bool pending_ = false;
    bool busy_ = false;
    Hosts pending_hosts_;
    Hosts last_hosts_;  // the hosts given last, by either way
    uint64_t generation_ = 0;  // counts the hosts given; a resolution of an older set is dropped
};
