// The firewall object: owner of the STUN service and source of the phone's local address.
#include "net/firewall.h"

#include "net/net_ports.h"
#include "net/stun_service.h"

namespace KX {

Firewall::Firewall()
    : stun_(std::make_unique<StunImpl>())
    , interface_name_("eth0")
{
}

Firewall::~Firewall() = default;

std::uint32_t Firewall::GetLocalAddress() { return net_ports::local_address(); }

void Firewall::Shutdown() { stun_->Shutdown(); }

}  // namespace KX
