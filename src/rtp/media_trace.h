// Trace lines of the media-security code, sent to a replaceable sink until the
// application log takes them over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KX {

enum class TraceLevel { Err = 0, Warn = 1, Info = 2, Diag = 3, Debg = 4 };

// Receives one finished line with the name of its debug group.
using TraceSink = void (*)(const char* group, TraceLevel level, const char* text);

// Installs the sink (null restores the default, which prints errors to stderr).
void set_media_trace_sink(TraceSink sink);

// Formats one line printf-style and hands it to the sink. Callers never pass key
// material (keys, salts, shared secrets, keystream, tags) to it.
void media_trace(const char* group, TraceLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Lower-case two-digit hexadecimal text of a byte block (public values only).
std::string hex_text(const uint8_t* data, size_t n);

}  // namespace KX
