// Tests of the property classes, the raster buffers and the raster drawing routines.
#include "board/grx_raster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/runtime_test_library.h"

namespace {

// Exceptions carry library strings: these tests run the support library.
class Locked_Member : public Runtime_Test { };

// Records every change its members report.
struct Recorder : _owner_notifier {
    // Holds addresses in the order of the reports; the tests only count them.
    std::vector<_child*> changes;
    void on_change(_child* member) override { changes.push_back(member); }
};

TEST_F(Locked_Member, AssignmentNotifiesEveryTimeAndLockRefuses)
{
    Recorder owner;
    _ordinal<int> value(5);
    value.set_owner(&owner);
    // The value stays 5, yet both assignments are counted.
    value = _ordinal<int>(5);
    value = _ordinal<int>(5);
    EXPECT_EQ(owner.changes.size(), 2u);
    value.lock(true);
    try {
        value = _ordinal<int>(7);
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "The member is locked for writing");
    }
    // The lock is checked before the value is stored and before the owner is told, so neither the
    // value nor the count moves.
    EXPECT_EQ(value.get(), 5);
    EXPECT_EQ(owner.changes.size(), 2u);
}

TEST_F(Locked_Member, PointAndSizePassChangesUpInOrder)
{
    Recorder owner;
    GRX::Point p(1, 2);
    p.set_owner(&owner);
    GRX::Point copy(p);  // a copy notifies nobody
    EXPECT_TRUE(owner.changes.empty());
    // x and y each notify the point, which passes both on: two reports for one assignment.
    p = GRX::Point(3, 4);
    ASSERT_EQ(owner.changes.size(), 2u);
    EXPECT_EQ(p.x(), 3);
    EXPECT_EQ(p.y(), 4);

    // A size assigns height, then width: a locked width leaves the new height in place.
    GRX::RegSize s(1, 1);
    s.width_.lock(true);
    EXPECT_THROW(s = GRX::RegSize(8, 9), HXL_Exception);
    EXPECT_EQ(s.height(), 9u);
    EXPECT_EQ(s.width(), 1u);
    GRX::RegSize locked(2, 2);
    // The lock reaches the members, so even a direct write to width_ is refused.
    locked.lock(true);
    EXPECT_THROW(locked.width_ = _ordinal<unsigned>(4), HXL_Exception);
}

TEST(Region, ValidityIntersectionAndMove)
{
    // Only the width is empty here, but size() returns 0 x 0 and not 0 x 5.
    GRX::Region empty(5, 5, 5, 10);
    EXPECT_FALSE(empty.is_valid());
    EXPECT_EQ(empty.size().width(), 0u);
    EXPECT_EQ(empty.size().height(), 0u);

    GRX::Region r(-3, -3, 200, 40);
    r.intersect(GRX::Region(0, 0, 128, 32));
    EXPECT_EQ(r.x1(), 0);
    EXPECT_EQ(r.y1(), 0);
    EXPECT_EQ(r.x2(), 128);
    EXPECT_EQ(r.y2(), 32);

    GRX::Region apart(0, 0, 10, 10);
    // x1 rises to 20 while x2 stays 10, so regions without overlap come out inverted and therefore
    // invalid.
    apart.intersect(GRX::Region(20, 20, 30, 30));
    EXPECT_FALSE(apart.is_valid());

    GRX::Region cell(0, 0, 8, 11);
    // A move keeps the 8 x 11 size and does not clip: the lower edge becomes 22 + 11 = 33.
    cell.move_to(GRX::Point(120, 22));
    EXPECT_EQ(cell.x1(), 120);
    EXPECT_EQ(cell.y1(), 22);
    EXPECT_EQ(cell.x2(), 128);
    EXPECT_EQ(cell.y2(), 33);
}

TEST(MonoBuffer, ItemGeometry)
{
    // Ten pixels take two bytes, so two rows need exactly these four.
    unsigned char memory[4];
    GRX::MonoBuffer b;
    b.attach(GRX::RegSize(10, 2), memory);
    ASSERT_TRUE(b.is_valid());
    EXPECT_EQ(b.items_per_row(), 2);
    // Row 1 starts at item 2 and pixel 9 lies in the row's second item, hence 3; item_end is
    // exclusive, hence 4.
    EXPECT_EQ(b.item_index(GRX::Point(9, 1)), 3);
    EXPECT_EQ(b.item_end(GRX::Point(9, 1)), 4);
    EXPECT_EQ(b.item_index(GRX::Point(0, 0)), 0);
    EXPECT_EQ(b.item_count(), 4);
    // Outside the items: reads 0, writes ignored.
    b.set_item(0, 0x1AB);
    EXPECT_EQ(b.get_item(0), 0xABu);
    EXPECT_EQ(b.get_item(4), 0u);
    EXPECT_EQ(b.get_item(-1), 0u);
    // One past the array: the index check in set_item must drop this write.
    b.set_item(4, 0xFF);
    // The colour's value is not kept, only whether it is nonzero.
    EXPECT_EQ(b.to_color(b.to_pixel(0x1234)), 0xFFFFFFFFu);
    EXPECT_EQ(b.to_color(b.to_pixel(0)), 0u);
}

TEST_F(Locked_Member, OwnedMemoryRulesAndLockedSize)
{
    GRX::MonoBuffer owned;
    owned.size_ = GRX::RegSize(16, 1);
    EXPECT_FALSE(owned.is_valid());  // capacity 2 equals the row length
    unsigned char memory[2];
    GRX::MonoBuffer external;
    external.attach(GRX::RegSize(16, 1), memory);
    EXPECT_TRUE(external.is_valid());

    GRX::MonoBuffer grown;
    // The first validity check allocates 1 item x 4 rows; the larger size below needs 2 x 8 = 16
    // and makes the buffer allocate again.
    grown.size_ = GRX::RegSize(8, 4);
    ASSERT_TRUE(grown.is_valid());
    EXPECT_EQ(grown.item_count(), 4);
    grown.size_ = GRX::RegSize(16, 8);
    ASSERT_TRUE(grown.is_valid());
    EXPECT_EQ(grown.item_count(), 16);

    unsigned char frame[512];
    GRX::MonoBuffer lcd;
    lcd.attach(GRX::RegSize(128, 32), frame);
    lcd.size_.lock(true);
    unsigned char other[4];
    // The exception must leave before the buffer drops its pointer, so the checks below still find
    // the frame's 512 items.
    EXPECT_THROW(lcd.attach(GRX::RegSize(8, 4), other), HXL_Exception);
    ASSERT_TRUE(lcd.is_valid());
    EXPECT_EQ(lcd.item_count(), 512);
    lcd.set_item(0, 0x5A);
    EXPECT_EQ(frame[0], 0x5A);  // still over the frame
}

// A buffer of w x h pixels over its own bytes, and its pixels as text.
struct Bits {
    // Declared before the buffer so that the bytes exist when the constructor attaches them. The
    // vector must not be resized afterwards, because the buffer keeps its data pointer.
    std::vector<unsigned char> bytes;
    GRX::MonoBuffer buffer;
    Bits(int w, int h, unsigned char fill = 0)
        : bytes(size_t((w + 7) / 8 * h), fill)
    {
        buffer.attach(GRX::RegSize(unsigned(w), unsigned(h)), bytes.data());
    }
    std::string row(int y)
    {
        std::string s;
        GRX::Raster r(&buffer);
        for (int x = 0; x < int(buffer.size_.width()); ++x)
            s += r.get_pixel(x, y) ? '#' : '.';
        return s;
    }
};

struct BlitCase {
    const char* name;
    int src_width;
    const char* src_row;  // the source's one row of pixels
    int x1, x2;  // destination region of one row
    int sx;  // source point
    const char* expected;  // the 16-pixel destination row afterwards (all clear before)
};

TEST(Raster, BlitTable)
{
    // The preload row, traced: the source bytes are 0x02 and 0xD0 and the shift is 5. The carry
    // 0x02 << 5 = 0x40 joins 0xD0 >> 3 = 0x1A to make 0x5A, and the mask 0x78 for pixels 1..5
    // leaves 0x58, which is ".#.##...".
    const BlitCase cases[] = {
        {"aligned byte", 8, "#.#.##..", 8, 16, 0, "........#.#.##.."},
        {"unaligned, no preload", 3, "##.", 5, 8, 0, ".....##........."},
        {"unaligned with preload", 12, "......#.##.#", 1, 5, 6, ".#.##..........."},
        {"across an item edge", 8, "########", 5, 13, 0, ".....########..."},
        {"negative source x", 8, "######..", 0, 8, -2, "..######........"},
        {"source narrower than region", 4, "####", 2, 12, 0, "..####.........."},
        {"cut at the right edge", 8, "########", 12, 20, 0, "............####"},
        {"cut at the left edge", 8, "#.######", -1, 7, 0, ".######........."},
        {"wholly outside", 8, "########", 16, 24, 0, "................"},
    };
    for (const BlitCase& c : cases) {
        Bits source(c.src_width, 1);
        GRX::Raster src_raster(&source.buffer);
        // The source is drawn with set_pixel and the result read with get_pixel, so a failure here
        // can also come from those two.
        for (int x = 0; x < c.src_width; ++x)
            src_raster.set_pixel(x, 0, c.src_row[x] == '#');
        // A clear target for each case makes a pixel set outside the region show up as a '#'.
        Bits target(16, 1);
        GRX::Raster(&target.buffer)
            .blit(&source.buffer, GRX::Region(c.x1, 0, c.x2, 1), GRX::Point(c.sx, 0), GRX::BLIT_COPY);
        EXPECT_EQ(target.row(0), c.expected) << c.name;
    }
}

TEST(Raster, GlyphCopyWritesWholeItemsOfItsRows)
{
    unsigned char frame[512] = {};
    GRX::MonoBuffer lcd;
    lcd.attach(GRX::RegSize(128, 32), frame);
    unsigned char glyph[11];
    // Each glyph row has its own value, 0x80 to 0x8A, so swapped or repeated rows are noticed.
    for (int i = 0; i < 11; ++i)
        glyph[i] = (unsigned char)(0x80 | i);
    GRX::MonoBuffer g;
    g.attach(GRX::RegSize(8, 11), glyph);
    GRX::Raster(&lcd).blit(&g, GRX::Region(8, 11, 16, 22), GRX::Point(0, 0), GRX::BLIT_COPY);
    for (int i = 0; i < 512; ++i) {
        // Rows are 16 bytes long: the glyph starts at 11 * 16 + 1 = 177, ends at 21 * 16 + 1 = 337
        // and takes one byte in each row.
        const bool inside = i >= 177 && i <= 337 && (i - 177) % 16 == 0;
        EXPECT_EQ(frame[i], inside ? (unsigned char)(0x80 | ((i - 177) / 16)) : 0) << "byte " << i;
    }
}

TEST(Raster, ModesFormatsAndInversion)
{
    Bits source(8, 1, 0xF0);
    Bits target(8, 1, 0x3C);
    GRX::Raster r(&target.buffer);
    r.blit(&source.buffer, GRX::Region(0, 0, 8, 1), GRX::Point(0, 0), 3);  // no such mode
    EXPECT_EQ(target.bytes[0], 0x3C);
    // 0x3C ^ 0xF0 = 0xCC.
    r.blit(&source.buffer, GRX::Region(0, 0, 8, 1), GRX::Point(0, 0), GRX::BLIT_XOR);
    EXPECT_EQ(target.bytes[0], 0xCC);
    // Pixels 2..6 are the mask 0x3C, so only the middle four bits flip: 0xCC becomes 0xF0.
    r.blit(&target.buffer, GRX::Region(2, 0, 6, 1), GRX::Point(2, 0), GRX::BLIT_INVERT);
    EXPECT_EQ(target.bytes[0], 0xF0);

    // A buffer of another format draws nothing.
    struct OtherFormat : GRX::MonoBuffer {
        int format() override { return 7; }
    } other;
    // All pixels set, so a copy that was wrongly let through would turn the target into 0xFF.
    unsigned char bits = 0xFF;
    other.attach(GRX::RegSize(8, 1), &bits);
    r.blit(&other, GRX::Region(0, 0, 8, 1), GRX::Point(0, 0), GRX::BLIT_COPY);
    EXPECT_EQ(target.bytes[0], 0xF0);
}

TEST(Raster, FillWholeScreenAndClippedLeft)
{
    unsigned char frame[512];
    memset(frame, 0x00, sizeof frame);
    GRX::MonoBuffer lcd;
    lcd.attach(GRX::RegSize(128, 32), frame);
    GRX::Raster r(&lcd);
    // Any nonzero colour must light every pixel, so 1 gives full bytes.
    r.fill(GRX::Region(0, 0, 128, 32), 1);
    for (unsigned char b : frame)
        ASSERT_EQ(b, 0xFF);
    r.fill(GRX::Region(0, 0, 128, 32), 0);
    for (unsigned char b : frame)
        ASSERT_EQ(b, 0x00);

    r.fill(GRX::Region(-10, 0, 128, 8), 0xFFFFFFFF);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(r.get_pixel(x, y) != 0, y < 8 && x < 118) << x << "," << y;
}

TEST(Raster, PixelsOutsideAreIgnored)
{
    Bits b(10, 2);
    GRX::Raster r(&b.buffer);
    r.set_pixel(9, 1, 1);
    // Each row has 16 bits for 10 pixels, so x = 10 falls on a spare bit of a real byte; only the
    // width check keeps it from being written.
    r.set_pixel(10, 1, 1);
    r.set_pixel(-1, 0, 1);
    r.set_pixel(0, 2, 1);
    EXPECT_EQ(b.row(0), "..........");
    EXPECT_EQ(b.row(1), ".........#");
    EXPECT_EQ(r.get_pixel(10, 1), 0u);
    EXPECT_EQ(r.get_pixel(9, 1), 0xFFFFFFFFu);
    // A null target stays null through the cast, and reads then return 0.
    GRX::Raster none(nullptr);
    EXPECT_EQ(none.get_pixel(0, 0), 0u);
}

}  // namespace
