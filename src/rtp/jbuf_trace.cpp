// Trace output of the jitter-buffer core: a seam over the "jbuf" debug group.
#include "rtp/jbuf_trace.h"

#include <cstdarg>
#include <cstdio>

namespace {
// The group is enabled with maximum level 1 (errors and warnings).
constexpr bool kEnabled = true;
constexpr int kMaxLevel = 1;
}  // namespace

bool jbuf_trace_enabled(int level)
{
    return kEnabled && level <= kMaxLevel;
}

void jbuf_print(int level, const char* format, ...)
{
    if (!jbuf_trace_enabled(level))
        return;
    std::va_list args;
    va_start(args, format);
    std::fputs("jbuf: ", stderr);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
