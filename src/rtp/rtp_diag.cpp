// Outputs of the RTP buffers to the diagnostics, until the audio log and the debug terminal exist:
// audio-log bytes are dropped (the audio log's null form) and terminal lines go to standard error.
#include "rtp/rtp_diag.h"

#include <cstdarg>
#include <cstdio>

void rtp_audio_log_write(const uint8_t*, size_t) {}

void rtp_terminal_printf(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}
