// Fuzz target: voice packets as the DSP's voice device delivers them, read by a voice channel's packet reader.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/inca_cmd.h"
#include "audio/inca_coder.h"
#include "fuzz_support.h"
#include "sim/sim_board.h"
#include "sim/sim_dsp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start_support_library();
    const std::string& board_folder = fuzz::private_folder("kx7_voice_fuzz_");
    if (board_folder.empty())
        abort();
    sim::set_board_root(board_folder.c_str());
    if (!sim::add_dsp_devices())
        abort();
    IncaCmd::pause_ms = [](unsigned) { return 0; };
    return 0;
}

// Byte 0: encoder codec type (bits 2-0), 10 ms packets (bit 3), a smaller reader buffer (bits 7-4);
// then packets, each a length byte and that many bytes (the last one cut short by the end of the input).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    static IncaCmd cmd;
    static IncaCoder coder(&cmd, 0);
    coder.Initialize();
    coder.SetEncoderCodecType(data[0] & 7);
    coder.SetEncoderPacketDurationMS(data[0] & 8 ? 10 : 20);
    const int capacity = 160 - 10 * (data[0] >> 4);
    // The only non-zero answer the packet pump accepts: the codec's exact frame size.
    const int type = data[0] & 7;
    const int frame = type == 2 || type == 3 ? (data[0] & 8 ? 80 : 160) : type == 4 ? (data[0] & 8 ? 10 : 20) : 0;
    for (size_t at = 1; at < size;) {
        const size_t length = data[at++];
        const size_t n = length < size - at ? length : size - at;
        sim::voice_push_encoded(0, std::vector<uint8_t>(data + at, data + at + n));
        at += n;
        std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
        const int got = coder.ReadAudioPacket(buffer.data(), capacity, 0);
        if (got != 0 && (got != frame || got > capacity))
            abort();
    }
    // Packets the reader refused to take stay queued: drop them, so that each input starts alike.
    uint8_t rest[256];
    timeval none {0, 0};
    while (coder.ReadVoiceMailbox(rest, sizeof rest, &none) > 0) { }
    return 0;
}
