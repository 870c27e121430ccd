// String manager: guarded blocks cached per size for the strings, and the library's heap allocator.
//
// Free blocks of the 80 cached sizes sit on the free lists of the thread that gave them back, so
// the common request and return touch no lock and no shared cache line. A list that grows past its
// limit hands half of its blocks to the shared depot (under the manager mutex), an empty list
// takes a batch from the depot before it asks the heap, and a thread that ends hands its lists to
// the depot. A string's descriptor and short buffer given back together stay together on the
// thread's pair lists (bounded per size); the flush and the end of the thread split them again.
// The counters are kept per thread and summed when they are read.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_string.h"
#include "hxl/hxl_string_blocks.h"
#include "hxl/hxl_sync_objects.h"

using namespace hxl_string_blocks;

std::atomic<bool> hxl_string_blocks::string_manager_active_ {false};
std::atomic<HXL_String::Block_Hook> hxl_string_blocks::block_hook {nullptr};
std::atomic<bool> hxl_string_blocks::in_line_blocks {false};
__thread Thread_Cache* hxl_string_blocks::thread_cache = nullptr;

namespace {

alignas(HXL_Mutex) unsigned char mutex_storage[sizeof(HXL_Mutex)];
HXL_Mutex* manager_mutex = nullptr;  // guards the depot

// The depot: blocks given up by threads, shared under the manager mutex. Its sizes are also kept
// where a thread may look without the mutex, to learn whether taking it is worth while.
Free_List depot[size_classes];
std::atomic<HXL_UINT32> depot_size[size_classes];

void note_depot_size(HXL_UINT32 k) { depot_size[k].store(depot[k].count, relaxed); }

// Every live thread cache, and the counts of the caches of ended threads; read for the statistics.
HXL_Static_Mutex registry_mutex;
Thread_Cache* registry = nullptr;
std::atomic<HXL_UINT32> ended_total {0}, ended_big {0}, ended_hits {0};
// The counter sums at the last start: the statistics count from there.
HXL_UINT32 base_total = 0, base_big = 0, base_hits = 0;

pthread_key_t cache_key;
pthread_once_t cache_key_once = PTHREAD_ONCE_INIT;

// Calls the hook; an exception leaving it is a broken contract.
void call_hook(int event, void* block, HXL_UINT32 size)
{
    HXL_String::Block_Hook hook = block_hook.load(relaxed);
    if (!hook)
        return;
    try {
        hook(event, block, size);
    } catch (...) {
        HXL_ASSERT(0);
    }
}

void* new_guarded_block(HXL_UINT32 size)
{
    auto* raw = static_cast<unsigned char*>(HXL_Malloc_Allocator::allocate(size + head + sizeof(HXL_UINT32)));
    unsigned char* p = raw + head;
    *reinterpret_cast<HXL_UINT32*>(p - sizeof(HXL_UINT32)) = size;
    *reinterpret_cast<HXL_UINT32*>(p + size) = guard_word;
    call_hook(HXL_String::be_heap_take, p, size);
    return p;
}

void free_guarded_block(void* block, HXL_UINT32 size)
{
    check_guard(block, size);
    call_hook(HXL_String::be_heap_free, block, size);
    HXL_Malloc_Allocator::deallocate(static_cast<unsigned char*>(block) - head);
}

// Moves n blocks (or all) from one list to another.
void move_blocks(Free_List& from, Free_List& to, HXL_UINT32 n)
{
    while (n-- && from.head)
        push(to, pop(from));
}

void free_list(Free_List& list, HXL_UINT32 size)
{
    while (Free_Block* b = pop(list))
        free_guarded_block(b, size);
}

// Splits the kept pairs of a list into their descriptors and buffers (of buffer_size bytes).
void split_pairs(Free_List& pairs, Free_List& descriptors, Free_List& buffers)
{
    while (Free_Block* d = pop(pairs)) {
        push(buffers, static_cast<Free_Block*>(buffer_of(d)));
        push(descriptors, d);
    }
}

void free_pairs(Free_List& pairs, HXL_UINT32 buffer_size)
{
    while (Free_Block* d = pop(pairs)) {
        free_guarded_block(buffer_of(d), buffer_size);
        free_guarded_block(d, pair_descriptor);
    }
}

// At the end of a thread: its blocks go to the depot (or to the heap once the manager stopped)
// and its counts to the ended threads' sums.
void release_thread_cache(void* p)
{
    auto* cache = static_cast<Thread_Cache*>(p);
    if (string_manager_active_.load()) {
        HXL_Guard<HXL_Mutex> guard(manager_mutex);
        for (HXL_UINT32 k = 1; k < pair_classes; ++k)
            split_pairs(cache->pairs[k], depot[pair_descriptor / 4], depot[k]);
        for (HXL_UINT32 k = 1; k < size_classes; ++k) {
            move_blocks(cache->lists[k], depot[k], cache->lists[k].count);
            note_depot_size(k);
        }
    } else {
        for (HXL_UINT32 k = 1; k < pair_classes; ++k)
            free_pairs(cache->pairs[k], k * 4);
        for (HXL_UINT32 k = 1; k < size_classes; ++k)
            free_list(cache->lists[k], k * 4);
    }
    {
        HXL_Static_Guard guard(registry_mutex);
        ended_total.fetch_add(cache->total_allocations.get() + cache->fast_hits.get(), relaxed);
        ended_big.fetch_add(cache->big_allocations.get(), relaxed);
        ended_hits.fetch_add(cache->cache_hits.get() + cache->fast_hits.get(), relaxed);
        (cache->prev ? cache->prev->next : registry) = cache->next;
        if (cache->next)
            cache->next->prev = cache->prev;
    }
    thread_cache = nullptr;
    cache->~Thread_Cache();
    std::free(cache);
}

void make_cache_key() { HXL_ASSERT(!::pthread_key_create(&cache_key, release_thread_cache)); }

Thread_Cache* new_thread_cache()
{
    HXL_ASSERT(!::pthread_once(&cache_key_once, make_cache_key));
    void* raw = std::malloc(sizeof(Thread_Cache));
    if (!raw)
        throw HXL_Out_Of_Memory();
    auto* cache = new (raw) Thread_Cache;
    {
        HXL_Static_Guard guard(registry_mutex);
        cache->next = registry;
        if (registry)
            registry->prev = cache;
        registry = cache;
    }
    HXL_ASSERT(!::pthread_setspecific(cache_key, cache));
    thread_cache = cache;
    return cache;
}

inline Thread_Cache* own_cache()
{
    Thread_Cache* cache = thread_cache;
    return cache ? cache : new_thread_cache();
}

struct Sums {
    HXL_UINT32 total, big, hits;
};

// The counters of every thread, ended ones included (wrapping as the 32-bit counters do).
Sums counter_sums()
{
    HXL_Static_Guard guard(registry_mutex);
    Sums s = {ended_total.load(relaxed), ended_big.load(relaxed), ended_hits.load(relaxed)};
    for (Thread_Cache* c = registry; c; c = c->next) {
        s.total += c->total_allocations.get() + c->fast_hits.get();
        s.big += c->big_allocations.get();
        s.hits += c->cache_hits.get() + c->fast_hits.get();
    }
    return s;
}

}  // namespace

void* HXL_Malloc_Allocator::allocate(std::size_t size)
{
    if (void* p = std::malloc(size))
        return p;
    if (string_manager_active_.load()) {
        HXL_String::flush_block_cache();
        if (void* p = std::malloc(size))
            return p;
    }
    hxl_eprintf("HXL_Malloc_Allocator, allocation of %lu bytes failed\n", static_cast<unsigned long>(size));
    hxl_print_stack_trace();
    throw HXL_Out_Of_Memory();
}

void HXL_Malloc_Allocator::deallocate(void* p) { std::free(p); }

void HXL_String::start_string_manager()
{
    HXL_ASSERT(!string_manager_active_);
    manager_mutex = new (mutex_storage) HXL_Mutex;
    const Sums s = counter_sums();
    base_total = s.total;
    base_big = s.big;
    base_hits = s.hits;
    string_manager_active_ = true;
    in_line_blocks = !block_hook.load();
}

void HXL_String::stop_string_manager()
{
    HXL_ASSERT(string_manager_active_);
    const Statistics s = statistics();
    hxl_eprintf("String manager statistics:\n");
    hxl_eprintf(" total allocations: %u\n", s.total_allocations);
    hxl_eprintf(" big allocations:   %u\n", s.big_allocations);
    hxl_eprintf(" cache hits:        %u (%u%%)\n", s.cache_hits,
        s.total_allocations ? static_cast<unsigned>(HXL_UINT64 {s.cache_hits} * 100 / s.total_allocations) : 0u);
    flush_block_cache();
    in_line_blocks = false;
    string_manager_active_ = false;
    manager_mutex->~HXL_Mutex();
    manager_mutex = nullptr;
}

bool HXL_String::string_manager_active() { return string_manager_active_.load(relaxed); }

HXL_String::Statistics HXL_String::statistics()
{
    const Sums s = counter_sums();
    Statistics r;
    r.total_allocations = s.total - base_total;
    r.big_allocations = s.big - base_big;
    r.cache_hits = s.hits - base_hits;
    return r;
}

void* HXL_String::allocate_block(HXL_UINT32 size)
{
    HXL_ASSERT(string_manager_active_);
    HXL_ASSERT(size);
    HXL_ASSERT(!(size & 3));
    Thread_Cache* cache = own_cache();
    cache->total_allocations.bump();
    if (size >= big_block) {
        cache->big_allocations.bump();
        return new_guarded_block(size);
    }
    const HXL_UINT32 k = size / 4;
    Free_List& list = cache->lists[k];
    if (!list.head && depot_size[k].load(relaxed)) {
        HXL_Guard<HXL_Mutex> guard(manager_mutex);
        move_blocks(depot[k], list, refill_batch(k));
        note_depot_size(k);
    }
    if (Free_Block* b = pop(list)) {
        cache->cache_hits.bump();
        call_hook(be_cache_take, b, size);
        return b;
    }
    return new_guarded_block(size);
}

void HXL_String::release_block(void* p, HXL_UINT32 size)
{
    HXL_ASSERT(string_manager_active_);
    HXL_ASSERT(p && size && !(size & 3));
    check_guard(p, size);
    if (size >= big_block) {
        free_guarded_block(p, size);
        return;
    }
    const HXL_UINT32 k = size / 4;
    Free_List& list = own_cache()->lists[k];
    call_hook(be_cache_put, p, size);
    push(list, static_cast<Free_Block*>(p));
    if (list.count > cache_limit(k)) {
        HXL_Guard<HXL_Mutex> guard(manager_mutex);
        move_blocks(list, depot[k], cache_limit(k) / 2);
        note_depot_size(k);
    }
}

void HXL_String::flush_block_cache()
{
    HXL_ASSERT(string_manager_active_);
    Thread_Cache* cache = thread_cache;
    HXL_Guard<HXL_Mutex> guard(manager_mutex);
    if (cache) {
        for (HXL_UINT32 k = 1; k < pair_classes; ++k)
            free_pairs(cache->pairs[k], k * 4);
    }
    for (HXL_UINT32 k = 1; k < size_classes; ++k) {
        free_list(depot[k], k * 4);
        note_depot_size(k);
        if (cache)
            free_list(cache->lists[k], k * 4);
    }
}

Block_Pair hxl_string_blocks::take_pair_full(HXL_UINT32 descriptor_size, HXL_UINT32 buffer_size)
{
    void* descriptor = take(descriptor_size);
    try {
        return {descriptor, take(buffer_size)};
    } catch (...) {
        give(descriptor, descriptor_size);
        throw;
    }
}

void hxl_string_blocks::give_pair_full(
    void* buffer, HXL_UINT32 buffer_size, void* descriptor, HXL_UINT32 descriptor_size)
{
    give(buffer, buffer_size);
    give(descriptor, descriptor_size);
}

HXL_String::Block_Hook HXL_String::set_block_hook(Block_Hook hook)
{
    if (!string_manager_active_.load())
        return block_hook.exchange(hook);
    HXL_Guard<HXL_Mutex> guard(manager_mutex);
    in_line_blocks = false;
    const Block_Hook previous = block_hook.exchange(hook);
    in_line_blocks = !hook;
    return previous;
}
