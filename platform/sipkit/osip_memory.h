// The memory libosip2 takes for its messages: the encoder's kept buffer and a small-block cache on the
// thread that parses and answers.
#pragma once

#include <cstddef>

namespace sipkit {

// The allocator hooks handed to libosip2. Every block they give is an ordinary malloc block, so one of
// them may also go to free() and any malloc block to osipRelease.
void* osipAllocate(size_t size);
void* osipResize(void* p, size_t size);
void osipRelease(void* p);

// The small-block cache of a thread that keeps blocks: released blocks of up to kLargestCachedBlock bytes,
// kCachedBytes in all, wait to be handed out again on that thread; anything beyond goes back to free().
// Blocks released on any other thread go straight back to free(): a cache there would only hold blocks
// scattered over the heap's pages long after a burst of calls.
inline constexpr size_t kLargestCachedBlock = 1016;
inline constexpr size_t kCachedBytes = 64 * 1024;

// From now on, the calling thread keeps the small blocks it releases, until it ends.
void keepOsipBlocksOnThisThread();

// Gives every block the calling thread's cache holds back to free(), so that the heap's free pages can go
// back to the system; the cache fills again with the thread's next releases.
void releaseOsipBlocks();

// Blocks the calling thread's cache holds.
size_t cachedOsipBlocks();

}  // namespace sipkit
