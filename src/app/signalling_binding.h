// The SIP layer's view of the application: the phone's own address, its network state, system events
// and the unit-test link.
#pragma once

#include <cstdint>

#include "sip/sip_ports.h"

namespace KX {

// Answers the SIP layer from the application object; the rest keeps the SIP layer's defaults.
class SignallingBinding : public SignallingPort {
public:
    // The interface's address (the DHCP lease or the stored one); loopback while it has none, so that
    // nothing is ever announced as 0.0.0.0.
    uint32_t GetLocalAddress() override;
    void PostSystemEvent(int reason) override;
    bool IsNetworkUp() override;
    // Records the moment of a passed registration in the time service.
    void SetRegistrationTime() override;
    bool utm_link_active() override;
    void UTLog(unsigned code, const char* text) override;
    // The PBX's check-sync: the application restarts once no call is active.
    void RebootWhenIdle() override;
    // The PBX's location choice, and its debug event (the remote terminal keeps its own login).
    bool SetLocation(const char* location, const char* zone) override;
    bool OpenDebugTerminal(bool open) override;
};

// Installs the binding once (before the session manager starts).
void install_signalling_binding();

}  // namespace KX
