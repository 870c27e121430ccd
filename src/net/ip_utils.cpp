// Address values, socket-address conversions, the IP mode from "config.ini" and the address %p conversions.
#include "net/ip_utils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_format.h"
#include "hxl/hxl_ini.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"

namespace {

const std::uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

IP_Address make_any_v6()
{
    IP_Address a;
    a.set_ipv6(in6addr_any.s6_addr);
    return a;
}

// Length of what hxl_snprintf wrote into a buffer of size bytes.
int written(unsigned n, int size)
{
    return size <= 0 ? 0 : (n >= static_cast<unsigned>(size) ? size - 1 : static_cast<int>(n));
}

// Writes an address as %pd (full = false) or %pD (full = true); returns the length.
int address_text(const IP_Address* a, bool full, char* out, int size)
{
    if (size <= 0)
        return 0;
    if (!a)
        return written(hxl_snprintf(out, size, "(null)"), size);
    switch (a->version) {
    case 4:
        return written(hxl_snprintf(out, size, "%pa", a->ipv4), size);
    case 6:
        return written(hxl_snprintf(out, size, full ? "%pB" : "%pb", a->ipv6), size);
    default:
        return written(hxl_snprintf(out, size, "(invalid:%d)", a->version), size);
    }
}

// Writes an endpoint as %pe or %pE: "[v6]:port" or "v4:port"; returns the length.
int endpoint_text(const IP_Endpoint* e, bool full, char* out, int size)
{
    if (!e)
        return address_text(nullptr, full, out, size);
    int n = 0;
    const bool v6 = e->address.version == 6;
    if (v6 && n < size - 1)
        out[n++] = '[';
    n += address_text(&e->address, full, out + n, size - n);
    if (v6 && n < size - 1)
        out[n++] = ']';
    n += written(hxl_snprintf(out + n, size - n, ":%u", unsigned(e->port)), size - n);
    if (n < size)
        out[n] = 0;
    return n;
}

int sockaddr_text(const sockaddr* sa, bool full, char* out, int size)
{
    if (!sa)
        return written(hxl_snprintf(out, size, "(null)"), size);
    if (sa->sa_family == AF_INET) {
        sockaddr_in sin;
        std::memcpy(&sin, sa, sizeof(sin));
        return written(
            hxl_snprintf(out, size, "%pa:%u", ntohl(sin.sin_addr.s_addr), unsigned(ntohs(sin.sin_port))), size);
    }
    if (sa->sa_family == AF_INET6) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, sa, sizeof(sin6));
        return written(hxl_snprintf(out, size, full ? "[%pB]:%u" : "[%pb]:%u", sin6.sin6_addr.s6_addr,
                           unsigned(ntohs(sin6.sin6_port))),
            size);
    }
    return written(hxl_snprintf(out, size, "(invalid:%d)", int(sa->sa_family)), size);
}

int mac_text(const std::uint8_t* m, bool upper, char* out, int size)
{
    if (!m)
        return written(hxl_snprintf(out, size, "(null)"), size);
    return written(hxl_snprintf(out, size, upper ? "%02X:%02X:%02X:%02X:%02X:%02X" : "%02x:%02x:%02x:%02x:%02x:%02x",
                       m[0], m[1], m[2], m[3], m[4], m[5]),
        size);
}

// The formatter extension that prints an argument of type T with Text.
template <class T, int (*Text)(const T*, bool, char*, int), bool Full>
const char* conversion(std::uintptr_t arg, char* buf, int* len)
{
    *len = Text(reinterpret_cast<const T*>(arg), Full, buf, *len);
    return buf;
}

}  // namespace

const IP_Address ip_any_v4(0u);
const IP_Address ip_any_v6 = make_any_v6();

void IP_Address::set_ipv4(std::uint32_t v4)
{
    version = 4;
    std::memset(ipv6, 0, sizeof(ipv6));
    ipv4 = v4;
}

void IP_Address::set_ipv6(const std::uint8_t* v6)
{
    version = 6;
    std::memcpy(ipv6, v6, sizeof(ipv6));
}

bool IP_Address::operator!=(const IP_Address& other) const
{
    if (version != other.version)
        return true;
    if (version == 6)
        return std::memcmp(ipv6, other.ipv6, sizeof(ipv6)) != 0;
    return ipv4 != other.ipv4;
}

bool IP_Address::from_text(const char* text)
{
    if (!text)
        return false;
    in_addr v4;
    if (inet_pton(AF_INET, text, &v4) == 1) {
        set_ipv4(ntohl(v4.s_addr));
        return true;
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, text, &v6) == 1) {
        set_ipv6(v6.s6_addr);
        return true;
    }
    return false;
}

HXL_String IP_Address::to_text() const
{
    // The conversion exists once the utilities object is made.
    IP_Utils::instance();
    HXL_String s(version == 4 ? 15u : 45u);
    s.format("%pD", this);
    return s;
}

void IP_Address::to_ipv4_mapped()
{
    const IP_Address* ip = this;
    HXL_ASSERT(ip->version == 4);
    const std::uint32_t v4 = ipv4;
    version = 6;
    std::memcpy(ipv6, mapped_prefix, sizeof(mapped_prefix));
    ipv6[12] = std::uint8_t(v4 >> 24);
    ipv6[13] = std::uint8_t(v4 >> 16);
    ipv6[14] = std::uint8_t(v4 >> 8);
    ipv6[15] = std::uint8_t(v4);
}

std::uint32_t IP_Address::ipv4_of() const
{
    if (version == 4)
        return ipv4;
    if (version == 6 && std::memcmp(ipv6, mapped_prefix, sizeof(mapped_prefix)) == 0)
        return std::uint32_t(ipv6[12]) << 24 | std::uint32_t(ipv6[13]) << 16 | std::uint32_t(ipv6[14]) << 8 | ipv6[15];
    return 0xFFFFFFFFu;
}

void make_sockaddr(sockaddr_storage* storage, std::uint16_t port, const IP_Address* address)
{
    const bool v6 = address ? address->version == 6 : IP_Utils::instance()->ipv6_in_use();
    if (v6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(storage);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        sin6->sin6_flowinfo = 0;
        std::memcpy(sin6->sin6_addr.s6_addr, address ? address->ipv6 : in6addr_any.s6_addr, 16);
    } else {
        auto* sin = reinterpret_cast<sockaddr_in*>(storage);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        sin->sin_addr.s_addr = address && address->version == 4 ? htonl(address->ipv4) : htonl(INADDR_ANY);
    }
}

void make_sockaddr(sockaddr_storage* storage, const IP_Endpoint& endpoint)
{
    make_sockaddr(storage, endpoint.port, &endpoint.address);
}

void from_sockaddr(IP_Endpoint* endpoint, const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        sockaddr_in sin;
        std::memcpy(&sin, address, sizeof(sin));
        endpoint->address.set_ipv4(ntohl(sin.sin_addr.s_addr));
        endpoint->port = ntohs(sin.sin_port);
        return;
    }
    HXL_ASSERT(address->sa_family == AF_INET6);
    sockaddr_in6 sin6;
    std::memcpy(&sin6, address, sizeof(sin6));
    endpoint->address.set_ipv6(sin6.sin6_addr.s6_addr);
    endpoint->port = ntohs(sin6.sin6_port);
}

IP_Utils::IP_Utils()
    : IP_Utils((HXL_OS::dir_name(HXL_OS::exe_path().c_str()) + "config.ini").c_str())
{
}

IP_Utils::IP_Utils(const char* config_file)
    : mode_(IP_MODE_V4_ONLY)
{
    register_conversions();
    mode_ = probe_kernel(configured_mode(config_file));
    hxl_eprintf("IP mode set to %s\n", ip_mode_text(mode_));
}

IP_Utils* IP_Utils::instance() { return HXL_Singleton<IP_Utils>::instance(); }

const char* IP_Utils::ip_mode_text(int mode)
{
    switch (mode) {
    case IP_MODE_V4_ONLY:
        return "IPv4 only";
    case IP_MODE_DUAL:
        return "dual IPv4/IPv6";
    case IP_MODE_V6_ONLY:
        return "IPv6 only";
    default:
        return "unknown";
    }
}

IP_Mode IP_Utils::configured_mode(const char* config_file)
{
    HXL_Ini ini(config_file);
    const HXL_Ini_Section* net = ini.find_section("Net");
    if (!net)
        return IP_MODE_V4_ONLY;
    HXL_String value = net->values.value_of("IPv6");
    value.trim();
    if (strcasecmp(value.c_str(), "dual") == 0)
        return IP_MODE_DUAL;
    if (strcasecmp(value.c_str(), "only") == 0)
        return IP_MODE_V6_ONLY;
    return IP_MODE_V4_ONLY;
}

IP_Mode IP_Utils::probe_kernel(IP_Mode mode)
{
    if (mode == IP_MODE_V4_ONLY)
        return mode;
    const int probe = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        hxl_eprintf("IPv6 is enabled in config.ini but kernel doesn't support it!\n");
        return IP_MODE_V4_ONLY;
    }
    if (mode == IP_MODE_V6_ONLY) {
        const int on = 1;
        if (::setsockopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0) {
            hxl_eprintf("IPV6_V6ONLY socket option is not supported by the kernel!\n");
            mode = IP_MODE_DUAL;
        }
    }
    ::close(probe);
    return mode;
}

void IP_Utils::register_conversions()
{
    static std::atomic<bool> done {false};
    if (done.exchange(true))
        return;
    hxl_register_vformatter_extension('D', conversion<IP_Address, address_text, true>);
    hxl_register_vformatter_extension('d', conversion<IP_Address, address_text, false>);
    hxl_register_vformatter_extension('E', conversion<IP_Endpoint, endpoint_text, true>);
    hxl_register_vformatter_extension('e', conversion<IP_Endpoint, endpoint_text, false>);
    hxl_register_vformatter_extension('S', conversion<sockaddr, sockaddr_text, true>);
    hxl_register_vformatter_extension('s', conversion<sockaddr, sockaddr_text, false>);
    hxl_register_vformatter_extension('M', conversion<std::uint8_t, mac_text, true>);
    hxl_register_vformatter_extension('m', conversion<std::uint8_t, mac_text, false>);
}
