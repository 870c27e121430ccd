// Network bring-up of the application object: DHCP acquisition and status, interface set-up, link watch.
#include <arpa/inet.h>

#include "app/app_ports.h"
#include "app/aux_threads.h"
#include "app/kx7phone.h"
#include "app/program_options.h"
#include "app/sys_event_notifier.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/timer.h"
#include "runtime/timer_event.h"

namespace {

// The C library's dotted-quad parse in host order; false for text that does not parse (the
// all-ones address is the parser's failure value, so it counts as not parsed too).
bool parse_address(const KX::String& text, uint32_t& out)
{
    in_addr_t a = inet_addr(text.c_str());
    // On failure out is left untouched, so a caller must give it a value itself or not use it.
    if (a == INADDR_NONE)
        return false;
    out = ntohl(a);
    return true;
}

KX::String address_text(uint32_t host_order)
{
    return KX::String::format(
        "%u.%u.%u.%u", host_order >> 24, (host_order >> 16) & 0xff, (host_order >> 8) & 0xff, host_order & 0xff);
}

}  // namespace

bool KX7phone::UseDhcp()
{
    net_config_RA guard;
    return KXConfigManager::instance()->net_config().use_DHCP();
}

// Starts the DHCP client and polls it until a lease is there. True means the lease is stored in
// the configuration; false means that a quit request came or that the phone may not configure the
// network. There is no time limit of its own.
bool KX7phone::AcquireDhcp()
{
    bool simulate_failure;
    {
        misc_config_RA guard;
        simulate_failure = KXConfigManager::instance()->misc_config().sim_DHCP_fail;
    }
    PostSystemEvent(13, false);
    Info("Starting DHCP client daemon...");
    {
        sip_config_RA guard;
        dhcp_config_.hostname = KXConfigManager::instance()->sip_config().device_id.c_str();
    }
    // Assigned, not added: the bits of an earlier lease are cleared, so that its old values do not
    // count as valid in the new request.
    dhcp_config_.valid_fields = DHCP_Config::HOSTNAME;
    const KX::String iface = GetInterfaceName();
    if (!app::Network().MayConfigureNetwork()) {
        // No lease can come: waiting would only wake the phone every 200 ms for nothing.
        Err("DHCP client not started on %s: it runs only in a network namespace of the phone's own", iface.c_str());
        PostSystemEvent(6, false);
        return false;
    }
    // While the state is KX7_START_NETCFG the callback ignores its reports unless the bring-up
    // failed, which is why the lease is fetched by polling below.
    app::Network().DhcpStart(&dhcp_config_, &KX7phone::DHCP_StatusCB, iface.c_str());
    Info("Getting DHCP config...");
    for (;;) {
        // With the simulated failure the client is never asked for its lease, so only a quit
        // request ends the loop.
        if (simulate_failure) {
            if (SleepFor(2000))
                return false;
        } else if (app::Network().DhcpGetConfig(dhcp_config_)) {
            // The lease is written to the configuration before CheckReboot looks at it. The answer
            // is not used: a first lease does not restart the phone from here.
            ApplyDhcpConfig();
            KXConfigManager::instance()->CheckReboot();
            PostSystemEvent(14, false);
            return true;
        }
        // The next poll is held back while a user window is open, looked at every 100 ms.
        while (app::Ui().UserWindowActive()) {
            if (SleepFor(100))
                return false;
        }
        if (SleepFor(200))
            return false;
    }
}

const char* KX7phone::DHCP_StatusName(int status)
{
    static const char* const names[] = {
        "DHCP_BUSY", "DHCP_CFG_READY", "DHCP_CFG_UNAVAILABLE", "DHCP_STOPPED", "DHCP_ERROR"};
    // The bound 4 is the last index of the table; a status such as 5 or -1 gives "DHCP_UNKNOWN"
    // instead of reading outside it.
    return status >= 0 && status <= 4 ? names[status] : "DHCP_UNKNOWN";
}

// Static, since the client takes a plain function, so it finds the phone through the singleton. A
// lost lease clears network_up_ and starts the progress display; when a lease comes again, the
// cleared flag alone is enough to ask for a restart at idle. A renewal with the network up only
// refreshes the stored values, unless CheckReboot asks for a restart.
void KX7phone::DHCP_StatusCB(int status)
{
    KX7phone& phone = *HXL_Singleton<KX7phone>::instance();
    if (phone.GetState() == KX7_START_NETCFG && !phone.bringup_failed_.load()) {
        phone.Diag("Ignored DHCP_StatusCB(%s)", DHCP_StatusName(status));
        return;
    }
    phone.Diag("Enter DHCP_StatusCB(%s)", DHCP_StatusName(status));
    if (phone.quit_.load())
        return;
    switch (status) {
    case DHCP_CFG_READY:
        // True only when a progress thread ran, so event 14 closes a display that was really
        // started and an ordinary renewal posts nothing.
        if (phone.EndDhcpProgress()) {
            phone.Diag("DHCP progress bar ended");
            phone.PostSystemEvent(14, false);
        }
        if (app::Network().DhcpGetConfig(phone.dhcp_config_))
            phone.ApplyDhcpConfig();
        // The DHCP client's thread goes on renewing the lease while the restart waits for the calls to end.
        if (KXConfigManager::instance()->CheckReboot() || !phone.network_up_.load())
            phone.RebootWhenIdle();
        break;
    case DHCP_CFG_UNAVAILABLE:
        phone.network_up_.store(false);
        if (app::Sessions().HasSessions())
            app::Sessions().ReleaseAllCalls();
        // The addresses are removed only if the phone manages the interface itself; otherwise the
        // interface belongs to the host and stays as it is.
        if (phone.netcfg_.load() && app::Network().MayConfigureNetwork())
            app::Network().NetRemoveSettings(phone.GetInterfaceName().c_str());
        phone.StartDhcpProgress();
        break;
    case DHCP_ERROR:
        if (phone.quit_.load())
            return;
        phone.network_up_.store(false);
        phone.RebootWhenIdle();
        break;
    default:
        break;
    }
    phone.Diag("Exit DHCP_StatusCB");
}

bool KX7phone::ApplyDhcpConfig()
{
    // Held to the end, so that readers of the section see either the old settings or the whole
    // lease, not a mixture.
    net_config_WA guard;
    net_config& net = KXConfigManager::instance()->net_config();
    const DHCP_Config& d = dhcp_config_;
    const uint32_t f = d.valid_fields;
    net.dhcp_mask = f;
    if (f & DHCP_Config::IP)
        net.ip_addr = address_text(d.ip);
    if (f & DHCP_Config::MASK)
        net.subnet_mask = address_text(d.mask);
    // A lease without a (usable) router gives no default route.
    if (f & (DHCP_Config::GW | DHCP_Config::IP))
        net.default_gateway = address_text((f & DHCP_Config::GW) ? d.gw : 0);
    if (f & DHCP_Config::DNS1)
        net.primary_dns = address_text(d.dns1);
    if (f & DHCP_Config::DNS2)
        net.secondary_dns = address_text(d.dns2);
    // A missing host name clears the stored one and still sets its bit in dhcp_mask, so an old
    // name cannot survive. LinuxPostInit then uses the address text as the host name.
    if (!(f & DHCP_Config::HOSTNAME)) {
        net.host_name = "";
        net.dhcp_mask |= DHCP_Config::HOSTNAME;
    } else {
        net.host_name = d.hostname.c_str();
    }
    if (f & DHCP_Config::DOMAIN)
        net.domain = d.domain.c_str();
    if (f & DHCP_Config::TFTP)
        net.dhcp_tftp_server = d.tftp.c_str();
    if (f & DHCP_Config::NTP)
        net.sntp_server_addr = address_text(d.ntp);
    return true;
}

// Brings the stored settings onto the interface. Returns 0 when done or when the interface is not
// the phone's to change, 1 when address, mask or gateway does not parse, and 2 when a step on the
// interface fails.
int KX7phone::LinuxPostInit()
{
    uint32_t address, mask, gateway, dns1 = 0, dns2 = 0;
    KX::String host, domain;
    {
        net_config_RA guard;
        const net_config& net = KXConfigManager::instance()->net_config();
        if (!parse_address(net.ip_addr, address) || !parse_address(net.subnet_mask, mask) ||
            !parse_address(net.default_gateway, gateway)) {
            Err("Network settings not usable: address '%s', mask '%s', gateway '%s'", net.ip_addr.c_str(),
                net.subnet_mask.c_str(), net.default_gateway.c_str());
            return 1;
        }
        host = net.host_name.empty() ? net.ip_addr : net.host_name;
        domain = net.domain;
        // The DNS servers are optional: an empty or unreadable one becomes 0 and does not stop the
        // bring-up.
        if (!parse_address(net.primary_dns, dns1))
            dns1 = 0;
        if (!parse_address(net.secondary_dns, dns2))
            dns2 = 0;
    }
    // Placed after the checks, so unusable settings are reported with 1 even when the phone does
    // not configure the interface.
    if (!netcfg_.load())
        return 0;
    const KX::String iface = GetInterfaceName();
    if (!app::Network().MayConfigureNetwork()) {
        Err("Interface %s left as it is: network settings are changed only in a network namespace of the "
            "phone's own\n",
            iface.c_str());
        return 0;
    }
    Info("Removing all settings from %s...\n", iface.c_str());
    // Old settings go first, then the address, then DNS. The first failure returns at once, and
    // the steps already done are not undone.
    if (!app::Network().NetRemoveSettings(iface.c_str())) {
        Err("Couldn't remove all settings from %s\n", iface.c_str());
        return 2;
    }
    Info("Initializing interface %s...\n", iface.c_str());
    if (!app::Network().NetInit(address, mask, gateway, iface.c_str())) {
        Err("Couldn't initialize interface %s\n", iface.c_str());
        return 2;
    }
    Info("Setting DNS specific parameters...\n");
    if (!app::Network().SetupDns(
            host.c_str(), domain.empty() ? static_cast<const char*>(nullptr) : domain.c_str(), dns1, dns2)) {
        Err("Couldn't set DNS specific parameters\n");
        return 2;
    }
    return 0;
}

KX::String KX7phone::GetInterfaceName() const
{
    // The program option wins over the configured name, and "eth0" serves when neither gives one,
    // also before a configuration manager exists.
    const PhoneOptions& options = phone_options();
    if (!options.interface_name.empty())
        return KX::String(options.interface_name.c_str());
    KXConfigManager* manager = KXConfigManager::instance();
    KX::String name = manager ? manager->GetInterfaceName() : KX::String();
    return name.empty() ? KX::String("eth0") : name;
}

uint32_t KX7phone::GetLocalAddress() const
{
    const PhoneOptions& options = phone_options();
    if (options.has_address) {
        in_addr_t a = inet_addr(options.address.c_str());
        // An option that does not parse gives 0; the interface's address is not tried in its
        // place.
        return a == INADDR_NONE ? 0 : ntohl(a);
    }
    uint32_t address = app::Network().IfAddress(GetInterfaceName().c_str());
    return address == 0xFFFFFFFFu ? 0 : address;
}

uint32_t GetLocalAddress() { return HXL_Singleton<KX7phone>::instance()->GetLocalAddress(); }

bool KX7phone::IsLinkUp() { return app::Board().LinkUp(); }

void KX7phone::OnLinkChange(bool up)
{
    std::unique_lock<std::mutex> lock(link_mutex_);
    if (!up) {
        // For example, a link back after 1.5 s finds the timer still pending and only cancels it;
        // one back after 3 s finds link_down_long_ set by the timer at 2.2 s and restarts the
        // phone.
        auto* event = new KX::TimerEventT<KX7phone>(2200, this, &KX7phone::LinkDownTimerFired);
        link_timer_id_.store(HXL_Singleton<KX::Timer>::instance()->add(event));
        Warn("Ethernet DOWN");
        return;
    }
    if (!link_down_long_.load()) {
        // The exchange takes the id and leaves -1, so the same timer is not cancelled twice; -1
        // means that none is pending, as for an up report without a down report before it.
        long id = link_timer_id_.exchange(-1);
        if (id >= 0)
            HXL_Singleton<KX::Timer>::instance()->cancel(id);
        Warn("Ethernet UP after <2 sec DOWN, skip reboot");
        return;
    }
    Err("Ethernet UP after >2 sec DOWN, reboot");
    link_down_long_.store(false);
    // Released first because the restart may wait for a configuration save and sleep for a second,
    // and LinkDownTimerFired needs the same mutex.
    lock.unlock();
    RestartBecause("the Ethernet link came back after more than 2 s down");
}

void KX7phone::LinkDownTimerFired()
{
    std::lock_guard<std::mutex> lock(link_mutex_);
    link_timer_id_.store(-1);
    // A link that came back meanwhile wins: the time-out does nothing then.
    if (IsLinkUp())
        return;
    link_down_long_.store(true);
    Err("Ethernet DOWN >2 sec, trigger event");
    // Posted before the block, since PostSystemEvent refuses everything once events are blocked.
    // It must not wait for idle here, with link_mutex_ held.
    PostSystemEvent(2, false);
    BlockSystemEvents();
}

void KX7phone::OnLinkDownTimeout() { LinkDownTimerFired(); }
