// Installation of the SIP layer's ports and their defaults.
#include "sip/sip_ports.h"

#include <atomic>

#include "runtime/sip_event.h"
#include "sip/profile_manager.h"
#include "sip/sip_utils.h"

namespace KX {

namespace {
SignallingPort g_default_signalling;
std::atomic<SignallingPort*> g_signalling{&g_default_signalling};
std::atomic<SessionControllerFactory> g_controller_factory{nullptr};
std::atomic<SipProfileFactory> g_profile_factory{nullptr};

}  // namespace

void SessionControllerPort::ProcessInvalidatedTransaction(SipEvent* event)
{
    auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
    if (call)
        sdf_ivk_uaFreeCallObject(&call);
}

void SetSessionControllerFactory(SessionControllerFactory factory)
{
    g_controller_factory = factory;
}

SessionControllerPort* MakeSessionController()
{
    SessionControllerFactory factory = g_controller_factory.load();
    return factory ? factory() : new SessionControllerPort;
}

bool SignallingPort::CheckVIAHdr(Sdf_st_callObject* call, SipMessage*)
{
    return ::CheckVIAHdr(call);
}

void SetSignallingPort(SignallingPort* port)
{
    g_signalling = port ? port : &g_default_signalling;
}

SignallingPort* GetSignallingPort()
{
    return g_signalling.load();
}

void SetSipProfileFactory(SipProfileFactory factory)
{
    g_profile_factory = factory;
}

SipProfilePort* MakeSipProfiles(const SipAddresses& addresses)
{
    SipProfileFactory factory = g_profile_factory.load();
    return factory ? factory(addresses) : new KXProfileManager(addresses);
}

}  // namespace KX
