// Installation points of the application services the network modules call.
#include "net/net_ports.h"

#include <atomic>

namespace {
std::atomic<NetLocalAddressPort*> local_address_port {nullptr};
}

namespace net_ports {

void install(NetLocalAddressPort* link) { local_address_port.store(link); }

uint32_t local_address()
{
    NetLocalAddressPort* link = local_address_port.load();
    return link ? link->GetLocalAddress() : 0;
}

}  // namespace net_ports
