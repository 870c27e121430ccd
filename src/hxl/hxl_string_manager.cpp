// String manager: guarded blocks cached per size for the strings, and the library's heap allocator.
#include <atomic>
#include <cstdlib>
#include <new>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_string.h"
#include "hxl/hxl_sync_objects.h"

namespace {

constexpr HXL_UINT32 size_classes = 80;            // class k caches blocks of 4k bytes
constexpr HXL_UINT32 big_block = size_classes * 4;  // 320 bytes and more go to the heap directly
constexpr HXL_UINT32 guard_word = 0x78787878;       // "xxxx" behind every block

bool string_manager_active_ = false;
alignas(HXL_Mutex) unsigned char mutex_storage[sizeof(HXL_Mutex)];
HXL_Mutex* manager_mutex = nullptr;

struct Free_Block;
Free_Block* free_lists[size_classes];

// Counters; changed under the manager mutex, read at any time.
HXL_UINT32 total_allocations = 0;
HXL_UINT32 big_allocations = 0;
HXL_UINT32 cache_hits = 0;

void count(HXL_UINT32& counter)
{
    std::atomic_ref<HXL_UINT32> c(counter);
    c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

HXL_String::Block_Hook block_hook = nullptr;

// Calls the hook; an exception leaving it is a broken contract.
void call_hook(int event, void* block, HXL_UINT32 size)
{
    if (!block_hook)
        return;
    try {
        block_hook(event, block, size);
    } catch (...) {
        HXL_ASSERT(0);
    }
}

// Layout of a guarded block of n bytes: [free-list link][unused][size word n][n user bytes][guard].
// The link sits in front of the block so that even a 4-byte block can carry a 64-bit pointer,
// and the user bytes stay 16-byte aligned.
constexpr std::size_t head = 16;

Free_Block*& link_of(void* block)
{
    return *reinterpret_cast<Free_Block**>(static_cast<unsigned char*>(block) - head);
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

void check_guard(void* block, HXL_UINT32 size)
{
    const auto* p = static_cast<const unsigned char*>(block);
    HXL_ASSERT(*(HXL_UINT32*)(p - sizeof(HXL_UINT32)) == (HXL_UINT32)size);
    HXL_ASSERT(*(HXL_UINT32*)(p + size) == 0x78787878);
}

void free_guarded_block(void* block, HXL_UINT32 size)
{
    check_guard(block, size);
    call_hook(HXL_String::be_heap_free, block, size);
    HXL_Malloc_Allocator::deallocate(static_cast<unsigned char*>(block) - head);
}

}  // namespace

void* HXL_Malloc_Allocator::allocate(std::size_t size)
{
    if (void* p = std::malloc(size))
        return p;
    if (string_manager_active_) {
        HXL_String::flush_block_cache();
        if (void* p = std::malloc(size))
            return p;
    }
    hxl_eprintf("HXL_Malloc_Allocator, allocation of %lu bytes failed\n", static_cast<unsigned long>(size));
    hxl_print_stack_trace();
    throw HXL_Out_Of_Memory();
}

void HXL_Malloc_Allocator::deallocate(void* p)
{
    std::free(p);
}

void HXL_String::start_string_manager()
{
    HXL_ASSERT(!string_manager_active_);
    manager_mutex = new (mutex_storage) HXL_Mutex;
    total_allocations = 0;
    big_allocations = 0;
    cache_hits = 0;
    string_manager_active_ = true;
}

void HXL_String::stop_string_manager()
{
    HXL_ASSERT(string_manager_active_);
    const Statistics s = statistics();
    hxl_eprintf("String manager statistics:\n");
    hxl_eprintf(" total allocations: %u\n", s.total_allocations);
    hxl_eprintf(" big allocations:   %u\n", s.big_allocations);
    hxl_eprintf(" cache hits:        %u (%u%%)\n", s.cache_hits,
                s.total_allocations ? static_cast<unsigned>(HXL_UINT64{s.cache_hits} * 100 / s.total_allocations) : 0u);
    flush_block_cache();
    string_manager_active_ = false;
    manager_mutex->~HXL_Mutex();
    manager_mutex = nullptr;
}

bool HXL_String::string_manager_active()
{
    return string_manager_active_;
}

HXL_String::Statistics HXL_String::statistics()
{
    Statistics s;
    s.total_allocations = hxl_atomic_load(&total_allocations);
    s.big_allocations = hxl_atomic_load(&big_allocations);
    s.cache_hits = hxl_atomic_load(&cache_hits);
    return s;
}

void* HXL_String::allocate_block(HXL_UINT32 size)
{
    HXL_ASSERT(string_manager_active_);
    HXL_ASSERT(size);
    HXL_ASSERT(!(size & 3));
    if (size < big_block) {
        HXL_Guard<HXL_Mutex> guard(manager_mutex);
        count(total_allocations);
        Free_Block*& list = free_lists[size / 4];
        if (Free_Block* b = list) {
            list = link_of(b);
            count(cache_hits);
            call_hook(be_cache_take, b, size);
            return b;
        }
        return new_guarded_block(size);
    }
    {
        HXL_Guard<HXL_Mutex> guard(manager_mutex);
        count(total_allocations);
        count(big_allocations);
    }
    return new_guarded_block(size);
}

void HXL_String::release_block(void* p, HXL_UINT32 size)
{
    HXL_ASSERT(string_manager_active_);
    HXL_ASSERT(p && size && !(size & 3));
    check_guard(p, size);
    if (size < big_block) {
        HXL_Guard<HXL_Mutex> guard(manager_mutex);
        call_hook(be_cache_put, p, size);
        link_of(p) = free_lists[size / 4];
        free_lists[size / 4] = static_cast<Free_Block*>(p);
        return;
    }
    free_guarded_block(p, size);
}

void HXL_String::flush_block_cache()
{
    HXL_ASSERT(string_manager_active_);
    HXL_Guard<HXL_Mutex> guard(manager_mutex);
    for (HXL_UINT32 k = 0; k < size_classes; ++k) {
        while (Free_Block* b = free_lists[k]) {
            free_lists[k] = link_of(b);
            free_guarded_block(b, k * 4);
        }
    }
}

HXL_String::Block_Hook HXL_String::set_block_hook(Block_Hook hook)
{
    if (!string_manager_active_) {
        Block_Hook old = block_hook;
        block_hook = hook;
        return old;
    }
    HXL_Guard<HXL_Mutex> guard(manager_mutex);
    Block_Hook old = block_hook;
    block_hook = hook;
    return old;
}
