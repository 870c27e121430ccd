// Tests of the string manager's guarded, cached blocks and of the heap allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_string.h"
#include "hxl/hxl_string_blocks.h"
#include "hxl/hxl_test_library.h"

#if defined(__SANITIZE_ADDRESS__)
// Lets an impossible request fail with a null result, as the C heap does, instead of ending the test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

using String_Manager_Test = HXL_Library_Test;

namespace {

struct Hook_Event {
    int event;
    void* block;
    HXL_UINT32 size;
};
std::vector<Hook_Event> hook_events;

void record(int event, void* block, HXL_UINT32 size) { hook_events.push_back({event, block, size}); }

std::atomic<int> heap_takes {0};
void count_heap_takes(int event, void*, HXL_UINT32)
{
    if (event == HXL_String::be_heap_take)
        ++heap_takes;
}

void throwing_hook(int, void*, HXL_UINT32) { throw 1; }

}  // namespace

TEST_F(String_Manager_Test, SmallBlocksAreCachedBigOnesAreNot)
{
    hook_events.clear();
    HXL_String::set_block_hook(record);
    void* a = HXL_String::allocate_block(316);
    HXL_String::release_block(a, 316);
    const auto hits = HXL_String::statistics().cache_hits;
    void* b = HXL_String::allocate_block(316);
    EXPECT_EQ(b, a);
    EXPECT_EQ(HXL_String::statistics().cache_hits, hits + 1);
    HXL_String::release_block(b, 316);

    void* big = HXL_String::allocate_block(320);
    HXL_String::release_block(big, 320);
    HXL_String::set_block_hook(nullptr);

    const std::vector<int> expected = {HXL_String::be_heap_take, HXL_String::be_cache_put, HXL_String::be_cache_take,
        HXL_String::be_cache_put, HXL_String::be_heap_take, HXL_String::be_heap_free};
    ASSERT_EQ(hook_events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(hook_events[i].event, expected[i]) << i;
    EXPECT_EQ(hook_events[5].size, 320u);
    const auto s = HXL_String::statistics();
    EXPECT_EQ(s.total_allocations, 3u);
    EXPECT_EQ(s.big_allocations, 1u);
}

TEST_F(String_Manager_Test, EveryBlockSizeKeepsItsBytes)
{
    // A 4-byte block must hold its bytes while cached blocks of every size come and go.
    std::vector<std::pair<unsigned char*, HXL_UINT32>> blocks;
    for (HXL_UINT32 size = 4; size <= 400; size += 4) {
        auto* p = static_cast<unsigned char*>(HXL_String::allocate_block(size));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
        std::memset(p, static_cast<int>(size & 0xff), size);
        blocks.emplace_back(p, size);
    }
    for (auto& [p, size] : blocks)
        HXL_String::release_block(p, size);
    for (auto& [p, size] : blocks) {
        p = static_cast<unsigned char*>(HXL_String::allocate_block(size));
        std::memset(p, 0x55, size);
    }
    for (auto& [p, size] : blocks)
        HXL_String::release_block(p, size);
    HXL_String::flush_block_cache();
}

TEST(String_Manager, StatisticsArePrintedAtStop)
{
    hxl_init_sync_objects();
    HXL_String::start_string_manager();
    testing::internal::CaptureStderr();
    HXL_String::stop_string_manager();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "String manager statistics:\n"
        " total allocations: 0\n"
        " big allocations:   0\n"
        " cache hits:        0 (0%)\n");

    HXL_String::start_string_manager();
    void* a = HXL_String::allocate_block(8);
    void* b = HXL_String::allocate_block(400);
    HXL_String::release_block(a, 8);
    a = HXL_String::allocate_block(8);
    void* c = HXL_String::allocate_block(12);
    HXL_String::release_block(a, 8);
    HXL_String::release_block(b, 400);
    HXL_String::release_block(c, 12);
    testing::internal::CaptureStderr();
    HXL_String::stop_string_manager();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "String manager statistics:\n"
        " total allocations: 4\n"
        " big allocations:   1\n"
        " cache hits:        1 (25%)\n");
    hxl_fini_sync_objects();
}

TEST_F(String_Manager_Test, OverwrittenGuardStops)
{
    EXPECT_DEATH(
        {
            auto* p = static_cast<char*>(HXL_String::allocate_block(20));
            std::memset(p, 'a', 21);
            HXL_String::release_block(p, 20);
        },
        "Condition: '\\*\\(HXL_UINT32\\*\\)\\(p \\+ size\\) == 0x78787878'");
}

TEST_F(String_Manager_Test, WrongSizeOnReleaseStops)
{
    EXPECT_DEATH(
        {
            void* p = HXL_String::allocate_block(20);
            HXL_String::release_block(p, 24);
        },
        "Condition: '\\*\\(HXL_UINT32\\*\\)\\(p - sizeof\\(HXL_UINT32\\)\\) == \\(HXL_UINT32\\)size'");
}

TEST_F(String_Manager_Test, MisuseStops)
{
    EXPECT_DEATH(HXL_String::allocate_block(6), "Condition: '!\\(size & 3\\)'");
    EXPECT_DEATH(HXL_String::start_string_manager(), "Condition: '!string_manager_active_'");
    EXPECT_DEATH(
        {
            HXL_String::set_block_hook(throwing_hook);
            HXL_String::allocate_block(8);
        },
        "Condition: '0'");
}

TEST(String_ManagerDeathTest, BlocksNeedARunningManager)
{
    EXPECT_DEATH(HXL_String::allocate_block(8), "Condition: 'string_manager_active_'");
    EXPECT_DEATH(HXL_String s("text"), "Condition: 'string_manager_active_'");
}

TEST_F(String_Manager_Test, ExhaustedHeapThrowsOutOfMemory)
{
    void* cached = HXL_String::allocate_block(64);
    HXL_String::release_block(cached, 64);
    testing::internal::CaptureStderr();
    bool thrown = false;
    try {
        HXL_Malloc_Allocator::allocate(SIZE_MAX / 2);
    } catch (const HXL_Exception& e) {
        thrown = true;
        EXPECT_STREQ(e.what(), "");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(thrown);
    EXPECT_NE(err.find("HXL_Malloc_Allocator, allocation of 9223372036854775807 bytes failed\nStack trace:\n"),
        std::string::npos)
        << err;
    // The retry gave the cached blocks back first.
    hook_events.clear();
    HXL_String::set_block_hook(record);
    HXL_String::release_block(HXL_String::allocate_block(64), 64);
    HXL_String::set_block_hook(nullptr);
    ASSERT_FALSE(hook_events.empty());
    EXPECT_EQ(hook_events[0].event, HXL_String::be_heap_take);
    HXL_Malloc_Allocator::deallocate(nullptr);
}

TEST_F(String_Manager_Test, ThreadsCountEveryRequestAndHandBackTheirBlocks)
{
    constexpr int threads = 4, rounds = 5000, sizes = 8;
    heap_takes = 0;
    HXL_String::set_block_hook(count_heap_takes);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([] {
            for (int i = 0; i < rounds; ++i) {
                const HXL_UINT32 size = 16 + 4 * (i % sizes);
                HXL_String::release_block(HXL_String::allocate_block(size), size);
            }
            HXL_String::release_block(HXL_String::allocate_block(1000), 1000);
        });
    for (std::thread& w : workers)
        w.join();
    HXL_String::set_block_hook(nullptr);
    const auto s = HXL_String::statistics();
    EXPECT_EQ(s.total_allocations, HXL_UINT32 {threads * (rounds + 1)});
    EXPECT_EQ(s.big_allocations, HXL_UINT32 {threads});
    // Every small request was a hit or a new block; a thread takes at most one new block per size.
    EXPECT_EQ(s.cache_hits + heap_takes.load(), s.total_allocations);
    EXPECT_LE(heap_takes.load(), threads * (sizes + 1));

    // A block given back on a thread that has ended serves the next request of its size (the workers'
    // blocks are flushed first, so the store holds that one block only).
    HXL_String::flush_block_cache();
    void* block = HXL_String::allocate_block(40);
    std::thread([block] { HXL_String::release_block(block, 40); }).join();
    hook_events.clear();
    HXL_String::set_block_hook(record);
    EXPECT_EQ(HXL_String::allocate_block(40), block);
    HXL_String::set_block_hook(nullptr);
    ASSERT_EQ(hook_events.size(), 1u);
    EXPECT_EQ(hook_events[0].event, HXL_String::be_cache_take);
    HXL_String::release_block(block, 40);

    // A flush empties the shared store and this thread's lists.
    HXL_String::flush_block_cache();
    hook_events.clear();
    HXL_String::set_block_hook(record);
    HXL_String::release_block(HXL_String::allocate_block(40), 40);
    HXL_String::set_block_hook(nullptr);
    ASSERT_FALSE(hook_events.empty());
    EXPECT_EQ(hook_events[0].event, HXL_String::be_heap_take);
}

TEST_F(String_Manager_Test, BlocksPassedBetweenThreadsStayWhole)
{
    // One thread takes, another gives back: the giver's lists overflow into the shared store,
    // from which the taker is served again.
    constexpr int blocks = 2000, passes = 3;
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<unsigned char*> taken;
        for (int i = 0; i < blocks; ++i) {
            auto* p = static_cast<unsigned char*>(HXL_String::allocate_block(24));
            std::memset(p, pass, 24);
            taken.push_back(p);
        }
        std::thread([&taken, pass] {
            for (unsigned char* p : taken) {
                for (int i = 0; i < 24; ++i)
                    ASSERT_EQ(p[i], pass);
                HXL_String::release_block(p, 24);
            }
        }).join();
    }
    const auto s = HXL_String::statistics();
    EXPECT_EQ(s.total_allocations, HXL_UINT32 {blocks * passes});
    EXPECT_GE(s.cache_hits, HXL_UINT32 {blocks * (passes - 1)});
}

TEST_F(String_Manager_Test, StringsTakeTheirTwoBlocksFromTheThreadsLists)
{
    const HXL_UINT32 descriptor = (sizeof(HXL_String_Descriptor) + 3) & ~3u;
    // A buffer of another size than the descriptor, and one of the same size.
    for (const std::string& text : {std::string(12, 'k'), std::string(descriptor - 1, 's')}) {
        SCOPED_TRACE(text.size());
        HXL_String::flush_block_cache();
        auto before = HXL_String::statistics();
        auto requests = [&] { return HXL_String::statistics().total_allocations - before.total_allocations; };
        auto hits = [&] { return HXL_String::statistics().cache_hits - before.cache_hits; };
        {
            HXL_String first(text.c_str());
        }
        EXPECT_EQ(requests(), 2u);
        EXPECT_EQ(hits(), 0u);
        {
            HXL_String a(text.c_str());  // both blocks from the lists
            HXL_String b(text.c_str());  // the lists are empty again
            EXPECT_EQ(a, text.c_str());
            EXPECT_EQ(b, text.c_str());
        }
        EXPECT_EQ(requests(), 6u);
        EXPECT_EQ(hits(), 2u);

        // One block of the descriptor's size cached: it serves the descriptor, the heap the buffer.
        HXL_String::flush_block_cache();
        HXL_String::release_block(HXL_String::allocate_block(descriptor), descriptor);
        before = HXL_String::statistics();
        {
            HXL_String a(text.c_str());
            EXPECT_EQ(a, text.c_str());
        }
        EXPECT_EQ(requests(), 2u);
        EXPECT_EQ(hits(), 1u);

        // With a hook the blocks pass the full path in their order: descriptor then buffer taken,
        // buffer then descriptor given back. That path takes from the lists only, not from the pair
        // the last string left, so a descriptor and a buffer are put there.
        const HXL_UINT32 buffer = (static_cast<HXL_UINT32>(text.size()) | 3) + 1;
        void* listed_descriptor = HXL_String::allocate_block(descriptor);
        void* listed_buffer = HXL_String::allocate_block(buffer);
        HXL_String::release_block(listed_buffer, buffer);
        HXL_String::release_block(listed_descriptor, descriptor);
        hook_events.clear();
        HXL_String::set_block_hook(record);
        {
            HXL_String a(text.c_str());
        }
        HXL_String::set_block_hook(nullptr);
        ASSERT_EQ(hook_events.size(), 4u);
        EXPECT_EQ(hook_events[0].event, HXL_String::be_cache_take);
        EXPECT_EQ(hook_events[0].size, descriptor);
        EXPECT_EQ(hook_events[1].size, buffer);
        EXPECT_EQ(hook_events[2].event, HXL_String::be_cache_put);
        EXPECT_EQ(hook_events[2].size, buffer);
        EXPECT_EQ(hook_events[3].size, descriptor);
    }
}

TEST_F(String_Manager_Test, ShortStringsKeepTheirBufferOnTheirDescriptor)
{
    namespace b = hxl_string_blocks;
    const HXL_UINT32 descriptor = (sizeof(HXL_String_Descriptor) + 3) & ~3u;
    HXL_String::flush_block_cache();
    auto before = HXL_String::statistics();
    auto requests = [&] { return HXL_String::statistics().total_allocations - before.total_allocations; };
    auto hits = [&] { return HXL_String::statistics().cache_hits - before.cache_hits; };

    // The next short text of the same buffer size gets both blocks back, counted as two hits.
    const char* buffer;
    {
        HXL_String a("LCD_CONTRAST");
        buffer = a.c_str();
    }
    {
        HXL_String a("LCD_BRIGHTNES");
        EXPECT_EQ(a.c_str(), buffer);
        EXPECT_EQ(a, "LCD_BRIGHTNES");
    }
    EXPECT_EQ(requests(), 4u);
    EXPECT_EQ(hits(), 2u);

    // Pairs are kept up to a 64-byte buffer; a larger buffer and its descriptor go to the lists, where a
    // single request of the descriptor's size finds the descriptor.
    struct Row {
        HXL_UINT32 buffer;
        bool kept;
    };
    for (const Row row : {Row {4, true}, Row {64, true}, Row {68, false}}) {
        SCOPED_TRACE(row.buffer);
        HXL_String::flush_block_cache();
        const b::Block_Pair p = b::take_pair(descriptor, row.buffer);
        b::give_pair(p.buffer, row.buffer, p.descriptor, descriptor);
        void* d = HXL_String::allocate_block(descriptor);
        EXPECT_EQ(d == p.descriptor, !row.kept);
        HXL_String::release_block(d, descriptor);
        if (row.kept) {
            const b::Block_Pair again = b::take_pair(descriptor, row.buffer);
            EXPECT_EQ(again.descriptor, p.descriptor);
            EXPECT_EQ(again.buffer, p.buffer);
            b::give_pair(again.buffer, row.buffer, again.descriptor, descriptor);
        }
    }

    // A pair is not served for another buffer size.
    HXL_String::flush_block_cache();
    b::Block_Pair p16 = b::take_pair(descriptor, 16);
    b::give_pair(p16.buffer, 16, p16.descriptor, descriptor);
    b::Block_Pair p20 = b::take_pair(descriptor, 20);
    EXPECT_NE(p20.descriptor, p16.descriptor);
    b::give_pair(p20.buffer, 20, p20.descriptor, descriptor);

    // A thread keeps at most 64 pairs of a size; the next one given back goes to the lists. The flush
    // hands back every block kept, the pairs' included.
    HXL_String::flush_block_cache();
    constexpr HXL_UINT32 limit = 64;
    std::vector<b::Block_Pair> pairs;
    for (HXL_UINT32 i = 0; i <= limit; ++i)
        pairs.push_back(b::take_pair(descriptor, 16));
    for (const b::Block_Pair& p : pairs)
        b::give_pair(p.buffer, 16, p.descriptor, descriptor);
    void* last_buffer = HXL_String::allocate_block(16);
    void* last_descriptor = HXL_String::allocate_block(descriptor);
    EXPECT_EQ(last_buffer, pairs.back().buffer);
    EXPECT_EQ(last_descriptor, pairs.back().descriptor);
    const auto hits_before = HXL_String::statistics().cache_hits;
    void* new_buffer = HXL_String::allocate_block(16);  // the 64 before it stayed pairs
    EXPECT_EQ(HXL_String::statistics().cache_hits, hits_before);
    HXL_String::release_block(new_buffer, 16);
    HXL_String::release_block(last_buffer, 16);
    HXL_String::release_block(last_descriptor, descriptor);
    hook_events.clear();
    HXL_String::set_block_hook(record);
    HXL_String::flush_block_cache();
    HXL_String::set_block_hook(nullptr);
    EXPECT_EQ(hook_events.size(), 2 * (limit + 1) + 1);
    for (const Hook_Event& e : hook_events)
        EXPECT_EQ(e.event, HXL_String::be_heap_free);

    // Strings given back keep at most 64 pairs of a size too: the 65th string's buffer and descriptor
    // go to the lists, where single requests find them, and the next string of that size gets a pair.
    HXL_String::flush_block_cache();
    {
        std::vector<HXL_String> strings;
        for (HXL_UINT32 i = 0; i <= limit; ++i)
            strings.emplace_back("LCD_CONTRAST");
        const char* buffer = strings.back().c_str();
        for (HXL_String& string : strings)
            string.reset();
        EXPECT_EQ(HXL_String::allocate_block(16), buffer);
        HXL_String::release_block(const_cast<char*>(buffer), 16);
        const HXL_String again("LCD_BRIGHTNES");
        EXPECT_NE(again.c_str(), buffer);
    }
    HXL_String::flush_block_cache();

    // A thread that ends hands its pairs to the shared store as two blocks, and its counts stay.
    before = HXL_String::statistics();
    b::Block_Pair kept {};
    std::thread([&kept] {
        HXL_String::release_block(HXL_String::allocate_block(40), 40);  // the thread's lists exist
        kept = b::take_pair(descriptor, 16);
        b::give_pair(kept.buffer, 16, kept.descriptor, descriptor);
    }).join();
    EXPECT_EQ(requests(), 3u);
    EXPECT_EQ(hits(), 0u);
    hook_events.clear();
    HXL_String::set_block_hook(record);
    EXPECT_EQ(HXL_String::allocate_block(16), kept.buffer);
    EXPECT_EQ(HXL_String::allocate_block(descriptor), kept.descriptor);
    HXL_String::set_block_hook(nullptr);
    ASSERT_EQ(hook_events.size(), 2u);
    EXPECT_EQ(hook_events[0].event, HXL_String::be_cache_take);
    EXPECT_EQ(hook_events[1].event, HXL_String::be_cache_take);
    HXL_String::release_block(kept.buffer, 16);
    HXL_String::release_block(kept.descriptor, descriptor);
    HXL_String::flush_block_cache();
}

TEST_F(String_Manager_Test, StringsOfEndedThreadsStayCounted)
{
    constexpr int threads = 4, rounds = 1000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([] {
            for (int i = 0; i < rounds; ++i) {
                HXL_String s("LCD_CONTRAST");
                ASSERT_EQ(s.length(), 12u);
            }
        });
    for (std::thread& w : workers)
        w.join();
    const auto s = HXL_String::statistics();
    EXPECT_EQ(s.total_allocations, HXL_UINT32 {2 * threads * rounds});
    // A thread's first string takes new blocks; every later one is served from its lists.
    EXPECT_GE(s.cache_hits, HXL_UINT32 {2 * threads * (rounds - 1)});
    EXPECT_LE(s.cache_hits, s.total_allocations);
}

TEST_F(String_Manager_Test, GrowingPrivateTextChangesOnlyItsBuffer)
{
    // A private text that outgrows its buffer takes one new buffer and gives the old one back, keeping
    // its descriptor; a shared text takes a descriptor and a buffer of its own and gives nothing back.
    const HXL_UINT32 descriptor = (sizeof(HXL_String_Descriptor) + 3) & ~3u;
    HXL_String s("abc");  // capacity 3: a 4-byte buffer
    HXL_String shared("abcdefg");  // capacity 7
    HXL_String copy(shared);
    void* const first = const_cast<char*>(s.c_str());
    HXL_String::flush_block_cache();
    hook_events.clear();
    HXL_String::set_block_hook(record);
    copy += 'h';  // capacity 11, in new blocks
    s += 'd';  // capacity 7
    void* const second = const_cast<char*>(s.c_str());
    s.append("efghij");  // capacity 11
    void* const third = const_cast<char*>(s.c_str());
    s.reserve(30);  // capacity 31
    HXL_String::set_block_hook(nullptr);

    struct Expected {
        int event;
        HXL_UINT32 size;
        void* block;  // null: not checked
    };
    const Expected expected[] = {
        {HXL_String::be_heap_take, descriptor, nullptr},
        {HXL_String::be_heap_take, 12, const_cast<char*>(copy.c_str())},
        {HXL_String::be_heap_take, 8, second},
        {HXL_String::be_cache_put, 4, first},
        {HXL_String::be_heap_take, 12, third},
        {HXL_String::be_cache_put, 8, second},
        {HXL_String::be_heap_take, 32, const_cast<char*>(s.c_str())},
        {HXL_String::be_cache_put, 12, third},
    };
    ASSERT_EQ(hook_events.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hook_events[i].event, expected[i].event);
        EXPECT_EQ(hook_events[i].size, expected[i].size);
        if (expected[i].block) {
            EXPECT_EQ(hook_events[i].block, expected[i].block);
        }
    }
    EXPECT_STREQ(s.c_str(), "abcdefghij");
    EXPECT_EQ(s.capacity(), 31u);
    EXPECT_STREQ(copy.c_str(), "abcdefgh");
    EXPECT_STREQ(shared.c_str(), "abcdefg");

    // The buffers given back serve the next requests of their sizes from the thread's lists.
    const auto before = HXL_String::statistics();
    HXL_String again("abcdefgh");  // a 12-byte buffer
    EXPECT_EQ(again.c_str(), third);
    EXPECT_EQ(HXL_String::statistics().cache_hits - before.cache_hits, 1u);
}
