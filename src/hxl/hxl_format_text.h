// Text builders of the formatting engine's conversions (numbers and addresses); the IPv4 one also serves events.
#pragma once

#include <cstdint>

#include "hxl/hxl_types.h"

namespace hxl_format_text {

// Size of the engine's work buffer in which one conversion is assembled.
constexpr int work_size = 512;

// Writes the digits of v in base 8, 10 or 16 backwards, ending just before end; returns the start.
char* unsigned_digits(std::uint64_t v, unsigned base, bool upper, char* end);

// Floating-point texts written forwards at out (room for work_size bytes); each returns the
// length and sets *negative for a value below zero.
int fixed_text(double v, int precision, bool alt, char* out, bool* negative);
int exponent_text(double v, int precision, bool alt, char letter, char* out, bool* negative);
int general_text(double v, int precision, bool alt, bool upper, char* out, bool* negative);

// Dotted IPv4 text of a host-order address, written forwards (15 bytes at most, not terminated);
// returns the length.
int ipv4_text(HXL_UINT32 address, char* out);
// IPv6 text of 16 bytes; mapped_prefix selects "::ffff:" in front of a mapped IPv4 address.
int ipv6_text(const HXL_UINT8* bytes, bool mapped_prefix, char* out);

}  // namespace hxl_format_text
