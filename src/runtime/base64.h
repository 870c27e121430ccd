// Base64 coder (RFC 4648 standard alphabet, "=" padding) for texts carried in SDP.
#pragma once

#include <cstddef>
#include <cstdint>

// Status of the coder when the destination has no room left.
constexpr int BASE64_NO_ROOM = 12;
// Status of the decoder for a character outside the alphabet.
constexpr int BASE64_BAD_CHAR = 22;

// Encodes length bytes of source into destination as a NUL-terminated text. A line
// length of 4 or more (rounded down to a multiple of 4) puts a line feed after every
// full line and after a non-empty last line. Returns 0, or BASE64_NO_ROOM.
int base64_encode(const uint8_t* source, size_t length, char* destination, size_t size, int line_length);

// Decodes a NUL-terminated Base64 text into destination, skipping line feeds and
// carriage returns. Returns the number of bytes written (0 or more), or the negated
// BASE64_NO_ROOM or BASE64_BAD_CHAR, so that a failure never reads as a length.
int base64_decode(const char* text, uint8_t* destination, size_t size);
