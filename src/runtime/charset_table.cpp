// Selection of the display's upper glyph table by character set name.
#include "runtime/charset_table.h"

#include <atomic>
#include <cctype>
#include <cstring>

#include "runtime/charset_glyphs.h"

namespace {

using Upper_Table = const unsigned char (*)[11];

struct Charmap_Row {
    const char* name;
    Upper_Table table;
};

const Charmap_Row charmaps[] = {
    {"", charset_glyphs::iso8859_1},
    {"ISO88591", charset_glyphs::iso8859_1},
    {"ISO88592", charset_glyphs::iso8859_2},
    {"ISO88593", charset_glyphs::blank},
    {"ISO88594", charset_glyphs::blank},
    {"ISO88595", charset_glyphs::iso8859_5},
    {"ISO88596", charset_glyphs::blank},
    {"ISO88597", charset_glyphs::iso8859_7},
    {"ISO88598", charset_glyphs::blank},
    {"ISO88599", charset_glyphs::blank},
    {"ISO885910", charset_glyphs::blank},
    {"ISO885911", charset_glyphs::blank},
    {"ISO885913", charset_glyphs::blank},
    {"ISO885914", charset_glyphs::blank},
    {"ISO885915", charset_glyphs::iso8859_15},
    {"ISO885916", charset_glyphs::blank},
};

}  // namespace

CharsetTable::CharsetTable()
    : table_(charset_glyphs::iso8859_5)
{
}

int CharsetTable::set_charmap(const char* name)
{
    char upper[16];
    std::size_t n = 0;
    for (; name && name[n]; ++n) {
        if (n + 1 >= sizeof upper)
            return -1;
        upper[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[n])));
    }
    upper[n] = '\0';
    for (const Charmap_Row& row : charmaps) {
        if (std::strcmp(row.name, upper) == 0) {
            // The display thread reads the pointer while the language changes.
            std::atomic_ref<Upper_Table>(table_).store(row.table);
            return 0;
        }
    }
    return -1;
}

const unsigned char* CharsetTable::glyph(unsigned char c) const
{
    if (c < 0xA0)
        return charset_glyphs::base[c];
    Upper_Table table = std::atomic_ref<Upper_Table>(const_cast<Upper_Table&>(table_)).load();
    return table[c - 0xA0];
}
