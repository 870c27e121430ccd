// Playing a block of u-law samples on the analog port through the memory port's ring buffer.
#include "audio/memory_playback.h"

#include <algorithm>
#include <chrono>

#include "audio/audio_manager.h"

namespace {

constexpr int kPiece = 160;
constexpr unsigned kFullWaitMs = 100;
// Past the playing time by this much the feeding gives up: frames that stopped (the audio manager shut
// down meanwhile) must not hold the caller.
constexpr int kOverrunMs = 1000;

}  // namespace

void PlayThroughMemoryPort(
    AudioManager* manager, const unsigned char* samples, size_t count, const std::function<bool()>& stop)
{
    if (manager == nullptr || samples == nullptr || count == 0)
        return;
    KX::RingBuffer<char>* ring = manager->GetRingBuffer();
    ring->clear();
    // A time of 0 would make the replacement last for good: a few samples still get one frame.
    const size_t ms = std::clamp<size_t>(count / 8, 1, 0x7fffffff);
    manager->ReplaceSrcByDst(AP_ANALOG, 0, AP_MEM, 0, int(ms));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms + kOverrunMs);
    auto playing = [manager, give_up, &stop] {
        return manager->IsConnectedTo(AP_MEM, 0, AP_ANALOG, 0) && std::chrono::steady_clock::now() < give_up &&
            !(stop && stop());
    };
    size_t written = 0;
    while (written < count || ring->content() >= kPiece) {
        if (!playing())
            return;
        KX::MonitorLock lock(*ring);
        const int room = std::min<int>(kPiece, ring->free_space());
        if (written < count && room > 0) {
            const int n = int(std::min<size_t>(size_t(room), count - written));
            ring->write(reinterpret_cast<const char*>(samples + written), n);
            written += size_t(n);
            continue;
        }
        lock.wait(kFullWaitMs);
    }
}
