// The phone's identity: the hardware address of its network interface and the CPU information texts.
#include <strings.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>

#include "config/config_ports.h"
#include "config/config_text.h"
#include "config/kx_config_manager.h"
#include "hxl/hxl_private_files.h"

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

const char unknown_identity[] = "FFFFFFFFFFFF";

// Twelve upper-case hexadecimal digits, and not the text of an unreadable address.
bool identity_text(const KX::String& text)
{
    if (text.length() != 12 || text == unknown_identity)
        return false;
    for (unsigned i = 0; i < 12; ++i) {
        const char c = text[i];
        if (!isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F'))
            return false;
    }
    return true;
}

// The identity file's first line; empty when there is none.
KX::String read_identity_file(const char* path)
{
    char buffer[64] = {};
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return KX::String();
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0)
        return KX::String();
    if (char* lf = strchr(buffer, '\n'))
        *lf = '\0';
    return KX::String(buffer);
}

// A locally administered, individual address of its own, for a folder on a host whose network card
// cannot be read.
KX::String made_up_identity()
{
    std::random_device random;
    unsigned char mac[6];
    for (unsigned char& byte : mac)
        byte = static_cast<unsigned char>(random());
    mac[0] = static_cast<unsigned char>((mac[0] & 0xFC) | 0x02);
    return KX::String::format("%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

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

void KXConfigManager::adopt_folder_identity()
{
    if (identity_file_.empty())
        return;
    const KX::String host = mac_known_ ? mac_address_ : KX::String(unknown_identity);
    KX::String kept = read_identity_file(identity_file_.c_str());
    if (!identity_text(kept)) {
        // The folder's first start with an identity: a store already here was written by this
        // folder's phone, and names it.
        KX::String stored;
        {
            HXL_Guard<HXL_Mutex> lock(text_mutex_);
            cfg_reader r(text_, LoadConfig(text_, TEXT_BUFFER_SIZE, 0));
            if (r.select_section("KX7_CONFIG") > 0)
                r.get_string(stored, "SERIAL_NO", "");
        }
        kept = identity_text(stored) ? stored : mac_known_ ? mac_address_ : made_up_identity();
        accept_unknown_serial_ = stored == unknown_identity;
        KX::String line = kept;
        line += "\n";
        KX::String temp = identity_file_;
        temp += ".tmp";
        const char* step = "";
        const int err = hxl_replace_file(identity_file_.c_str(), temp.c_str(), line.c_str(), line.length(), &step);
        if (err != 0)
            Err("identity %s not kept in %s: %s failed: %s", kept.c_str(), identity_file_.c_str(), step, strerror(err));
        else
            Info("identity %s taken for this data folder (%s)", kept.c_str(), identity_file_.c_str());
    }
    if (kept != host)
        Info("identity %s kept from the data folder; this host's %s has %s", kept.c_str(), interface_name_.c_str(),
            host.c_str());
    mac_address_ = kept;
    mac_known_ = true;
}

KX::String KXConfigManager::serial_for(int store) const
{
    if (!mac_known_ && (store == 0 || store == 1) && !stored_serial_[store].empty())
        return stored_serial_[store];
    return mac_address_;
}
