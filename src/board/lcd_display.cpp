// The LCD text display: glyph and cursor drawing, images, screen lock and the display thread.
#include "board/lcd_display.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "board/board_wait.h"
#include "board/grx_raster.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/charset_table.h"
#include "runtime/kx_time.h"

// Turns changes of text cells into pixels in the driver's buffer and sends that buffer to the
// panel in delayed batches. A changed cell is noted and marks the display dirty; Cycle later
// blinks the cursor, paints the noted cells that differ from what was drawn, and updates the panel
// if pixels changed. A screen lock holds back blinking and sending until it expires. The thread
// runs Cycle, then sleeps on an event and a timer. Where both locks are held, mutex_ is taken
// before the driver's monitor.
LCDDisplay::LCDDisplay()
    : LCDDisplay(KX::DisplayDriver::instance(), now_ms, true)
{
}

// With run_thread false no descriptors are made and no thread starts; passes then happen when the
// caller runs Cycle, timed by the clock it supplied.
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
    , wake_event_(-1)
    , timer_fd_(-1)
    , timer_set_(false)
    , timer_due_(0)
    , any_noted_(false)
    , raster_changed_(false)
{
    std::fill(std::begin(drawn_), std::end(drawn_), kUnknown);
    std::fill(std::begin(noted_), std::end(noted_), false);
    if (!driver_)
        throw HXL_Exception("Display driver is not created");
    if (run_thread) {
        wake_event_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (wake_event_ < 0 || timer_fd_ < 0) {
            // The destructor does not run when the constructor throws, so whichever descriptor was
            // opened is closed here.
            for (int fd : {wake_event_, timer_fd_})
                if (fd >= 0)
                    close(fd);
            throw HXL_Exception("Display thread cannot wait");
        }
        running_ = true;
        start();
        lcd_trace(HXL_DL_WARNING, "LCD DISPLAY Thread started\n");
    }
}

LCDDisplay::~LCDDisplay()
{
    if (running_) {
        lcd_trace(HXL_DL_WARNING, "LCD DISPLAY Thread stopped\n");
        // The thread polls both descriptors, so it has to be joined before they are closed.
        stop_and_join();
    }
    for (int fd : {wake_event_, timer_fd_})
        if (fd >= 0)
            close(fd);
}

void LCDDisplay::wake()
{
    if (wake_event_ < 0)
        return;
    const uint64_t one = 1;
    // Wakes add up in the event's counter, so several before the next read cause one pass. A write
    // refused because the counter is full loses nothing, as the event is already readable.
    ssize_t ignored = write(wake_event_, &one, sizeof one);
    (void)ignored;
}

// A negative wait stops the timer, because the all-zero setting disarms it. A wait of 1500 ms
// becomes 1 s and 500000000 ns. timer_set_ and timer_due_ mirror the kernel timer, so Cycle can
// tell whether it needs setting again.
void LCDDisplay::SetTimer(int wait_ms)
{
    timer_set_ = wait_ms >= 0;
    timer_due_ = clock_() + unsigned(wait_ms);
    if (timer_fd_ < 0)
        return;
    itimerspec setting {};
    if (wait_ms >= 0) {
        setting.it_value.tv_sec = wait_ms / 1000;
        setting.it_value.tv_nsec = long(wait_ms % 1000) * 1000000 + (wait_ms == 0 ? 1 : 0);  // 0 would stop it
    }
    timerfd_settime(timer_fd_, 0, &setting, nullptr);
}

void LCDDisplay::MarkDirty()
{
    // Only the first change of a batch starts the delay; later ones join it, so steady writing
    // cannot keep postponing the update.
    if (!dirty_.exchange(true)) {
        dirty_since_ = clock_();
        // The thread sleeps until the change is due, or wakes sooner for a deadline it has already.
        if (!timer_set_ || int(timer_due_ - (dirty_since_ + FLUSH_MS)) > 0)
            SetTimer(int(FLUSH_MS));
    }
}

// A time of 0 or less unlocks at once. The wake makes the thread work out its next deadline anew.
void LCDDisplay::LockScreen(int ms)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    lock_until_ = clock_() + unsigned(ms > 0 ? ms : 0);
    locked_ = ms > 0;
    wake();
}

int LCDDisplay::SetCursorMode(int mode)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    const int old = SimpleTextDisplay::SetCursorMode(mode);
    // The blink period starts when the cursor is switched on, so its first toggle comes a full
    // BLINK_MS later.
    if (old == 0 && mode != 0)
        last_blink_ = clock_();
    // The thread blinks from now on, or stops blinking; the same mode again leaves it asleep.
    if ((old != 0) != (mode != 0))
        wake();
    return old;
}

// Cells are 8 by 11 pixels, so cell (3, 1) starts at pixel (24, 11). Only the buffer changes here;
// the caller must pass a cell inside the grid and see that an update follows.
void LCDDisplay::DrawGlyph(int x, int y, unsigned char ch)
{
    GRX::MonoBuffer glyph;
    glyph.attach(GRX::RegSize(8, 11), const_cast<unsigned char*>(HXL_Singleton<CharsetTable>::instance()->glyph(ch)));
    GRX::Region region(0, 0, 8, 11);
    region.move_to(GRX::Point(8 * x, 11 * y));
    {
        KX::MonitorLock lock(*driver_);
        GRX::Raster(driver_->buffer()).blit(&glyph, region, GRX::Point(0, 0), GRX::BLIT_COPY);
    }
    drawn_[y * cols_ + x] = ch;
    raster_changed_ = true;
}

void LCDDisplay::NoteCell(int x, int y)
{
    const int cell = y * cols_ + x;
    if (cell < 0 || cell >= kCells)
        return;
    // Pending forgetting is applied before the comparison below, or a cell whose pixels are gone
    // could look unchanged and be skipped.
    TakeForgotten();
    const unsigned char ch = static_cast<unsigned char>(cells_[cell]);
    // The glyph replaces the drawn cursor's block at once; the cursor comes back with the next blink.
    if (cursor_drawn_ && x == cursor_x_ && y == cursor_y_) {
        noted_[cell] = false;
        DrawGlyph(x, y, ch);
        cursor_drawn_ = false;
        MarkDirty();
        return;
    }
    // A cell noted earlier stays noted even if its old character returns; PaintCells then finds no
    // difference and draws nothing.
    if (noted_[cell] || drawn_[cell] != ch) {
        noted_[cell] = true;
        any_noted_ = true;
        MarkDirty();
    }
}

void LCDDisplay::PaintCells()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    TakeForgotten();
    if (!any_noted_)
        return;
    any_noted_ = false;
    for (int cell = 0; cell < kCells && cell < cols_ * lines_; ++cell) {
        if (!noted_[cell])
            continue;
        noted_[cell] = false;
        const unsigned char ch = static_cast<unsigned char>(cells_[cell]);
        if (drawn_[cell] != ch)
            DrawGlyph(cell % cols_, cell / cols_, ch);
    }
}

// Only a flag is set, so drawn_ is not touched from here. No cell is noted by this either: one is
// redrawn when it has been noted, even with the same character.
void LCDDisplay::Forget() { forgotten_ = true; }

void LCDDisplay::TakeForgotten()
{
    // Testing and clearing in one step keeps a Forget that arrives meanwhile for the next call.
    if (forgotten_.exchange(false))
        std::fill(std::begin(drawn_), std::end(drawn_), kUnknown);
}

void LCDDisplay::OnCharChanged(int x, int y, unsigned char ch)
{
    lcd_trace(HXL_DL_VERBOSE2, "'%c' ", ch);
    NoteCell(x, y);
}

// Drawing and removing are the same inversion, so a second call restores the pixels, and
// cursor_drawn_ must match the buffer. mutex_ is entered again by PaintCells, and by this method
// when called from NextPass, so it has to allow re-entry by its owner.
void LCDDisplay::DrawCursor(bool on)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    last_blink_ = clock_();
    if (cursor_drawn_ == on)
        return;
    // Noted glyphs go in first; painted afterwards, one in the cursor's cell would wipe out the
    // block while cursor_drawn_ still said it was there.
    PaintCells();
    {
        KX::MonitorLock lock(*driver_);
        GRX::DisplayBuffer* screen = driver_->buffer();
        GRX::Region block(8 * cursor_x_, 11 * cursor_y_, 8 * cursor_x_ + 8, 11 * cursor_y_ + 9);
        GRX::Raster(screen).blit(screen, block, GRX::Point(8 * cursor_x_, 11 * cursor_y_), GRX::BLIT_INVERT);
    }
    cursor_drawn_ = on;
    raster_changed_ = true;
    lcd_trace(HXL_DL_VERBOSE2, "%s: '%d'\n", "DrawCursor", on);
    MarkDirty();
}

void LCDDisplay::DrawImage(const unsigned char* bits, int width, int bytes)
{
    if (!bits || width < 8 || bytes <= 0)
        return;
    // Width is rounded down to whole bytes: 20 pixels give 2 bytes, or 16 pixels, per row, and 64
    // bytes then make 32 rows. A trailing partial row is ignored.
    const int row_bytes = width / 8;
    const int rows = bytes / row_bytes;
    if (rows == 0)
        return;
    GRX::MonoBuffer image;
    image.attach(GRX::RegSize(unsigned(row_bytes * 8), unsigned(rows)), const_cast<unsigned char*>(bits));
    const GRX::Region region(0, 0, row_bytes * 8, rows);
    HXL_Guard<HXL_Mutex> guard(mutex_);
    // The text written before the image lies under it; the cells it covers show the image from now on.
    PaintCells();
    for (int y = 0; y < lines_ && 11 * y < rows; ++y)
        for (int x = 0; x < cols_ && 8 * x < row_bytes * 8; ++x)
            drawn_[y * cols_ + x] = kUnknown;
    KX::MonitorLock lock(*driver_);
    GRX::Raster(driver_->buffer()).blit(&image, region, GRX::Point(0, 0), GRX::BLIT_COPY);
    if (!locked_) {
        driver_->update(region);
    } else {
        raster_changed_ = true;
        MarkDirty();
    }
}

// Returns the milliseconds until the next pass is due, or -1 when there is nothing to wait for.
// The timer is set again only if its deadline differs: at time 1000 with 50 to wait, a timer due
// at 1050 is left alone.
int LCDDisplay::Cycle()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    const unsigned now = clock_();
    // A timer whose time has come has run out.
    if (timer_set_ && int(timer_due_ - now) <= 0)
        timer_set_ = false;
    const int next = NextPass(now);
    if (next >= 0 ? !timer_set_ || timer_due_ != now + unsigned(next) : timer_set_)
        SetTimer(next);
    return next;
}

int LCDDisplay::NextPass(unsigned now)
{
    if (locked_) {
        // The signed difference survives the clock's wrap: at 0xFFFFFFF0 with the lock ending at
        // 0x10 it is -32, so the lock still holds for 32 ms.
        if (int(now - lock_until_) < 0)
            return ms_until(lock_until_, now);
        locked_ = false;
    }
    int next = -1;
    if (cursor_mode_) {
        if (int(now - last_blink_ - BLINK_MS) >= 0)
            DrawCursor(!cursor_drawn_);
        // DrawCursor has just restarted last_blink_ if it toggled, so this is the wait for the
        // following toggle.
        next = ms_until(last_blink_ + BLINK_MS, now);
    }
    if (dirty_) {
        if (int(now - dirty_since_ - FLUSH_MS) >= 0) {
            // Cleared before painting, so a change arriving from here on marks the display dirty
            // again and gets its own pass.
            dirty_ = false;
            PaintCells();
            // Cells written back to what the panel shows change nothing to send.
            if (raster_changed_) {
                raster_changed_ = false;
                KX::MonitorLock lock(*driver_);
                driver_->update(0, 0, 128, 32);
            }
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
        try {
            // A pass comes before the first sleep, so changes made before the thread was running
            // are picked up. A failed pass is traced and the loop goes on.
            Cycle();
        } catch (const HXL_Exception& e) {
            lcd_trace(HXL_DL_ERROR, "LCD DISPLAY: %s\n", e.what());
        }
        pollfd fds[2] = {{wake_event_, POLLIN, 0}, {timer_fd_, POLLIN, 0}};
        // There is no timeout: the thread sleeps until the event or the timer is readable. An
        // interrupting signal merely leads to another pass, while any other error ends the thread.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            lcd_trace(HXL_DL_ERROR, "LCD DISPLAY: poll: %s\n", strerror(errno));
            break;
        }
        uint64_t count;
        for (const pollfd& p : fds)
            if (p.revents & POLLIN) {
                // Reading resets the counter; left unread, the descriptor would stay readable and
                // poll would return at once every time.
                ssize_t ignored = read(p.fd, &count, sizeof count);
                (void)ignored;
            }
    }
}
