// The ANSI display driver: curses output interpreted for the 16 x 3 text display, and keypad keys
// posted to the UI as curses key codes.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/keyboard.h"
#include "board/text_display.h"
#include "hxl/kx_string.h"
#include "runtime/kx_monitor.h"
#include "runtime/log.h"
#include "ui/key_map.h"

namespace KX {

// Interprets a fixed subset of the ECMA-48 control functions byte by byte onto a Display (cursor
// moves, clears, the cursor position report); attributes are accepted and not shown. Its replies to
// curses wait in a buffer that GetKey hands to the caller, which also posts the keypad's keys.
class AnsiDriver : public KLog {
public:
    // A string with its own lock, shared by Put (which appends) and GetKey (which takes it).
    class ReplyBuf : public Monitor, public String {
    public:
        ~ReplyBuf() override = default;
    };

    static constexpr int kCols = 16;
    static constexpr int kRows = 3;
    static constexpr size_t kParamsMax = 256;
    // A key posted, the next one is taken from the keypad no sooner than this.
    static constexpr unsigned kKeyPauseMs = 60;

    AnsiDriver(const char* name, Keyboard* keyboard, Display* display);
    ~AnsiDriver() override = default;

    // Interprets one byte of terminal output; always true.
    bool Put(unsigned char byte);
    // Moves a waiting reply into reply, waits up to timeoutMs (-1: no limit) for a keypad key and posts
    // the mapped curses key code to the UI manager; a reply put meanwhile or Stop ends the wait. The
    // length of the reply (0 when none was waiting).
    int GetKey(String& reply, int timeoutMs);
    // Ends the GetKey waiting now and every later one at once (the terminal is closing).
    void Stop();

private:
    void move_cursor(int col, int row);
    int take_param();
    void reset();
    void cursor_forward(int n);
    void cursor_backward(int n);
    void cursor(int& col, int& row);
    void sequence(unsigned char final);
    // Mode 0, 1 or 2 of the display clear (screen) or the row clear.
    void clear(int mode, bool screen);

    Keyboard* keyboard_;
    Display* display_;
    String name_;
    KeyMap keymap_;
    uint8_t state_ = 0;
    // Top left until a save-cursor sequence stores another cell.
    uint8_t saved_col_ = 1;
    uint8_t saved_row_ = 1;
    char params_[kParamsMax + 1] = {};
    size_t params_len_ = 0;
    ReplyBuf reply_;
    unsigned hold_until_ = 0;
    bool holding_ = false;
    // A reply came or the driver stops: the keypad wait ends so the caller can hand the reply on.
    std::atomic<bool> woken_ {false};
    std::atomic<bool> stopping_ {false};
};

}  // namespace KX
