// Fuzz target: a WAV image as a ring-tone download delivers it, checked, read and loaded as a tone.
#include <cstdint>
#include <vector>

#include "audio/audio_debug.h"
#include "audio/ttone.h"
#include "audio/wav_file.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HXL_Object_Manager::start();
    HXL_Singleton<TtoneDebugGroup>::instance()->settings().enabled = false;  // no line per refused image
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int n = size > 1 << 24 ? 1 << 24 : static_cast<int>(size);
    try {
        WavFile wav(data, n);
        std::vector<uint8_t> buffer(700);
        while (wav.Read(buffer.data(), static_cast<int>(buffer.size())) > 0) { }
    } catch (const HXL_Exception&) {
    }
    TTone tone;
    if (tone.LoadMemory(data, n)) {
        uint8_t frame[TTone::kFrameBytes];
        for (int i = 0; i < 4; ++i)
            tone.GetTone(i * 13, frame);
        tone.Gain(1, 1);
    }
    return 0;
}
