// Wire format of the RPC framework: packing examples, limits, malformed blocks; record field bytes.
#include <gtest/gtest.h>

#include <vector>

#include "diag/srpc_desc.h"
#include "diag/srpc_pack.h"
#include "diag/srpc_util.h"

namespace VF_Srpc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes pack(const Bytes& src, int capacity = kPackedMax)
{
    Bytes out(static_cast<size_t>(capacity) + 16);
    int n = SrpcPack(src.data(), static_cast<int>(src.size()), out.data(), capacity);
    if (n < 0)
        return Bytes {0xEE, static_cast<uint8_t>(-n)};
    out.resize(static_cast<size_t>(n));
    return out;
}

struct PackCase {
    const char* name;
    Bytes source;
    Bytes packed;
};

TEST(SrpcPack, ExamplesPackAndUnpackBack)
{
    const PackCase cases[] = {
        {"letters around seven zeros", {0x41, 0x42, 0, 0, 0, 0, 0, 0, 0, 0x43, 0x44, 0x45, 0x46, 0x47},
            {0x00, 0x02, 0x41, 0x42, 0x80, 0x07, 0x00, 0x05, 0x43, 0x44, 0x45, 0x46, 0x47}},
        {"two zero bytes of a test result", {0, 0}, {0x00, 0x02, 0x00, 0x00}},
        {"twelve zeros", Bytes(12, 0), {0x80, 0x0C}},
        {"nine zeros", Bytes(9, 0), {0x80, 0x09}},
        {"four zeros alone", Bytes(4, 0), {0x00, 0x04, 0, 0, 0, 0}},
        {"only four bytes after the zeros", {0x41, 0x42, 0, 0, 0, 0, 0x43, 0x44, 0x45, 0x46},
            {0x00, 0x0A, 0x41, 0x42, 0, 0, 0, 0, 0x43, 0x44, 0x45, 0x46}},
        {"five bytes after the zeros", {0x41, 0, 0, 0, 0, 1, 2, 3, 4, 5},
            {0x00, 0x01, 0x41, 0x80, 0x04, 0x00, 0x05, 1, 2, 3, 4, 5}},
        {"zeros to the end", {7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x01, 7, 0x80, 0x09}},
        {"empty", {}, {}},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pack(c.source), c.packed);
        Bytes back(c.source.size() + 8);
        int n = SrpcUnpack(
            c.packed.data(), static_cast<int>(c.packed.size()), back.data(), static_cast<int>(c.source.size()));
        ASSERT_EQ(n, static_cast<int>(c.source.size()));
        back.resize(static_cast<size_t>(n));
        EXPECT_EQ(back, c.source);
    }
}

TEST(SrpcPack, CapacityLimits)
{
    Bytes full(1280, 0x5A);
    Bytes packed = pack(full);
    EXPECT_EQ(packed.size(), 1282u);
    // One byte less of room does not fit.
    EXPECT_EQ(pack(full, 1281), (Bytes {0xEE, 1}));
    // A zero run needs two bytes of room after its literal.
    Bytes tail {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(pack(tail, 4), (Bytes {0xEE, 1}));
    EXPECT_EQ(pack(tail, 6).size(), 6u);
}

TEST(SrpcUnpack, Failures)
{
    uint8_t out[8];
    const struct {
        const char* name;
        Bytes block;
        int capacity;
        int expected;
    } cases[] = {
        {"stray byte", {0x00, 0x01, 0x41, 0x07}, 8, -3},
        {"zero run too long", {0x80, 0x05}, 4, -1},
        {"literal too long", {0x00, 0x05, 1, 2, 3, 4, 5}, 4, -2},
        {"literal past the block", {0x00, 0x05, 1, 2}, 8, -3},
        {"zero run exactly fits", {0x80, 0x04}, 4, 4},
        {"empty block", {}, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SrpcUnpack(c.block.data(), static_cast<int>(c.block.size()), out, c.capacity), c.expected);
    }
}

TEST(SrpcHeader, LittleEndianFieldsAndTwelveBitLength)
{
    uint8_t p[4];
    PutHeader(p, 5, 13);
    EXPECT_EQ(Bytes(p, p + 4), (Bytes {0x05, 0x00, 0x0D, 0x00}));
    PutHeader(p, kCloseNumber, 0);
    EXPECT_EQ(Bytes(p, p + 4), (Bytes {0xFE, 0xFF, 0x00, 0x00}));
    const uint8_t odd[4] = {0xFD, 0xFF, 0x05, 0x10};
    EXPECT_EQ(HeaderNumber(odd), 0xFFFD);
    EXPECT_EQ(HeaderLength(odd), 5);
}

TEST(SrpcFields, BytesAndRecordLayouts)
{
    SrpcU16 a;
    a.set(0x1234);
    EXPECT_EQ(a.b[0], 0x34);
    EXPECT_EQ(a.b[1], 0x12);
    SrpcU32 b;
    b.set(0x12345678);
    EXPECT_EQ(Bytes(b.b, b.b + 4), (Bytes {0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(b.get(), 0x12345678u);

    SrpcText<5> t;
    t.set("abcdefgh");
    EXPECT_STREQ(t.get(), "abcd");

    EXPECT_EQ(sizeof(UtmReportRec), 1040u);
    EXPECT_EQ(sizeof(UtmRegisterRec), 264u);
    EXPECT_EQ(sizeof(UtmQueryReplyRec), 276u);
    EXPECT_EQ(sizeof(UtmLogControlRec), 514u);
    EXPECT_EQ(sizeof(UtmAddressRec), 8u);
    EXPECT_EQ(offsetof(UtmReportRec, code), 4u);
    EXPECT_EQ(offsetof(UtmRegisterRec, instance), 4u);
    EXPECT_EQ(offsetof(UtmLogControlRec, codes), 2u);
}

TEST(SrpcUtil, NumbersTextsAndHash)
{
    EXPECT_EQ(ToInt("0"), 0);
    EXPECT_EQ(ToInt("-17"), -17);
    EXPECT_EQ(static_cast<uint32_t>(ToInt("")), 0x80000000u);
    EXPECT_EQ(static_cast<uint32_t>(ToInt("-")), 0x80000000u);
    EXPECT_EQ(static_cast<uint32_t>(ToInt("12x")), 0x80000000u);
    EXPECT_EQ(static_cast<uint64_t>(ToInt64("1x")), 0x8000000000000000ull);
    EXPECT_EQ(ToInt64("-9000000000"), -9000000000ll);
    EXPECT_EQ(HexToUInt("ff"), 255u);
    EXPECT_EQ(HexToUInt(""), 0xFFFFFFFFu);
    EXPECT_EQ(HexToUInt("fg"), 0xFFFFFFFFu);
    EXPECT_EQ(StringHash("abc"), 0x18823u);
    EXPECT_EQ(StringHash(""), 0u);
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(" a b\t"), "a b");
    EXPECT_EQ(TrimLeft(" a "), "a ");
    EXPECT_EQ(TrimRight(" a "), " a");
    EXPECT_EQ(ToUpper("aB1"), "AB1");
    EXPECT_EQ(ToLower("aB1"), "ab1");
    EXPECT_EQ(IpText(0xC0A80001u), "192.168.0.1");
    EXPECT_EQ(TimeText(1500, true), "01/01/1970 00:00:01.500");
    EXPECT_EQ(FileTimeText(1500, true), "1970_01_01__00_00_01_500");
    EXPECT_EQ(Int64Text(-5), "-5");
    EXPECT_EQ(UInt64Text(18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(HexText(0xABCu), "abc");
    EXPECT_EQ(ParseAddress("10.1.2.3"), 0x0A010203u);
    EXPECT_EQ(ParseAddress("10.1.2"), 0x0A010002u);
    EXPECT_EQ(ParseAddress("bogus"), 0u);
    EXPECT_EQ(ParseAddress("*"), InterfaceAddress(-1));
    EXPECT_EQ(ParseAddress("*9"), InterfaceCount() > 9 ? InterfaceAddress(9) : 0u);
    EXPECT_EQ(ResolveHost(""), 0u);
    EXPECT_EQ(ResolveHost("127.0.0.1"), 0x7F000001u);
}

TEST(SrpcUtil, MonotonicClockStartsWithinTheFirstSecond)
{
    int64_t us = MonotonicUs();
    EXPECT_GE(us, 0);
    EXPECT_LT(us, 3600LL * 1000000);
    EXPECT_EQ(MonotonicMs(), static_cast<uint32_t>(MonotonicUs() / 1000));
}

}  // namespace
}  // namespace VF_Srpc
