// Fuzz target: a WAV file as the voice simulator's microphone source reads it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/sim_voice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<int16_t> samples;
    std::string error;
    const bool ok = sim::voice_wav_samples(data, size, samples, &error);
    if (ok != error.empty() || (ok && (samples.empty() || samples.size() > size)))
        abort();
    return 0;
}
