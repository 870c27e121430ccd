// Tests of the formatting engine: its own conversion rules, agreement with snprintf, extensions.
#include "hxl/hxl_format.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Formats with the engine under test. Output beyond 1023 characters would be cut, so longer texts
// need another route, as in FileOutputIsComplete.
std::string F(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    hxl_vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The same call through the C library, giving the reference text for the comparison test.
std::string C(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

struct Ipv6 {
    HXL_UINT8 b[16];
};

// Builds an address from eight 16-bit words, high byte first, which is the network order that %pb
// reads: 0x2001 becomes the bytes 0x20, 0x01.
Ipv6 words(unsigned w0, unsigned w1, unsigned w2, unsigned w3, unsigned w4, unsigned w5, unsigned w6, unsigned w7)
{
    const unsigned w[8] = {w0, w1, w2, w3, w4, w5, w6, w7};
    Ipv6 a;
    for (int i = 0; i < 8; ++i) {
        a.b[2 * i] = static_cast<HXL_UINT8>(w[i] >> 8);
        a.b[2 * i + 1] = static_cast<HXL_UINT8>(w[i]);
    }
    return a;
}

}  // namespace

TEST(Format, IntegerFlagsWidthsAndPrecisions)
{
    // A percent sign goes through the same padding as any conversion.
    EXPECT_EQ(F("%5%"), "    %");
    EXPECT_EQ(F("%-5%"), "%    ");
    EXPECT_EQ(F("%05d", -42), "-0042");
    EXPECT_EQ(F("%+d", 7), "+7");
    EXPECT_EQ(F("% d", 7), " 7");
    // Left alignment cancels zero padding.
    EXPECT_EQ(F("%-05d", 42), "42   ");
    EXPECT_EQ(F("%.3d", 7), "007");
    // The C library prints nothing for a zero with precision 0; the engine's digit loop writes at
    // least one digit.
    EXPECT_EQ(F("%.0d", 0), "0");
    EXPECT_EQ(F("%.3d", 0), "000");
    EXPECT_EQ(F("%#x", 0), "0");
    EXPECT_EQ(F("%#o", 8), "010");
    EXPECT_EQ(F("%#o", 0), "0");
    EXPECT_EQ(F("%#X", 255), "0XFF");
    // The 0x prefix counts as part of the digits, so the two padding zeros land in front of it.
    EXPECT_EQ(F("%#06x", 255), "000xff");
    // Precision does not switch off the 0 flag here: 007 is filled up to width 8 with zeros, where
    // C would use spaces.
    EXPECT_EQ(F("%08.3d", 7), "00000007");
    EXPECT_EQ(F("%-8.3d|", 7), "007     |");
    EXPECT_EQ(F("%+05d", 7), "+0007");
    EXPECT_EQ(F("%*d|", -5, 42), "42   |");
    EXPECT_EQ(F("%*d|", 5, 42), "   42|");
    // A precision of -1 is treated as 0, which still shows the digit.
    EXPECT_EQ(F("%.*d", -1, 7), "7");
    // The magnitude 2147483648 does not fit an int, so this guards the unsigned negation.
    EXPECT_EQ(F("%d", INT32_MIN), "-2147483648");
    EXPECT_EQ(F("%u", 4294967295u), "4294967295");
}

TEST(Format, LengthModifiers)
{
    EXPECT_EQ(F("%qd", -1LL), "-1");
    EXPECT_EQ(F("%qu", 1ULL << 40), "1099511627776");
    EXPECT_EQ(F("%qd", INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(F("%qx", 0x123456789abcdefULL), "123456789abcdef");
    EXPECT_EQ(F("%ld", -5000000000L), "-5000000000");
    EXPECT_EQ(F("%lx", 0x123456789UL), "123456789");
    // Only the low 16 bits count: 65535 is -1 as a short, and below 65537 leaves 1.
    EXPECT_EQ(F("%hd", 65535), "-1");
    EXPECT_EQ(F("%hu", 65537), "1");
    EXPECT_EQ(F("%hx", 0x12345), "2345");
}

TEST(Format, CharactersStringsAndUnknownConversions)
{
    EXPECT_EQ(F("%.3s", "abcdef"), "abc");
    EXPECT_EQ(F("%s", static_cast<const char*>(nullptr)), "(null)");
    // Precision cuts real strings but not the replacement for null.
    EXPECT_EQ(F("%.2s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(F("%05s", "ab"), "   ab");
    EXPECT_EQ(F("%-4s|", "ab"), "ab  |");
    EXPECT_EQ(F("%05c", 'x'), "    x");
    EXPECT_EQ(F("%c%c", 'o', 'k'), "ok");
    // Unknown conversions are echoed; a modifier, as in the next case, is swallowed.
    EXPECT_EQ(F("%y"), "%y");
    EXPECT_EQ(F("%ly"), "%y");
    EXPECT_EQ(F("%4y"), "  %y");
    // The end of the format inside a conversion ends the output.
    EXPECT_EQ(F("abc%"), "abc");
    EXPECT_EQ(F("abc%-5"), "abc");
    EXPECT_EQ(F("abc%p"), "abc");
}

TEST(Format, CountOfCharacters)
{
    int n = 0;
    long long q = 0;
    short h = 0;
    // Each count covers what precedes its own conversion: abc is 3, and the dash makes it 4 for
    // both later ones.
    EXPECT_EQ(F("abc%n-%qn%hn", &n, &q, &h), "abc-");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(q, 4);
    EXPECT_EQ(h, 4);
}

TEST(Format, FloatingPoint)
{
    EXPECT_EQ(F("%e", 0.0), "0.000000e+00");
    EXPECT_EQ(F("%e", 1234.5), "1.234500e+03");
    EXPECT_EQ(F("%E", 1234.5), "1.234500E+03");
    EXPECT_EQ(F("%.0e", 5.0), "5e+00");
    EXPECT_EQ(F("%#.0e", 5.0), "5.e+00");
    EXPECT_EQ(F("%e", 1e-300), "1.000000e-300");
    // Halves round up, where the C library's default rounding to even would give 2.
    EXPECT_EQ(F("%.0f", 2.5), "3");
    EXPECT_EQ(F("%#.0f", 2.0), "2.");
    // The first digit sits just past the requested place and rounds up into it, so a digit appears
    // where none was kept.
    EXPECT_EQ(F("%.1f", 0.05), "0.1");
    EXPECT_EQ(F("%.1f", 0.04), "0.0");
    // Here even the rounding digit lies beyond the first significant one's reach, so the generator
    // returns no digits and zeros are filled in.
    EXPECT_EQ(F("%.1f", 0.001), "0.0");
    // The carry runs through both nines and adds an integer digit, moving the point from 1 to 2.
    EXPECT_EQ(F("%.1f", 9.96), "10.0");
    EXPECT_EQ(F("%f", 0.0), "0.000000");
    EXPECT_EQ(F("%08.2f", -3.14159), "-0003.14");
    EXPECT_EQ(F("%+.1f", 2.0), "+2.0");
    // %g leaves out the zero before the point, unlike C.
    EXPECT_EQ(F("%g", 0.5), ".5");
    EXPECT_EQ(F("%g", 0.0625), ".0625");
    EXPECT_EQ(F("%g", 12345.0), "12345");
    // One significant digit and six integer places differ by 5, the limit for the exponent form.
    // The next case has six digits and nine places, a difference of 3, and stays plain.
    EXPECT_EQ(F("%g", 100000.0), "1e+5");
    EXPECT_EQ(F("%g", 123456789.0), "123457000");
    EXPECT_EQ(F("%g", std::ldexp(1.0, -20)), "9.53674e-7");
    EXPECT_EQ(F("%G", 1e-10), "1E-10");
    EXPECT_EQ(F("%#g", 0.0), "0.");
    EXPECT_EQ(F("%g", 0.0), "0");
    EXPECT_EQ(F("%g", -2.5), "-2.5");
    EXPECT_EQ(F("%.0g", 25.0), "30");
    // The smallest power of ten still written plainly; one place further the exponent form begins.
    EXPECT_EQ(F("%g", 0.0001), ".0001");
    EXPECT_EQ(F("%g", 0.00001), "1e-5");
}

TEST(Format, FloatingPointOutsideTheDigitBuffer)
{
    const std::string big = F("%f", 1e100);
    // 1e100 has 101 integer digits, followed by the point and six decimals.
    EXPECT_EQ(big.size(), 101u + 7u);
    EXPECT_EQ(big.substr(0, 10), "1000000000");
    EXPECT_EQ(F("%e", 1e300), "1.000000e+300");
    EXPECT_EQ(F("%.100f", 0.5).size(), 80u);  // precision above 78 counts as 78
    // Infinity and NaN take width and alignment, and the next case shows that the 0 flag pads them
    // with spaces.
    EXPECT_EQ(F("%f|%5e|%-5g|", INFINITY, -INFINITY, NAN), "inf| -inf|nan  |");
    EXPECT_EQ(F("%010f", INFINITY), "       inf");
}

TEST(Format, Addresses)
{
    EXPECT_EQ(F("%pa", 0xC0A80001u), "192.168.0.1");
    EXPECT_EQ(F("%pA", htonl(0xC0A80001u)), "192.168.0.1");
    // Precision cuts the address text, and width pads it with spaces on the left.
    EXPECT_EQ(F("%.5pa|%16pa|", 0xC0A80001u, 0x0A000001u), "192.1|        10.0.0.1|");
    const struct {
        // Only IPv4-mapped addresses differ between the columns: %pb shows the bare IPv4 part, %pB
        // keeps ::ffff: in front.
        Ipv6 address;
        const char* lower;
        const char* upper;
    } cases[] = {
        {words(0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001), "10.0.0.1", "::ffff:10.0.0.1"},
        {words(0, 0, 0, 0, 0, 0, 0, 0), "::", "::"},
        {words(0, 0, 0, 0, 0, 0, 0, 1), "::1", "::1"},
        {words(0, 0, 0, 0, 0, 0, 0, 2), "::0.0.0.2", "::0.0.0.2"},
        {words(0, 0, 0, 0, 0, 0, 0x0a00, 0x0001), "::10.0.0.1", "::10.0.0.1"},
        {words(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1), "2001:db8::1", "2001:db8::1"},
        {words(1, 0, 2, 0, 0, 3, 0, 0), "1:0:2::3:0:0", "1:0:2::3:0:0"},
        {words(0xfe80, 0, 0, 0, 0x1ff, 0xfe23, 0x4567, 0x890a), "fe80::1ff:fe23:4567:890a", "fe80::1ff:fe23:4567:890a"},
        {words(1, 0, 0, 0, 0, 0, 0, 0), "1::", "1::"},
        {words(1, 2, 3, 4, 5, 6, 7, 8), "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(F("%pb", c.address.b), c.lower);
        EXPECT_EQ(F("%pB", c.address.b), c.upper);
    }
    EXPECT_EQ(F("%pb", static_cast<const void*>(nullptr)), "(null)");
}

TEST(Format, PointersAndBogusConversions)
{
    EXPECT_EQ(F("%pp", reinterpret_cast<void*>(0x12abcdefUL)), "12abcdef");
    EXPECT_EQ(F("%010pp", reinterpret_cast<void*>(0xabcUL)), "0000000abc");
    // The unknown letter still consumes its pointer, otherwise %d would not receive the 5.
    EXPECT_EQ(F("%pK%d", nullptr, 5), "bogus %p5");
    EXPECT_EQ(F("%+p!%d", nullptr, 6), "bogus %p6");
}

TEST(Format, SnprintfCutsAndTerminates)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // A cut output returns the buffer size, not the full length of 20 as C would.
    EXPECT_EQ(hxl_snprintf(buffer, sizeof buffer, "%s", "01234567890123456789"), 8u);
    EXPECT_STREQ(buffer, "0123456");
    // Seven characters and the terminator fill the buffer exactly, which does not count as cut.
    EXPECT_EQ(hxl_snprintf(buffer, sizeof buffer, "%d", 1234567), 7u);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(hxl_snprintf(buffer, 0, "%d", 5), 0u);
    // With size 0 the buffer is not written, so the text of the previous call is still there.
    EXPECT_EQ(buffer[0], '1');
}

TEST(Format, FileOutputIsComplete)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += C("line %d ", i);
    for (int i = 0; i < 200; ++i)
        hxl_fprintf(file, "line %d ", i);
    // Longer than the stream front end's buffer, so this one call has to flush several times.
    hxl_fprintf(file, "%s", std::string(2000, 'x').c_str());
    expected += std::string(2000, 'x');
    std::rewind(file);
    // The ten spare bytes let surplus output show up as a length difference.
    std::string read(expected.size() + 10, 0);
    read.resize(std::fread(read.data(), 1, read.size(), file));
    std::fclose(file);
    EXPECT_EQ(read, expected);
}

// Formats with no behaviour of the engine's own must match the C library byte for byte.
TEST(Format, AgreesWithSnprintfOnSharedConversions)
{
    // The formats and values stay clear of the engine's own rules: no zero value with precision 0,
    // no 0 flag together with a precision.
    const char* int_formats[] = {"%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.4d", "%8.4d", "%-8.4d|", "%i", "%u",
        "%x", "%X", "%#x", "%#X", "%o", "%#o", "%10x", "%-10X|", "%#10x", "%.6x", "%hd", "%hu"};
    const int ints[] = {1, -1, 42, -42, 255, 65535, 123456789, INT32_MAX, INT32_MIN};
    for (const char* f : int_formats)
        for (int v : ints)
            EXPECT_EQ(F(f, v), C(f, v)) << f << " " << v;

    const char* long_formats[] = {"%ld", "%lu", "%lx", "%20ld", "%-20lX|"};
    const long longs[] = {0L, -7L, 1L << 40, -(1L << 50), INT64_MAX};
    for (const char* f : long_formats)
        for (long v : longs)
            EXPECT_EQ(F(f, v), C(f, v)) << f << " " << v;

    const char* string_formats[] = {"%s", "%10s", "%-10s|", "%.2s", "%8.3s", "%c"};
    for (const char* f : string_formats) {
        if (std::strcmp(f, "%c") == 0)
            EXPECT_EQ(F(f, 'q'), C(f, 'q'));
        else
            EXPECT_EQ(F(f, "hello"), C(f, "hello")) << f;
    }

    const char* double_formats[] = {
        "%f", "%.2f", "%10.3f", "%-12.1f|", "%+f", "%e", "%.3e", "%E", "%12.2e", "%-14e|", "%+.1e", "%.0f"};
    // Under %.0f, -1.5 is an exact half, yet rounding half up and half to even both give -2.
    const double doubles[] = {0.0, 1.0, -1.5, 3.14159, -2.71828, 1234.5678, 0.001234, 1e10, 123.456, 98765.4321};
    for (const char* f : double_formats)
        for (double v : doubles)
            EXPECT_EQ(F(f, v), C(f, v)) << f << " " << v;
}

namespace {

// On entry *length is the size of the work buffer, on return the length of the text. The nested
// formatting call is possible because each run of the engine has its own work buffer on the stack.
const char* upper_hex(std::uintptr_t arg, char* buffer, int* length)
{
    *length = static_cast<int>(
        hxl_snprintf(buffer, static_cast<unsigned>(*length), "<%lX>", static_cast<unsigned long>(arg)));
    return buffer;
}

// Returns static text instead of filling the buffer. It would print "other", so its absence shows
// that the handler was not used.
const char* other_handler(std::uintptr_t, char*, int* length)
{
    *length = 5;
    return "other";
}

}  // namespace

TEST(Format, RegisteredExtensionIsUsed)
{
    // Must run before the registration below, since the table is shared by the process and has no
    // call to remove a handler.
    EXPECT_EQ(F("%pQ", reinterpret_cast<void*>(0xabUL)), "bogus %p");
    hxl_register_vformatter_extension('Q', upper_hex);
    EXPECT_EQ(F("%pQ", reinterpret_cast<void*>(0xabUL)), "<AB>");
    EXPECT_EQ(F("[%6pQ|%-6pQ|%.2pQ|%06pQ]", reinterpret_cast<void*>(1UL), reinterpret_cast<void*>(2UL),
                  reinterpret_cast<void*>(3UL), reinterpret_cast<void*>(4UL)),
        "[   <1>|<2>   |<3|   <4>]");

    testing::internal::CaptureStderr();
    hxl_register_vformatter_extension('Q', other_handler);
    hxl_register_vformatter_extension('1', other_handler);
    // Accepted silently because slot 'a' is empty, so the captured text holds two messages for
    // three calls.
    hxl_register_vformatter_extension('a', other_handler);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
        "Extension 'Q' already registered\n"
        "Attempt to register bogus 49 vformatter extension\n");
    EXPECT_EQ(F("%pQ", reinterpret_cast<void*>(0xcUL)), "<C>");
    // Letters the engine handles itself never reach a handler.
    EXPECT_EQ(F("%pa", 0x01020304u), "1.2.3.4");
}

namespace {

// A four-byte window forces a flush every few characters; stop_after sets how many flushes
// succeed.
struct Counting_Output : HXL_Format_Output {
    char buffer[4];
    std::string flushed;
    int calls = 0;
    int stop_after = 1000;
};

int counting_flush(HXL_Format_Output* out)
{
    auto* o = static_cast<Counting_Output*>(out);
    // A refusal leaves cur alone, so the characters not yet delivered can still be inspected in
    // the buffer.
    if (++o->calls > o->stop_after)
        return 1;
    o->flushed.append(o->buffer, static_cast<std::size_t>(o->cur - o->buffer));
    o->cur = o->buffer;
    return 0;
}

int call_vformat(Counting_Output* out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = hxl_vformat(counting_flush, out, format, args);
    va_end(args);
    return n;
}

}  // namespace

TEST(Format, FlushCallbackDrivesTheWindow)
{
    Counting_Output out;
    out.cur = out.buffer;
    out.end = out.buffer + sizeof out.buffer;
    EXPECT_EQ(call_vformat(&out, "%s=%d", "key", 12345), 9);
    // The last character, 5, is still in the window, because a flush comes only when further text
    // needs room.
    out.flushed.append(out.buffer, static_cast<std::size_t>(out.cur - out.buffer));
    EXPECT_EQ(out.flushed, "key=12345");
    // Nine characters through four bytes: one flush before the fifth and one before the ninth.
    EXPECT_EQ(out.calls, 2);

    Counting_Output stopping;
    stopping.cur = stopping.buffer;
    stopping.end = stopping.buffer + sizeof stopping.buffer;
    stopping.stop_after = 1;
    EXPECT_EQ(call_vformat(&stopping, "0123456789abc"), -1);
    // The first flush delivers 0123, the second is refused with 4567 pending, and the engine
    // returns -1.
    EXPECT_EQ(stopping.flushed, "0123");
    EXPECT_EQ(std::string(stopping.buffer, stopping.cur), "4567");
}
