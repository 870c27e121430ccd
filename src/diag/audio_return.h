// Level measurement of the audio return test: the variance of a recorded u-law signal in decibels.
#pragma once

#include <cstdint>

// The magnitude in dB of the recording's variance relative to 2^28, over its 160-byte frames from the
// fourth up to the fourth from the end; 0.0 when no frame is left or the signal is constant.
float audio_return_level(const uint8_t* recording, int recorded);
