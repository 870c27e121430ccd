// Playing a block of u-law samples on the analog port through the memory port's ring buffer.
#pragma once

#include <cstddef>
#include <functional>

class AudioManager;

// Clears the manager's ring buffer, lets the memory port replace the analog port's source for count / 8
// ms and feeds the samples into the ring in pieces of at most 160 bytes as room allows (waiting up to
// 100 ms on the ring's monitor while it is full), until all are in and at most 159 bytes wait. It stops
// feeding and waiting once the replacement has ended (its deadline passed or another source took over),
// and at the latest a second after the playing time (frames that stopped never drain the ring), or once
// stop (when given) answers true: a phone that is stopping does not wait for the end of its tone.
void PlayThroughMemoryPort(
    AudioManager* manager, const unsigned char* samples, size_t count, const std::function<bool()>& stop = {});
