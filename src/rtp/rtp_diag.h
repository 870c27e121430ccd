// Outputs of the RTP buffers to the diagnostics: the audio log and the debug terminal.
#pragma once

#include <cstddef>
#include <cstdint>

// Queues bytes for a connected audio-log client; dropped when no audio log is running.
void rtp_audio_log_write(const uint8_t* data, size_t length);
// The audio log's RTP channel, installed by the program when it has an audio log (null: dropped).
void set_rtp_audio_log(void (*write)(const uint8_t* data, size_t length));

// printf-style line on the active debug terminal.
void rtp_terminal_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
