#include "ui/console_charset.h"

#include <gtest/gtest.h>

namespace {

// Each byte in its display set, as the terminal's set writes it; expected forms are the characters'
// UTF-8 encodings from the ISO 8859 tables.
TEST(ConsoleCharset, WritesEachDisplayByteInTheTerminalsSet)
{
    struct Case {
        const char* terminal;
        const char* display;
        std::string bytes;
        std::string shown;
    } const cases[] = {
        {"UTF-8", "iso88591", "Menu 1:", "Menu 1:"},
        {"UTF-8", "iso88591", "\xe9", "\xc3\xa9"},  // e acute
        {"UTF-8", "", "\xe9\xff", "\xc3\xa9\xc3\xbf"},  // no set named: Latin-1; y diaeresis, the last byte
        {"UTF-8", "iso88597", "\xe1", "\xce\xb1"},  // Greek small alpha
        {"UTF-8", "iso88595", "\xd0", "\xd0\xb0"},  // Cyrillic small a
        {"UTF-8", "iso88592", "\xb3", "\xc5\x82"},  // l with stroke
        {"UTF-8", "iso88597", "\xd2", "?"},  // unassigned in Greek
        {"UTF-8", "iso88591", "\x8a\x8b\x90", ">#@"},  // the display's arrow, filled cell and padlock glyphs
        {"UTF-8", "iso88591", "\xa0", "\xc2\xa0"},  // the first character above the controls
        {"ANSI_X3.4-1968", "iso88591", "a\xe9", "a?"},
        {"ISO-8859-1", "iso88591", "\xe9", "\xe9"},
        {"ISO-8859-1", "iso88597", "\xe1", "?"},
        {"UTF-8", "no-such-set", "a\xe9", "a?"},
    };
    for (const Case& c : cases) {
        KX::ConsoleCharset charset(c.terminal);
        std::string out = "<";
        charset.convert(c.display, c.bytes.data(), c.bytes.size(), out);
        EXPECT_EQ(out, "<" + c.shown) << c.terminal << " " << c.display;
    }
}

// One converter follows the shown set as it changes.
TEST(ConsoleCharset, FollowsTheShownSet)
{
    KX::ConsoleCharset charset("UTF-8");
    std::string out;
    charset.convert("iso88597", "\xe1", 1, out);
    charset.convert("iso88595", "\xe1", 1, out);
    charset.convert("iso88597", "\xe1", 1, out);
    EXPECT_EQ(out, "\xce\xb1\xd1\x81\xce\xb1");  // alpha, Cyrillic small es, alpha
}

}  // namespace
