// Tests of the counted record and its shared null instance.
#include "hxl/hxl_counted_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Reads the count through the same kind of atomic access that make uses to raise it.
HXL_UINT32 null_count() { return std::atomic_ref<HXL_UINT32>(HXL_Counted_Record::null_record()->count_).load(); }

}  // namespace

TEST(HXL_Counted_Record, NonNullPointersGetTheirOwnRecord)
{
    int a = 0, b = 0;
    HXL_Counted_Record* ra = HXL_Counted_Record::make(&a);
    HXL_Counted_Record* ra2 = HXL_Counted_Record::make(&a);
    HXL_Counted_Record* rb = HXL_Counted_Record::make(&b);
    // Two requests for the same address must still give two records, each with its own count.
    EXPECT_NE(ra, ra2);
    EXPECT_NE(ra, HXL_Counted_Record::null_record());
    EXPECT_EQ(&a, ra->pointer_);
    EXPECT_EQ(&b, rb->pointer_);
    for (HXL_Counted_Record* r : {ra, ra2, rb})
        EXPECT_EQ(1u, r->count_);
    for (HXL_Counted_Record* r : {ra, ra2, rb})
        HXL_Counted_Record::free(r);  // the sanitizer reports a record that was not deleted
}

TEST(HXL_Counted_Record, NullPointersShareTheStaticRecordCountedAtomically)
{
    // The static record is shared by the whole process, so the test measures the increase and does
    // not assume a count of zero at the start.
    const HXL_UINT32 before = null_count();
    constexpr int threads = 4, per_thread = 2000;
    std::vector<std::thread> makers;
    // The threads only tally mismatches here; the check itself runs once, after all of them have
    // been joined.
    std::atomic<int> others {0};
    for (int t = 0; t < threads; ++t)
        makers.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                HXL_Counted_Record* r = HXL_Counted_Record::make(nullptr);
                if (r != HXL_Counted_Record::null_record() || r->pointer_ != nullptr)
                    ++others;
                HXL_Counted_Record::free(r);  // never deletes the static record
            }
        });
    for (std::thread& t : makers)
        t.join();
    EXPECT_EQ(0, others.load());
    // Free leaves the static record's count alone, so 4 threads with 2000 requests each must add
    // exactly 8000. A lost update would show as a smaller sum. The next check calls make again and
    // raises the count once more, so this one comes first.
    EXPECT_EQ(before + threads * per_thread, null_count());
    EXPECT_EQ(nullptr, HXL_Counted_Record::make(nullptr)->pointer_);
}
