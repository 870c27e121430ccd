// HMAC-SHA1 through mhash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KX {

constexpr size_t SHA1_BYTES = 20;

// out := HMAC-SHA1(key, data); false when mhash could not set up the hash.
bool hmac_sha1(const uint8_t* key, size_t key_length, const uint8_t* data, size_t length, uint8_t out[SHA1_BYTES]);

}  // namespace KX
