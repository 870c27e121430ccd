// Installation points of the application services the network modules call.
#include "net/net_links.h"

#include <atomic>

namespace {
std::atomic<NetLocalAddressLink*> local_address_link{nullptr};
}

namespace net_links {

void install(NetLocalAddressLink* link)
{
    local_address_link.store(link);
}

uint32_t local_address()
{
    NetLocalAddressLink* link = local_address_link.load();
    return link ? link->GetLocalAddress() : 0;
}

}  // namespace net_links
