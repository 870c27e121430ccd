// DHCP messages and options, the raw frame around them, the checks on received packets, the lease record.
#include "net/dhcp_message.h"

#include <cstring>

#include "hxl/hxl_assert.h"
#include "net/wire_bytes.h"

namespace {

enum : unsigned {
    OFFSET_XID = 4,
    OFFSET_CIADDR = 12,
    OFFSET_YIADDR = 16,
    OFFSET_SIADDR = 20,
    OFFSET_CHADDR = 28,
    OFFSET_MAGIC = 236,
    OPTION_AREA = DHCP_MESSAGE_SIZE - DHCP_OPTIONS_START,
    IP_HEADER = 20,
    UDP_HEADER = 8,
    MIN_FRAME = 271,
    MIN_DATAGRAM = 243,
};

const uint8_t parameter_request[] = {DHO_SUBNET_MASK, DHO_TIME_OFFSET, DHO_ROUTERS, DHO_DOMAIN_NAME_SERVERS,
    DHO_HOST_NAME, DHO_DOMAIN_NAME, DHO_NTP_SERVERS, DHO_TFTP_SERVER_NAME, DHO_INTERFACE_MTU};

const char* const identities_without_client_id[] = {
    "Korvan QelWren -", "Korvan QelLark -", "Korvan QelWrenL -", "Korvan QelWrenP -", "Korvan QelPike -"};

// One's-complement sum of 16-bit big-endian words, an odd last byte as the high half of a word.
uint32_t checksum_sum(const uint8_t* data, unsigned n, uint32_t sum)
{
    for (unsigned i = 0; i + 1 < n; i += 2)
        sum += load_be16(data + i);
    if (n & 1)
        sum += uint32_t(data[n - 1]) << 8;
    return sum;
}

uint16_t checksum_fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum & 0xFFFF);
}

// UDP checksum over the pseudo-header (addresses and protocol of the IPv4 header, UDP length) and
// the UDP header and payload: the IPv4 header is taken as zero except those fields.
uint16_t udp_checksum(const uint8_t* frame, unsigned total)
{
    uint8_t pseudo[IP_HEADER] = {};
    store_be16(pseudo + 2, uint16_t(total - IP_HEADER));
    pseudo[9] = 17;
    memcpy(pseudo + 12, frame + 12, 8);
    uint32_t sum = checksum_sum(pseudo, IP_HEADER, 0);
    return checksum_fold(checksum_sum(frame + IP_HEADER, total - IP_HEADER, sum));
}

struct Verdict_Trace {
    int level;
    const char* text;
};

const Verdict_Trace verdict_traces[] = {
    {HXL_DL_DUMP, ""},
    {HXL_DL_VERBOSE2, "truncated packet\n"},
    {HXL_DL_VERBOSE2, "packet is too short\n"},
    {HXL_DL_VERBOSE2, "not our packet\n"},
    {HXL_DL_VERBOSE, "bad IP checksum\n"},
    {HXL_DL_VERBOSE, "bad UDP checksum\n"},
    {HXL_DL_VERBOSE2, "DHCP_MAGIC not found\n"},
    {HXL_DL_VERBOSE2, "Invalid xid\n"},
    {HXL_DL_VERBOSE2, "Invalid MAC\n"},
};

DhcpVerdict refuse(DhcpVerdict verdict)
{
    DHCP_TRACE(verdict_traces[verdict].level, "%s", verdict_traces[verdict].text);
    return verdict;
}

// The checks both transports make on the message itself: cookie, transaction id, hardware address.
DhcpVerdict check_message(const DHCP_Message& message, uint32_t xid, const uint8_t mac[6])
{
    if (message.magic() != DHCP_MAGIC)
        return refuse(DHCP_NO_MAGIC);
    if (message.xid() != xid)
        return refuse(DHCP_BAD_XID);
    if (memcmp(message.chaddr(), mac, 6) != 0)
        return refuse(DHCP_BAD_MAC);
    return DHCP_ACCEPTED;
}

uint32_t option_u32(const DHCP_Message& message, uint8_t code, uint32_t absent)
{
    const uint8_t* option = dhcp_get_option(message, code, 4);
    return option ? load_be32(option + 2) : absent;
}

void option_text(const DHCP_Message& message, uint8_t code, HXL_String& text, uint32_t bit, uint32_t& valid)
{
    if (const uint8_t* option = dhcp_get_option(message, code, 1)) {
        text.assign(reinterpret_cast<const char*>(option + 2), option[1]);
        valid |= bit;
    }
}

uint32_t uptime_at(uint32_t now, uint32_t duration)
{
    if (duration == DHCP_NEVER)
        return DHCP_NEVER;
    uint32_t at = now + duration;
    return at < now ? DHCP_NEVER : at;
}

}  // namespace

void DHCP_Message::clear()
{
    memset(bytes, 0, sizeof(bytes));
    count = 0;
}

uint32_t DHCP_Message::xid() const { return load_be32(bytes + OFFSET_XID); }

uint32_t DHCP_Message::ciaddr() const { return load_be32(bytes + OFFSET_CIADDR); }

uint32_t DHCP_Message::yiaddr() const { return load_be32(bytes + OFFSET_YIADDR); }

uint32_t DHCP_Message::siaddr() const { return load_be32(bytes + OFFSET_SIADDR); }

uint32_t DHCP_Message::magic() const { return load_be32(bytes + OFFSET_MAGIC); }

void DHCP_Message::set_ciaddr(uint32_t address) { store_be32(bytes + OFFSET_CIADDR, address); }

void DHCP_Message::put_option(uint8_t code, uint8_t value) { put_option(code, &value, 1); }

void DHCP_Message::put_option(uint8_t code, const void* data, unsigned n)
{
    n %= 256;
    // Room is kept for the end option; the client's own options always fit.
    HXL_ASSERT(count + 2 + n < OPTION_AREA);
    uint8_t* p = bytes + DHCP_OPTIONS_START + count;
    p[0] = code;
    p[1] = uint8_t(n);
    memcpy(p + 2, data, n);
    count += 2 + n;
}

void DHCP_Message::put_option(uint8_t code, uint32_t value)
{
    uint8_t be[4];
    store_be32(be, value);
    put_option(code, be, 4);
}

void DHCP_Message::end_options()
{
    HXL_ASSERT(count < OPTION_AREA);
    bytes[DHCP_OPTIONS_START + count] = DHO_END;
}

const char* const dhcp_vendor_identity = "Korvan QelWren -";

bool vendor_needs_client_id(const char* identity)
{
    for (const char* known : identities_without_client_id)
        if (strcmp(identity, known) == 0)
            return false;
    return true;
}

void dhcp_make_message(DHCP_Message& message, int type, uint32_t xid, const uint8_t mac[6], const char* vendor_class)
{
    message.clear();
    message.bytes[0] = 1;
    message.bytes[1] = 1;
    message.bytes[2] = 6;
    store_be32(message.bytes + OFFSET_XID, xid);
    memcpy(message.bytes + OFFSET_CHADDR, mac, 6);
    store_be32(message.bytes + OFFSET_MAGIC, DHCP_MAGIC);
    message.put_option(DHO_MESSAGE_TYPE, uint8_t(type));
    if (vendor_needs_client_id(dhcp_vendor_identity)) {
        uint8_t id[7] = {1};
        memcpy(id + 1, mac, 6);
        message.put_option(DHO_CLIENT_IDENTIFIER, id, sizeof(id));
    }
    size_t length = vendor_class ? strlen(vendor_class) : 0;
    message.put_option(DHO_VENDOR_CLASS, vendor_class, unsigned(length < 255 ? length : 255));
}

void dhcp_put_parameter_request(DHCP_Message& message)
{
    message.put_option(DHO_PARAMETER_REQUEST_LIST, parameter_request, sizeof(parameter_request));
}

const uint8_t* dhcp_get_option(const DHCP_Message& message, uint8_t code, unsigned min_length)
{
    unsigned pos = DHCP_OPTIONS_START;
    while (pos < DHCP_MESSAGE_SIZE) {
        uint8_t c = message.bytes[pos];
        if (c == DHO_PAD) {
            ++pos;
            continue;
        }
        if (c == DHO_END || DHCP_MESSAGE_SIZE - pos < 2)
            break;
        unsigned length = message.bytes[pos + 1];
        if (c == code) {
            if (length >= min_length && pos + 2 + length <= DHCP_MESSAGE_SIZE)
                return message.bytes + pos;
            break;
        }
        if (c == DHO_OPTION_OVERLOAD)
            DHCP_TRACE(HXL_DL_WARNING, "WARNING: DHCP_OPTION_OVER found!\n");
        pos += 2 + length;
    }
    return nullptr;
}

int dhcp_message_type(const DHCP_Message& message)
{
    const uint8_t* option = dhcp_get_option(message, DHO_MESSAGE_TYPE, 1);
    return option ? option[2] : 0;
}

uint16_t ip_checksum(const uint8_t* data, unsigned n) { return checksum_fold(checksum_sum(data, n, 0)); }

void dhcp_build_frame(const DHCP_Message& message, uint8_t frame[DHCP_FRAME_SIZE])
{
    memset(frame, 0, DHCP_FRAME_SIZE);
    uint8_t* ip = frame;
    uint8_t* udp = frame + IP_HEADER;
    memcpy(udp + UDP_HEADER, message.bytes, DHCP_MESSAGE_SIZE);

    const uint16_t udp_length = uint16_t(unsigned(UDP_HEADER) + DHCP_MESSAGE_SIZE);
    store_be16(udp + 0, DHCP_CLIENT_PORT);
    store_be16(udp + 2, DHCP_SERVER_PORT);
    store_be16(udp + 4, udp_length);
    store_be32(ip + 16, 0xFFFFFFFF);
    uint16_t sum = udp_checksum(frame, DHCP_FRAME_SIZE);
    // A computed zero is sent as all ones: zero means "no checksum" (RFC 768).
    store_be16(udp + 6, sum ? sum : 0xFFFF);

    ip[0] = 0x45;
    store_be16(ip + 2, DHCP_FRAME_SIZE);
    ip[8] = 64;
    ip[9] = 17;
    store_be16(ip + 10, ip_checksum(ip, IP_HEADER));
}

DhcpVerdict dhcp_check_frame(
    const uint8_t* data, unsigned length, uint32_t xid, const uint8_t mac[6], DHCP_Message& out)
{
    uint8_t frame[DHCP_FRAME_SIZE] = {};
    if (length > DHCP_FRAME_SIZE)
        length = DHCP_FRAME_SIZE;
    memcpy(frame, data, length);

    unsigned total = load_be16(frame + 2);
    if (total > length)
        return refuse(DHCP_TRUNCATED);
    if (total < MIN_FRAME)
        return refuse(DHCP_TOO_SHORT);
    const uint8_t* udp = frame + IP_HEADER;
    if (frame[9] != 17 || (frame[0] >> 4) != 4 || (frame[0] & 0x0F) != 5 || load_be16(udp + 2) != DHCP_CLIENT_PORT ||
        load_be16(udp + 4) != total - IP_HEADER)
        return refuse(DHCP_NOT_OURS);
    if (ip_checksum(frame, IP_HEADER) != 0)
        return refuse(DHCP_BAD_IP_CHECKSUM);
    if (load_be16(udp + 6) != 0 && udp_checksum(frame, total) != 0)
        return refuse(DHCP_BAD_UDP_CHECKSUM);

    out.clear();
    memcpy(out.bytes, frame + DHCP_FRAME_HEADERS, total - DHCP_FRAME_HEADERS);
    DhcpVerdict verdict = check_message(out, xid, mac);
    if (verdict != DHCP_ACCEPTED)
        out.clear();
    return verdict;
}

DhcpVerdict dhcp_check_datagram(
    const uint8_t* data, unsigned length, uint32_t xid, const uint8_t mac[6], DHCP_Message& out)
{
    out.clear();
    if (length < MIN_DATAGRAM)
        return refuse(DHCP_TOO_SHORT);
    memcpy(out.bytes, data, length < DHCP_MESSAGE_SIZE ? length : DHCP_MESSAGE_SIZE);
    return check_message(out, xid, mac);
}

void dhcp_read_ack(const DHCP_Message& ack, uint32_t server_id, DHCP_Config& lease)
{
    lease.valid_fields = DHCP_Config::IP | DHCP_Config::DHCP_SERVER;
    lease.ip = ack.yiaddr();
    lease.dhcp_server = server_id;

    if (const uint8_t* o = dhcp_get_option(ack, DHO_SUBNET_MASK, 4)) {
        lease.mask = load_be32(o + 2);
        lease.valid_fields |= DHCP_Config::MASK;
    }
    if (const uint8_t* o = dhcp_get_option(ack, DHO_ROUTERS, 4)) {
        lease.gw = load_be32(o + 2);
        lease.valid_fields |= DHCP_Config::GW;
    }
    if (const uint8_t* o = dhcp_get_option(ack, DHO_DOMAIN_NAME_SERVERS, 4)) {
        uint32_t* dns[4] = {&lease.dns1, &lease.dns2, &lease.dns3, &lease.dns4};
        for (unsigned i = 0; i < 4 && 4 * (i + 1) <= o[1]; ++i) {
            *dns[i] = load_be32(o + 2 + 4 * i);
            lease.valid_fields |= DHCP_Config::DNS1 << i;
        }
    }
    option_text(ack, DHO_HOST_NAME, lease.hostname, DHCP_Config::HOSTNAME, lease.valid_fields);
    option_text(ack, DHO_DOMAIN_NAME, lease.domain, DHCP_Config::DOMAIN, lease.valid_fields);
    if (const uint8_t* o = dhcp_get_option(ack, DHO_INTERFACE_MTU, 2)) {
        lease.mtu = load_be16(o + 2);
        lease.valid_fields |= DHCP_Config::MTU;
    }
    option_text(ack, DHO_TFTP_SERVER_NAME, lease.tftp, DHCP_Config::TFTP, lease.valid_fields);
    if (!(lease.valid_fields & DHCP_Config::TFTP) && ack.siaddr() != 0) {
        lease.tftp.format("%pa", ack.siaddr());
        lease.valid_fields |= DHCP_Config::TFTP;
    }
    if (const uint8_t* o = dhcp_get_option(ack, DHO_NTP_SERVERS, 4)) {
        lease.ntp = load_be32(o + 2);
        lease.valid_fields |= DHCP_Config::NTP;
    }
    if (const uint8_t* o = dhcp_get_option(ack, DHO_TIME_OFFSET, 4)) {
        lease.utc_offset = int32_t(load_be32(o + 2));
        lease.valid_fields |= DHCP_Config::UTC_OFFSET;
    }
}

void dhcp_dump_config(const DHCP_Config& c)
{
    if (!net_trace_enabled<DhcpDebugGroup>(HXL_DL_VERBOSE))
        return;
    const int level = HXL_DL_VERBOSE;
    const uint32_t v = c.valid_fields;
    DHCP_TRACE(level, "CFG valid fields 0x%08lx\n", (unsigned long)v);
    if (v & DHCP_Config::IP)
        DHCP_TRACE(level, "IP: %pa\n", c.ip);
    if (v & DHCP_Config::MASK)
        DHCP_TRACE(level, "Mask: %pa\n", c.mask);
    if (v & DHCP_Config::GW)
        DHCP_TRACE(level, "GW: %pa\n", c.gw);
    if (v & DHCP_Config::DNS1)
        DHCP_TRACE(level, "DNS1: %pa\n", c.dns1);
    if (v & DHCP_Config::DNS2)
        DHCP_TRACE(level, "DNS2: %pa\n", c.dns2);
    if (v & DHCP_Config::DNS3)
        DHCP_TRACE(level, "DNS3: %pa\n", c.dns3);
    if (v & DHCP_Config::DNS4)
        DHCP_TRACE(level, "DNS4: %pa\n", c.dns4);
    if (v & DHCP_Config::HOSTNAME)
        DHCP_TRACE(level, "Hostname: '%s'\n", c.hostname.c_str());
    if (v & DHCP_Config::DOMAIN)
        DHCP_TRACE(level, "Domain: '%s'\n", c.domain.c_str());
    if (v & DHCP_Config::MTU)
        DHCP_TRACE(level, "MTU: '%d'\n", int(c.mtu));
    if (v & DHCP_Config::TFTP)
        DHCP_TRACE(level, "TFTP: '%s'\n", c.tftp.c_str());
    if (v & DHCP_Config::NTP)
        DHCP_TRACE(level, "NTP: %pa\n", c.ntp);
    if (v & DHCP_Config::UTC_OFFSET)
        DHCP_TRACE(level, "UTC offset: %d\n", int(c.utc_offset));
    if (v & DHCP_Config::DHCP_SERVER)
        DHCP_TRACE(level, "DHCP server: %pa\n", c.dhcp_server);
}

namespace {

// A unicast address a host may hold: not in 0/8, 127/8, multicast 224/4 or reserved 240/4.
bool unicast(uint32_t address)
{
    const uint32_t first = address >> 24;
    return first != 0 && first != 127 && first < 224;
}

}  // namespace

const char* dhcp_lease_fault(
    uint32_t address, uint32_t mask, bool has_mask, uint32_t& router, bool has_router, const char** router_fault)
{
    *router_fault = nullptr;
    if (!unicast(address))
        return "not a unicast address";
    if (has_mask) {
        if (mask == 0 || (~mask & (~mask + 1)) != 0)
            return "invalid subnet mask";
        if (mask == 0xFFFFFFFFu)
            return "a /32 subnet holds no other host";
        // /31 subnets (RFC 3021) have no network or broadcast address.
        if (mask != 0xFFFFFFFEu && ((address & ~mask) == 0 || (address & ~mask) == ~mask))
            return "the subnet's network or broadcast address";
    }
    if (has_router) {
        const uint32_t net_mask = has_mask ? mask : 0;
        if (!unicast(router) || router == address)
            *router_fault = "not a unicast address of another host";
        else if ((router & net_mask) != (address & net_mask))
            *router_fault = "outside the subnet";
        else if (has_mask && mask != 0xFFFFFFFEu && ((router & ~mask) == 0 || (router & ~mask) == ~mask))
            *router_fault = "the subnet's network or broadcast address";
        if (*router_fault)
            router = 0;
    }
    return nullptr;
}

DHCP_Lease_Times dhcp_lease_times(uint32_t lease, uint32_t t1, uint32_t t2, uint32_t now)
{
    if (lease < DHCP_MIN_LEASE)
        lease = DHCP_MIN_LEASE;
    if (!(t1 < t2 && t2 < lease)) {
        if (lease == DHCP_NEVER) {
            t1 = t2 = DHCP_NEVER;
        } else {
            t1 = lease / 2;
            t2 = lease - lease / 8;
        }
    }
    if (t1 < DHCP_MIN_RENEWAL) {
        t1 = DHCP_MIN_RENEWAL;
        if (t2 <= t1)
            t2 = lease - lease / 8;
    }
    return {lease, t1, t2, uptime_at(now, lease), uptime_at(now, t1), uptime_at(now, t2)};
}

uint32_t dhcp_request_window(uint32_t now, uint32_t deadline)
{
    constexpr uint32_t MIN_RENEW_WINDOW = 5;
    const uint32_t window = (deadline - now) / 2;
    return window < MIN_RENEW_WINDOW ? MIN_RENEW_WINDOW : window;
}

DHCP_Lease_Times dhcp_lease_times(const DHCP_Message& ack, uint32_t now)
{
    return dhcp_lease_times(option_u32(ack, DHO_LEASE_TIME, DHCP_NEVER), option_u32(ack, DHO_RENEWAL_TIME, DHCP_NEVER),
        option_u32(ack, DHO_REBINDING_TIME, DHCP_NEVER), now);
}
