// The SIP layer's view of the application object.
#include "app/signalling_binding.h"

#include "app/app_ports.h"
#include "app/kx7phone.h"
#include "app/run_function.h"
#include "hxl/hxl_object_manager.h"
#include "net/time_service.h"

namespace KX {

namespace {

KX7phone& phone() { return *HXL_Singleton<KX7phone>::instance(); }

}  // namespace

uint32_t SignallingBinding::GetLocalAddress()
{
    const uint32_t address = phone().GetLocalAddress();
    return address ? address : SignallingPort::GetLocalAddress();
}

void SignallingBinding::PostSystemEvent(int reason) { phone().PostSystemEvent(reason, false); }

bool SignallingBinding::IsNetworkUp() { return phone().NetworkUp(); }

void SignallingBinding::SetRegistrationTime() { TimeService::instance()->MarkRegistered(); }

bool SignallingBinding::utm_link_active() { return app::UtLink().UtmActive(); }

void SignallingBinding::UTLog(unsigned code, const char* text) { app::UtLink().UtmLog(code, text); }

void SignallingBinding::RebootWhenIdle() { phone().RebootWhenIdle(); }

bool SignallingBinding::SetLocation(const char* location, const char* zone)
{
    return phone().SetLocation(location, zone);
}

bool SignallingBinding::OpenDebugTerminal(bool open) { return check_embedded(open); }

void install_signalling_binding()
{
    static SignallingBinding binding;
    SetSignallingPort(&binding);
}

}  // namespace KX
