// Tests of the support library's operating-system functions: handing a thread's cache of freed blocks back.
#include "hxl/hxl_os.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Blocks a thread freed wait in its cache, counted as in use by the C library, until they are handed back:
// then the heap counts them free. Blocks still in use keep their contents.
TEST(HXL_OS_Test, ThreadCacheGoesBackToTheHeapAndBlocksInUseStay)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no per-thread cache of the C library";
#else
    size_t cached = 0, freed = 0;
    bool kept = false;
    std::thread([&] {
        char* in_use = static_cast<char*>(std::malloc(200));
        std::memset(in_use, 0x5A, 200);
        std::vector<void*> blocks;
        for (int i = 0; i < 7; ++i)
            blocks.push_back(std::malloc(200));  // blocks of 208 bytes
        for (void* block : blocks)
            std::free(block);
        cached = mallinfo2().fordblks;
        HXL_OS::release_thread_cache();
        freed = mallinfo2().fordblks;
        kept = std::all_of(in_use, in_use + 200, [](char c) { return c == 0x5A; });
        std::free(in_use);
    }).join();
    EXPECT_GE(freed, cached + 7 * 208);
    EXPECT_TRUE(kept);
#endif
}

// Pages of [begin, end) in memory, by mincore; nothing taken from the heap measured.
[[maybe_unused]] size_t resident_pages(uintptr_t begin, uintptr_t end)
{
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    begin &= ~(page - 1);
    std::array<unsigned char, 1024> in_core;
    const size_t pages = (end - begin + page - 1) / page;
    if (pages > in_core.size() || ::mincore(reinterpret_cast<void*>(begin), end - begin, in_core.data()) != 0)
        return SIZE_MAX;
    return size_t(std::count_if(in_core.begin(), in_core.begin() + pages, [](unsigned char c) { return c & 1; }));
}

// A thread that filled 1 MB of its heap with blocks too large for its cache and freed them all: the library
// keeps the lowest 128 kB of that free end in memory; handed back, none of it stays (a page or two hold the
// library's own records).
TEST(HXL_OS_Test, FreeEndOfAThreadsHeapLeavesMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's heaps";
#else
    constexpr size_t kBlocks = 256, kSize = 4000;
    size_t kept = 0, released = 0;
    std::thread([&] {
        std::vector<char*> blocks;
        blocks.reserve(kBlocks);  // taken before the blocks, so that they lie together at the end of the heap
        for (size_t i = 0; i < kBlocks; ++i) {
            blocks.push_back(static_cast<char*>(std::malloc(kSize)));
            std::memset(blocks.back(), 0x5A, kSize);
        }
        const auto [low, high] = std::minmax_element(blocks.begin(), blocks.end());
        const uintptr_t begin = uintptr_t(*low), end = uintptr_t(*high) + kSize;
        for (char* block : blocks)
            std::free(block);
        kept = resident_pages(begin, end);
        HXL_OS::release_thread_cache();
        released = resident_pages(begin, end);
    }).join();
    EXPECT_GE(kept, 24u);
    EXPECT_LE(released, 2u);
#endif
}

}  // namespace
