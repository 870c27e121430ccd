// The memory libosip2 takes for its messages: the encoder's kept buffer and a small-block cache per thread.
#pragma once

#include <cstddef>

namespace sipkit {

// The allocator hooks handed to libosip2. Every block they give is an ordinary malloc block, so one of
// them may also go to free() and any malloc block to osipRelease.
void* osipAllocate(size_t size);
void* osipResize(void* p, size_t size);
void osipRelease(void* p);

// The small-block cache of a thread: released blocks of up to kLargestCachedBlock bytes, kCachedBytes
// in all, wait to be handed out again on that thread; anything beyond goes back to free().
inline constexpr size_t kLargestCachedBlock = 1016;
inline constexpr size_t kCachedBytes = 64 * 1024;

// Blocks the calling thread's cache holds.
size_t cachedOsipBlocks();

}  // namespace sipkit
