// Log-line forms of outside bytes: hexadecimal text of public byte blocks, and peer text
// with its control characters escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KX {

// Two lower-case digits per byte. Never given key material (keys, salts, shared secrets,
// keystream, tags).
std::string hex_text(const uint8_t* data, size_t n);

}  // namespace KX
