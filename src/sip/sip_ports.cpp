// Installation of the SIP layer's ports and their defaults, including the basic profile 0.
#include "sip/sip_ports.h"

#include <arpa/inet.h>

#include <atomic>

#include "config/section_guards.h"
#include "runtime/sip_event.h"

namespace KX {

namespace {
SignallingPort g_default_signalling;
std::atomic<SignallingPort*> g_signalling{&g_default_signalling};
std::atomic<SessionControllerFactory> g_controller_factory{nullptr};
std::atomic<SipProfileFactory> g_profile_factory{nullptr};

const char* const kAllowed = "INVITE, BYE, CANCEL, ACK, OPTIONS, REGISTER, NOTIFY, MESSAGE, REFER";

// Profile 0 only: the local address and SIP port, the Allow and User-Agent headers.
class BasicSipProfiles : public SipProfilePort {
public:
    explicit BasicSipProfiles(uint32_t local_address)
    {
        Sdf_st_error err;
        sdf_ivk_uaInitInitData(&profile_, &err);
        char address[INET_ADDRSTRLEN] = {};
        in_addr in{htonl(local_address)};
        ::inet_ntop(AF_INET, &in, address, sizeof address);
        uint16_t port = 5060;
        KX::String user;
        {
            sip_config_RA guard;
            const sip_config& c = KXConfigManager::instance()->sip_config();
            port = c.phone_sip_port;
            user = c.device_id;
        }
        const char* name = user.empty() ? "kx7" : user.c_str();
        sdf_ivk_uaSetDefaultTransport(profile_, address, port, &err);
        sdf_ivk_uaSetDefaultFrom(profile_, nullptr, (std::string(name) + "@" + address).c_str(), port, "sip", &err);
        sdf_ivk_uaAddDefaultContact(profile_, nullptr, (std::string(name) + "@" + address).c_str(), port, "sip", &err);
        sdf_ivk_uaAddDefaultHeader(profile_, "Allow", kAllowed, Sdf_co_true, &err);
        sdf_ivk_uaAddDefaultHeader(profile_, "User-Agent", "kx7", Sdf_co_false, &err);
    }
    ~BasicSipProfiles() override { sdf_ivk_uaFreeInitData(profile_); }
    HXL_Mutex& Lock() override { return lock_; }
    Sdf_st_initData* GetProfile(int index) override { return index == 0 ? profile_ : nullptr; }

private:
    HXL_Mutex lock_;
    Sdf_st_initData* profile_ = nullptr;
};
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

SipProfilePort* MakeSipProfiles(uint32_t local_address)
{
    SipProfileFactory factory = g_profile_factory.load();
    return factory ? factory(local_address) : new BasicSipProfiles(local_address);
}

}  // namespace KX
