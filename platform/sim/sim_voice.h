// Sources and sinks of the simulated voice channels: WAV files, a generated tone, silence and the loop back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_dsp.h"

namespace sim {

// The DSP's own G.711 coders over 16-bit linear samples (law 0 u-law, 1 A-law).
uint8_t voice_encode(int sample, int law);
// The linear value of every code of each law, made when the program is built.
extern const std::array<std::array<int16_t, 256>, 2> voice_decode_table;
inline int voice_decode(uint8_t code, int law) { return voice_decode_table[size_t(law & 1)][code]; }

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

// The samples of a WAV image in memory, under the rules of voice_wav_source.
bool voice_wav_samples(const uint8_t* image, size_t size, std::vector<int16_t>& samples, std::string* error = nullptr);

// A decoder-side sink writing the decoded speaker signal to a 16-bit PCM, 8000 Hz mono WAV file (created
// anew, mode 0600, never through a symbolic link). The header's sizes are brought up to date after each
// packet, so the file can be read while the sink is set; G.729 frames are written as 10 ms of silence each.
// Null, with the reason in *error, when the file cannot be created.
Voice_Sink voice_wav_sink(const std::string& path, std::string* error = nullptr);

// Loop mode of channel ch: every packet written to the decoder side comes back from the encoder side in the
// encoder's codec, in order, paced every 20 ms (silence while nothing waits; at most one frame is held).
// `also` receives the written packets too (a WAV sink, say). voice_set_source(ch, nullptr) ends the loop.
void voice_set_loop(int ch, Voice_Sink also = nullptr);
// The base loudspeaker heard by the base microphone: the loop above with the analog codec's volume applied
// (1 dB less a step below 20, silence at 0 or while another codec than the base (2) is in use).
void voice_set_speaker_loop(int ch, Voice_Sink also = nullptr);
// That gain now, as a factor on the samples.
double speaker_loop_gain();

// Sets channel ch's source from a text: "off" (or empty: no source), "silence", "tone:<Hz>:<dB>" (Hz above 0 and
// below 4000, dB -90 to 0), "wav:<path>" (once), "wavloop:<path>", "loop" or "speaker" (the loudspeaker
// loop). False, with the reason in *error,
// for any other text or a file that cannot be played; the channel is then left as it was.
bool voice_configure(int ch, const std::string& text, std::string* error = nullptr);
// Applies the settings KX7_VOICE0 and KX7_VOICE1 (source texts as above) and KX7_VOICE0_SINK and
// KX7_VOICE1_SINK (WAV file of the speaker side; with "loop" the file gets the looped packets too) where set.
bool voice_configure_from_environment(std::string* error = nullptr);

}  // namespace sim
