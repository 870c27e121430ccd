// Packets of the RPC framework: the 4-byte header and the zero-run packing of argument blocks.
#pragma once

#include <cstdint>

namespace VF_Srpc {

constexpr int kPacketMax = 1286;  // whole packet: header and packed block
constexpr int kPackedMax = 1282;  // packed block
constexpr int kBlockMax = 1280;  // unpacked argument or result block
constexpr uint16_t kResultNumber = 0xFFFF;
constexpr uint16_t kCloseNumber = 0xFFFE;
constexpr uint16_t kTestpNumber = 0xFFFD;

// Packs src into dst: literal runs and runs of zeros; the packed length, -1 when it does not fit.
int SrpcPack(const uint8_t* src, int length, uint8_t* dst, int capacity);
// Unpacks; the unpacked length, -1 zero run too long, -2 literal too long, -3 malformed block.
int SrpcUnpack(const uint8_t* src, int length, uint8_t* dst, int capacity);

inline void PutHeader(uint8_t* packet, uint16_t number, uint16_t packed_length)
{
    packet[0] = static_cast<uint8_t>(number);
    packet[1] = static_cast<uint8_t>(number >> 8);
    packet[2] = static_cast<uint8_t>(packed_length);
    packet[3] = static_cast<uint8_t>(packed_length >> 8);
}
inline uint16_t HeaderNumber(const uint8_t* packet) { return static_cast<uint16_t>(packet[0] | (packet[1] << 8)); }
// The receiver reads the low 12 bits of the length field.
inline uint16_t HeaderLength(const uint8_t* packet)
{
    return static_cast<uint16_t>((packet[2] | (packet[3] << 8)) & 0x0FFF);
}

}  // namespace VF_Srpc
