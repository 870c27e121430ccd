// The system's resolver asked for a host's IPv4 addresses: a file of its own, so that a program using
// only this takes nothing else of the kit with it.
#include "sipkit/name_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

namespace sipkit {

std::vector<in_addr_t> systemLookup(const std::string& host)
{
    std::vector<in_addr_t> found;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
        return found;
    for (const addrinfo* i = list; i; i = i->ai_next)
        if (i->ai_family == AF_INET)
            found.push_back(reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(list);
    return found;
}

}  // namespace sipkit
