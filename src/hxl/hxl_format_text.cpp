// Digit generation and address texts for the formatting engine.
#include "hxl/hxl_format_text.h"

#include <cmath>
#include <cstring>

namespace hxl_format_text {

namespace {

// Digits kept by the floating-point generator, and the largest digit count it is asked for.
constexpr int digit_buffer = 80;
// With no integer digits, a count of 78 puts the rounding digit at index 78, still below the
// 80-digit limit.
constexpr int max_digits = digit_buffer - 2;

// Writes backwards from p and returns the first character, without a terminator. The do loops run
// at least once, so 0 yields one digit.
template <class U> char* digits_of(U v, unsigned base, bool upper, char* p)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    if (base == 10) {
        do {
            *--p = set[v % 10];
            v /= 10;
        } while (v);
    } else {
        const unsigned shift = base == 8 ? 3 : 4;
        const unsigned mask = base - 1;
        do {
            *--p = set[v & mask];
            v >>= shift;
        } while (v);
    }
    return p;
}

struct Digits {
    char d[digit_buffer + 2];
    int count = 0;  // digits in d
    int point = 0;  // position of the decimal point relative to d[0]
    bool negative = false;

    char at(int i) const { return i >= 0 && i < count ? d[i] : '0'; }
};

// Produces the digits of v: n significant digits (exponent mode) or n digits after the point
// (fixed mode), rounded half up on the digit that follows.
Digits generate(double v, int n, bool exponent_mode)
{
    Digits r;
    if (n < 0)
        n = 0;
    if (n > max_digits)
        n = max_digits;
    if (v < 0) {
        r.negative = true;
        v = -v;
    }
    double ipart;
    double frac = std::modf(v, &ipart);
    int point = 0;
    int p = 0;
    if (ipart != 0) {
        // Beyond 80 integer digits only the leading ones are kept; the rest count as zeros.
        while (ipart >= 1e80) {
            std::modf(ipart / 10, &ipart);
            ++point;
        }
        char tmp[digit_buffer];
        int t = digit_buffer;
        while (ipart != 0 && t > 0) {
            double f = std::modf(ipart / 10, &ipart);
            // A tenth is inexact in binary, so f may fall just short of its digit; adding .03
            // before truncating corrects that. For 12, f is about .2 and (.2 + .03) * 10 truncates
            // to 2.
            int digit = static_cast<int>((f + .03) * 10);
            tmp[--t] = static_cast<char>('0' + (digit > 9 ? 9 : digit));
            ++point;
        }
        p = digit_buffer - t;
        std::memcpy(r.d, tmp + t, p);
    } else if (frac > 0) {
        double f;
        // Skips the zeros after the point, so that d[0] becomes the first significant digit.
        while ((f = frac * 10) < 1) {
            frac = f;
            --point;
        }
    }
    // Index of the digit that decides the rounding. Fixed mode counts from the point: 9.96 with n
    // = 1 has point 1, so end is 2, the digit 6.
    const int end = n + (exponent_mode ? 0 : point);
    r.point = point;
    if (end < 0) {
        // The value is below half a unit of the last place shown; no digits and a point of -n make
        // the caller print zeros.
        r.point = -n;
        return r;
    }
    while (p <= end && p < digit_buffer) {
        double whole;
        frac = std::modf(frac * 10, &whole);
        r.d[p++] = static_cast<char>('0' + static_cast<int>(whole));
    }
    // The rounding digit lies beyond the buffer, so the stored digits are left unrounded and at()
    // supplies zeros after them.
    if (end >= digit_buffer) {
        r.count = digit_buffer - 1;
        return r;
    }
    p = end;
    int q = end;
    // Adding 5 pushes a digit of 5 or more past '9' and starts the carry. For 9.96 with n = 1, the
    // digits 996 become 100 and point rises to 2.
    r.d[q] = static_cast<char>(r.d[q] + 5);
    while (r.d[q] > '9') {
        r.d[q] = '0';
        if (q > 0) {
            ++r.d[--q];
        } else {
            r.d[q] = '1';
            ++r.point;
            // Exponent mode keeps its digit count after such a carry; fixed mode needs one more
            // because the number gained a place.
            if (!exponent_mode) {
                if (p > 0)
                    r.d[p] = '0';
                ++p;
            }
        }
    }
    r.count = p;
    return r;
}

int clamp_precision(int precision) { return precision > max_digits ? max_digits : precision; }

// "inf" or "nan" for values the digit generator cannot show.
int special_text(double v, bool upper, char* out, bool* negative)
{
    *negative = std::signbit(v) && !std::isnan(v);
    std::memcpy(out, std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"), 3);
    return 3;
}

}  // namespace

char* unsigned_digits(std::uint64_t v, unsigned base, bool upper, char* end)
{
    // Values that fit 32 bits use the narrower division; the digits are the same.
    if (v <= 0xffffffffu)
        return digits_of(static_cast<std::uint32_t>(v), base, upper, end);
    return digits_of(v, base, upper, end);
}

int fixed_text(double v, int precision, bool alt, char* out, bool* negative)
{
    if (!std::isfinite(v))
        return special_text(v, false, out, negative);
    // A double has at most 309 integer digits, so with at most 78 decimals and the point the text
    // stays within 388 characters.
    precision = clamp_precision(precision);
    const Digits g = generate(v, precision, false);
    *negative = g.negative;
    char* o = out;
    if (g.point > 0) {
        for (int i = 0; i < g.point; ++i)
            *o++ = g.at(i);
        if (precision > 0 || alt)
            *o++ = '.';
        for (int i = 0; i < precision; ++i)
            *o++ = g.at(g.point + i);
    } else {
        *o++ = '0';
        if (precision > 0) {
            *o++ = '.';
            int written = 0;
            // Zeros between the point and the first digit: 0.0625 with precision 4 has point -1,
            // giving one zero and then 625.
            for (int i = g.point; i < 0 && written < precision; ++i, ++written)
                *o++ = '0';
            for (int i = 0; i < g.count && written < precision; ++i, ++written)
                *o++ = g.d[i];
        } else if (alt) {
            *o++ = '.';
        }
    }
    return static_cast<int>(o - out);
}

// Writes an exponent: its sign and at least min_digits digits.
static char* exponent_digits(int e, int min_digits, char* o)
{
    *o++ = e < 0 ? '-' : '+';
    char tmp[12];
    // Going through long lets the negation cover the smallest int where long is wider.
    char* p = unsigned_digits(static_cast<std::uint64_t>(e < 0 ? -static_cast<long>(e) : e), 10, false, tmp + 12);
    for (int n = static_cast<int>(tmp + 12 - p); n < min_digits; ++n)
        *o++ = '0';
    while (p < tmp + 12)
        *o++ = *p++;
    return o;
}

int exponent_text(double v, int precision, bool alt, char letter, char* out, bool* negative)
{
    if (!std::isfinite(v))
        return special_text(v, letter == 'E', out, negative);
    precision = clamp_precision(precision);
    const Digits g = generate(v, precision + 1, true);
    *negative = g.negative;
    char* o = out;
    *o++ = g.at(0);
    if (precision > 0 || alt)
        *o++ = '.';
    for (int i = 1; i <= precision; ++i)
        *o++ = g.at(i);
    *o++ = letter;
    // point belongs to the form 0.ddd, so the exponent with one digit before the point is one
    // less: 1234.5 has point 4 and gives e+03. Zero would give -1 and is set to 0.
    o = exponent_digits(v == 0 ? 0 : g.point - 1, 2, o);
    return static_cast<int>(o - out);
}

int general_text(double v, int precision, bool alt, bool upper, char* out, bool* negative)
{
    if (!std::isfinite(v))
        return special_text(v, upper, out, negative);
    precision = clamp_precision(precision);
    // precision must be at least 1, or no digit would be kept; hxl_vformat turns 0 into 1.
    const Digits g = generate(v, precision, true);
    *negative = g.negative;
    int n = g.count;
    while (n > 1 && g.d[n - 1] == '0')
        --n;
    const int p = g.point;
    char* o = out;
    // The exponent form is used when five or more zeros would have to follow the digits, or more
    // than three would follow the point: 100000 has n = 1 and p = 6, so it becomes 1e+5, while
    // 0.0001 with p = -3 stays .0001.
    if ((p >= 0 && p - n >= 5) || p < -3) {
        *o++ = g.d[0];
        if (n > 1 || alt)
            *o++ = '.';
        for (int i = 1; i < n; ++i)
            *o++ = g.d[i];
        *o++ = upper ? 'E' : 'e';
        o = exponent_digits(p - 1, 1, o);
        return static_cast<int>(o - out);
    }
    if (p <= 0) {
        // Fractions start with the point itself, as in .5; a zero value has '0' as its digit and
        // stays 0.
        if (g.d[0] != '0')
            *o++ = '.';
        for (int i = p; i < 0; ++i)
            *o++ = '0';
    }
    for (int i = 1; i <= n; ++i) {
        *o++ = g.d[i - 1];
        if (i == p)
            *o++ = '.';
    }
    if (n < p) {
        for (int i = n; i < p; ++i)
            *o++ = '0';
        *o++ = '.';
    }
    // Whole numbers have just received a point after their last place; it stays only with the #
    // flag.
    if (o[-1] == '.' && !alt)
        --o;
    // Only a zero value can arrive here without a point, and # turns it into "0.".
    if (alt && !std::memchr(out, '.', o - out))
        *o++ = '.';
    return static_cast<int>(o - out);
}

int ipv4_text(HXL_UINT32 address, char* out)
{
    char* o = out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char tmp[4];
        char* p = unsigned_digits((address >> shift) & 0xff, 10, false, tmp + 4);
        while (p < tmp + 4)
            *o++ = *p++;
        if (shift)
            *o++ = '.';
    }
    return static_cast<int>(o - out);
}

int ipv6_text(const HXL_UINT8* bytes, bool mapped_prefix, char* out)
{
    unsigned w[8];
    for (int i = 0; i < 8; ++i)
        w[i] = static_cast<unsigned>(bytes[2 * i]) << 8 | bytes[2 * i + 1];

    // Longest run of two or more zero words; the first of equal runs wins.
    int run_start = -1;
    int run_len = 0;
    for (int i = 0; i < 8;) {
        if (w[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && w[j] == 0)
            ++j;
        // The strict comparison keeps the first of equal runs: 1:0:2:0:0:3:0:0 becomes
        // 1:0:2::3:0:0. A single zero word is not shortened.
        if (j - i >= 2 && j - i > run_len) {
            run_start = i;
            run_len = j - i;
        }
        i = j;
    }

    char* o = out;
    if (run_start == 0) {
        const int last = run_len - 1;
        const bool mapped = last == 4 && w[5] == 0xffff;
        // Six leading zero words mean an embedded IPv4 address, except for :: and ::1, which have
        // w[6] 0 and w[7] below 2; a last word of 2 gives ::0.0.0.2.
        const bool compatible = last >= 5 && (w[6] != 0 || w[7] >= 2);
        if (mapped || compatible) {
            if (w[5] == 0) {
                *o++ = ':';
                *o++ = ':';
            } else if (mapped_prefix) {
                std::memcpy(o, "::ffff:", 7);
                o += 7;
            }
            const HXL_UINT32 v4 = static_cast<HXL_UINT32>(bytes[12]) << 24 | static_cast<HXL_UINT32>(bytes[13]) << 16 |
                static_cast<HXL_UINT32>(bytes[14]) << 8 | bytes[15];
            return static_cast<int>(o - out) + ipv4_text(v4, o);
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (i == run_start) {
            *o++ = ':';
            *o++ = ':';
            i += run_len - 1;
            continue;
        }
        // No separator right after the run, whose second colon already serves. Without a run the
        // sum is -1 and matches no index.
        if (i > 0 && i != run_start + run_len)
            *o++ = ':';
        char tmp[4];
        char* p = unsigned_digits(w[i], 16, false, tmp + 4);
        while (p < tmp + 4)
            *o++ = *p++;
    }
    return static_cast<int>(o - out);
}

}  // namespace hxl_format_text
