// Sources and sinks of the simulated voice channels: WAV files, a generated tone, silence and the loop back.
#pragma once

#include <cstdint>
#include <string>

#include "sim/sim_dsp.h"

namespace sim {

// The DSP's own G.711 coders over 16-bit linear samples (law 0 u-law, 1 A-law).
uint8_t voice_encode(int sample, int law);
int voice_decode(uint8_t code, int law);

// Encoder-side sources for voice_set_source. Each gives G.711 frames in the law the channel's encoder asks
// for; G.729 frames are opaque to the simulator and come out as zero bytes.

// Constant silence (u-law 0xFF, A-law 0xD5).
Voice_Source voice_silence();
// A sine of `hz` at `level_db` relative to full scale (0 dB: peak 32767), its phase running on across frames.
Voice_Source voice_tone(double hz, double level_db);
// An 8000 Hz mono WAV file of 16-bit PCM or 8-bit u-law or A-law, read whole when called (at most 64 MiB).
// With `loop` it starts again at its end; without, the source ends after the last sample (the last frame is
// filled with silence) and the channel's pacing stops. Null, with the reason in *error, when the file is
// missing, unreadable, empty or of another format.
Voice_Source voice_wav_source(const std::string& path, bool loop, std::string* error = nullptr);

// A decoder-side sink writing the decoded speaker signal to a 16-bit PCM, 8000 Hz mono WAV file (created
// anew, mode 0600, never through a symbolic link). The header's sizes are brought up to date after each
// packet, so the file can be read while the sink is set; G.729 frames are written as 10 ms of silence each.
// Null, with the reason in *error, when the file cannot be created.
Voice_Sink voice_wav_sink(const std::string& path, std::string* error = nullptr);

// Loop mode of channel ch: every packet written to the decoder side comes back from the encoder side in the
// encoder's codec, in order, paced every 20 ms (silence while nothing waits; at most ten frames are held).
// `also` receives the written packets too (a WAV sink, say). voice_set_source(ch, nullptr) ends the loop.
void voice_set_loop(int ch, Voice_Sink also = nullptr);

}  // namespace sim
