// The simulated DSP: its command channel keeps a block store and a log of what the phone sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

// Serves "/dev/oakcmd" under the board root (creates its node) and empties the DSP's state.
bool add_dsp_devices();
// Forgets every block, the log, the firmware and any pending fault.
void reset_dsp();

// One-shot faults of the command channel: the next read delivers fewer bytes than asked, the next
// read finds nothing ready (the reader's wait runs out), or the next command write fails (EIO).
enum class Dsp_Fault { none, short_read, timeout, write_error };
void dsp_inject_fault(Dsp_Fault fault);

// Every command written (blocks and read requests), in order, as the bytes the phone sent.
std::vector<std::vector<uint8_t>> dsp_commands();
void dsp_clear_commands();
// The block the DSP holds under the header's block number (header word in write form, big-endian);
// a block never written reads as its header followed by zero halfwords.
std::vector<uint8_t> dsp_block(uint32_t id);
// Sets the contents the DSP answers for a block (its header word names it).
void dsp_set_block(const std::vector<uint8_t>& block);
// The last firmware image downloaded, and the counts of resets and restarts.
std::vector<uint8_t> dsp_firmware();
unsigned dsp_resets();
unsigned dsp_restarts();

// Voice channels 0 and 1 ("/dev/oakvoice0", "/dev/oakvoice1"): packets the encoder side delivers to the
// next reads, and the packets written to the decoder side. A descriptor is readable while a packet waits
// and, while the channel's encoder is paced, from the time its next frame falls due.
void voice_push_encoded(int ch, const std::vector<uint8_t>& packet);
// The decoder side's record is kept only when asked for: from now on, the first `limit` packets
// written to the channel (0, the default after a reset, keeps none; a running call writes 50 a second).
void voice_record_written(int ch, size_t limit);
std::vector<std::vector<uint8_t>> voice_written(int ch);

// The paced encoder side: while a source is set and the channel's encoder runs (its block selects codec type
// 2, 3 or 4), a thread delivers one packet every 20 ms with the payload
// the source gives for the codec type and size that the channel's DSP block selects (encoder type in
// bits 19-16, packet time code in bits 22-20 of word 1); a stopped encoder delivers nothing and its thread
// sleeps until the block is written again. Null stops it.
// While the channel has an open descriptor the thread sleeps and its readers deliver instead: the descriptor
// turns readable when the next frame falls due, and a wait through dev_select or a read first delivers the
// frames due by then, so no other thread wakes for a frame.
// At most eight paced packets wait unread (the oldest goes first; frames that fall due while nobody reads
// a held channel are passed over without asking the source). A source that answers an empty payload has
// ended: nothing more is delivered and the thread ends.
// Channel 0's source is the microphone. The encoder's input pins, as the DSP's path switches wire them, add
// to a G.711 payload the microphone on channel 1's pin 1 and the other channel's decoded voice on pin 2 (a
// two-line conference: each far end hears the microphone and the other far end).
using Voice_Source = std::function<std::vector<uint8_t>(int type, size_t bytes)>;
void voice_set_source(int ch, Voice_Source source);
// Whether the channel's pacing thread runs (a source is set and has not ended).
bool voice_source_running(int ch);
// Whether the channel's 20 ms clock is armed (a source is set and its encoder runs).
bool voice_pacing(int ch);
// The decoder side's sink: called with the payload and codec type of each packet written. Null removes it.
using Voice_Sink = std::function<void(const uint8_t* payload, size_t bytes, int type)>;
void voice_set_sink(int ch, Voice_Sink sink);

}  // namespace sim
