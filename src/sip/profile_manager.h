// The five SIP profiles (request defaults of the stack kit) and the SDP media of the phone's offers.
#pragma once

#include <cstdint>
#include <string>

#include "hxl/hxl_sync_objects.h"
#include "runtime/log.h"
#include "sip/sip_ports.h"
#include "sipkit/sipkit.h"

// Builds profiles 0 (plain media) .. 4 (backup registration) from the configuration, hands them out
// by number and keeps their outbound proxy and registrar; also forms the media lines of offers.
class KXProfileManager : public KX::KLog, public KX::SipProfilePort {
public:
    static constexpr unsigned kProfiles = 5;

    // Throws TSipError (and frees what it built) when the kit refuses a step.
    explicit KXProfileManager(const SipAddresses& addresses);
    ~KXProfileManager() override;
    KXProfileManager(const KXProfileManager&) = delete;
    KXProfileManager& operator=(const KXProfileManager&) = delete;

    HXL_Mutex& Lock() override { return mutex_; }
    Sdf_st_initData* GetProfile(int index) override;
    Sdf_st_initData* GetProfile(unsigned index) { return GetProfile(static_cast<int>(index)); }

    bool SetOutboundProxy(unsigned profile, const char* address, uint16_t port);
    bool SetRegistrar(unsigned profile, const char* address, uint16_t port);
    std::string GetProxyAddr(unsigned profile);
    std::string GetRegistrarAddr(unsigned profile);

    // Fills list (initialised here; elements SdpMedia*) with the media lines of an offer: mode 0
    // plain, 1 secure (with MIKEY key management when mikey is not empty), 2 plain then secure.
    // False when the kit refuses a step.
    bool MakeSdpBody(Sdf_ty_slist* list, unsigned mode, uint16_t port, const char* mikey);

private:
    void BuildProfile(unsigned n);
    SipMsgBody* BuildDefaultBody(unsigned n);
    using Setter = Sdf_ty_retVal (*)(Sdf_st_initData*, const Sdf_ty_s8bit*, Sdf_ty_u16bit, Sdf_st_error*) noexcept;
    using Getter = Sdf_ty_retVal (*)(Sdf_st_initData*, Sdf_st_transportInfo**, Sdf_st_error*) noexcept;
    bool SetAddress(
        unsigned profile, const char* address, uint16_t port, Setter set, const char* skip, const char* failure);
    std::string GetAddress(unsigned profile, Getter get, const char* failure);

    SipAddresses addresses_;
    Sdf_st_initData* profiles_[kProfiles] = {};
    // Guards profiles_; taken after the session manager's registration and table locks, and only
    // kit calls on the profiles run under it.
    HXL_Mutex mutex_;
};
