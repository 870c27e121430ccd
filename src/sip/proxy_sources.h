// The transport addresses the phone's proxies speak from: what "from the proxy" is decided by.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct SipTranspAddr;

// The addresses and ports of the primary and backup proxies (the configured ones, resolved when
// they are set, and the places the phone's own REGISTER and SUBSCRIBE went to). A request counts as
// the proxy's only when its datagram came from one of them; a header the sender wrote never counts.
class ProxySources {
public:
    // Replaces the configured entries by the hosts given with their ports (a host name is resolved
    // here, on the caller's thread; an empty host or port 0 is skipped). Noted entries stay.
    void SetConfigured(const std::vector<std::pair<std::string, uint16_t>>& hosts);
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

    mutable std::mutex mutex_;
    std::vector<Entry> configured_;
    std::vector<Entry> noted_;  // the latest last, at most kMaxNoted
};
