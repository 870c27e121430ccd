// The firewall object: owner of the STUN service and source of the phone's local address.
#include "net/firewall.h"

#include <arpa/inet.h>

#include <atomic>

#include "config/section_guards.h"
#include "net/net_setup.h"
#include "net/stun_service.h"

namespace KX {

namespace {

std::atomic<Firewall::LocalAddressSource> address_source{nullptr};

// The fixed address when one is configured, else the interface's.
std::uint32_t configured_local_address()
{
    {
        net_config_RA guard;
        const ::net_config& net = KXConfigManager::instance()->net_config();
        in_addr fixed{};
        if (!net.use_DHCP() && ::inet_pton(AF_INET, net.ip_addr.c_str(), &fixed) == 1)
            return ntohl(fixed.s_addr);
    }
    return get_if_addr("eth0");
}

}  // namespace

Firewall::Firewall() : stun_(std::make_unique<StunImpl>()), interface_name_("eth0") {}

Firewall::~Firewall() = default;

std::uint32_t Firewall::GetLocalAddress()
{
    const LocalAddressSource source = address_source.load();
    return source ? source() : configured_local_address();
}

void Firewall::SetLocalAddressSource(LocalAddressSource source)
{
    address_source.store(source);
}

void Firewall::Shutdown()
{
    stun_->Shutdown();
}

}  // namespace KX
