// TMMH/16 tag computation with the prime 2^16 + 1, both tag words in one pass.
#include "rtp/tmmh.h"

#include <algorithm>

#include "rtp/secure_random.h"

namespace KX {
namespace {

constexpr uint64_t kPrime = 65537;
// Products are below 2^32: a sum of this many stays far inside 64 bits.
constexpr size_t kWordsPerReduction = size_t(1) << 30;

}  // namespace

void Tmmh16::init(const uint8_t* key)
{
    for (size_t i = 0; i < kKeyWords; ++i)
        key_[i] = (uint32_t(key[2 * i]) << 8) | key[2 * i + 1];
    key_[kKeyWords] = key_[0];
}

void Tmmh16::wipe() { secure_wipe(key_.data(), sizeof key_); }

void Tmmh16::compute(const uint8_t* message, size_t length, uint8_t* tag) const
{
    static_assert(TAG_BYTES == 4, "two tag words");
    const size_t full = length / 2;
    uint64_t sum0 = 0, sum1 = 0;
    size_t i = 0;
    size_t since_reduction = 0;
    // Runs of up to kKeyWords words each start again at key word 0.
    while (i < full) {
        const size_t run = std::min(kKeyWords, full - i);
        const uint8_t* p = message + 2 * i;
        for (size_t k = 0; k < run; ++k) {
            const uint64_t m = (uint32_t(p[2 * k]) << 8) | p[2 * k + 1];
            sum0 += m * key_[k];
            sum1 += m * key_[k + 1];
        }
        i += run;
        since_reduction += run;
        if (since_reduction >= kWordsPerReduction) {
            sum0 %= kPrime;
            sum1 %= kPrime;
            since_reduction = 0;
        }
    }
    size_t k = full % kKeyWords;
    if (length % 2) {
        const uint64_t m = uint32_t(message[length - 1]) << 8;  // padded with a zero byte
        sum0 += m * key_[k];
        sum1 += m * key_[k + 1];
        if (++k == kKeyWords)
            k = 0;
    }
    sum0 += uint64_t(length) * key_[k];
    sum1 += uint64_t(length) * key_[k + 1];
    const uint32_t w0 = uint32_t(sum0 % kPrime) & 0xFFFF;
    const uint32_t w1 = uint32_t(sum1 % kPrime) & 0xFFFF;
    tag[0] = uint8_t(w0 >> 8);
    tag[1] = uint8_t(w0);
    tag[2] = uint8_t(w1 >> 8);
    tag[3] = uint8_t(w1);
}

}  // namespace KX
