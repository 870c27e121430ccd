// The truncated multi-modular hash TMMH/16 (version two) that authenticates SRTP and SRTCP.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace KX {

// TMMH/16 with a fixed key: each 16-bit tag word j is
//   (sum_i M_i * K_{i+j} + length * K_{m+j}) mod (2^16 + 1) mod 2^16
// over the big-endian 16-bit words M_i of the message (a zero byte pads an odd
// length), its length in bytes, and the key words K, taken again from the start of
// the key when the message reaches past it.
class Tmmh16 {
public:
    static constexpr size_t KEY_BYTES = 94;
    static constexpr size_t TAG_BYTES = 4;

    void init(const uint8_t* key);
    // Writes the TAG_BYTES bytes of the hash value; one pass over the message.
    void compute(const uint8_t* message, size_t length, uint8_t* tag) const;
    void wipe();

private:
    static constexpr size_t kKeyWords = KEY_BYTES / 2;
    // The key words, then the first one again so that word j + 1 needs no wrap.
    std::array<uint32_t, kKeyWords + 1> key_ {};
};

}  // namespace KX
