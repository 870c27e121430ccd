// Inner workings of the string manager shared by the string code: per-thread free lists of guarded
// blocks and the request and return paths that stay in the calling thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_string.h"
#include "hxl/hxl_types.h"

namespace hxl_string_blocks {

constexpr HXL_UINT32 size_classes = 80;  // class k caches blocks of 4k bytes
constexpr HXL_UINT32 big_block = size_classes * 4;  // 320 bytes and more go to the heap directly
constexpr HXL_UINT32 guard_word = 0x78787878;  // "xxxx" behind every block
constexpr auto relaxed = std::memory_order_relaxed;

// Blocks a thread keeps of one size before half of them go to the depot, and how many it takes
// from the depot at once.
constexpr HXL_UINT32 cache_limit(HXL_UINT32 k) { return k <= 16 ? 128 : 32; }
constexpr HXL_UINT32 refill_batch(HXL_UINT32 k) { return cache_limit(k) / 4; }

// A string's descriptor given back with a short buffer keeps the buffer, so the next short text
// takes both with one pop: pairs are kept per buffer size up to pair_buffer_max bytes, at most
// pair_limit of each size, and split into their two blocks when they leave the thread.
constexpr HXL_UINT32 pair_descriptor = (sizeof(HXL_String_Descriptor) + 3) & ~3u;
constexpr HXL_UINT32 pair_buffer_max = 64;
constexpr HXL_UINT32 pair_classes = pair_buffer_max / 4 + 1;
constexpr HXL_UINT32 pair_limit = 64;

struct Free_Block;

struct Free_List {
    Free_Block* head = nullptr;
    HXL_UINT32 count = 0;
};

// A thread's own counter: written by its thread only (a plain load and store), read by any.
struct Counter {
    std::atomic<HXL_UINT32> value {0};
    void bump() { add(1); }
    void add(HXL_UINT32 n) { value.store(value.load(relaxed) + n, relaxed); }
    HXL_UINT32 get() const { return value.load(relaxed); }
};

// The free lists and counters of one thread. A request served in line counts once, in
// fast_hits, which the statistics add to both the requests and the hits.
struct Thread_Cache {
    Free_List lists[size_classes];
    Free_List pairs[pair_classes];  // descriptors holding their buffer, by the buffer's size
    Counter total_allocations;
    Counter big_allocations;
    Counter cache_hits;
    Counter fast_hits;
    Thread_Cache* prev = nullptr;
    Thread_Cache* next = nullptr;
};

extern std::atomic<bool> string_manager_active_;
extern std::atomic<HXL_String::Block_Hook> block_hook;
// True while the manager runs without a hook: requests and returns may then stay in line.
extern std::atomic<bool> in_line_blocks;
extern __thread Thread_Cache* thread_cache;  // null until the thread's first block

// Layout of a guarded block of n bytes: [free-list link][unused][size word n][n user bytes][guard].
// The link sits in front of the block so that even a 4-byte block can carry a 64-bit pointer,
// and the user bytes stay 16-byte aligned.
constexpr std::size_t head = 16;

inline Free_Block*& link_of(void* block)
{
    return *reinterpret_cast<Free_Block**>(static_cast<unsigned char*>(block) - head);
}

inline void check_guard(void* block, HXL_UINT32 size)
{
    const auto* p = static_cast<const unsigned char*>(block);
    HXL_ASSERT(*(HXL_UINT32*)(p - sizeof(HXL_UINT32)) == (HXL_UINT32)size);
    HXL_ASSERT(*(HXL_UINT32*)(p + size) == 0x78787878);
}

inline void push(Free_List& list, Free_Block* b)
{
    link_of(b) = list.head;
    list.head = b;
    ++list.count;
}

inline Free_Block* pop(Free_List& list)
{
    Free_Block* b = list.head;
    if (b) {
        list.head = link_of(b);
        --list.count;
    }
    return b;
}

// The thread's cache when requests and returns may be served in line, else null.
inline Thread_Cache* in_line_cache()
{
    Thread_Cache* cache = thread_cache;
    return cache && in_line_blocks.load(relaxed) ? cache : nullptr;
}

// HXL_String::allocate_block, served in line from the thread's own list when it can be (size a
// non-zero multiple of 4); everything else takes the full path.
inline void* take(HXL_UINT32 size)
{
    if (Thread_Cache* cache = in_line_cache(); cache && size < big_block) {
        if (Free_Block* b = pop(cache->lists[size / 4])) {
            cache->fast_hits.bump();
            return b;
        }
    }
    return HXL_String::allocate_block(size);
}

// HXL_String::release_block, in line while the thread's list has room.
inline void give(void* block, HXL_UINT32 size)
{
    if (Thread_Cache* cache = in_line_cache(); cache && size < big_block) {
        Free_List& list = cache->lists[size / 4];
        if (list.count < cache_limit(size / 4)) {
            HXL_ASSERT(block);
            check_guard(block, size);
            push(list, static_cast<Free_Block*>(block));
            return;
        }
    }
    HXL_String::release_block(block, size);
}

// A descriptor block and a buffer block taken together.
struct Block_Pair {
    void* descriptor;
    void* buffer;
};

// The buffer a kept pair's descriptor holds, in its first user word (where a string's descriptor
// keeps its buffer already).
inline void*& buffer_of(Free_Block* descriptor) { return *reinterpret_cast<void**>(descriptor); }
static_assert(offsetof(HXL_String_Descriptor, buffer_) == 0);

// True when a descriptor of descriptor_size with a buffer of buffer_size may be kept as a pair.
inline bool pair_sizes(HXL_UINT32 descriptor_size, HXL_UINT32 buffer_size)
{
    return descriptor_size == pair_descriptor && buffer_size <= pair_buffer_max;
}

// The full paths of take_pair and give_pair, out of line.
Block_Pair take_pair_full(HXL_UINT32 descriptor_size, HXL_UINT32 buffer_size);
void give_pair_full(void* buffer, HXL_UINT32 buffer_size, void* descriptor, HXL_UINT32 descriptor_size);

// Two blocks at once, a descriptor of descriptor_size and a buffer of buffer_size bytes, with one
// look at the thread's state; both come from the full path unless both lists can serve.
inline Block_Pair take_pair(HXL_UINT32 descriptor_size, HXL_UINT32 buffer_size)
{
    if (Thread_Cache* cache = in_line_cache(); cache && buffer_size < big_block) {
        if (pair_sizes(descriptor_size, buffer_size)) {
            if (Free_Block* d = pop(cache->pairs[buffer_size / 4])) {
                cache->fast_hits.add(2);
                return {d, buffer_of(d)};
            }
        }
        Free_List& dl = cache->lists[descriptor_size / 4];
        Free_List& bl = cache->lists[buffer_size / 4];
        if (dl.count && bl.count > (&dl == &bl ? 1u : 0u)) {
            cache->fast_hits.add(2);
            void* descriptor = pop(dl);
            return {descriptor, pop(bl)};
        }
    }
    return take_pair_full(descriptor_size, buffer_size);
}

// A buffer and then its descriptor, with one look at the thread's state.
inline void give_pair(void* buffer, HXL_UINT32 buffer_size, void* descriptor, HXL_UINT32 descriptor_size)
{
    if (Thread_Cache* cache = in_line_cache(); cache && buffer_size < big_block) {
        if (pair_sizes(descriptor_size, buffer_size)) {
            Free_List& pl = cache->pairs[buffer_size / 4];
            if (pl.count < pair_limit) {
                check_guard(buffer, buffer_size);
                check_guard(descriptor, descriptor_size);
                auto* d = static_cast<Free_Block*>(descriptor);
                buffer_of(d) = buffer;
                push(pl, d);
                return;
            }
        }
        Free_List& dl = cache->lists[descriptor_size / 4];
        Free_List& bl = cache->lists[buffer_size / 4];
        if (dl.count + (&dl == &bl ? 1u : 0u) < cache_limit(descriptor_size / 4) &&
            bl.count < cache_limit(buffer_size / 4)) {
            check_guard(buffer, buffer_size);
            check_guard(descriptor, descriptor_size);
            push(bl, static_cast<Free_Block*>(buffer));
            push(dl, static_cast<Free_Block*>(descriptor));
            return;
        }
    }
    give_pair_full(buffer, buffer_size, descriptor, descriptor_size);
}

// Copies n bytes (at most 64) with a few overlapping moves of fixed size, without a library call.
inline void copy_short_text(char* to, const char* from, HXL_UINT32 n)
{
    if (n >= 16) {
        char a[16], b[16];
        if (n > 32) {
            char c[16], d[16];
            std::memcpy(a, from, 16);
            std::memcpy(b, from + 16, 16);
            std::memcpy(c, from + n - 32, 16);
            std::memcpy(d, from + n - 16, 16);
            std::memcpy(to, a, 16);
            std::memcpy(to + 16, b, 16);
            std::memcpy(to + n - 32, c, 16);
            std::memcpy(to + n - 16, d, 16);
            return;
        }
        std::memcpy(a, from, 16);
        std::memcpy(b, from + n - 16, 16);
        std::memcpy(to, a, 16);
        std::memcpy(to + n - 16, b, 16);
    } else if (n >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n) {
        const char first = from[0], middle = from[n / 2], last = from[n - 1];
        to[0] = first;
        to[n / 2] = middle;
        to[n - 1] = last;
    }
}

// A descriptor of length | 3 capacity holding the length (below pair_buffer_max) bytes at text, taken
// with its buffer from the thread's own list in line; null when the list has none or may not be used.
inline HXL_String_Descriptor* take_short(const char* text, HXL_UINT32 length)
{
    Thread_Cache* cache = in_line_cache();
    if (!cache)
        return nullptr;
    Free_Block* b = pop(cache->pairs[length / 4 + 1]);
    if (!b)
        return nullptr;
    cache->fast_hits.add(2);
    auto* d = reinterpret_cast<HXL_String_Descriptor*>(b);
    char* buffer = d->buffer_;
    d->ref_count_ = 1;
    d->length_ = length;
    d->capacity_ = length | 3;
    copy_short_text(buffer, text, length);
    buffer[length] = 0;
    return d;
}

}  // namespace hxl_string_blocks

// A short text takes a descriptor kept with a buffer of its size from the thread's own list, in line;
// everything else goes the general way.
inline HXL_String::HXL_String(const char* s, HXL_UINT32 capacity)
{
    const HXL_UINT32 length = s ? static_cast<HXL_UINT32>(std::strlen(s)) : 0;
    if (capacity == 0 && length - 1 < hxl_string_blocks::pair_buffer_max - 1) {
        if (HXL_String_Descriptor* d = hxl_string_blocks::take_short(s, length)) {
            data_ = d;
            return;
        }
    }
    data_ = length || capacity ? new_descriptor(s, length, capacity) : &null_string_descriptor_;
}
