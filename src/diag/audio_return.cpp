// Level measurement of the audio return test.
#include "diag/audio_return.h"

#include <cmath>

#include "audio/g711.h"

namespace {
constexpr int kFrame = 160;
constexpr int kSkippedFrames = 3;  // 60 ms at each end
constexpr double kReferencePower = 268435456.0;
constexpr double kFactor = 20.0;
}  // namespace

float audio_return_level(const uint8_t* recording, int recorded)
{
    double count = 0, sum = 0, squares = 0;
    int16_t samples[kFrame];
    // The division drops an incomplete last frame. Seven frames leave only frame 3; with six or
    // fewer the loop never runs.
    for (int frame = kSkippedFrames; frame < recorded / kFrame - kSkippedFrames; ++frame) {
        Ulaw2Linear(recording + frame * kFrame, samples, kFrame);
        for (const int16_t s : samples) {
            count += 1;
            sum += s;
            squares += static_cast<double>(s) * s;
        }
    }
    if (count == 0)
        return 0.0f;
    const double mean = sum / count;
    const double power = squares / count - mean * mean;
    // Rounding can push a constant signal's variance slightly below zero, so this catches more
    // than exact zero before the logarithm.
    if (!(power > 0))
        return 0.0f;
    // The sign is lost: a variance of 2^18 gives a ratio of 2^-10 and returns about 60.2.
    return static_cast<float>(std::fabs(kFactor * std::log10(power / kReferencePower)));
}
