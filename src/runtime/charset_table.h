// The display's character map: which ISO 8859 glyph table draws the characters 0xA0 to 0xFF.
#pragma once

// One per process through HXL_Singleton<CharsetTable>; starts with the Cyrillic table.
class CharsetTable {
public:
    CharsetTable();

    // Selects the upper table of a character set name such as "iso88595" (any case, no hyphens;
    // the empty name is Latin-1). 0, or -1 for an unknown name, which leaves the selection.
    int set_charmap(const char* name);
    // The 11-byte glyph of the character.
    const unsigned char* glyph(unsigned char c) const;

private:
    const unsigned char (*table_)[11];
};
