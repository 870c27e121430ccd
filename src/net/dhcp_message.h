// DHCP wire side: the message record and its options, the raw IPv4/UDP frame, the checks on received
// frames and datagrams, and the lease record handed to the application.
#pragma once

#include <cstdint>

#include "hxl/hxl_string.h"
#include "net/net_trace.h"

constexpr uint32_t DHCP_MAGIC = 0x63825363;

enum : unsigned {
    DHCP_MESSAGE_SIZE = 548,
    DHCP_OPTIONS_START = 240,
    DHCP_FRAME_SIZE = 576,
    DHCP_FRAME_HEADERS = 28,
    DHCP_CLIENT_PORT = 68,
    DHCP_SERVER_PORT = 67,
};

enum DhcpMessageType {
    DHCP_DISCOVER = 1,
    DHCP_OFFER = 2,
    DHCP_REQUEST = 3,
    DHCP_DECLINE = 4,
    DHCP_ACK = 5,
    DHCP_NAK = 6
};

enum DhcpOptionCode : uint8_t {
    DHO_PAD = 0,
    DHO_SUBNET_MASK = 1,
    DHO_TIME_OFFSET = 2,
    DHO_ROUTERS = 3,
    DHO_DOMAIN_NAME_SERVERS = 6,
    DHO_HOST_NAME = 12,
    DHO_DOMAIN_NAME = 15,
    DHO_INTERFACE_MTU = 26,
    DHO_NTP_SERVERS = 42,
    DHO_REQUESTED_ADDRESS = 50,
    DHO_LEASE_TIME = 51,
    DHO_OPTION_OVERLOAD = 52,
    DHO_MESSAGE_TYPE = 53,
    DHO_SERVER_IDENTIFIER = 54,
    DHO_PARAMETER_REQUEST_LIST = 55,
    DHO_RENEWAL_TIME = 58,
    DHO_REBINDING_TIME = 59,
    DHO_VENDOR_CLASS = 60,
    DHO_CLIENT_IDENTIFIER = 61,
    DHO_TFTP_SERVER_NAME = 66,
    DHO_END = 255,
};

// The 548 bytes of one message exactly as on the wire, and the count of option bytes written.
struct DHCP_Message {
    uint8_t bytes[DHCP_MESSAGE_SIZE];
    uint32_t count;

    void clear();

    uint8_t op() const { return bytes[0]; }
    uint32_t xid() const;
    uint32_t ciaddr() const;
    uint32_t yiaddr() const;
    uint32_t siaddr() const;
    uint32_t magic() const;
    const uint8_t* chaddr() const { return bytes + 28; }
    void set_ciaddr(uint32_t address);

    // Append one option at the write position: (code, 1, value); (code, n mod 256, bytes);
    // (code, 4, value in network order).
    void put_option(uint8_t code, uint8_t value);
    void put_option(uint8_t code, const void* data, unsigned n);
    void put_option(uint8_t code, uint32_t value);
    // Writes the end option without advancing the position.
    void end_options();
};

// Whether the build's vendor identity asks for a client identifier (option 61).
bool vendor_needs_client_id(const char* identity);
// This phone's fixed vendor identity.
extern const char* const dhcp_vendor_identity;

// Clears the record and writes the head of every request: op 1, htype 1, hlen 6, xid, chaddr, the
// cookie, option 53, option 61 when the identity needs it, option 60 with the vendor class.
void dhcp_make_message(DHCP_Message& message, int type, uint32_t xid, const uint8_t mac[6], const char* vendor_class);
// Appends option 55 (the nine parameters the client asks for).
void dhcp_put_parameter_request(DHCP_Message& message);

// The first option of that code (pointing at its code byte) when it is at least min_length long and
// ends inside the message; else null. A pad is one byte, the end option or a short tail ends the scan.
const uint8_t* dhcp_get_option(const DHCP_Message& message, uint8_t code, unsigned min_length);
// Option 53's value, or 0.
int dhcp_message_type(const DHCP_Message& message);

// The Internet checksum (RFC 1071) of n bytes.
uint16_t ip_checksum(const uint8_t* data, unsigned n);

// The 576-byte broadcast IPv4/UDP frame (0.0.0.0:68 → 255.255.255.255:67) carrying the message.
void dhcp_build_frame(const DHCP_Message& message, uint8_t frame[DHCP_FRAME_SIZE]);

// Outcome of the checks of a received frame or datagram, in the order they are made.
enum DhcpVerdict {
    DHCP_ACCEPTED,
    DHCP_TRUNCATED,
    DHCP_TOO_SHORT,
    DHCP_NOT_OURS,
    DHCP_BAD_IP_CHECKSUM,
    DHCP_BAD_UDP_CHECKSUM,
    DHCP_NO_MAGIC,
    DHCP_BAD_XID,
    DHCP_BAD_MAC,
};

// Checks a received IPv4 frame of `length` bytes; an accepted one is copied into `out`. Each refusal
// is traced.
DhcpVerdict dhcp_check_frame(
    const uint8_t* frame, unsigned length, uint32_t xid, const uint8_t mac[6], DHCP_Message& out);
// Checks a datagram received on the UDP socket and copies it into `out` (zero-filled).
DhcpVerdict dhcp_check_datagram(
    const uint8_t* data, unsigned length, uint32_t xid, const uint8_t mac[6], DHCP_Message& out);

// The lease record shared with the application: valid_fields tells which fields hold a value.
// Addresses are IPv4 numbers in host order.
struct DHCP_Config {
    enum : uint32_t {
        IP = 0x1,
        MASK = 0x2,
        GW = 0x4,
        DNS1 = 0x8,
        DNS2 = 0x10,
        DNS3 = 0x20,
        DNS4 = 0x40,
        HOSTNAME = 0x80,
        DOMAIN = 0x100,
        TFTP = 0x200,
        NTP = 0x400,
        UTC_OFFSET = 0x800,
        DHCP_SERVER = 0x1000,
        MTU = 0x2000,
    };

    uint32_t valid_fields = 0;
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gw = 0;
    uint32_t dns1 = 0;
    uint32_t dns2 = 0;
    uint32_t dns3 = 0;
    uint32_t dns4 = 0;
    HXL_String hostname;
    HXL_String domain;
    HXL_String tftp;
    uint32_t ntp = 0;
    int32_t utc_offset = 0;
    uint32_t mtu = 0;
    uint32_t dhcp_server = 0;
};

// Fills the record from an ACK: yiaddr, the server, and the options the client reads. Fields of an
// earlier lease keep their values but lose their bits.
void dhcp_read_ack(const DHCP_Message& ack, uint32_t server_id, DHCP_Config& lease);
// Traces the valid fields of a record at level VERBOSE.
void dhcp_dump_config(const DHCP_Config& lease);

constexpr uint32_t DHCP_NEVER = 0xFFFFFFFF;

// Durations of a lease in seconds and the uptime seconds at which they end; DHCP_NEVER means never.
struct DHCP_Lease_Times {
    uint32_t lease;
    uint32_t t1;
    uint32_t t2;
    uint32_t lease_end;
    uint32_t t1_time;
    uint32_t t2_time;
};

// The shortest lease taken (a shorter one counts as this long) and the shortest time before a renewal.
constexpr uint32_t DHCP_MIN_LEASE = 60;
constexpr uint32_t DHCP_MIN_RENEWAL = 30;

// Why the address, mask and router of an ACK cannot be used: null when the address is a usable unicast
// address of its subnet (not 0.x, 127.x, multicast or reserved, nor the subnet's own or broadcast address
// under a mask of /1 to /30 or /31). A router that is not a unicast address of the subnet is left out
// (router set to 0, *router_fault saying why); it does not refuse the lease.
const char* dhcp_lease_fault(
    uint32_t address, uint32_t mask, bool has_mask, uint32_t& router, bool has_router, const char** router_fault);

// The lease no shorter than DHCP_MIN_LEASE; T1 and T2 from the given values when T1 < T2 < lease, else
// lease/2 and lease - lease/8; T1 no sooner than DHCP_MIN_RENEWAL (T2 then moved after it); each turned into
// an uptime second from now.
DHCP_Lease_Times dhcp_lease_times(uint32_t lease, uint32_t t1, uint32_t t2, uint32_t now);
// The same with options 51, 58 and 59 of an ACK (an absent one is DHCP_NEVER).
DHCP_Lease_Times dhcp_lease_times(const DHCP_Message& ack, uint32_t now);
// Seconds to wait for the answer to a renewing or rebinding REQUEST sent at uptime now: half the
// time left before the deadline, but at least 5.
uint32_t dhcp_request_window(uint32_t now, uint32_t deadline);
