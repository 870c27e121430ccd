// The console's view of the display's text in the terminal's character set.
#include "ui/console_charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "ui/window.h"

namespace KX {

// Turns display text into terminal text through a table with one string for each byte from 0x80
// up. convert has select rebuild the table on the first call and whenever the display set's name
// changes; otherwise a byte costs one lookup. TerminalCodeset supplies a name that iconv_open can
// take as the terminal's set.
std::string TerminalCodeset()
{
    std::string codeset = "ANSI_X3.4-1968";
    locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (user != static_cast<locale_t>(nullptr)) {
        // The name is copied before freelocale, since it may belong to the locale object.
        if (const char* name = ::nl_langinfo_l(CODESET, user); name != nullptr && *name != '\0')
            codeset = name;
        ::freelocale(user);
    }
    return codeset;
}

ConsoleCharset::ConsoleCharset(std::string terminal)
    : terminal_(std::move(terminal))
{
}

void ConsoleCharset::select(const std::string& display)
{
    selected_ = true;
    display_ = display;
    // If iconv_open does not know a set, the bytes from 0xA0 up keep this '?', while the glyphs
    // below them still get their forms.
    upper_.fill("?");
    // The display's own glyphs from 0x80 to 0x9F, wherever they come from, show as their stand-ins.
    for (int c = 0x80; c <= 0x9F; ++c)
        upper_[c - 0x80] = std::string(1, consoleGlyph(static_cast<unsigned char>(c)));
    iconv_t cd = ::iconv_open(terminal_.c_str(), display.empty() ? "ISO-8859-1" : display.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    for (int c = 0xA0; c <= 0xFF; ++c) {
        char in = static_cast<char>(c);
        char converted[8];
        char* from = &in;
        char* to = converted;
        size_t inLeft = 1, outLeft = sizeof converted;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // A byte that fails or yields no output keeps its '?'. Latin-1 0xE9 for a UTF-8 terminal
        // gives C3 A9, stored at index 0xE9 - 0x80 = 105.
        if (::iconv(cd, &from, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 && to != converted)
            upper_[c - 0x80].assign(converted, static_cast<size_t>(to - converted));
    }
    ::iconv_close(cd);
}

void ConsoleCharset::convert(const std::string& display, const char* bytes, std::size_t length, std::string& out)
{
    if (!selected_ || display != display_)
        select(display);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += upper_[c - 0x80];
    }
}

}  // namespace KX
