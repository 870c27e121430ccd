// Address values of the network layer (IPv4/IPv6 address, endpoint, MAC), socket-address conversions,
// the system IP mode and the %p conversions that print them.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "hxl/hxl_string.h"

// An IPv4 or IPv6 address; version 0 is the empty address.
struct IP_Address {
    int version;
    union {
        std::uint32_t ipv4;  // host order, first dotted octet in the most significant byte
        std::uint8_t ipv6[16];  // network order
    };

    IP_Address()
        : version(0)
        , ipv6 {}
    {
    }
    explicit IP_Address(std::uint32_t v4)
        : version(4)
        , ipv6 {}
    {
        ipv4 = v4;
    }
    explicit IP_Address(const std::uint8_t* v6)
        : version(6)
    {
        set_ipv6(v6);
    }

    void set_ipv4(std::uint32_t v4);
    void set_ipv6(const std::uint8_t* v6);

    bool operator!=(const IP_Address& other) const;
    bool operator==(const IP_Address& other) const { return !(*this != other); }

    // Dotted IPv4 or IPv6 text; false with the address unchanged when the text is neither.
    bool from_text(const char* text);
    // The text printed by %pD.
    HXL_String to_text() const;
    // Turns this IPv4 address into ::ffff:a.b.c.d.
    void to_ipv4_mapped();
    // The IPv4 number: the address itself, the embedded address of ::ffff:a.b.c.d, else 0xFFFFFFFF.
    std::uint32_t ipv4_of() const;
};

// An address and a port (host order).
struct IP_Endpoint {
    IP_Address address;
    std::uint16_t port;

    IP_Endpoint()
        : port(0)
    {
    }
    IP_Endpoint(std::uint32_t v4, std::uint16_t p)
        : address(v4)
        , port(p)
    {
    }
};

// A 6-byte hardware address in transmission order.
struct MAC_Address {
    std::uint8_t bytes[6];
    MAC_Address()
        : bytes {}
    {
    }
};

// The wildcard addresses 0.0.0.0 and ::.
extern const IP_Address ip_any_v4;
extern const IP_Address ip_any_v6;

// Builds an AF_INET6 record for an IPv6 address (or no address when IPv6 is in use), else an AF_INET
// record; a null address is the family's wildcard. The storage must be zeroed.
void make_sockaddr(sockaddr_storage* storage, std::uint16_t port, const IP_Address* address);
void make_sockaddr(sockaddr_storage* storage, const IP_Endpoint& endpoint);
// Reads an AF_INET or AF_INET6 record; any other family is a programming error.
void from_sockaddr(IP_Endpoint* endpoint, const sockaddr* address);

enum IP_Mode { IP_MODE_V4_ONLY = 0, IP_MODE_DUAL = 1, IP_MODE_V6_ONLY = 2 };

// The system IP mode read from "config.ini" beside the executable; creating the object registers the
// %pd %pD %pe %pE %ps %pS %pm %pM conversions of the formatter.
class IP_Utils {
public:
    IP_Utils();
    // Reads the mode from the given ini file (tests; the singleton uses the file beside the executable).
    explicit IP_Utils(const char* config_file);

    static IP_Utils* instance();

    IP_Mode ip_mode() const { return mode_; }
    bool ipv6_in_use() const { return mode_ != IP_MODE_V4_ONLY; }
    static const char* ip_mode_text(int mode);

    // The mode an ini file asks for, before the kernel is probed.
    static IP_Mode configured_mode(const char* config_file);
    // Lowers a mode the kernel cannot serve, with the message on standard error.
    static IP_Mode probe_kernel(IP_Mode mode);
    // Installs the conversions once.
    static void register_conversions();

    // Sets the mode of the running singleton (tests of the dual and IPv6-only paths).
    void set_mode_for_test(IP_Mode mode) { mode_ = mode; }

private:
    IP_Mode mode_;
};
