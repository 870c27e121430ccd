// Zero-run packing of the RPC framework's argument and result blocks.
#include "diag/srpc_pack.h"

#include <cstring>

namespace VF_Srpc {

int SrpcPack(const uint8_t* src, int length, uint8_t* dst, int capacity)
{
    int pos = 0;
    int out = 0;
    int rest = length;
    while (rest > 0) {
        int literal = rest;
        if (rest >= 5) {
            for (int k = 0; k + 4 <= rest; ++k) {
                const uint8_t* p = src + pos + k;
                if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) {
                    if (k <= rest - 9)
                        literal = k;
                    break;
                }
            }
        }
        if (literal > 0) {
            if (out + literal + 2 > capacity)
                return -1;
            dst[out++] = static_cast<uint8_t>(literal >> 8);
            dst[out++] = static_cast<uint8_t>(literal);
            std::memcpy(dst + out, src + pos, static_cast<size_t>(literal));
            out += literal;
            pos += literal;
            rest -= literal;
        }
        if (rest > 0) {
            int zeros = 0;
            while (zeros < rest && src[pos + zeros] == 0)
                ++zeros;
            if (out + 2 > capacity)
                return -1;
            int count = 0x8000 | zeros;
            dst[out++] = static_cast<uint8_t>(count >> 8);
            dst[out++] = static_cast<uint8_t>(count);
            pos += zeros;
            rest -= zeros;
        }
    }
    return out;
}

int SrpcUnpack(const uint8_t* src, int length, uint8_t* dst, int capacity)
{
    int in = 0;
    int out = 0;
    while (length - in >= 2) {
        int count = (src[in] << 8) | src[in + 1];
        in += 2;
        if (count & 0x8000) {
            int zeros = count & 0x7FFF;
            if (zeros > capacity - out)
                return -1;
            std::memset(dst + out, 0, static_cast<size_t>(zeros));
            out += zeros;
        } else {
            if (count > capacity - out)
                return -2;
            if (count > length - in)
                return -3;
            std::memcpy(dst + out, src + in, static_cast<size_t>(count));
            out += count;
            in += count;
        }
    }
    return in == length ? out : -3;
}

}  // namespace VF_Srpc
