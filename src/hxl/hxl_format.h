// The library's printf-style formatting engine with its %p extensions, and its buffer and FILE front ends.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "hxl/hxl_types.h"

// Output window of the engine: it writes at cur and may not write at or past end.
// Callers derive from it to carry their own fields into the flush callback.
struct HXL_Format_Output {
    char* cur;
    char* end;
};

// Called when the window is full: 0 after making room (cur and end may be replaced), else stop.
using hxl_format_flush_fn = int (*)(HXL_Format_Output* out);

// Handler of a run-time %p conversion: gets the argument (pointer-sized), a 512-byte work
// buffer and its length (512 on entry); stores the length of its text and returns where it starts.
using hxl_vformatter_extension_fn = const char* (*)(std::uintptr_t arg, char* buffer, int* length);

// Formats into the window; returns the characters produced, or -1 when the callback asked to stop.
// A null callback stands for hxl_format_no_flush. No terminating 0 is written.
//
// Conversions: d i u o x X c s f e E g G n % and %p followed by a, A (IPv4 number in host /
// network order), b, B (pointer to 16 IPv6 bytes), p (pointer in hex) or a registered letter.
// Length modifiers: q (64-bit), l (long), h (16-bit).
int hxl_vformat(hxl_format_flush_fn flush, HXL_Format_Output* out, const char* format, va_list args);

// Flush callback that never makes room: a full window ends the formatting.
int hxl_format_no_flush(HXL_Format_Output* out);

// Formats into buffer (at most size - 1 characters and a terminator); returns the count,
// or size when the output was cut; 0 for size 0.
unsigned hxl_snprintf(char* buffer, unsigned size, const char* format, ...);
unsigned hxl_vsnprintf(char* buffer, unsigned size, const char* format, va_list args);

// Formats onto a stdio stream under its lock; returns the engine's result.
int hxl_vfprintf(FILE* file, const char* format, va_list args);
int hxl_fprintf(FILE* file, const char* format, ...);

// Installs the handler of "%p<letter>" for a letter A-Z or a-z; the first handler of a letter stays.
void hxl_register_vformatter_extension(char letter, hxl_vformatter_extension_fn handler);
