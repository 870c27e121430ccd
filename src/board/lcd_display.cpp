// The LCD text display: glyph and cursor drawing, images, screen lock and the display thread.
#include "board/lcd_display.h"

#include <pthread.h>

#include <algorithm>

#include "board/board_wait.h"
#include "board/grx_raster.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/charset_table.h"
#include "runtime/kx_time.h"

LCDDisplay::LCDDisplay()
    : LCDDisplay(KX::DisplayDriver::instance(), now_ms, true)
{
}

LCDDisplay::LCDDisplay(KX::DisplayDriver* driver, Clock clock, bool run_thread)
    : HXL_Thread("")
    , driver_(driver)
    , clock_(clock)
    , running_(false)
    , cursor_drawn_(false)
    , dirty_(false)
    , dirty_since_(0)
    , last_blink_(clock())
    , locked_(false)
    , lock_until_(0)
    , woken_(false)
{
    if (!driver_)
        throw HXL_Exception("Display driver is not created");
    if (run_thread) {
        running_ = true;
        start();
        lcd_trace(HXL_DL_WARNING, "LCD DISPLAY Thread started\n");
    }
}

LCDDisplay::~LCDDisplay()
{
    if (running_) {
        lcd_trace(HXL_DL_WARNING, "LCD DISPLAY Thread stopped\n");
        stop_and_join();
    }
}

void LCDDisplay::wake()
{
    wake_.lock();
    woken_ = true;
    wake_.signal();
    wake_.unlock();
}

void LCDDisplay::MarkDirty()
{
    if (!dirty_.exchange(true)) {
        dirty_since_ = clock_();
        wake();
    }
}

void LCDDisplay::LockScreen(int ms)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    lock_until_ = clock_() + unsigned(ms > 0 ? ms : 0);
    locked_ = ms > 0;
    wake();
}

int LCDDisplay::SetCursorMode(int mode)
{
    const int old = SimpleTextDisplay::SetCursorMode(mode);
    // The thread blinks from now on, or stops blinking; the same mode again leaves it asleep.
    if ((old != 0) != (mode != 0))
        wake();
    return old;
}

void LCDDisplay::OnCharChanged(int x, int y, unsigned char ch)
{
    GRX::MonoBuffer glyph;
    glyph.attach(GRX::RegSize(8, 11), const_cast<unsigned char*>(HXL_Singleton<CharsetTable>::instance()->glyph(ch)));
    GRX::Region region(0, 0, 8, 11);
    region.move_to(GRX::Point(8 * x, 11 * y));
    {
        KX::MonitorLock lock(*driver_);
        GRX::Raster(driver_->buffer()).blit(&glyph, region, GRX::Point(0, 0), GRX::BLIT_COPY);
    }
    if (x == cursor_x_ && y == cursor_y_)
        cursor_drawn_ = false;
    lcd_trace(HXL_DL_VERBOSE2, "'%c' ", ch);
    MarkDirty();
}

// A blank glyph without a lit pixel clears the cells' block in one fill; the character trace wants
// each cell drawn.
void LCDDisplay::OnCellsBlanked(int x1, int y1, int x2, int y2)
{
    const unsigned char* blank = HXL_Singleton<CharsetTable>::instance()->glyph(' ');
    const bool unlit = std::all_of(blank, blank + 11, [](unsigned char row) { return row == 0; });
    if (!unlit || HXL_Singleton<LcdDebugGroup>::instance()->enabled(HXL_DL_VERBOSE2)) {
        SimpleTextDisplay::OnCellsBlanked(x1, y1, x2, y2);
        return;
    }
    {
        KX::MonitorLock lock(*driver_);
        GRX::Raster(driver_->buffer()).fill(GRX::Region(8 * x1, 11 * y1, 8 * x2, 11 * y2), 0);
    }
    if (cursor_x_ >= x1 && cursor_x_ < x2 && cursor_y_ >= y1 && cursor_y_ < y2)
        cursor_drawn_ = false;
    MarkDirty();
}

void LCDDisplay::DrawCursor(bool on)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    last_blink_ = clock_();
    if (cursor_drawn_ == on)
        return;
    {
        KX::MonitorLock lock(*driver_);
        GRX::DisplayBuffer* screen = driver_->buffer();
        GRX::Region block(8 * cursor_x_, 11 * cursor_y_, 8 * cursor_x_ + 8, 11 * cursor_y_ + 9);
        GRX::Raster(screen).blit(screen, block, GRX::Point(8 * cursor_x_, 11 * cursor_y_), GRX::BLIT_INVERT);
    }
    cursor_drawn_ = on;
    lcd_trace(HXL_DL_VERBOSE2, "%s: '%d'\n", "DrawCursor", on);
    MarkDirty();
}

void LCDDisplay::DrawImage(const unsigned char* bits, int width, int bytes)
{
    if (!bits || width < 8 || bytes <= 0)
        return;
    const int row_bytes = width / 8;
    const int rows = bytes / row_bytes;
    if (rows == 0)
        return;
    GRX::MonoBuffer image;
    image.attach(GRX::RegSize(unsigned(row_bytes * 8), unsigned(rows)), const_cast<unsigned char*>(bits));
    const GRX::Region region(0, 0, row_bytes * 8, rows);
    KX::MonitorLock lock(*driver_);
    GRX::Raster(driver_->buffer()).blit(&image, region, GRX::Point(0, 0), GRX::BLIT_COPY);
    if (!locked_)
        driver_->update(region);
    else
        MarkDirty();
}

int LCDDisplay::Cycle()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    const unsigned now = clock_();
    if (locked_) {
        if (int(now - lock_until_) < 0)
            return ms_until(lock_until_, now);
        locked_ = false;
    }
    int next = -1;
    if (cursor_mode_) {
        if (int(now - last_blink_ - BLINK_MS) >= 0)
            DrawCursor(!cursor_drawn_);
        next = ms_until(last_blink_ + BLINK_MS, now);
    }
    if (dirty_) {
        if (int(now - dirty_since_ - FLUSH_MS) >= 0) {
            dirty_ = false;
            KX::MonitorLock lock(*driver_);
            driver_->update(0, 0, 128, 32);
        } else {
            next = sooner_wait(next, ms_until(dirty_since_ + FLUSH_MS, now));
        }
    }
    return next;
}

void LCDDisplay::execute()
{
    pthread_setname_np(pthread_self(), "kx_lcd");
    while (!stop_requested()) {
        int wait_ms = -1;
        try {
            wait_ms = Cycle();
        } catch (const HXL_Exception& e) {
            lcd_trace(HXL_DL_ERROR, "LCD DISPLAY: %s\n", e.what());
        }
        wake_.lock();
        if (!woken_ && !stop_requested())
            board_wait(wake_, wait_ms);
        woken_ = false;
        wake_.unlock();
    }
}
