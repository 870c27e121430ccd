// G.711 u-law as the recommendation gives it (bias 0x84, clip 32635), written apart from the phone's own
// tables so that tests judge the phone's audio by an independent coding.
#pragma once

#include <algorithm>
#include <cstdint>

namespace g711_reference {

inline uint8_t ulaw_encode(long pcm)
{
    const int sign = pcm < 0 ? 0x80 : 0;
    const long magnitude = std::min(pcm < 0 ? -pcm : pcm, 32635L) + 0x84;
    int exponent = 7;
    for (long mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = int(magnitude >> (exponent + 3)) & 0x0F;
    return uint8_t(~(sign | exponent << 4 | mantissa));
}

inline int ulaw_decode(uint8_t code)
{
    code = uint8_t(~code);
    const int magnitude = (((code & 0x0F) << 3) + 0x84) << ((code >> 4) & 7);
    return (code & 0x80) ? 0x84 - magnitude : magnitude - 0x84;
}

}  // namespace g711_reference
