// Glyph tables of the display's character set: 11 rows of 8 pixels per character, top row first,
// most significant bit leftmost.
#pragma once

namespace charset_glyphs {

// Characters 0x00 to 0x9F, with the display's own signs from 0x80 on.
extern const unsigned char base[160][11];
// Characters 0xA0 to 0xFF of the ISO 8859 parts that are drawn; the other parts use blank.
extern const unsigned char iso8859_1[96][11];
extern const unsigned char iso8859_2[96][11];
extern const unsigned char iso8859_5[96][11];
extern const unsigned char iso8859_7[96][11];
extern const unsigned char iso8859_15[96][11];
extern const unsigned char blank[96][11];

}  // namespace charset_glyphs
