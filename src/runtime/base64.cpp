// Base64 encoding and decoding with optional line breaks on encoding.
#include "runtime/base64.h"

namespace {

// Converts between bytes and Base64 text, four characters for three bytes. The encoder packs three
// bytes into a 24-bit word and indexes the alphabet with six bits at a time; the decoder gathers
// the values from sextet() and takes the bytes out from the top. Both check the room as they go,
// so a failed call can leave a partial result in the destination.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, -1 for any other byte.
int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

int base64_encode(const uint8_t* source, size_t length, char* destination, size_t size, int line_length)
{
    // Clearing the low two bits keeps breaks between whole groups: 7 becomes 4. Anything below 4,
    // negative values included, turns breaks off.
    const int line = line_length >= 4 ? (line_length & ~3) : 0;
    size_t out = 0;
    int in_line = 0;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // out never exceeds size, so this unsigned difference cannot wrap; testing out + 4 against
        // size could overflow.
        if (size - out < 4)
            return BASE64_NO_ROOM;
        const uint32_t v = (uint32_t(source[i]) << 16) | (uint32_t(source[i + 1]) << 8) | source[i + 2];
        destination[out++] = kAlphabet[(v >> 18) & 63];
        destination[out++] = kAlphabet[(v >> 12) & 63];
        destination[out++] = kAlphabet[(v >> 6) & 63];
        destination[out++] = kAlphabet[v & 63];
        in_line += 4;
        if (line != 0 && in_line >= line) {
            if (size - out < 1)
                return BASE64_NO_ROOM;
            destination[out++] = '\n';
            in_line = 0;
        }
    }
    const size_t rest = length - i;
    if (rest != 0) {
        if (size - out < 4)
            return BASE64_NO_ROOM;
        uint32_t v = uint32_t(source[i]) << 16;
        if (rest == 2)
            v |= uint32_t(source[i + 1]) << 8;
        destination[out++] = kAlphabet[(v >> 18) & 63];
        destination[out++] = kAlphabet[(v >> 12) & 63];
        destination[out++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        destination[out++] = '=';
        in_line += 4;
    }
    // A line closed in the loop has reset in_line to 0, so only a line still open gets its line
    // feed here, and empty input gets none.
    if (line != 0 && in_line != 0) {
        if (size - out < 1)
            return BASE64_NO_ROOM;
        destination[out++] = '\n';
    }
    if (size - out < 1)
        return BASE64_NO_ROOM;
    destination[out] = '\0';
    return 0;
}

int base64_decode(const char* text, uint8_t* destination, size_t size)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t out = 0;
    for (;;) {
        uint32_t bits = 0;
        int n = 0;
        bool ended = false;
        while (n < 4) {
            const unsigned char c = *p;
            if (c == '\n' || c == '\r') {
                ++p;
                continue;
            }
            if (c == '\0' || c == '=') {
                ended = true;
                break;
            }
            const int v = sextet(c);
            if (v < 0)
                return -BASE64_BAD_CHAR;
            bits = (bits << 6) | uint32_t(v);
            ++n;
            ++p;
        }
        if (n == 0)
            break;
        // A lone character carries 6 bits, which makes 0 bytes: it is dropped without an error.
        const int bytes = n * 6 / 8;
        // Aligns a short group to the top of 24 bits. "YWI" has n = 3, so 18 bits move up by 6 and
        // the two bytes come out at shifts 16 and 8.
        bits <<= 6 * (4 - n);
        for (int b = 0; b < bytes; ++b) {
            if (out >= size)
                return -BASE64_NO_ROOM;
            destination[out++] = uint8_t(bits >> (16 - 8 * b));
        }
        if (ended || bytes < 3 || *p == '\0')
            break;
    }
    return int(out);
}
