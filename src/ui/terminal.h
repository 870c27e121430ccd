// The terminal a curses screen is opened on: the console, the bridge to the LCD and keypad, or the
// remote debug terminal.
#pragma once

#include <cstdio>

namespace KX {

// Streams, type name and modes that curses needs of a terminal. The owner calls Shutdown once
// before it releases the terminal through this interface.
class Terminal {
public:
    virtual FILE* GetInput() = 0;
    virtual FILE* GetOutput() = 0;
    virtual const char* GetType() = 0;
    virtual void Shutdown() = 0;
    // True: curses in cbreak mode (interrupt and quit still raise signals); false: raw mode.
    virtual bool IsCBreak() = 0;
    // 0 hidden, 1 normal, 2 very visible; returns the previous visibility.
    virtual int SetCursorVisibility(int visibility) = 0;
    // True when the terminal draws the phone display's own glyphs for the bytes 0x80 to 0x9F (marks,
    // filled cells, icons); a console shows an ordinary one-column stand-in for each instead.
    virtual bool HasPhoneGlyphs() { return false; }
    // Called once curses has set the terminal's modes up for a screen, before anything is drawn.
    virtual void Opened() { }
    virtual ~Terminal() = default;
};

}  // namespace KX
