// Interface index and hardware address through ioctls on a datagram socket.
#include "net/if_info.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "hxl/hxl_string.h"

namespace {

// Runs one interface request; false when the name is too long, no socket opens or the ioctl fails.
bool interface_request(const char* if_name, unsigned long request, ifreq& r)
{
    if (!if_name || std::strlen(if_name) >= IFNAMSIZ)
        return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    std::memset(&r, 0, sizeof(r));
    hxl_strncpy(r.ifr_name, if_name, IFNAMSIZ);
    bool ok = ::ioctl(fd, request, &r) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int if_index(const char* if_name)
{
    ifreq r;
    return interface_request(if_name, SIOCGIFINDEX, r) ? r.ifr_ifindex : -1;
}

bool get_mac_address(const char* if_name, uint8_t mac[6])
{
    ifreq r;
    if (interface_request(if_name, SIOCGIFHWADDR, r) && r.ifr_hwaddr.sa_family == ARPHRD_ETHER) {
        std::memcpy(mac, r.ifr_hwaddr.sa_data, 6);
        return true;
    }
    std::memset(mac, 0xFF, 6);
    return false;
}
