// Outputs of the RTP buffers to the diagnostics: audio-log bytes to the log the program installed
// (dropped without one), terminal lines to standard error.
#include "rtp/rtp_diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
// The channel and its log's state, side by side: the packet path reads both at once.
struct Channel {
    std::atomic<void (*)(const uint8_t*, size_t)> write {nullptr};
    std::atomic<bool> listening {true};
};
Channel audio_log;
}  // namespace

void set_rtp_audio_log(void (*write)(const uint8_t* data, size_t length)) { audio_log.write.store(write); }

void set_rtp_audio_log_listening(bool listening) { audio_log.listening.store(listening); }

bool rtp_audio_log_listening()
{
    return audio_log.listening.load(std::memory_order_relaxed) &&
        audio_log.write.load(std::memory_order_relaxed) != nullptr;
}

void rtp_audio_log_write(const uint8_t* data, size_t length)
{
    if (auto* write = audio_log.write.load())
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
