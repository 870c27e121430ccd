// Fuzz target: the ping test's reader of received ICMP datagrams, over arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "diag/ping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the datagram is caught.
    std::vector<uint8_t> datagram(data, data + size);
    uint32_t send_us = 0;
    const uint16_t id = size >= 26 ? static_cast<uint16_t>(data[24] << 8 | data[25]) : 0;
    const uint16_t sequence = size >= 28 ? static_cast<uint16_t>(data[26] << 8 | data[27]) : 0;
    if (ping_parse_reply(datagram.data(), datagram.size(), 1, 1, id, sequence, &send_us)) {
        const size_t header = static_cast<size_t>(data[0] & 0x0F) * 4;
        if (header < 20 || size < header + 12)
            abort();
    }
    return 0;
}
