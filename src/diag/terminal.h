// The debug terminal: raw-mode input, serialised output and the command shell that runs on it.
#pragma once

#include <termios.h>

#include <cstdio>
#include <initializer_list>
#include <memory>

#include "hxl/hxl_sync_objects.h"

class Shell;
namespace KX {
struct Debug_Command;
}
using Shell_Cmnd = KX::Debug_Command;

// Character terminal of the debug shell over two stdio streams (not owned). The input is switched
// to raw mode for the terminal's lifetime; each output call is whole and flushed at once. The last
// terminal constructed is the active one, through which every debug command prints.
class TTerminal {
public:
    // The shell's command tables besides its own are given here: a line typed at once finds them.
    TTerminal(FILE* in, FILE* out, std::initializer_list<const Shell_Cmnd*> tables = {});
    virtual ~TTerminal();
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;

    static TTerminal* active();
    static TTerminal* active_or_null();
    static void set_active(TTerminal* term);

    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int putc(int c);
    int puts(const char* text);
    // Waits for one character: 0 when the wait was interrupted, -1 at the end of input.
    int tgetc();
    // Reads one character without waiting first (the tail of an escape sequence).
    int getc();
    bool input_ready();
    char* gets(char* buffer, int size);
    bool erase_is_backspace() const { return erase_is_bs_; }
    Shell* shell() { return shell_.get(); }
    // A descriptor whose readability also ends a waiting tgetc as an interrupted read (the shell
    // thread's wake-up pipe); -1 for none.
    void set_wake_fd(int fd) { wake_fd_ = fd; }

private:
    HXL_Mutex out_lock_;
    HXL_Mutex in_lock_;
    FILE* in_;
    FILE* out_;
    std::unique_ptr<Shell> shell_;
    struct termios saved_attrs_ { };
    bool saved_ = false;
    bool erase_is_bs_ = false;
    int wake_fd_ = -1;

    static TTerminal* active_term_;
};
