// TMMH/16 tag computation with the prime 2^16 + 1.
#include "rtp/tmmh.h"

#include "rtp/secure_random.h"

namespace KX {
namespace {

constexpr uint64_t kPrime = 65537;

}  // namespace

void Tmmh16::init(const uint8_t* key) {
  for (size_t i = 0; i < kKeyWords; ++i) key_[i] = (uint32_t(key[2 * i]) << 8) | key[2 * i + 1];
}

void Tmmh16::wipe() { secure_wipe(key_.data(), sizeof key_); }

void Tmmh16::compute(const uint8_t* message, size_t length, uint8_t* tag) const {
  const size_t words = (length + 1) / 2;
  for (size_t j = 0; j < TAG_BYTES / 2; ++j) {
    // Each product is below 2^32; reducing every 2^16 terms keeps the sum in 64 bits.
    uint64_t sum = 0;
    size_t k = j % kKeyWords;
    for (size_t i = 0; i < words; ++i) {
      const uint32_t hi = message[2 * i];
      const uint32_t lo = 2 * i + 1 < length ? message[2 * i + 1] : 0;
      sum += uint64_t((hi << 8) | lo) * key_[k];
      if (++k == kKeyWords) k = 0;
      if ((i & 0xFFFF) == 0xFFFF) sum %= kPrime;
    }
    sum += uint64_t(length) * key_[k];
    const uint32_t word = uint32_t(sum % kPrime) & 0xFFFF;
    tag[2 * j] = uint8_t(word >> 8);
    tag[2 * j + 1] = uint8_t(word);
  }
}

}  // namespace KX
