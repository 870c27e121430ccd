// The printf-style formatting engine, its %p extension table and its buffer and stream front ends.
#include "hxl/hxl_format.h"

#include <arpa/inet.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_format_text.h"

using namespace hxl_format_text;

namespace {

constexpr int extension_slots = 52;
// Static storage starts out null, and a null slot means that the letter has no handler.
hxl_vformatter_extension_fn extensions[extension_slots];

// Maps A-Z to slots 0-25 and a-z to 26-51: 'a' (97) minus 'G' (71) is 26. Other characters give
// -1, which must be tested before indexing.
int extension_slot(char letter)
{
    if (letter >= 'A' && letter <= 'Z')
        return letter - 'A';
    if (letter >= 'a' && letter <= 'z')
        return letter - 'G';
    return -1;
}

// Writes bytes through the caller's window, calling its flush callback when the window is full.
class Sink {
public:
    Sink(hxl_format_flush_fn flush, HXL_Format_Output* out)
        : flush_(flush ? flush : hxl_format_no_flush)
        , out_(out)
        , cur_(out->cur)
        , end_(out->end)
    {
    }
    // Hands the final position back; hxl_vsnprintf and hxl_vfprintf read out.cur after hxl_vformat
    // returns to find the end of the text.
    ~Sink() { out_->cur = cur_; }

    bool put(char c)
    {
        if (cur_ >= end_) {
            // The callback works on *out, so the cached position is stored before the call, and
            // both bounds are reloaded afterwards because it may have switched buffers.
            out_->cur = cur_;
            if (flush_(out_))
                return false;
            cur_ = out_->cur;
            end_ = out_->end;
            // A callback that returned 0 without making room also ends the output.
            if (cur_ >= end_)
                return false;
        }
        *cur_++ = c;
        ++count_;
        return true;
    }
    bool put(const char* s, int n)
    {
        while (n > 0) {
            if (cur_ >= end_) {
                // A full window goes through the single-character put, which flushes; the block
                // copy then resumes in the new room.
                if (!put(*s++))
                    return false;
                --n;
                continue;
            }
            const int room = static_cast<int>(end_ - cur_);
            const int k = n < room ? n : room;
            std::memcpy(cur_, s, static_cast<std::size_t>(k));
            cur_ += k;
            count_ += k;
            s += k;
            n -= k;
        }
        return true;
    }
    bool repeat(char c, int n)
    {
        while (n > 0) {
            if (cur_ >= end_) {
                if (!put(c))
                    return false;
                --n;
                continue;
            }
            const int room = static_cast<int>(end_ - cur_);
            const int k = n < room ? n : room;
            std::memset(cur_, c, static_cast<std::size_t>(k));
            cur_ += k;
            count_ += k;
            n -= k;
        }
        return true;
    }
    int count() const { return count_; }

private:
    hxl_format_flush_fn flush_;
    HXL_Format_Output* out_;
    char* cur_;
    char* end_;
    int count_ = 0;
};

// One conversion as parsed from the format.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    char pad = ' ';
    int width = 0;
    int precision = -1;  // -1: not given
    char length = 0;  // 'q', 'l', 'h' or 0
};

int parse_number(const char*& f)
{
    int n = 0;
    while (*f >= '0' && *f <= '9') {
        // Accumulation stops at 214748354 and above, so n * 10 + 9 stays below INT_MAX. The
        // remaining digits are still consumed, or the next one would be taken for the conversion
        // letter.
        if (n < INT_MAX / 10 - 10)
            n = n * 10 + (*f - '0');
        ++f;
    }
    return n;
}

// Pads, prefixes the sign and writes the text of one conversion.
bool emit(Sink& sink, const Spec& spec, char sign, const char* text, int len)
{
    const int total = len + (sign ? 1 : 0);
    const int fill = spec.width > total ? spec.width - total : 0;
    if (fill && !spec.left) {
        // The sign goes before zero padding but after space padding: %05d of -42 has total 3 and
        // fill 2, so it writes '-', 00, 42. Clearing sign keeps it from being written again below.
        if (spec.pad == '0' && sign) {
            if (!sink.put(sign))
                return false;
            sign = 0;
        }
        if (!sink.repeat(spec.pad, fill))
            return false;
    }
    if (sign && !sink.put(sign))
        return false;
    if (!sink.put(text, len))
        return false;
    // Padding on the right is spaces even with the 0 flag, since trailing zeros would change the
    // number shown.
    if (fill && spec.left)
        return sink.repeat(' ', fill);
    return true;
}

char sign_of(const Spec& spec, bool negative)
{
    // Minus wins over the + flag, and + over the space flag; 0 means no sign character.
    if (negative)
        return '-';
    if (spec.plus)
        return '+';
    if (spec.space)
        return ' ';
    return 0;
}

// Cuts a text to the precision when one is given.
int cut(const Spec& spec, int len) { return spec.precision >= 0 && spec.precision < len ? spec.precision : len; }

}  // namespace

int hxl_format_no_flush(HXL_Format_Output*) { return 1; }

int hxl_vformat(hxl_format_flush_fn flush, HXL_Format_Output* out, const char* format, va_list va)
{
    va_list args;
    // Arguments are consumed from a copy, which leaves the caller's va_list where it was; every
    // return below needs its own va_end.
    va_copy(args, va);
    Sink sink(flush, out);
    char work[work_size];
    bool ok = true;
    const char* f = format;

    while (ok && *f) {
        if (*f != '%') {
            const char* next = ::strchrnul(f, '%');
            ok = sink.put(f, static_cast<int>(next - f));
            f = next;
            continue;
        }
        ++f;
        Spec spec;
        // Flags may repeat and come in any order. A 0 is a flag only ahead of the first width
        // digit: %05d pads with zeros to 5, %10d has width 10.
        for (;; ++f) {
            if (*f == '-')
                spec.left = true;
            else if (*f == '+')
                spec.plus = true;
            else if (*f == ' ')
                spec.space = true;
            else if (*f == '#')
                spec.alt = true;
            else if (*f == '0')
                spec.pad = '0';
            else
                break;
        }
        if (*f == '*') {
            ++f;
            // Where long is wider than int, even INT_MIN can be negated here. A negative width
            // means left alignment: -5 with 42 gives 42 and three spaces.
            long w = va_arg(args, int);
            if (w < 0) {
                spec.left = true;
                w = -w;
            }
            spec.width = w > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(w);
        } else {
            spec.width = parse_number(f);
        }
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                ++f;
                const int p = va_arg(args, int);
                // A negative precision argument counts as 0, not as absent, so %.*s with -1 writes
                // nothing.
                spec.precision = p < 0 ? 0 : p;
            } else {
                spec.precision = parse_number(f);
            }
        }
        // At most one modifier letter is taken. In %lld the second l becomes the conversion and is
        // echoed as unknown, followed by a literal d.
        if (*f == 'q' || *f == 'l' || *f == 'h')
            spec.length = *f++;
        if (!*f)
            break;

        const char conversion = *f++;
        // Integer digits are built backwards from wend, while floating-point and address texts
        // start at work, the default of text.
        char* const wend = work + work_size;
        const char* text = work;
        int len = 0;
        char sign = 0;

        switch (conversion) {
        case 'd':
        case 'i': {
            long long v;
            // Variadic calls promote short to int, so it is fetched as int and then narrowed:
            // 65535 under %hd becomes -1.
            if (spec.length == 'q')
                v = va_arg(args, long long);
            else if (spec.length == 'l')
                v = va_arg(args, long);
            else if (spec.length == 'h')
                v = static_cast<short>(va_arg(args, int));
            else
                v = va_arg(args, int);
            // Negating in unsigned arithmetic also covers the smallest long long, whose magnitude
            // 2^63 has no signed counterpart.
            const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
            char* p = unsigned_digits(magnitude, 10, false, wend);
            // An absent precision (-1) adds no zeros. Width padding comes on top of these: %8.4d
            // of 7 gives four spaces and 0007.
            const int limit = spec.precision < work_size - 8 ? spec.precision : work_size - 8;
            while (wend - p < limit)
                *--p = '0';
            sign = sign_of(spec, v < 0);
            text = p;
            len = static_cast<int>(wend - p);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            std::uint64_t v;
            if (spec.length == 'q')
                v = va_arg(args, unsigned long long);
            else if (spec.length == 'l')
                v = va_arg(args, unsigned long);
            else if (spec.length == 'h')
                v = static_cast<unsigned short>(va_arg(args, unsigned));
            else
                v = va_arg(args, unsigned);
            const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
            char* p = unsigned_digits(v, base, conversion == 'X', wend);
            // The cap keeps 8 bytes free in front of the digits, where the 0 or 0x prefix goes.
            const int limit = spec.precision < work_size - 8 ? spec.precision : work_size - 8;
            while (wend - p < limit)
                *--p = '0';
            // Testing the first digit instead of v spares zero, and numbers already led by a
            // precision zero, a second 0. The hex prefix is written backwards, letter first; as
            // part of text it follows zero padding, so %#06x of 255 gives 000xff.
            if (spec.alt && conversion == 'o' && *p != '0') {
                *--p = '0';
            } else if (spec.alt && base == 16 && v != 0) {
                *--p = conversion;
                *--p = '0';
            }
            text = p;
            len = static_cast<int>(wend - p);
            break;
        }
        case 'c':
            work[0] = static_cast<char>(va_arg(args, int));
            len = 1;
            spec.pad = ' ';
            break;
        case 's': {
            const char* s = va_arg(args, const char*);
            // The replacement text ignores the precision: %.2s of a null pointer still gives
            // (null).
            if (!s) {
                text = "(null)";
                len = 6;
            } else {
                text = s;
                // With a precision, strnlen reads no more than that many bytes, so the text needs
                // no terminator within them.
                len = static_cast<int>(
                    spec.precision >= 0 ? ::strnlen(s, static_cast<std::size_t>(spec.precision)) : std::strlen(s));
            }
            spec.pad = ' ';
            break;
        }
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            const double v = va_arg(args, double);
            bool negative = false;
            int precision = spec.precision < 0 ? 6 : spec.precision;
            if (conversion == 'f') {
                len = fixed_text(v, precision, spec.alt, work, &negative);
            } else if (conversion == 'e' || conversion == 'E') {
                len = exponent_text(v, precision, spec.alt, conversion, work, &negative);
            } else {
                // %g counts significant digits and needs at least one.
                if (precision == 0)
                    precision = 1;
                len = general_text(v, precision, spec.alt, conversion == 'G', work, &negative);
            }
            if (!std::isfinite(v))
                spec.pad = ' ';
            sign = sign_of(spec, negative);
            break;
        }
        case 'n': {
            // Counts what went through the sink before this conversion. The argument's pointer
            // type must match the modifier; a null pointer stores nothing but still uses up its
            // argument.
            const int produced = sink.count();
            if (spec.length == 'q') {
                if (auto* p = va_arg(args, long long*))
                    *p = produced;
            } else if (spec.length == 'l') {
                if (auto* p = va_arg(args, long*))
                    *p = produced;
            } else if (spec.length == 'h') {
                if (auto* p = va_arg(args, short*))
                    *p = static_cast<short>(produced);
            } else {
                if (auto* p = va_arg(args, int*))
                    *p = produced;
            }
            len = 0;
            break;
        }
        case 'p': {
            const char which = *f;
            if (!which) {
                // A format ending in %p returns here, because a break would only leave the switch
                // and go on to emit.
                va_end(args);
                return sink.count();
            }
            ++f;
            if (which == 'a' || which == 'A') {
                HXL_UINT32 address = va_arg(args, unsigned);
                if (which == 'A')
                    address = ntohl(address);
                len = cut(spec, ipv4_text(address, work));
                spec.pad = ' ';
            } else if (which == 'b' || which == 'B') {
                const auto* bytes = static_cast<const HXL_UINT8*>(va_arg(args, const void*));
                if (bytes) {
                    len = cut(spec, ipv6_text(bytes, which == 'B', work));
                } else {
                    text = "(null)";
                    len = 6;
                }
                spec.pad = ' ';
            } else if (which == 'p') {
                const auto v = reinterpret_cast<std::uintptr_t>(va_arg(args, const void*));
                char* p = unsigned_digits(v, 16, false, wend);
                text = p;
                len = static_cast<int>(wend - p);
            } else {
                // The argument is taken before the lookup, so an unregistered letter still uses it
                // up and later conversions stay aligned: %pK%d with null and 5 gives "bogus %p5".
                const auto arg = reinterpret_cast<std::uintptr_t>(va_arg(args, const void*));
                const int slot = extension_slot(which);
                if (slot >= 0 && extensions[slot]) {
                    int n = work_size;
                    // The returned text may lie outside work. A null pointer or a length below 1
                    // prints as empty.
                    text = extensions[slot](arg, work, &n);
                    len = text && n > 0 ? cut(spec, n) : 0;
                    spec.pad = ' ';
                } else {
                    text = "bogus %p";
                    len = 8;
                }
            }
            break;
        }
        case '%':
            work[0] = '%';
            len = 1;
            break;
        default:
            // Echoes an unknown conversion without taking an argument. Flags and modifier are
            // dropped but width counts: %4y gives two spaces and %y.
            work[0] = '%';
            work[1] = conversion;
            len = 2;
            break;
        }
        ok = emit(sink, spec, sign, text, len);
    }
    va_end(args);
    return ok ? sink.count() : -1;
}

unsigned hxl_vsnprintf(char* buffer, unsigned size, const char* format, va_list args)
{
    if (size == 0)
        return 0;
    // One byte is held back for the terminator: size 8 takes 7 characters, and an eighth makes the
    // engine return -1, reported as 8.
    HXL_Format_Output out {buffer, buffer + size - 1};
    const int n = hxl_vformat(hxl_format_no_flush, &out, format, args);
    *out.cur = 0;
    return n < 0 ? size : static_cast<unsigned>(n);
}

unsigned hxl_snprintf(char* buffer, unsigned size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const unsigned n = hxl_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

namespace {

struct File_Output : HXL_Format_Output {
    FILE* file;
    char buffer[work_size];
};

int hxl_file_flush(HXL_Format_Output* out)
{
    auto* o = static_cast<File_Output*>(out);
    std::fwrite(o->buffer, 1, static_cast<std::size_t>(o->cur - o->buffer), o->file);
    o->cur = o->buffer;
    return 0;
}

}  // namespace

int hxl_vfprintf(FILE* file, const char* format, va_list args)
{
    File_Output out;
    out.file = file;
    out.cur = out.buffer;
    out.end = out.buffer + sizeof out.buffer;
    ::flockfile(file);
    // The stream lock spans all flushes, which keeps the pieces of one message together.
    const int n = hxl_vformat(hxl_file_flush, &out, format, args);
    // A flush happens only when more text needs room, so the last piece is still in the buffer,
    // even if it fills it.
    std::fwrite(out.buffer, 1, static_cast<std::size_t>(out.cur - out.buffer), file);
    ::funlockfile(file);
    return n;
}

int hxl_fprintf(FILE* file, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = hxl_vfprintf(file, format, args);
    va_end(args);
    return n;
}

// The letters a, A, b, B and p are accepted too, but hxl_vformat handles them before it looks into
// the table, so their handlers are not reached.
void hxl_register_vformatter_extension(char letter, hxl_vformatter_extension_fn handler)
{
    const int slot = extension_slot(letter);
    if (slot < 0) {
        // The letter is shown as a number because it may be unprintable; '1' appears as 49.
        hxl_eprintf("Attempt to register bogus %d vformatter extension\n", letter);
        return;
    }
    if (extensions[slot]) {
        hxl_eprintf("Extension '%c' already registered\n", letter);
        return;
    }
    extensions[slot] = handler;
}
