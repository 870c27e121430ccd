// Interface address, netmask and default route through interface ioctls; the host name and the resolver file;
// host-name validation. Traces go to the "os" group.
#include "net/net_setup.h"

#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/setting_rules.h"
#include "hxl/hxl_format.h"
#include "hxl/hxl_private_files.h"
#include "net/net_debug.h"
#include "runtime/errno_text.h"

// Sets up an IPv4 interface through ioctls on a short-lived datagram socket and writes the
// resolver file in the private data folder. net_init, which net_remove_settings calls with zeros,
// and get_if_addr build their requests with fill_request; the setting steps go through sock_ioctl,
// which traces a failure. setup_dns stands apart from them: it sets the host name where
// own_namespace allows it, then builds the whole resolver text from its arguments. Addresses are
// passed in host order and swapped where a sockaddr_in is filled or read.
std::string resolver_file() { return hxl_data_file("resolv.conf"); }

namespace {

void fill_request(ifreq* request, const char* if_name, std::uint32_t address)
{
    std::memset(request, 0, sizeof(*request));
    // At most 15 bytes are copied, so the last byte of ifr_name keeps the zero from memset and
    // ends the name. A null name leaves it empty.
    if (if_name)
        std::strncpy(request->ifr_name, if_name, IFNAMSIZ - 1);
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(address);
    std::memcpy(&request->ifr_addr, &sin, sizeof(sin));
}

// Copies through a local sockaddr_in instead of writing through a cast pointer; both structures
// are 16 bytes long.
void set_inet(sockaddr* target, std::uint32_t address)
{
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(address);
    std::memcpy(target, &sin, sizeof(sin));
}

}  // namespace

bool own_namespace(const char* kind)
{
    // The kernel's first namespaces have fixed inode numbers below the ones it hands out to namespaces
    // made later: a first namespace is the host's, whatever process 1 shows (or hides).
    constexpr ino_t kFirstDynamicInode = 0xF0000000u;
    const std::string self = std::string("/proc/self/ns/") + kind, first = std::string("/proc/1/ns/") + kind;
    struct stat mine {
    }, host {};
    // stat follows the /proc link to the namespace itself, so st_ino is the namespace's number and
    // not the link's.
    if (::stat(self.c_str(), &mine) != 0 || mine.st_ino < kFirstDynamicInode)
        return false;
    if (::stat(first.c_str(), &host) != 0)
        return true;  // process 1 belongs to another user: a namespace of ours
    // An inode number is unique only within its device, so both are compared.
    return mine.st_ino != host.st_ino || mine.st_dev != host.st_dev;
}

bool sock_ioctl(int fd, unsigned long request, void* arg)
{
    if (::ioctl(fd, request, arg) != -1)
        return true;
    // Saved first, because the calls made for the trace could change errno.
    const int err = errno;
    NET_TRACE(OsDebugGroup, 0, "sock_ioctl 0x%08x failed, errno = %d (%s)\n", unsigned(request), err, errno_text(err));
    return false;
}

// The steps build on each other: the mask needs an address to belong to, and the gateway must be
// reachable through the resulting subnet. The first failure skips the rest, but steps already done
// are not undone.
bool net_init(std::uint32_t address, std::uint32_t mask, std::uint32_t gateway, const char* if_name)
{
    NET_TRACE(OsDebugGroup, 2, "net_init(%pa, %pa, %pa)\n", address, mask, gateway);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int err = errno;
        NET_TRACE(OsDebugGroup, 0, "socket() failed, errno = %d (%s)\n", err, errno_text(err));
        return false;
    }
    ifreq request;
    fill_request(&request, if_name, address);
    bool ok = sock_ioctl(fd, SIOCSIFADDR, &request);
    if (ok && mask != 0) {
        // ifr_netmask shares a union with ifr_addr, so this overwrites the address and keeps the
        // interface name.
        set_inet(&request.ifr_netmask, mask);
        ok = sock_ioctl(fd, SIOCSIFNETMASK, &request);
    }
    if (ok && gateway != 0) {
        rtentry route;
        std::memset(&route, 0, sizeof(route));
        set_inet(&route.rt_dst, 0);
        set_inet(&route.rt_gateway, gateway);
        route.rt_genmask.sa_family = AF_INET;
        route.rt_flags = RTF_UP | RTF_GATEWAY;
        ok = sock_ioctl(fd, SIOCADDRT, &route);
    }
    ::close(fd);
    return ok;
}

bool net_remove_settings(const char* if_name) { return net_init(0, 0, 0, if_name); }

bool setup_dns(const char* host_name, const char* domain, std::uint32_t dns1, std::uint32_t dns2, std::uint32_t dns3,
    std::uint32_t dns4)
{
    NET_TRACE(OsDebugGroup, 2, "setup_dns(%s, %s, %pa, %pa, %pa, %pa)\n", host_name ? host_name : "(null)",
        domain ? domain : "(null)", dns1, dns2, dns3, dns4);
    // Trouble with the host name is only traced: the result depends on the resolver file alone.
    if (host_name && *host_name) {
        if (!is_valid_host_name(host_name)) {
            NET_TRACE(OsDebugGroup, 1, "Cannot set hostname, invalid name '%s'\n", host_name);
        } else if (!own_namespace("uts")) {
            // The name belongs to the host the phone runs on, not to the phone.
            NET_TRACE(OsDebugGroup, 1,
                "Hostname '%s' not set: the host's name is left alone outside a UTS namespace of the phone's own\n",
                host_name);
        } else if (::sethostname(host_name, std::strlen(host_name)) != 0) {
            const int err = errno;
            NET_TRACE(
                OsDebugGroup, 1, "Cannot set hostname to '%s', errno = %d (%s)\n", host_name, err, errno_text(err));
        }
    }
    // With no servers and no domain the text stays empty and is still written, which clears
    // earlier entries.
    std::string text;
    for (std::uint32_t server : {dns1, dns2, dns3, dns4}) {
        if (server == 0)
            continue;
        char line[40];
        hxl_snprintf(line, sizeof(line), "nameserver %pa\n", server);
        text += line;
    }
    // The check also keeps a line break in the domain from starting a further line in the file.
    if (domain && *domain) {
        if (is_valid_host_name(domain))
            text += std::string("search ") + domain + "\n";
        else
            NET_TRACE(OsDebugGroup, 1, "Invalid search domain '%s' left out\n", domain);
    }
    const std::string folder = hxl_data_folder();
    const std::string path = resolver_file();
    // Names the failed step in the trace. It stays "folder", with EACCES as the error, when the
    // folder is refused; hxl_replace_file gets its address.
    const char* step = "folder";
    const int err = hxl_private_folder(folder.c_str())
        ? hxl_replace_file(
              path.c_str(), (path + ".tmp").c_str(), text.data(), static_cast<std::uint32_t>(text.size()), &step)
        : EACCES;
    if (err != 0) {
        NET_TRACE(OsDebugGroup, 0, "Cannot create '%s': %s failed, errno = %d (%s)\n", path.c_str(), step, err,
            errno_text(err));
        return false;
    }
    return true;
}

std::uint32_t get_if_addr(const char* if_name)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0xFFFFFFFFu;
    ifreq request;
    fill_request(&request, if_name, 0);
    std::uint32_t address = 0xFFFFFFFFu;
    // Calls ioctl directly, so an interface without an address leaves no failure in the trace; the
    // preset value is then returned.
    if (::ioctl(fd, SIOCGIFADDR, &request) == 0 && request.ifr_addr.sa_family == AF_INET) {
        sockaddr_in sin;
        std::memcpy(&sin, &request.ifr_addr, sizeof(sin));
        address = ntohl(sin.sin_addr.s_addr);
    }
    ::close(fd);
    return address;
}
