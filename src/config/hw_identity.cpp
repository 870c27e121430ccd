// The phone's identity: the hardware address of its network interface and the CPU information texts.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/config_ports.h"
#include "config/kx_config_manager.h"

namespace {

// The interface of the first default route in /proc/net/route; empty when there is none.
KX::String default_route_interface()
{
    KX::String name;
    FILE* f = fopen("/proc/net/route", "re");
    if (!f)
        return name;
    char line[256];
    char iface[64];
    unsigned long destination;
    while (fgets(line, sizeof line, f)) {
        if (sscanf(line, "%63s %lx", iface, &destination) == 2 && destination == 0) {
            name = iface;
            break;
        }
    }
    fclose(f);
    return name;
}

// "## XXX ####" from the first nine characters of a date such as 05jan2004, as far as it reaches.
KX::String manufacturing_date(const char* value)
{
    KX::String date;
    for (int i = 0; i < 9 && value[i]; ++i) {
        if (i == 2 || i == 5)
            date += ' ';
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (i == 2)
            date += static_cast<char>(toupper(c));
        else if (i == 3 || i == 4)
            date += static_cast<char>(tolower(c));
        else
            date += static_cast<char>(c);
    }
    return date;
}

bool starts_with(const char* line, const char* prefix) { return strncasecmp(line, prefix, strlen(prefix)) == 0; }

}  // namespace

void KXConfigManager::SetMacAddress(const unsigned char mac[6])
{
    mac_address_ = KX::String::format("%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

bool KXConfigManager::read_hw_identity()
{
    unsigned char mac[6];
    bool known = config_ports::get_mac_address(interface_name_.c_str(), mac);
    if (!known) {
        const KX::String route = default_route_interface();
        if (!route.empty() && route != interface_name_)
            known = config_ports::get_mac_address(route.c_str(), mac);
    }
    SetMacAddress(mac);
    mac_known_ = known;
    if (!known)
        Err("read_hw_identity: hardware address of %s unreadable; stores are kept as found", interface_name_.c_str());

    FILE* f = fopen(cpuinfo_path_.c_str(), "re");
    if (!f)
        return false;
    char line[80];
    while (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n')
            line[--len] = '\0';
        const char* colon = strchr(line, ':');
        if (!colon || static_cast<size_t>(colon - line) + 2 >= len)
            continue;
        const char* value = colon + 2;
        if (starts_with(line, "boot build host")) {
            continue;
        } else if (starts_with(line, "boot version")) {
            boot_version_ = value;
        } else if (starts_with(line, "boot build")) {
            boot_version_ += ".";
            boot_version_ += value;
        } else if (starts_with(line, "hw revision")) {
            hardware_version_ = value;
        } else if (starts_with(line, "manufactured")) {
            manuf_date_ = manufacturing_date(value);
        } else if (starts_with(line, "sw revision")) {
            software_version_ = isdigit(static_cast<unsigned char>(value[0])) ? value : "X.X.X";
        }
    }
    fclose(f);
    board_name_ = config_ports::board_name();
    Info("*** Meet %s %s ***", board_name_.c_str(), mac_address_.c_str());
    return true;
}

KX::String KXConfigManager::serial_for(int store) const
{
    if (!mac_known_ && (store == 0 || store == 1) && !stored_serial_[store].empty())
        return stored_serial_[store];
    return mac_address_;
}
