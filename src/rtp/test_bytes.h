// Hexadecimal helpers shared by the media-security tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtp/hex_text.h"

namespace KX::test {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time, so an odd last digit is dropped: "0aff1" gives 0x0A and 0xFF.
// std::stoi throws when a pair holds no number.
inline Bytes unhex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string hex(const uint8_t* data, size_t n) { return hex_text(data, n); }

}  // namespace KX::test
