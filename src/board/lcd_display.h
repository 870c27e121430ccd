// The text display on the LCD: glyphs drawn into the driver's raster, sent by a thread of its own.
#pragma once

#include <atomic>

#include "board/lcd_driver.h"
#include "board/text_display.h"
#include "hxl/hxl_thread.h"

// Draws each written cell's 8 x 11 glyph and the blinking cursor into the LCD raster. Its thread sends
// the raster to the panel 20 ms after the first change not yet sent, blinks the cursor every 500 ms
// while the cursor mode is on, and sends nothing while the screen is locked. With nothing to send and
// no cursor it sleeps until the next change. It sleeps on a timer of its next deadline: the first change
// not yet sent sets that timer without waking the thread, which then wakes once, to send it.
// A written cell's glyph is drawn when the raster is next needed (sent, inverted under the cursor or
// drawn over by an image), and only when the cell then holds another character than the raster shows:
// a screen cleared and written again with the same text copies no glyph and sends nothing.
class LCDDisplay : public HXL_Thread, public KX::SimpleTextDisplay {
public:
    using Clock = unsigned (*)();

    // Over the process's LCD driver and the monotonic millisecond clock, thread started.
    LCDDisplay();
    // Over the given driver and clock; without run_thread the owner calls Cycle itself.
    LCDDisplay(KX::DisplayDriver* driver, Clock clock, bool run_thread);
    ~LCDDisplay() override;

    void LockScreen(int ms) override;
    // The thread learns of a changed mode at once, to blink from now on.
    int SetCursorMode(int mode) override;
    void OnCharChanged(int x, int y, unsigned char ch) override;
    // Hiding a cursor that is neither shown nor blinking changes nothing (the blink starts afresh when
    // the mode comes on): every cursor move of the text written skips it.
    void ShowCursor(bool on) override
    {
        if (on || cursor_drawn_ || cursor_mode_)
            DrawCursor(on);
    }
    virtual void DrawCursor(bool on);
    // Width below 8 draws nothing; a width that is not a multiple of 8 is cut to one.
    void DrawImage(const unsigned char* bits, int width, int bytes) override;

    // One pass of the thread at the clock's time: ends a lock that is due, sends a change that is due,
    // blinks a cursor that is due. The milliseconds until the next pass is needed, or -1 for none.
    int Cycle();
    // Wakes the thread for a change to look at at once (a lock, the cursor mode, a stop).
    void wake() override;

    static constexpr unsigned FLUSH_MS = 20;
    static constexpr unsigned BLINK_MS = 500;

    // The raster was drawn on behind the display's back (the display tests): every cell's glyph is
    // drawn again at its next write. Takes no lock, so that it may be called with the driver's held.
    void Forget();

protected:
    void execute() override;

private:
    void MarkDirty();
    // The milliseconds until the pass after this one at the clock's time now, or -1 (mutex_ held).
    int NextPass(unsigned now);
    // Sets the thread's timer to wake it in wait_ms milliseconds, or stops it for -1 (mutex_ held).
    void SetTimer(int wait_ms);
    // A cell's character changed (or was written again): its glyph is drawn when the raster is next needed.
    void NoteCell(int x, int y);
    // Draws the glyphs of the noted cells that differ from what the raster shows.
    void PaintCells();
    void DrawGlyph(int x, int y, unsigned char ch);
    // After Forget, no cell's glyph is known to be in the raster.
    void TakeForgotten();

    KX::DisplayDriver* driver_;
    Clock clock_;
    bool running_;
    bool cursor_drawn_;
    std::atomic<bool> dirty_;
    std::atomic<unsigned> dirty_since_;
    unsigned last_blink_;
    std::atomic<bool> locked_;
    std::atomic<unsigned> lock_until_;
    // What the thread sleeps on: an event for a change to look at at once, and the timer of its next
    // deadline, whether it is set and when it falls due (under mutex_).
    int wake_event_;
    int timer_fd_;
    bool timer_set_;
    unsigned timer_due_;

    static constexpr int kCells = 16 * 3;
    static constexpr short kUnknown = -1;
    // The character whose glyph the raster shows in each cell (kUnknown: something else), and the cells
    // written since the raster was last brought up to date.
    short drawn_[kCells];
    bool noted_[kCells];
    bool any_noted_;
    // The raster changed since it was last sent.
    bool raster_changed_;
    std::atomic<bool> forgotten_ {false};
};
