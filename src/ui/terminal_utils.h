// Text wrapping for the display, the date-time line, and opening pseudo-terminals in raw mode.
#pragma once

#include <ctime>
#include <list>

#include "hxl/kx_string.h"

namespace KX {

// Breaks text into lines of at most width characters without splitting a run of letters and
// digits (a longer word stands alone on a longer line); a blank that starts a line is dropped.
// Appends the lines and returns the number of lines in the list afterwards.
int wrapText(const char* text, std::list<String>& lines, unsigned width);

// The 16-character line with the date and the time side by side (the time first when the general
// settings say so) for the time value, 0 meaning now; where the two texts meet the right one wins.
String dateTimeLine(time_t t);

// Opens a pseudo-terminal pair (both ends close on exec); throws KXException on failure, leaving
// nothing open.
void openPty(int& master, int& slave);

// Raw input on a terminal descriptor (no signals, no line editing, no flow control, one byte at a
// time); echo and output processing stay as they were. 0, or -1 when it is no terminal.
int setRawMode(int fd);

}  // namespace KX
