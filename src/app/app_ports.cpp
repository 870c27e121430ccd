// The application's service entries and their defaults over the landed subsystems below it.
#include "app/app_ports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <typeinfo>

#include "app/call_binding.h"
#include "app/paging_binding.h"
#include "app/signalling_binding.h"
#include "app/startup_ports.h"
#include "audio/audio_manager.h"
#include "board/ip_switch.h"
#include "call/media_hook_controller.h"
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
#include "rtp/rtp_manager.h"
#include "runtime/upper_ports.h"
#include "sip/session_manager.h"
#include "sip/sip_ports.h"
#include "ui/ui_manager_impl.h"
#include "ui/window.h"

namespace app {

Ports& ports()
{
    static Ports p;
    return p;
}

namespace {

// Whether this process runs in a network namespace other than the first one (the host's): the
// namespace of process 1 is the host's, when it can be read at all.
bool own_network_namespace()
{
    struct stat self {
    }, host {};
    if (stat("/proc/self/ns/net", &self) != 0)
        return false;
    if (stat("/proc/1/ns/net", &host) != 0)
        return true;  // process 1 belongs to another user: a namespace of ours
    return self.st_ino != host.st_ino || self.st_dev != host.st_dev;
}

TIpSwitch& ip_switch() { return *HXL_Singleton<TIpSwitch>::instance(); }

void (*dhcp_callback)(int) = nullptr;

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
    HTTP_client client_;
};

void dhcp_status(void*, DhcpStatus status)
{
    if (dhcp_callback)
        dhcp_callback(status);
}

}  // namespace

void install_default_ports()
{
    Ports& p = ports();
    KX::UIManagerImpl* ui = KX::UIManagerImpl::instance();
    p.user_window_active = [ui] { return ui->IsUserWindowActive(); };
    p.post_to_ui = [ui](KXEvent* e) { ui->Post(e, false); };
    p.add_ui_listener = [ui](KX::EventListener* l, bool window_changes) {
        ui->AddListener(l, window_changes ? &typeid(KX::WindowChangedEvent) : &typeid(I18nEvent));
    };
    p.remove_ui_listener = [ui](KX::EventListener* l) { ui->RemoveListener(l); };

    p.sessions_idle = [] {
        KXSessionManager* s = KXSessionManager::current();
        return !s || s->IsIdle();
    };
    p.has_sessions = [] {
        KXSessionManager* s = KXSessionManager::current();
        return s && !s->IsIdle();
    };
    p.sip_start = [] {
        KX::install_signalling_binding();
        KX::install_call_binding();
        KX::install_paging_binding();
        // The media sockets open before the session controller makes the lines' RTP sessions.
        KX::RTPManager::instance()->Start();
        KXSessionManager::instance()->Start();
    };
    p.unregister_all = [] { KX::GetSignallingPort()->UnregisterAll(); };

    // The audio manager starts once the hardware and the RTP manager exist (the start-up's network step).
    p.audio_initialize = [] { AudioManager::instance()->Initialize(); };
    p.audio_shutdown = [] { AudioManager::instance()->Shutdown(); };
    p.update_volume_mode = [] { KXMediaHookController::instance()->UpdateVolumeMode(); };
    p.switch_start = [](void (*callback)(bool)) { ip_switch().Start(callback); };
    p.link_up = [] { return ip_switch().IsLinkUp(); };
    p.switch_update_config = [] { ip_switch().update_config(); };
    p.set_lcd_contrast = [](int contrast) { KX::DisplayDriver::instance()->contrast_ = _ordinal<int>(contrast); };
    p.first_key = [] {
        auto* kbd = dynamic_cast<TKBD*>(KX::GetKeyboard());
        return kbd ? static_cast<int>(kbd->FirstKey()) : 0;
    };

    p.may_configure_network = own_network_namespace;
    p.dhcp_start = [](DHCP_Config* record, void (*callback)(int), const char* iface) {
        dhcp_callback = callback;
        KX::String board = KXConfigManager::instance()->GetBoardName();
        DHCP_Client_Daemon::create(record, dhcp_status, nullptr, board.c_str(), iface, iface);
    };
    p.dhcp_get_config = [](DHCP_Config& out) { return DHCP_Client_Daemon::get_config(out, false); };
    p.net_remove_settings = [](const char* iface) { return ::net_remove_settings(iface); };
    p.net_init = [](uint32_t a, uint32_t m, uint32_t g, const char* iface) { return ::net_init(a, m, g, iface); };
    p.setup_dns = [](const char* host, const char* domain, uint32_t d1, uint32_t d2) {
        return ::setup_dns(host, domain, d1, d2, 0, 0);
    };
    p.if_address = [](const char* iface) { return get_if_addr(iface); };

    p.tftp_lookup = [] { return tftp_lookup_config(Provisioning_Hooks()); };
    p.time_start = [](const char* server) {
        // On a PC the host keeps the system clock set; a time the user set is kept in the data folder.
        if (auto* service = dynamic_cast<KX::TimeServiceImpl*>(KX::TimeService::instance())) {
            service->SetHostClockValid(true);
            service->SetUserTimeFile(hxl_data_file("user_time"));
        }
        KX::TimeService::instance()->Initialize(server);
    };
    p.time_stop = [] { KX::TimeService::instance()->Shutdown(); };
    p.mark_network_up = [] { KX::TimeService::instance()->MarkConnected(); };

    p.stun_has_server = [] { return HXL_Singleton<KX::Firewall>::instance()->stun()->IsEnabled(); };
    p.stun_lookup = [] {
        KX::Stun* stun = HXL_Singleton<KX::Firewall>::instance()->stun();
        if (stun->Initialize())
            return 0;
        return stun->IsNatSupported() ? 2 : 1;
    };

    p.http_start = [](const char* url, int max_size) -> std::unique_ptr<Download> {
        return std::make_unique<HttpDownload>(url, max_size);
    };
    install_startup_ports(p);
}

}  // namespace app
