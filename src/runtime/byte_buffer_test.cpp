// Tests of the bounded byte reader and writer.
#include "runtime/byte_buffer.h"

#include <gtest/gtest.h>

// Moves values of mixed widths through unaligned positions in the buffer, then runs into its end
// with both the writer and the reader to pin what a clipped transfer leaves behind.
TEST(ByteBuffer, WriterUsesNetworkOrderAndClips)
{
    uint8_t buf[7] = {};
    ByteWriter w(buf, sizeof buf);
    w << uint8_t {0xAB} << uint16_t {0x1234} << uint32_t {0xDEADBEEF};
    EXPECT_TRUE(w.AtEnd());
    const uint8_t want[] = {0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(0, memcmp(want, buf, sizeof want));
    EXPECT_EQ(0, w.write("x", 1));

    ByteWriter small(2);
    small << int32_t {0x01020304};
    EXPECT_TRUE(small.AtEnd()) << "a 32-bit value only in part";
    EXPECT_EQ(2, small.position());
    EXPECT_EQ(0x01, small.data()[0]);
    EXPECT_EQ(0x02, small.data()[1]);
}

TEST(ByteBuffer, ReaderReadsNetworkOrderAndClips)
{
    const uint8_t data[] = {0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03};
    ByteReader r(data, sizeof data);
    uint8_t b = 0;
    uint16_t s = 0;
    uint32_t l = 0;
    r >> b >> s >> l;
    EXPECT_EQ(0xAB, b);
    EXPECT_EQ(0x1234, s);
    EXPECT_EQ(0xDEADBEEFu, l);
    EXPECT_FALSE(r.AtEnd());

    // Three bytes left: a 32-bit read copies them and leaves the reader at its end.
    int32_t v = 0;
    // v was 0 beforehand, so the one byte that the short read cannot fill shows up as 00 at the
    // low end.
    r >> v;
    EXPECT_EQ(0x01020300, v);
    EXPECT_TRUE(r.AtEnd());
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(0, r.read(out, 4));
    // The 9 still in place shows that a read at the end leaves the destination untouched.
    EXPECT_EQ(9, out[0]);

    ByteReader again(data, sizeof data);
    EXPECT_EQ(8, again.skip(8));
    // Only two bytes are left, so the skip stops at 10.
    EXPECT_EQ(10, again.skip(100));
    EXPECT_TRUE(again.AtEnd());
    EXPECT_EQ(10, again.skip(-5));
}
