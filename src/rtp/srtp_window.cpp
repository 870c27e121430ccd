// SRTP index estimation (roll-over counter guess) and replay bookkeeping.
#include "rtp/srtp_window.h"

namespace KX {
namespace {

// Turns 16-bit sequence numbers into 48-bit packet indices and remembers which recent ones were
// seen. estimate() places a sequence number near the newest index, acceptable() tests the
// resulting index against the bit history, and add() records it. The first two change no state, so
// the window moves only through add().
constexpr uint64_t kIndexMask = (uint64_t(1) << 48) - 1;

bool bit(const uint64_t* bits, int64_t k) { return (bits[k / 64] >> (k % 64)) & 1; }

}  // namespace

bool SrtpReplayWindow::estimate(uint16_t seq, uint64_t& index) const
{
    if (!started_) {
        index = seq;
        return true;
    }
    const int64_t roc = int64_t(newest_ >> 16);
    const int32_t local = int32_t(newest_ & 0xFFFF);
    int64_t guess = roc;
    if (local < 32768) {
        // With newest 0x10005 (roc 1, local 5), seq 65530 is a late packet from before the wrap
        // and gets index 0xFFFA.
        if (int32_t(seq) - local > 32768)
            guess = roc - 1;
    } else if (local - 32768 > int32_t(seq)) {
        // The opposite case: newest 0xFFFA and seq 5 give 32762 > 5, so the index is 0x10005.
        guess = roc + 1;
    }
    if (guess < 0)
        return false;
    index = ((uint64_t(guess) << 16) | seq) & kIndexMask;
    return true;
}

bool SrtpReplayWindow::advances(uint64_t index) const { return !started_ || index > newest_; }

bool SrtpReplayWindow::acceptable(uint64_t index) const
{
    if (advances(index))
        return true;
    const uint64_t back = newest_ - index;
    if (back >= uint64_t(SIZE))
        return false;
    return !bit(seen_, int64_t(back));
}

void SrtpReplayWindow::add(uint64_t index)
{
    if (!started_) {
        started_ = true;
        newest_ = index;
        seen_[0] = 1;
        seen_[1] = 0;
        return;
    }
    if (index > newest_) {
        const uint64_t shift = index - newest_;
        // Shifting a 64-bit word by 64 or more is undefined, so larger jumps get branches of their
        // own.
        if (shift >= 128) {
            seen_[0] = seen_[1] = 0;
        } else if (shift >= 64) {
            // The old bit 0 moves to bit shift: after a jump of 70 it is bit 6 of the second word.
            seen_[1] = seen_[0] << (shift - 64);
            seen_[0] = 0;
        } else {
            seen_[1] = (seen_[1] << shift) | (shift ? seen_[0] >> (64 - shift) : 0);
            seen_[0] <<= shift;
        }
        seen_[0] |= 1;
        newest_ = index;
        return;
    }
    const uint64_t back = newest_ - index;
    if (back < 128)
        seen_[back / 64] |= uint64_t(1) << (back % 64);
}

}  // namespace KX
