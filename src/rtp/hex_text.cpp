// Hexadecimal and escaped text of outside bytes for log lines.
#include "rtp/hex_text.h"

namespace KX {
namespace {

constexpr char digits[] = "0123456789abcdef";

}  // namespace

std::string hex_text(const uint8_t* data, size_t n)
{
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

}  // namespace KX
