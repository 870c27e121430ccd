// The proxies' transport addresses: configured hosts resolved, destinations noted, the source check.
#include "sip/proxy_sources.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

#include "sipkit/hooks.h"

namespace {
// The IPv4 addresses of a dotted address or a host name (none when it does not resolve).
std::vector<in_addr_t> addresses_of(const std::string& host)
{
    in_addr a {};
    if (inet_pton(AF_INET, host.c_str(), &a) == 1)
        return {a.s_addr};
    std::vector<in_addr_t> found;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
        return found;
    for (addrinfo* i = list; i != nullptr; i = i->ai_next)
        found.push_back(reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(list);
    return found;
}
}  // namespace

void ProxySources::SetConfigured(const std::vector<std::pair<std::string, uint16_t>>& hosts)
{
    std::vector<Entry> entries;
    for (const auto& [host, port] : hosts) {
        if (host.empty() || port == 0)
            continue;
        for (in_addr_t a : addresses_of(host))
            if (std::find(entries.begin(), entries.end(), Entry {a, port}) == entries.end())
                entries.push_back(Entry {a, port});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    configured_.swap(entries);
}

void ProxySources::Note(const SipTranspAddr& where)
{
    in_addr a {};
    if (where.dPort == 0 || inet_pton(AF_INET, where.dIpv4, &a) != 1)
        return;
    const Entry entry {a.s_addr, where.dPort};
    std::lock_guard<std::mutex> lock(mutex_);
    noted_.erase(std::remove(noted_.begin(), noted_.end(), entry), noted_.end());
    if (noted_.size() >= kMaxNoted)
        noted_.erase(noted_.begin());
    noted_.push_back(entry);
}

bool ProxySources::Contains(const SipTranspAddr& source) const
{
    in_addr a {};
    if (source.dPort == 0 || inet_pton(AF_INET, source.dIpv4, &a) != 1)
        return false;
    const Entry entry {a.s_addr, source.dPort};
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(configured_.begin(), configured_.end(), entry) != configured_.end() ||
        std::find(noted_.begin(), noted_.end(), entry) != noted_.end();
}

size_t ProxySources::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return configured_.size() + noted_.size();
}
