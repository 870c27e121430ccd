// KX::Firewall: the one object through which the system reaches the STUN service and the phone's own
// IPv4 address for network use.
#pragma once

#include <cstdint>
#include <memory>

#include "hxl/hxl_string.h"

namespace KX {

class Stun;

// A singleton of the support library (HXL_Singleton<KX::Firewall>); it owns the STUN service.
class Firewall {
public:
    Firewall();
    virtual ~Firewall();
    Firewall(const Firewall&) = delete;
    Firewall& operator=(const Firewall&) = delete;

    Stun* stun() { return stun_.get(); }
    // The phone's local IPv4 address (host order) as the application gives it (net_ports::local_address).
    std::uint32_t GetLocalAddress();

    // Members the rest of the system does not call.
    const HXL_String& InterfaceName() const { return interface_name_; }
    void Shutdown();
    bool IsBlocked() const { return false; }

private:
    std::unique_ptr<Stun> stun_;
    HXL_String interface_name_;
};

}  // namespace KX
