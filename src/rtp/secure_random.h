// Random bytes from the kernel's random source for keys and protocol nonces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace KX {

// Fills n bytes; false when the kernel could not deliver them all.
bool secure_random_bytes(uint8_t* buffer, size_t n);

// A source of random bytes with the signature of secure_random_bytes; tests inject
// fixed or failing sources.
using RandomSource = std::function<bool(uint8_t* buffer, size_t n)>;

// Overwrites memory that held secrets in a way the compiler does not drop.
void secure_wipe(void* data, size_t n);

}  // namespace KX
