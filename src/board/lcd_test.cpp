// Tests of the LCD driver, the text grid, the LCD text display and the display test patterns, over
// the simulated panel.
#include "board/lcd_display.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "board/board_ports.h"
#include "board/board_test_env.h"
#include "board/display_test.h"
#include "board/grx_raster.h"
#include "board/kernel_settings.h"
#include "board/lcd_driver.h"
#include "board/text_display.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/charset_table.h"
#include "runtime/thread_wakeups.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Lcd : public Board_Test {
protected:
    void SetUp() override
    {
        Board_Test::SetUp();
        driver_ = KX::DisplayDriver::instance();
        ASSERT_NE(driver_, nullptr);
        buffer_ = driver_->buffer();
        sim::reset_board_devices();  // forget the initialisation commands
    }
    // Sets frame pixel (x, y) directly in the driver's raster.
    void dot(int x, int y) { GRX::Raster(buffer_).set_pixel(x, y, 1); }

    KX::DisplayDriver* driver_ = nullptr;
    GRX::DisplayBuffer* buffer_ = nullptr;
};

TEST_F(Board_Test, LcdDriverSendsTheInitSequenceAndFailsWithoutDevices)
{
    LCD_SSD lcd;
    EXPECT_EQ(sim::lcd_commands(), (Bytes {0x2E, 0x2F, 0x24, 0xA2, 0xA1, 0xA6, 0xAF}));
    EXPECT_TRUE(sim::lcd_on());
    EXPECT_EQ(sim::lcd_data_writes(), 0u);

    ASSERT_EQ(unlink((root_ + "/dev/lcd_cmd").c_str()), 0);
    try {
        LCD_SSD missing;
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot open device /dev/lcd_cmd : No such file or directory");
    }
    ASSERT_EQ(unlink((root_ + "/dev/lcd").c_str()), 0);
    try {
        LCD_SSD missing;
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot open device /dev/lcd : No such file or directory");
    }
}

TEST_F(Lcd, UpdateSendsThePagesAndColumnsOfTheRegion)
{
    // Column 10 lit in rows 0 and 7, column 19 in row 3: bytes of page 0 for columns 10..19.
    dot(10, 0);
    dot(10, 7);
    dot(19, 3);
    dot(19, 8);  // page 1: not sent
    EXPECT_TRUE(driver_->update(10, 3, 20, 5));
    EXPECT_EQ(sim::lcd_commands(), (Bytes {0xB2, 0x0E, 0x10}));
    EXPECT_EQ(sim::lcd_data_writes(), 1u);
    EXPECT_EQ(sim::lcd_data_bytes(), 10u);
    EXPECT_TRUE(sim::lcd_pixel(10, 0));
    EXPECT_TRUE(sim::lcd_pixel(10, 7));
    EXPECT_TRUE(sim::lcd_pixel(19, 3));
    EXPECT_FALSE(sim::lcd_pixel(19, 8));

    struct Case {
        GRX::Region region;
        Bytes commands;
        unsigned bytes;
    } cases[] = {
        {GRX::Region(0, 0, 128, 32), {0xB2, 0x04, 0x10, 0xB3, 0x04, 0x10, 0xB4, 0x04, 0x10, 0xB5, 0x04, 0x10}, 512},
        {GRX::Region(0, 7, 1, 9), {0xB2, 0x04, 0x10, 0xB3, 0x04, 0x10}, 2},
        {GRX::Region(8, 11, 16, 22), {0xB3, 0x0C, 0x10, 0xB4, 0x0C, 0x10}, 16},
        {GRX::Region(127, 31, 140, 40), {0xB5, 0x03, 0x18}, 1},
        {GRX::Region(-20, -5, -1, 40), {}, 0},
        {GRX::Region(128, 0, 130, 32), {}, 0},
    };
    for (const Case& c : cases) {
        sim::reset_board_devices();
        EXPECT_TRUE(driver_->update(c.region));
        EXPECT_EQ(sim::lcd_commands(), c.commands) << c.region.x1() << "," << c.region.y1();
        EXPECT_EQ(sim::lcd_data_bytes(), c.bytes) << c.region.x1() << "," << c.region.y1();
    }
    driver_->update(0, 0, 128, 32);
    EXPECT_TRUE(sim::lcd_pixel(19, 8));
}

// Every pixel of a raster that differs from row to row and column to column reaches the panel where it
// lies, for the whole screen and for regions whose columns start and end inside a raster byte.
TEST_F(Lcd, EveryPixelOfTheRegionReachesThePanel)
{
    auto lit = [](int x, int y) { return ((x * 7 + y * 13) ^ (x * y) ^ (x >> 2)) % 3 == 0; };
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 128; ++x)
            GRX::Raster(buffer_).set_pixel(x, y, lit(x, y) ? 1 : 0);
    const GRX::Region regions[] = {GRX::Region(0, 0, 128, 32), GRX::Region(3, 9, 78, 17), GRX::Region(9, 0, 10, 32),
        GRX::Region(120, 24, 128, 32)};
    for (const GRX::Region& r : regions) {
        sim::reset_board_devices();
        ASSERT_TRUE(driver_->update(r));
        int wrong = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 128; ++x) {
                const bool sent = x >= r.x1() && x < r.x2() && y / 8 >= r.y1() / 8 && y / 8 <= (r.y2() - 1) / 8;
                wrong += sim::lcd_pixel(x, y) != (sent && lit(x, y));
            }
        EXPECT_EQ(0, wrong) << r.x1() << "," << r.y1() << "-" << r.x2() << "," << r.y2();
    }
}

TEST_F(Lcd, FrozenSendsNothingUntilResumed)
{
    dot(0, 0);
    driver_->frozen_ = _property<bool>(true);
    EXPECT_TRUE(driver_->update(0, 0, 128, 32));
    EXPECT_TRUE(sim::lcd_commands().empty());
    driver_->frozen_ = _property<bool>(false);
    driver_->update(0, 0, 128, 32);
    EXPECT_TRUE(sim::lcd_pixel(0, 0));
}

TEST_F(Lcd, ContrastStepsAreWrittenScaled)
{
    const int cases[][2] = {{19, 30}, {10, 16}, {0, 0}, {255, 408}, {1, 1}};
    for (const auto& c : cases) {
        driver_->contrast_ = _ordinal<int>(c[0]);
        EXPECT_EQ(sim::proc_value("talon/lcd_contrast"), c[1]) << c[0];
    }
    // The same value again is written again.
    write_proc_sys_dev("talon/lcd_contrast", 99);
    driver_->contrast_ = _ordinal<int>(1);
    EXPECT_EQ(sim::proc_value("talon/lcd_contrast"), 1);
}

TEST_F(Lcd, BufferCannotBeResized)
{
    unsigned char other[4];
    EXPECT_THROW(buffer_->attach(GRX::RegSize(8, 4), other), HXL_Exception);
    EXPECT_THROW(buffer_->size_ = GRX::RegSize(64, 64), HXL_Exception);
    EXPECT_EQ(buffer_->size_.width(), 128u);
    EXPECT_EQ(buffer_->size_.height(), 32u);
}

// The grid's mutex needs the support library.
class TextGrid : public Runtime_Test { };

// The grid with its hook calls recorded.
class Recording_Display : public KX::SimpleTextDisplay {
public:
    struct Call {
        int x, y;
        unsigned char ch;
    };
    std::vector<Call> calls;
    std::vector<bool> cursor;
    void OnCharChanged(int x, int y, unsigned char ch) override { calls.push_back({x, y, ch}); }
    void ShowCursor(bool on) override { cursor.push_back(on); }
    void DrawImage(const unsigned char*, int, int) override { }
    void LockScreen(int) override { }
    std::string line(int y) { return std::string(GetCell(0, y), size_t(GetCols())); }
};

TEST_F(TextGrid, NewGridAndClearOrder)
{
    Recording_Display d;
    EXPECT_EQ(d.GetCols(), 16);
    EXPECT_EQ(d.GetLines(), 3);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ((unsigned char)d.GetCell(0, 0)[i], 0xFF);
    d.Clear();
    ASSERT_EQ(d.calls.size(), 48u);
    for (int i = 0; i < 48; ++i) {
        EXPECT_EQ(d.calls[size_t(i)].x, i % 16);
        EXPECT_EQ(d.calls[size_t(i)].y, i / 16);
        EXPECT_EQ(d.calls[size_t(i)].ch, ' ');
    }
}

TEST_F(TextGrid, ClearsAroundTheCursor)
{
    struct Case {
        const char* name;
        void (KX::Display::*clear)();
        int cx, cy;
        const char* lines[3];
    } cases[] = {
        {"ClearBoLine", &KX::Display::ClearBoLine, 5, 1, {"AAAAAAAAAAAAAAAA", "     AAAAAAAAAAA", "AAAAAAAAAAAAAAAA"}},
        {"ClearEoLine", &KX::Display::ClearEoLine, 5, 1, {"AAAAAAAAAAAAAAAA", "AAAAA           ", "AAAAAAAAAAAAAAAA"}},
        {"ClearTop", &KX::Display::ClearTop, 5, 1, {"                ", "AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAA"}},
        {"ClearBottom", &KX::Display::ClearBottom, 5, 1, {"AAAAAAAAAAAAAAAA", "                ", "                "}},
        {"ClearLine", &KX::Display::ClearLine, 5, 2, {"AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAA", "                "}},
        {"ClearTop at 0,0", &KX::Display::ClearTop, 0, 0, {"AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAA"}},
        {"ClearBoLine at 0,0", &KX::Display::ClearBoLine, 0, 0,
            {"AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAA"}},
        // Cursor outside the grid: the cells that exist are blanked, nothing else happens.
        {"ClearLine on line 3", &KX::Display::ClearLine, 0, 3,
            {"AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAA"}},
        {"ClearBoLine at column 17", &KX::Display::ClearBoLine, 17, 0,
            {"                ", "AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAA"}},
    };
    for (const Case& c : cases) {
        Recording_Display d;
        for (int y = 0; y < 3; ++y)
            d.PutString(0, y, "AAAAAAAAAAAAAAAA");
        d.SetCursor(c.cx, c.cy);
        (d.*c.clear)();
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(d.line(y), c.lines[y]) << c.name << " line " << y;
    }
}

TEST_F(TextGrid, PutCharCursorModeAndEdges)
{
    Recording_Display d;
    d.SetCursor(3, 2);
    EXPECT_EQ(d.PutChar('A'), 1);
    EXPECT_EQ(d.PutChar('A'), 1);
    int x, y;
    d.GetCursor(x, y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 2);
    ASSERT_EQ(d.calls.size(), 2u);
    EXPECT_EQ(d.calls[1].x, 3);
    EXPECT_EQ(d.calls[1].y, 2);

    EXPECT_EQ(d.SetCursorMode(5), 0);
    EXPECT_EQ(d.SetCursorMode(0), 1);
    // SetCursorMode hides and does not show; SetCursor hides, then shows with the mode.
    d.cursor.clear();
    d.SetCursorMode(1);
    d.SetCursor(0, 0);
    EXPECT_EQ(d.cursor, (std::vector<bool> {false, false, true}));

    d.calls.clear();
    d.PutString(14, 0, "abc");
    ASSERT_EQ(d.calls.size(), 2u);
    EXPECT_EQ(d.line(0).substr(14), "ab");
    d.calls.clear();
    d.PutCharAt(16, 0, 'x');
    d.PutCharAt(0, -1, 'x');
    d.PutCharAt(-1, 0, 'x');
    d.PutCharAt(0, 3, 'x');
    d.SetCursor(16, 2);
    d.PutChar('x');
    EXPECT_TRUE(d.calls.empty());
    EXPECT_EQ(d.GetCell(16, 0), nullptr);
    EXPECT_EQ(d.GetCell(0, 3), nullptr);
}

TEST_F(TextGrid, NullDisplayKeepsTheGrid)
{
    KX::Display* d = create_display(true);
    d->PutString(0, 1, "hello");
    EXPECT_EQ(std::string(d->GetCell(0, 1), 5), "hello");
    d->DrawImage(nullptr, 0, 0);
    d->LockScreen(100);
    delete d;
}

// An LCD text display on the process's driver, driven pass by pass on a fake clock.
class Lcd_Display : public Lcd {
protected:
    void SetUp() override
    {
        Lcd::SetUp();
        Fake_Clock::now = 1000;
        display_ = new LCDDisplay(driver_, Fake_Clock::read, false);
    }
    void TearDown() override
    {
        delete display_;
        Lcd::TearDown();
    }
    int run(unsigned advance)
    {
        Fake_Clock::now += advance;
        return display_->Cycle();
    }
    // The glyph rows as the panel shows them at cell (x, y).
    bool cell_shows(int x, int y, unsigned char ch, bool cursor = false)
    {
        const unsigned char* g = HXL_Singleton<CharsetTable>::instance()->glyph(ch);
        for (int r = 0; r < 11 && 11 * y + r < 32; ++r)
            for (int b = 0; b < 8; ++b) {
                bool dot = g[r] & (0x80 >> b);
                if (cursor && r < 9)
                    dot = !dot;
                if (sim::lcd_pixel(8 * x + b, 11 * y + r) != dot)
                    return false;
            }
        return true;
    }
    LCDDisplay* display_ = nullptr;
};

TEST_F(Lcd_Display, WritesWithinOneCycleGoOutTogether)
{
    EXPECT_EQ(run(0), -1);  // nothing to do: no wake-up wanted
    display_->PutString(0, 0, "Hel");
    run(5);
    display_->PutString(3, 0, "lo");
    EXPECT_EQ(run(10), 5);  // 20 ms after the first write
    EXPECT_EQ(sim::lcd_data_writes(), 0u);
    EXPECT_EQ(run(5), -1);
    EXPECT_EQ(sim::lcd_data_writes(), 4u);  // one whole-screen update: four pages
    EXPECT_EQ(sim::lcd_data_bytes(), 512u);
    EXPECT_EQ(sim::lcd_text().substr(0, 5), "Hello");
    run(1000);
    EXPECT_EQ(sim::lcd_data_writes(), 4u);
}

TEST_F(Lcd_Display, CursorBlinksEvery500ms)
{
    display_->PutString(0, 0, "                ");
    display_->PutString(0, 1, "                ");
    display_->PutString(0, 2, "               Z");
    display_->SetCursor(15, 2);
    display_->SetCursorMode(1);
    run(20);
    EXPECT_TRUE(cell_shows(15, 2, 'Z'));
    EXPECT_EQ(run(479), 1);
    EXPECT_EQ(run(1), 20);  // blink at 500 ms, sent 20 ms later
    run(20);
    EXPECT_TRUE(cell_shows(15, 2, 'Z', true));
    EXPECT_TRUE(sim::lcd_cursor_at(15, 2));
    run(500);
    run(20);
    EXPECT_TRUE(cell_shows(15, 2, 'Z'));
    // A character over the cursor cell replaces the block until the next blink.
    run(500);
    run(20);
    EXPECT_TRUE(sim::lcd_cursor_at(15, 2));
    display_->PutCharAt(15, 2, 'Y');
    run(20);
    EXPECT_TRUE(cell_shows(15, 2, 'Y'));
    // Hiding twice inverts once.
    display_->DrawCursor(false);
    display_->DrawCursor(false);
    run(20);
    EXPECT_TRUE(cell_shows(15, 2, 'Y'));
}

// Text written while the cursor is off moves it without drawing it; the blink counts from the moment
// the cursor mode comes on.
TEST_F(Lcd_Display, BlinkCountsFromTheModeComingOn)
{
    display_->PutString(0, 0, "Hello");
    display_->SetCursor(2, 1);
    EXPECT_EQ(run(20), -1);
    EXPECT_FALSE(sim::lcd_cursor_at(2, 1));
    run(300);
    display_->SetCursorMode(1);
    EXPECT_EQ(run(0), 500);
    EXPECT_EQ(run(499), 1);
    EXPECT_EQ(run(1), 20);
    run(20);
    EXPECT_TRUE(sim::lcd_cursor_at(2, 1));
}

TEST_F(Lcd_Display, LockHoldsTransfersAndBlinking)
{
    display_->SetCursorMode(1);
    display_->LockScreen(1000);
    display_->PutString(0, 0, "A");
    EXPECT_EQ(run(20), 980);
    EXPECT_EQ(run(979), 1);
    EXPECT_EQ(sim::lcd_data_writes(), 0u);
    run(1);
    EXPECT_EQ(sim::lcd_data_writes(), 4u);
    EXPECT_TRUE(cell_shows(0, 0, 'A', true));  // the blink that was due comes with it

    display_->LockScreen(5000);
    display_->PutString(1, 0, "B");
    run(20);
    EXPECT_EQ(sim::lcd_data_writes(), 4u);
    display_->LockScreen(0);
    run(0);
    EXPECT_EQ(sim::lcd_data_writes(), 8u);
}

TEST_F(Lcd_Display, ImagesAreSentAtOnceOrAfterTheLock)
{
    std::vector<unsigned char> image(512, 0xAA);
    display_->DrawImage(image.data(), 128, 512);
    EXPECT_EQ(sim::lcd_data_bytes(), 512u);
    EXPECT_EQ(sim::lcd_frame(), Bytes(512, 0xAA));

    display_->LockScreen(100);
    std::vector<unsigned char> dark(512, 0xFF);
    display_->DrawImage(dark.data(), 128, 512);
    EXPECT_EQ(sim::lcd_data_bytes(), 512u);
    run(100);
    EXPECT_EQ(sim::lcd_frame(), Bytes(512, 0xFF));

    // Narrow or malformed images: nothing is read past the given bytes, nothing crashes.
    sim::reset_board_devices();
    unsigned char small[3] = {0x00, 0x00, 0x00};
    display_->DrawImage(small, 4, 3);
    display_->DrawImage(small, 12, 3);  // one byte per row, three rows of 8 pixels
    display_->DrawImage(nullptr, 128, 512);
    EXPECT_EQ(sim::lcd_data_writes(), 1u);
    EXPECT_EQ(sim::lcd_data_bytes(), 8u);
    GRX::Raster r(buffer_);
    EXPECT_EQ(r.get_pixel(0, 0), 0u);
    EXPECT_EQ(r.get_pixel(8, 0), 0xFFFFFFFFu);
}

// A cell's glyph is drawn only when the cell ends up holding another character than the panel shows:
// a screen cleared and written again with its own text, or a cell changed and changed back before the
// next send, sends nothing; a cell under an image or a display pattern is drawn again when written.
TEST_F(Lcd_Display, TextWrittenAgainUnchangedSendsNothing)
{
    display_->Clear();
    display_->PutString(0, 0, "Line 1: Ringing");
    display_->PutString(0, 2, "12:00  15.12.26");
    run(20);
    const unsigned sent = sim::lcd_data_writes();
    ASSERT_EQ(sent, 4u);
    display_->Clear();
    display_->PutString(0, 0, "Line 1: Ringing");
    display_->PutString(0, 2, "12:00  15.12.26");
    EXPECT_EQ(run(20), -1);
    display_->PutCharAt(3, 0, 'X');
    display_->PutCharAt(3, 0, 'e');
    display_->ClearLine();  // the cursor's line: row 0
    display_->PutString(0, 0, "Line 1: Ringing");
    run(20);
    EXPECT_EQ(sim::lcd_data_writes(), sent);

    display_->PutCharAt(15, 0, 'Z');  // one cell changed: sent, and shown
    run(20);
    EXPECT_EQ(sim::lcd_data_writes(), sent + 4);
    EXPECT_TRUE(cell_shows(15, 0, 'Z'));
    EXPECT_TRUE(cell_shows(0, 0, 'L'));
    EXPECT_TRUE(cell_shows(0, 1, ' '));

    const std::vector<unsigned char> lit(16 * 32, 0xFF);
    display_->PutCharAt(0, 0, 'K');  // written before the image: under it
    display_->DrawImage(lit.data(), 128, static_cast<int>(lit.size()));
    run(20);
    EXPECT_TRUE(sim::lcd_pixel(0, 0) && sim::lcd_pixel(7, 10));
    display_->PutString(0, 0, "Line");  // the same text as the cells hold: drawn over the image
    run(20);
    EXPECT_TRUE(cell_shows(0, 0, 'L'));
    EXPECT_TRUE(cell_shows(3, 0, 'e'));
    EXPECT_FALSE(cell_shows(4, 0, ' '));  // still the image

    display_->Clear();
    run(20);
    EXPECT_TRUE(cell_shows(4, 0, ' '));
    GRX::Raster(buffer_).fill(GRX::Region(0, 0, 128, 32), 0xFFFFFFFF);  // a display test's pattern
    display_->Forget();
    display_->Clear();
    display_->PutString(0, 0, "Line");
    run(20);
    EXPECT_TRUE(cell_shows(0, 0, 'L'));
    EXPECT_TRUE(cell_shows(4, 0, ' '));
    EXPECT_TRUE(cell_shows(15, 2, ' '));
}

TEST_F(Lcd_Display, ThirdLineLosesItsLastGlyphRow)
{
    display_->PutCharAt(0, 2, 0x9B);  // a bar glyph drawn to the cell's bottom rows
    run(20);
    EXPECT_TRUE(cell_shows(0, 2, 0x9B));
}

// Blanking shows blank glyphs in exactly the blanked cells (a cell under the drawn cursor among
// them); the cells around keep their glyphs, and the cursor is drawn again over the blank cell.
TEST_F(Lcd_Display, BlankedCellsShowBlankGlyphsAndNoOthersChange)
{
    struct Case {
        const char* name;
        void (KX::Display::*clear)();
        int cx, cy;
        int x1, y1, x2, y2;  // the blanked cells
    } cases[] = {
        {"Clear", &KX::Display::Clear, 3, 1, 0, 0, 16, 3},
        {"ClearEoLine", &KX::Display::ClearEoLine, 5, 2, 5, 2, 16, 3},
        {"ClearBoLine", &KX::Display::ClearBoLine, 15, 0, 0, 0, 15, 1},
        {"ClearBottom", &KX::Display::ClearBottom, 7, 1, 0, 1, 16, 3},
    };
    for (const Case& c : cases) {
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 16; ++x)
                display_->PutCharAt(x, y, 0x8B);
        display_->SetCursor(c.cx, c.cy);
        display_->DrawCursor(true);
        run(20);
        ASSERT_TRUE(cell_shows(c.cx, c.cy, 0x8B, true)) << c.name;
        (display_->*c.clear)();
        run(20);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool blanked = x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2;
                const bool cursor = x == c.cx && y == c.cy && !blanked;
                EXPECT_TRUE(cell_shows(x, y, blanked ? ' ' : 0x8B, cursor)) << c.name << " " << x << "," << y;
            }
        display_->DrawCursor(false);
        display_->DrawCursor(true);
        run(20);
        const bool under = c.cx >= c.x1 && c.cx < c.x2 && c.cy >= c.y1 && c.cy < c.y2;
        EXPECT_TRUE(cell_shows(c.cx, c.cy, under ? ' ' : 0x8B, true)) << c.name;
        display_->DrawCursor(false);
    }
    // An image under the text: blanking the top two lines darkens their whole cells, the glyphs'
    // empty bottom rows included, and nothing of the third.
    const std::vector<unsigned char> lit(16 * 32, 0xFF);
    display_->DrawImage(lit.data(), 128, static_cast<int>(lit.size()));
    display_->SetCursor(0, 2);
    display_->ClearTop();
    run(20);
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 128; ++x)
            wrong += sim::lcd_pixel(x, y) != (y >= 22) ? 1 : 0;
    EXPECT_EQ(wrong, 0);
}

TEST_F(Board_Test, TextReachesThePanelThroughTheDisplayThread)
{
    KX::Display* display = create_display(false);
    lcd_display = display;
    EXPECT_EQ(sim::lcd_commands(), (Bytes {0x2E, 0x2F, 0x24, 0xA2, 0xA1, 0xA6, 0xAF}));
    display->Clear();
    display->PutString(0, 0, "kx7 phone");
    display->PutString(0, 2, "Line 3");
    unsigned writes = 0;
    for (int i = 0; i < 200 && sim::lcd_text() != "kx7 phone       \n                \nLine 3          \n"; ++i)
        writes = sim::lcd_wait_writes(writes, 50);
    EXPECT_EQ(sim::lcd_text(), "kx7 phone       \n                \nLine 3          \n");
    display->SetCursor(2, 1);
    display->SetCursorMode(1);
    for (int i = 0; i < 100 && !sim::lcd_cursor_at(2, 1); ++i)
        writes = sim::lcd_wait_writes(writes, 50);
    EXPECT_TRUE(sim::lcd_cursor_at(2, 1));
    lcd_display = nullptr;
    delete display;
}

// Text written at once wakes the display thread once, when it is due to be sent: the first change sets
// the thread's timer without waking it. Writing that a 20 ms pass cut in two is tried again.
TEST_F(Board_Test, WrittenTextWakesTheDisplayThreadOnceToSendIt)
{
    KX::Display* display = create_display(false);
    lcd_display = display;
    auto asleep = [] {
        for (int i = 0; i < 2000 && !thread_sleeps_in("kx_lcd", {SYS_poll, SYS_ppoll}); ++i)
            poll(nullptr, 0, 1);
        return thread_sleeps_in("kx_lcd", {SYS_poll, SYS_ppoll});
    };
    const char* texts[] = {"ringing", "idle", "Line 1", "Line 2", "Call ended", "kx7 phone"};
    bool tried = false;
    for (const char* text : texts) {
        ASSERT_TRUE(asleep());
        const long before = thread_switches("kx_lcd", true);
        const auto start = std::chrono::steady_clock::now();
        display->Clear();
        display->PutString(0, 1, text);
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(10))
            continue;
        const std::string blank(16, ' ');
        const std::string shown = blank + "\n" + text + blank.substr(strlen(text)) + "\n" + blank + "\n";
        // The panel is read once the thread has woken and sleeps again: a reader during its transfer
        // could hold the panel's lock that the thread then waits on.
        for (int i = 0; i < 2000 && thread_switches("kx_lcd", true) == before; ++i)
            poll(nullptr, 0, 1);
        ASSERT_TRUE(asleep());
        EXPECT_EQ(sim::lcd_text(), shown);
        EXPECT_EQ(thread_switches("kx_lcd", true) - before, 1) << text;
        tried = true;
        break;
    }
    EXPECT_TRUE(tried);
    lcd_display = nullptr;
    delete display;
}

TEST_F(Lcd, ShowPatternTiles)
{
    DisplayTestImpl test;
    test.ShowPattern(0);
    const Bytes frame = sim::lcd_frame();
    for (int bx = 0; bx < 8; ++bx) {
        EXPECT_EQ(frame[size_t(2 * bx)], 0xFF);
        EXPECT_EQ(frame[size_t(2 * bx + 1)], 0xFF);
        EXPECT_EQ(frame[size_t(14 * 16 + 2 * bx)], 0x01);
        EXPECT_EQ(frame[size_t(14 * 16 + 2 * bx + 1)], 0x80);
    }
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(frame[size_t(256 + i)], frame[size_t(i)]) << i;

    test.ShowPattern(1);
    const Bytes grown = sim::lcd_frame();
    EXPECT_EQ(grown[0], 0x00);
    EXPECT_EQ(grown[1], 0x00);
    EXPECT_EQ(grown[16], 0x00);
    EXPECT_EQ(grown[17], 0x00);
    EXPECT_EQ(grown[15 * 16], 0x7F);
    EXPECT_EQ(grown[15 * 16 + 1], 0xFE);
}

TEST_F(Lcd, SweepsLeaveALineOrABand)
{
    DisplayTestImpl::step_scale_percent = 0;
    DisplayTestImpl test;
    auto inverted_rows = [] {
        int n = 0;
        const Bytes f = sim::lcd_frame();
        for (int y = 0; y < 32; ++y)
            n += f[size_t(y * 16)] == 0xFF;
        return n;
    };
    test.RowSweep(2);
    EXPECT_EQ(inverted_rows(), 1);
    EXPECT_TRUE(sim::lcd_pixel(0, 31));
    test.RowSweep(3);
    EXPECT_EQ(inverted_rows(), 1);
    EXPECT_TRUE(sim::lcd_pixel(0, 0));
    test.RowSweep(0);
    EXPECT_EQ(sim::lcd_frame(), Bytes(512, 0xFF));
    test.ColumnSweep(1);
    EXPECT_EQ(sim::lcd_frame(), Bytes(512, 0xFF));
    test.ColumnSweep(2);
    EXPECT_TRUE(sim::lcd_pixel(127, 5));
    EXPECT_FALSE(sim::lcd_pixel(126, 5));
    DisplayTestImpl::step_scale_percent = 100;
}

TEST(DisplayTestSteps, ContrastSweepRunsUpDownAndBack)
{
    std::vector<int> values;
    for (int i = 0; i < 39; ++i)
        values.push_back(DisplayTestImpl::ContrastStep(10, i));
    std::vector<int> expected;
    for (int v = 10; v <= 19; ++v)
        expected.push_back(v);
    for (int v = 18; v >= 0; --v)
        expected.push_back(v);
    for (int v = 1; v <= 10; ++v)
        expected.push_back(v);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(DisplayTestImpl::ContrastStep(0, 0), 0);
    EXPECT_EQ(DisplayTestImpl::ContrastStep(0, 19), 19);
    EXPECT_EQ(DisplayTestImpl::ContrastStep(0, 38), 0);
    EXPECT_EQ(DisplayTestImpl::ContrastStep(19, 0), 19);
    EXPECT_EQ(DisplayTestImpl::ContrastStep(19, 19), 0);
    EXPECT_EQ(DisplayTestImpl::ContrastStep(19, 38), 19);
}

// A self-test window whose stop test turns true after a number of questions.
struct Stop_After : KX::SelfTestUI {
    int left;
    explicit Stop_After(int n)
        : left(n)
    {
    }
    void vprint(int, int, const char*, va_list) override { }
    void clear(int) override { }
    int getKey(int) override { return 0; }
    bool stopRequested() override { return --left < 0; }
};

TEST_F(Lcd, RunAndBlinkEndOnTheStopTest)
{
    DisplayTestImpl::step_scale_percent = 0;
    DisplayTestImpl test;
    Stop_After blink_ui(2);
    test.Blink(&blink_ui);  // three inversions of the tiles: inverted
    const Bytes frame = sim::lcd_frame();
    EXPECT_EQ(frame[0], 0x00);
    EXPECT_EQ(frame[14 * 16], 0xFE);

    // A stop during the inversions still runs the first column sweep, then ends.
    Stop_After run_ui(0);
    test.Run(&run_ui);
    EXPECT_TRUE(sim::lcd_pixel(127, 0) != sim::lcd_pixel(126, 0));
    EXPECT_EQ(sim::proc_value("talon/lcd_contrast"), 0);  // no contrast sweep ran
    DisplayTestImpl::step_scale_percent = 100;
}

}  // namespace
