// The PC network profile: the default-route interface read from the host and written as the phone's settings.
#include "app/pc_profile.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "net/time_zone.h"
#include "runtime/log.h"

namespace {

std::string dotted(uint32_t host_order)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", host_order >> 24, (host_order >> 16) & 0xff,
        (host_order >> 8) & 0xff, host_order & 0xff);
    return text;
}

}  // namespace

bool parse_default_route(const char* route_text, std::string& iface, uint32_t& gateway)
{
    std::istringstream in(route_text ? route_text : "");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        char name[IFNAMSIZ + 1] = {};
        unsigned long destination = 0, gw = 0, flags = 0;
        if (std::sscanf(line.c_str(), "%16s %lx %lx %lx", name, &destination, &gw, &flags) != 4)
            continue;
        // RTF_UP (1) and a destination of 0: the default route. The file holds network order.
        if (destination == 0 && (flags & 1)) {
            iface = name;
            gateway = ntohl(static_cast<uint32_t>(gw));
            return true;
        }
    }
    return false;
}

HostInterface default_route_interface()
{
    HostInterface result;
    std::ifstream in("/proc/net/route");
    std::stringstream text;
    text << in.rdbuf();
    if (!parse_default_route(text.str().c_str(), result.name, result.gateway)) {
        result.name = "lo";
        result.address = 0x7f000001;
        result.mask = 0xff000000;
        result.gateway = 0;
        return result;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || result.name != a->ifa_name)
                continue;
            result.address = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
            if (a->ifa_netmask)
                result.mask = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
            break;
        }
        freeifaddrs(list);
    }
    return result;
}

std::string pc_interface_name()
{
    if (if_nametoindex("eth0") != 0)
        return "eth0";
    return default_route_interface().name;
}

int host_utc_offset_minutes(time_t at)
{
    tm local {};
    if (localtime_r(&at, &local) == nullptr)
        return 0;
    return int(local.tm_gmtoff / 60);
}

bool stored_configuration_exists()
{
    std::vector<char> text(KXConfigManager::TEXT_BUFFER_SIZE);
    return KXConfigManager::instance()->LoadConfig(text.data(), static_cast<uint32_t>(text.size()), 0) > 0;
}

void lay_down_pc_profile()
{
    KXConfigManager* m = KXConfigManager::instance();
    const HostInterface host = default_route_interface();
    {
        net_config_WA guard;
        net_config& net = m->net_config();
        net.set_use_DHCP(false);
        net.ip_addr = dotted(host.address).c_str();
        net.subnet_mask = dotted(host.mask).c_str();
        net.default_gateway = dotted(host.gateway).c_str();
    }
    // The phone shows the host's time: its zone is the host's, as far as a fixed offset the Location screen
    // offers can follow it (the nearest of its table).
    const int host_zone = host_utc_offset_minutes(time(nullptr));
    const int zone = tz_offset_at(tz_nearest_index(host_zone));
    {
        general_info_WA guard;
        m->general_info().timezone = KX::String::format("%d", zone);
    }
    {
        sip_config_WA guard;
        sip_config& sip = m->sip_config();
        // Registration stays on: the phone registers once a proxy address is entered (from the
        // keypad or the web page); with none it starts without registering.
        sip.register_w_proxy = true;
        sip.proxy_addr = "";
        sip.register_w_backup_proxy = false;
        sip.backup_proxy_addr = "";
    }
    // Laying the profile down is no reason to restart.
    m->CheckReboot();
    // The program's own log, whose information lines reach kx7.log: it tells which profile was laid down.
    HXL_Singleton<KX::GlobalLog>::instance()->Info(
        "First start on this PC: address %s/%s, gateway %s of %s, no DHCP, registration on, no registrar yet, "
        "time zone %d minutes from UTC",
        dotted(host.address).c_str(), dotted(host.mask).c_str(), dotted(host.gateway).c_str(), host.name.c_str(), zone);
    if (zone != host_zone)
        HXL_Singleton<KX::GlobalLog>::instance()->Info(
            "The host's time zone is %d minutes from UTC, which the phone does not offer: the nearest, %d, is taken",
            host_zone, zone);
}
