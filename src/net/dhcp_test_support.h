// A DHCP server's answers for the client tests, built byte by byte without the client's own code.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/dhcp_message.h"
#include "net/wire_bytes.h"

// An answer of the given type to the client with that xid and MAC, offering yiaddr, with the options
// after option 53 and an end option.
inline DHCP_Message dhcp_server_answer(
    int type, uint32_t xid, const uint8_t mac[6], uint32_t yiaddr, const std::vector<uint8_t>& options)
{
    DHCP_Message m;
    m.clear();
    m.bytes[0] = 2;
    m.bytes[1] = 1;
    m.bytes[2] = 6;
    store_be32(m.bytes + 4, xid);
    store_be32(m.bytes + 16, yiaddr);
    memcpy(m.bytes + 28, mac, 6);
    store_be32(m.bytes + 236, DHCP_MAGIC);
    std::vector<uint8_t> all = {53, 1, uint8_t(type)};
    all.insert(all.end(), options.begin(), options.end());
    all.push_back(255);
    memcpy(m.bytes + 240, all.data(), all.size());
    return m;
}

// The Internet checksum, summed the plain way.
inline uint16_t dhcp_reference_checksum(const std::vector<uint8_t>& data)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < data.size(); i += 2)
        sum += (data[i] << 8) | (i + 1 < data.size() ? data[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// The frame a server sends from 10.0.0.1:67 to 255.255.255.255:68 carrying `payload` bytes of m.
inline std::vector<uint8_t> dhcp_server_frame(const DHCP_Message& m, unsigned payload = DHCP_MESSAGE_SIZE)
{
    std::vector<uint8_t> f(28 + payload, 0);
    memcpy(f.data() + 28, m.bytes, payload);
    f[0] = 0x45;
    store_be16(&f[2], uint16_t(f.size()));
    f[8] = 64;
    f[9] = 17;
    store_be32(&f[12], 0x0A000001);
    store_be32(&f[16], 0xFFFFFFFF);
    store_be16(&f[20], 67);
    store_be16(&f[22], 68);
    store_be16(&f[24], uint16_t(8 + payload));
    std::vector<uint8_t> pseudo = {0x0A, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 17};
    pseudo.push_back(uint8_t((8 + payload) >> 8));
    pseudo.push_back(uint8_t(8 + payload));
    pseudo.insert(pseudo.end(), f.begin() + 20, f.end());
    store_be16(&f[26], dhcp_reference_checksum(pseudo));
    store_be16(&f[10], dhcp_reference_checksum(std::vector<uint8_t>(f.begin(), f.begin() + 20)));
    return f;
}
