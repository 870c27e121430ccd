// Tests of the support library's operating-system functions: handing a thread's cache of freed blocks back.
#include "hxl/hxl_os.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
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

}  // namespace
