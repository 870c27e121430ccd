// The application's roles over the landed subsystems below it: UI manager, board, network and services.
#include "app/app_ports.h"

#include <unistd.h>

#include <typeinfo>

#include "app/startup_ports.h"
#include "board/ip_switch.h"
#include "board/keyboard.h"
#include "board/lcd_driver.h"
#include "config/i18n_event.h"
#include "config/kx_config_manager.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_private_files.h"
#include "net/dhcp_client.h"
#include "net/firewall.h"
#include "net/http_client.h"
#include "net/net_setup.h"
#include "net/provisioning.h"
#include "net/stun_service.h"
#include "net/time_service.h"
#include "runtime/upper_ports.h"
#include "ui/ui_manager_impl.h"
#include "ui/window.h"

namespace app {

namespace {

// Looked up at each use, so installing the ports doesn't by itself touch the switch driver.
TIpSwitch& ip_switch() { return *HXL_Singleton<TIpSwitch>::instance(); }

// A download through the HTTP client.
class HttpDownload : public Download {
public:
    HttpDownload(const char* url, int max_size)
        : client_(url, max_size)
    {
    }
    int Poll(char** data, long* size) override { return client_.getData(data, size); }
    void Cancel() override { client_.cancel(); }

private:
    // Held by value, so the client ends with the download object that HttpStart() hands to its
    // caller.
    HTTP_client client_;
};

// The UI manager's user window, queue and listeners.
class UiBinding final : public UiPort {
public:
    bool UserWindowActive() override { return ui()->IsUserWindowActive(); }
    void PostToUi(KXEvent* event) override { ui()->Post(event, false); }
    void AddUiListener(KX::EventListener* listener, bool window_changes) override
    {
        // One call subscribes to one type of event: window changes when the flag is true, language
        // events otherwise. A listener that wants both has to be added twice. The address of a
        // typeid result may be kept, since the object lasts until the program ends.
        ui()->AddListener(listener, window_changes ? &typeid(KX::WindowChangedEvent) : &typeid(I18nEvent));
    }
    // Takes no event type, unlike the adding.
    void RemoveUiListener(KX::EventListener* listener) override { ui()->RemoveListener(listener); }

private:
    static KX::UIManagerImpl* ui() { return KX::UIManagerImpl::instance(); }
};

// The switch driver, the display driver and the keypad.
class BoardBinding final : public BoardPort {
public:
    void SwitchStart(void (*link_changed)(bool)) override { ip_switch().Start(link_changed); }
    bool LinkUp() override { return ip_switch().IsLinkUp(); }
    void SwitchUpdateConfig() override { ip_switch().update_config(); }
    void SetLcdContrast(int contrast) override { KX::DisplayDriver::instance()->contrast_ = _ordinal<int>(contrast); }
    int FirstKey() override
    {
        // The cast gives null both when there is no keyboard and when it is of another class;
        // either way the answer is 0.
        auto* kbd = dynamic_cast<TKBD*>(KX::GetKeyboard());
        return kbd ? static_cast<int>(kbd->FirstKey()) : 0;
    }
};

// The DHCP client and the interface set-up, allowed only in a network namespace of the phone's own.
class NetworkBinding final : public NetworkPort {
public:
    // The methods below don't put this question themselves, so a caller has to ask it before it
    // starts DHCP or changes addresses, routes or DNS.
    bool MayConfigureNetwork() override { return own_namespace("net"); }
    void DhcpStart(DHCP_Config* record, void (*status)(int), const char* iface) override
    {
        // Stored before the client is created, so that a status reported during its start already
        // reaches the caller.
        status_callback = status;
        KX::String board = KXConfigManager::instance()->GetBoardName();
        DHCP_Client_Daemon::create(record, dhcp_status, nullptr, board.c_str(), iface, iface);
    }
    bool DhcpGetConfig(DHCP_Config& out) override { return DHCP_Client_Daemon::get_config(out, false); }
    bool NetRemoveSettings(const char* iface) override { return ::net_remove_settings(iface); }
    bool NetInit(uint32_t address, uint32_t mask, uint32_t gateway, const char* iface) override
    {
        return ::net_init(address, mask, gateway, iface);
    }
    bool SetupDns(const char* host, const char* domain, uint32_t dns1, uint32_t dns2) override
    {
        return ::setup_dns(host, domain, dns1, dns2, 0, 0);
    }
    uint32_t IfAddress(const char* iface) override { return get_if_addr(iface); }

private:
    // Stands between the client's callback, which has a context argument and its own status type,
    // and the port's, which takes a plain int. The context is unused, being passed as null in
    // DhcpStart(). A status that arrives with no callback stored is dropped.
    static void dhcp_status(void*, DhcpStatus status)
    {
        if (status_callback)
            status_callback(status);
    }
    // Static because dhcp_status has no object to work on. There is one for the whole program: a
    // second DhcpStart() redirects the reports of the first as well.
    static inline void (*status_callback)(int) = nullptr;
};

// Provisioning, the time service, STUN and the HTTP client.
class ServiceBinding final : public ServicePort {
public:
    // Each lookup gets a default-built set of hooks, so nothing set for one carries over to the
    // next.
    int TftpLookup() override { return tftp_lookup_config(Provisioning_Hooks()); }
    void TimeStart(const char* server) override
    {
        // On a PC the host keeps the system clock set; a time the user set is kept in the data folder.
        if (auto* service = dynamic_cast<KX::TimeServiceImpl*>(KX::TimeService::instance())) {
            // Both settings are made before Initialize() below, so the service has them when it
            // starts. A time service of another class skips them and is still initialized.
            service->SetHostClockValid(true);
            service->SetUserTimeFile(hxl_data_file("user_time"));
        }
        KX::TimeService::instance()->Initialize(server);
    }
    void TimeStop() override { KX::TimeService::instance()->Shutdown(); }
    void MarkNetworkUp() override { KX::TimeService::instance()->MarkConnected(); }
    bool StunHasServer() override { return stun()->IsEnabled(); }
    int StunLookup() override
    {
        // Gives 0 when the set-up succeeds. After a failure the NAT answer decides: 2 when it is
        // supported, 1 when it isn't. The order matters, as that question is put after
        // Initialize() has run.
        if (stun()->Initialize())
            return 0;
        return stun()->IsNatSupported() ? 2 : 1;
    }
    void StunCancel() override { stun()->Cancel(); }
    std::unique_ptr<Download> HttpStart(const char* url, int max_size) override
    {
        return std::make_unique<HttpDownload>(url, max_size);
    }

private:
    // The STUN object is reached through the firewall singleton, so the query, the lookup and the
    // cancel all act on the same firewall's STUN.
    static KX::Stun* stun() { return HXL_Singleton<KX::Firewall>::instance()->stun(); }
};

}  // namespace

void install_default_ports()
{
    // Function statics are built on the first call and last until the program exits, so the plain
    // pointers handed over below stay valid. A repeated call installs the same four objects again.
    static UiBinding ui;
    static BoardBinding board;
    static NetworkBinding network;
    static ServiceBinding services;
    SetUiPort(&ui);
    SetBoardPort(&board);
    SetNetworkPort(&network);
    SetServicePort(&services);
    install_startup_ports();
}

}  // namespace app
