// Outputs of the RTP buffers to the diagnostics: the audio log and the debug terminal.
#pragma once

#include <cstddef>
#include <cstdint>

// Queues bytes for a connected audio-log client; dropped when no audio log is running.
void rtp_audio_log_write(const uint8_t* data, size_t length);
// The audio log's RTP channel, installed by the program when it has an audio log (null: dropped).
void set_rtp_audio_log(void (*write)(const uint8_t* data, size_t length));
// Whether a channel is installed and its log takes bytes now: a record made while it does not is dropped
// unseen, so its makers skip it. One flag read, as it is asked for every packet.
bool rtp_audio_log_listening();
// What the log tells of itself when it is found and whenever it is switched on or off (on until told).
void set_rtp_audio_log_listening(bool listening);

// printf-style line on the active debug terminal.
void rtp_terminal_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
