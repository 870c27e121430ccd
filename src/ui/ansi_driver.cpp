// The ANSI display driver: curses output interpreted for the 16 x 3 text display, and keypad keys
// posted to the UI as curses key codes.
#include "ui/ansi_driver.h"

#include <ncurses.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/button_codes.h"
#include "runtime/kx_time.h"
#include "ui/terminal_log.h"
#include "ui/ui_event.h"
#include "ui/ui_manager.h"

namespace KX {

namespace {
// Parameter values are read up to this; larger ones count as this (no arithmetic overflow).
constexpr int kParamCap = 9999;
}  // namespace

AnsiDriver::AnsiDriver(const char* name, Keyboard* keyboard, Display* display)
    : KLog(ansiDebugGroup())
    , keyboard_(keyboard)
    , display_(display)
    , name_(name)
{
}

void AnsiDriver::cursor(int& col, int& row)
{
    int x = 0, y = 0;
    display_->GetCursor(x, y);
    col = x + 1;
    row = y + 1;
}

void AnsiDriver::move_cursor(int col, int row)
{
    Diag("move cursor x=%d, y=%d", col, row);
    row = std::clamp(row, 1, kRows);
    col = std::clamp(col, 1, kCols);
    display_->SetCursor(col - 1, row - 1);
}

int AnsiDriver::take_param()
{
    int value = 0;
    size_t i = 0;
    for (; i < params_len_ && std::isdigit(static_cast<unsigned char>(params_[i])); ++i)
        value = std::min(value * 10 + (params_[i] - '0'), kParamCap);
    const size_t cut = i < params_len_ ? i + 1 : params_len_;
    std::memmove(params_, params_ + cut, params_len_ - cut);
    params_len_ -= cut;
    params_[params_len_] = '\0';
    return value;
}

void AnsiDriver::reset()
{
    state_ = 0;
    params_len_ = 0;
    params_[0] = '\0';
}

void AnsiDriver::cursor_forward(int n)
{
    if (n == 0)
        n = 1;
    int col, row;
    cursor(col, row);
    int c = col + n;
    if (c > kCols)
        c = (c - 1) % kCols + 1;
    move_cursor(c, row);
}

void AnsiDriver::cursor_backward(int n)
{
    if (n == 0)
        n = 1;
    int col, row;
    cursor(col, row);
    move_cursor(col - n >= 1 ? col - n : col - n % kCols + kCols, row);
}

bool AnsiDriver::Put(unsigned char byte)
{
    if (state_ == 1) {
        if (byte == '[') {
            params_len_ = 0;
            params_[0] = '\0';
            state_ = 2;
        } else {
            state_ = 0;
        }
        return true;
    }
    if (state_ == 2) {
        if (std::isdigit(byte) || byte == ';') {
            // Beyond the buffer the parameter text is cut; the sequence still ends at its final byte.
            if (params_len_ < kParamsMax) {
                params_[params_len_++] = static_cast<char>(byte);
                params_[params_len_] = '\0';
            }
        } else {
            sequence(byte);
            reset();
        }
        return true;
    }
    int col, row;
    switch (byte) {
    case 0:
        break;
    case 7:
        // The "kx7" description has no bell or flash, so this writes nothing back into the terminal.
        ::beep();
        break;
    case 9:
        cursor(col, row);
        move_cursor(col + 5, row);
        break;
    case 10:
        cursor(col, row);
        move_cursor(col, row >= kRows ? 1 : row + 1);
        break;
    case 12:
        clear(0, true);
        break;
    case 13:
        cursor(col, row);
        move_cursor(1, row);
        break;
    case 27:
        state_ = 1;
        break;
    default:
        display_->PutChar(byte);
        cursor_forward(1);
        break;
    }
    return true;
}

void AnsiDriver::sequence(unsigned char final)
{
    int col, row, n;
    switch (final) {
    case 'A':
    case 'B':
    case 'E':
    case 'F':
        Diag("%s",
            final == 'A'       ? "ansi_cursor_up"
                : final == 'B' ? "ansi_cursor_down"
                : final == 'E' ? "ansi_cursor_nextline"
                               : "ansi_cursor_prevline");
        n = take_param();
        if (n == 0)
            n = 1;
        cursor(col, row);
        if (final == 'E' || final == 'F')
            col = 1;
        move_cursor(col, final == 'A' || final == 'F' ? std::max(row - n, 1) : std::min(row + n, kRows));
        break;
    case 'C':
        Diag("ansi_cursor_forward");
        cursor_forward(take_param());
        break;
    case 'D':
        Diag("ansi_cursor_backward");
        cursor_backward(take_param());
        break;
    case 'G':
        Diag("ansi_cursor_hpa");
        n = take_param();
        cursor(col, row);
        move_cursor(n == 0 ? 1 : n, row);
        break;
    case 'H':
    case 'f': {
        int r = take_param();
        int c = take_param();
        Diag("ansi move cursor x=%d, y=%d", c, r);
        move_cursor(c == 0 ? 1 : c, r == 0 ? 1 : r);
        break;
    }
    case 'J':
        clear(take_param(), true);
        break;
    case 'K':
        clear(take_param(), false);
        break;
    case 'd':
        Diag("ansi_cursor_vpa");
        n = take_param();
        cursor(col, row);
        move_cursor(col, n == 0 ? 1 : n);
        break;
    case 'm':
        break;
    case 'n': {
        cursor(col, row);
        char report[32];
        std::snprintf(report, sizeof report, "%c[%d;%dR", 27, row, col);
        MonitorLock lock(reply_);
        reply_ += report;
        reply_.notify_all();
        woken_ = true;
        keyboard_->Wake();
        break;
    }
    case 's':
        cursor(col, row);
        Diag("ansi_save_cur_pos x=%d, y=%d", col, row);
        saved_col_ = static_cast<uint8_t>(col);
        saved_row_ = static_cast<uint8_t>(row);
        break;
    case 'u':
        Diag("ansi_restore_cur_pos x=%d, y=%d", saved_col_, saved_row_);
        move_cursor(saved_col_, saved_row_);
        break;
    default:
        Err("unknown esc=%c control=%s", std::isprint(final) ? final : '?', params_);
        break;
    }
}

void AnsiDriver::clear(int mode, bool screen)
{
    struct Op {
        const char* log;
        void (Display::*clear)();
    };
    static const Op screenOps[] = {{"ansi_clear_screen bottom", &Display::ClearBottom},
        {"ansi_clear_screen top", &Display::ClearTop}, {"ansi_clear_screen", &Display::Clear}};
    static const Op lineOps[] = {{"ansi_clear_eoline", &Display::ClearEoLine},
        {"ansi_clear_boline", &Display::ClearBoLine}, {"ansi_clear_line", &Display::ClearLine}};
    if (mode < 0 || mode > 2) {
        Err("%s", screen ? "unknown ansi_clear_screen code" : "unknown ansi_clear_line code");
        return;
    }
    const Op& op = (screen ? screenOps : lineOps)[mode];
    Diag("%s", op.log);
    (display_->*op.clear)();
}

void AnsiDriver::Stop()
{
    stopping_ = true;
    keyboard_->Wake();
}

int AnsiDriver::GetKey(String& reply, int timeoutMs)
{
    int n = 0;
    // Cleared before the reply is looked at: a reply put after the look wakes the keypad wait below.
    woken_ = false;
    {
        MonitorLock lock(reply_);
        // Within the pause after a posted key only a reply ends the wait; no key is taken yet.
        if (holding_) {
            const int left = static_cast<int>(hold_until_ - now_ms());
            if (left > 0 && reply_.empty())
                lock.wait(static_cast<unsigned>(left));
            holding_ = static_cast<int>(hold_until_ - now_ms()) > 0;
        }
        if (!reply_.empty()) {
            reply = reply_;
            n = static_cast<int>(reply_.length());
            static_cast<String&>(reply_) = String();
        }
        if (holding_)
            return n;
    }
    if (stopping_)
        return n;
    // A reply in hand is not held back by the keypad wait.
    const int key =
        keyboard_->GetKeyUnless(n > 0 ? 0 : timeoutMs, [this] { return woken_.load() || stopping_.load(); });
    if (key < 0)
        return n;
    Diag("got key %d", key);
    if (const KeyMapEntry* row = keymap_.Find(key)) {
        UIManager::instance()->Post(new KeyEvent(row->code, BN_NONE), false);
        MonitorLock lock(reply_);
        hold_until_ = now_ms() + kKeyPauseMs;
        holding_ = true;
    } else {
        Err("Received unmapped key: %d", key);
    }
    return n;
}

}  // namespace KX
