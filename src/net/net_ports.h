// Services of the application that the network modules call; the application installs them.
#pragma once

#include <cstdint>

// The phone's own IPv4 address (KX7phone::GetLocalAddress): the fixed one, else the interface's.
class NetLocalAddressPort {
public:
    virtual ~NetLocalAddressPort() = default;
    virtual uint32_t GetLocalAddress() = 0;
};

namespace net_ports {
// Null restores the stand-in.
void install(NetLocalAddressPort* link);
// Host order; without an installed link 0, the wildcard address.
uint32_t local_address();
}  // namespace net_ports
