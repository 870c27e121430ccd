// Outputs of the RTP buffers to the diagnostics: audio-log bytes to the log the program installed
// (dropped without one), terminal lines to standard error.
#include "rtp/rtp_diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<void (*)(const uint8_t*, size_t)> audio_log_writer {nullptr};
}

void set_rtp_audio_log(void (*write)(const uint8_t* data, size_t length)) { audio_log_writer.store(write); }

void rtp_audio_log_write(const uint8_t* data, size_t length)
{
    if (auto* write = audio_log_writer.load())
        write(data, length);
}

void rtp_terminal_printf(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}
