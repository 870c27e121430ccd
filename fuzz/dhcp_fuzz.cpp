// Fuzz target: a DHCP answer as a raw IPv4/UDP frame and as a UDP datagram, and the lease read from it.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "net/dhcp_message.h"

namespace {

// The lease and its times from an accepted message.
void read_lease(const DHCP_Message& message)
{
    dhcp_message_type(message);
    DHCP_Config lease;
    dhcp_read_ack(message, 0x0A000001, lease);
    dhcp_lease_times(message, 1000);
    dhcp_dump_config(lease);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    if (size > 4 * DHCP_FRAME_SIZE)
        return 0;
    const unsigned length = static_cast<unsigned>(size);
    // The transaction id and hardware address are taken from the input itself, so that the checks
    // after them are reached too.
    uint32_t xid = 0;
    uint8_t mac[6] = {};
    DHCP_Message message;
    message.clear();
    if (size >= 34) {
        xid = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
        std::memcpy(mac, data + 28, 6);
    }
    if (dhcp_check_datagram(data, length, xid, mac, message) == DHCP_ACCEPTED)
        read_lease(message);
    if (size >= DHCP_FRAME_HEADERS + 34) {
        const uint8_t* dhcp = data + DHCP_FRAME_HEADERS;
        xid = uint32_t(dhcp[4]) << 24 | uint32_t(dhcp[5]) << 16 | uint32_t(dhcp[6]) << 8 | dhcp[7];
        std::memcpy(mac, dhcp + 28, 6);
    }
    message.clear();
    if (dhcp_check_frame(data, length, xid, mac, message) == DHCP_ACCEPTED)
        read_lease(message);
    return 0;
}
