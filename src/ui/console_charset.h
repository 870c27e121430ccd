// The console's view of the display's text: bytes in the shown language's 8-bit character set,
// written in the character set of the terminal the console runs in.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace KX {

// The character set of the user's terminal as the environment's locale names it (LC_ALL, LC_CTYPE,
// LANG), read without touching the process's own locale; the C library's name of ASCII when the
// environment names no locale this machine has.
std::string TerminalCodeset();

// Converts text one byte at a time from a display character set (as a locale name gives it, such as
// "iso88597"; empty: Latin-1) to the terminal's: ASCII stays as it is, every other character becomes
// the terminal's form of it, a display glyph from 0x80 to 0x9F becomes its console stand-in, and a
// byte the display set leaves unassigned or a character the terminal cannot show becomes '?'. Each
// byte stays one character on the terminal, so the columns of a screen line stay where they were.
class ConsoleCharset {
public:
    explicit ConsoleCharset(std::string terminal);

    // Appends the bytes, written in the display set, to out in the terminal's set.
    void convert(const std::string& display, const char* bytes, std::size_t length, std::string& out);

private:
    void select(const std::string& display);

    std::string terminal_;
    bool selected_ = false;
    std::string display_;
    // The terminal's form of each byte from 0x80 up in the selected display set.
    std::array<std::string, 128> upper_;
};

}  // namespace KX
