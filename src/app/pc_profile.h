// The network profile of a phone running on a PC: read from the host, never set on it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The host's IPv4 set-up of one interface, as read from /proc/net/route and the interface list.
struct HostInterface {
    std::string name;
    uint32_t address = 0;  // host order
    uint32_t mask = 0;
    uint32_t gateway = 0;
};

// The interface of the default route with its address, mask and gateway; the loopback interface
// (127.0.0.1/8, no gateway) when the host has no default route.
HostInterface default_route_interface();
// The gateway of a /proc/net/route text's default route on its interface; false when none.
bool parse_default_route(const char* route_text, std::string& iface, uint32_t& gateway);
// "eth0" when the host has it, else the interface of the default route.
std::string pc_interface_name();
// The host's offset from UTC in minutes (east positive) at the time given, by its own zone (TZ or
// /etc/localtime).
int host_utc_offset_minutes(time_t at);
// Whether the configuration manager found a stored main configuration when it started.
bool stored_configuration_exists();
// A first start on a PC: no DHCP, the address, mask and gateway of the default-route interface,
// registration on with no registrar address until one is entered, the host's time zone. Written to
// "net_config", "sip_config" and "general_info" and saved as any change.
void lay_down_pc_profile();
