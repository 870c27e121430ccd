// Packet-index estimation and the 128-packet replay window of an SRTP stream.
#pragma once

#include <cstdint>

namespace KX {

// Tracks the newest 48-bit packet index (roll-over counter and sequence number) and
// which of the 127 indices before it were seen. Until the first index is added the
// window is empty and a sequence number s stands for index s (roll-over counter 0).
class SrtpReplayWindow {
public:
    static constexpr int64_t SIZE = 128;

    bool started() const { return started_; }
    uint64_t newest() const { return newest_; }

    // Index of a received sequence number, estimated against the newest index.
    // False when the estimate would fall before index 0.
    bool estimate(uint16_t seq, uint64_t& index) const;
    // True when the index is new and not too old for the window.
    bool acceptable(uint64_t index) const;
    // True when the index lies after the newest (or the window is empty).
    bool advances(uint64_t index) const;
    // Records an acceptable index as seen.
    void add(uint64_t index);

private:
    bool started_ = false;
    uint64_t newest_ = 0;
    uint64_t seen_[2] = {0, 0};  // bit k: index newest - k was seen
};

}  // namespace KX
