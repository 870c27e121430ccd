// Tests of the pointer vectors: growth, holes, compaction and owning typed vectors.
#include "hxl/hxl_pointer_vector.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks growth, holes and ownership of the vectors. The plain vector only needs distinct
// addresses, which this array supplies, while the typed one is given heap objects that count their
// own deletion.
int item[8];

TEST(Pointer_Vector, GrowsAtFirstSeventeenthFortyNinthAndHundredThirteenthPush)
{
    HXL_Pointer_Vector v(16);
    std::vector<unsigned> grew_at;
    for (unsigned i = 1; i <= 120; ++i) {
        unsigned before = v.capacity();
        EXPECT_EQ(v.push_back(&item[0]), i - 1);
        if (v.capacity() != before)
            grew_at.push_back(i);
    }
    // Growth happens when a push finds the array full: at sizes 0, 16, 48 and 112, with steps of
    // 16, 32, 64 and 128 that add up to 240.
    EXPECT_EQ(grew_at, (std::vector<unsigned> {1, 17, 49, 113}));
    EXPECT_EQ(v.capacity(), 240u);
}

TEST(Pointer_Vector, RemoveLeavesHoleThatFillHoleReusesAndCompactCloses)
{
    HXL_Pointer_Vector v(16);
    v.push_back(&item[0]);
    v.push_back(&item[1]);
    v.push_back(&item[2]);
    v.remove(&item[1]);
    // The hole still counts, so item[2] keeps index 2.
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1], nullptr);

    HXL_Pointer_Vector w(16);
    w.push_back(&item[0]);
    w.push_back(&item[1]);
    w.push_back(&item[2]);
    w.remove(&item[1]);
    // Done on a second vector, because v must keep its hole for the fill_hole checks below.
    w.compact();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], &item[0]);
    EXPECT_EQ(w[1], &item[2]);

    EXPECT_EQ(v.fill_hole(&item[3]), 1u);
    EXPECT_EQ(v.fill_hole(&item[4]), 3u);  // no hole left: appended
    EXPECT_EQ(v.size(), 4u);
}

TEST(Pointer_Vector, ClearKeepsStorage)
{
    HXL_Pointer_Vector v(4);
    v.push_back(&item[0]);
    v.clear();
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.capacity(), 4u);
}

TEST(Pointer_Vector_Death, IndexOutOfRangeAndForeignRemoveFail)
{
    HXL_Pointer_Vector v(16);
    v.push_back(&item[0]);
    EXPECT_DEATH(v[1], "index < size_");
    EXPECT_DEATH(v.set_at(1, nullptr), "index < size_");
    // A pointer that is not held reaches the assertion on a literal 0, hence the condition in the
    // expected text.
    EXPECT_DEATH(v.remove(&item[5]), "Condition: '0'");
}

// Counts through a pointer to the test's own variable, so the number can be read after the objects
// are gone.
struct Counted {
    explicit Counted(int* deaths)
        : deaths_(deaths)
    {
    }
    ~Counted() { ++*deaths_; }
    int* deaths_;
};

TEST(Typed_Pointer_Vector, OwningVectorDeletesOnRemoveClearAndDestruction)
{
    int deaths = 0;
    {
        HXL_Typed_Pointer_Vector<Counted> v(16, true);
        Counted* a = new Counted(&deaths);
        v.push_back(a);
        v.push_back(new Counted(&deaths));
        v.push_back(new Counted(&deaths));
        v.remove(a);
        EXPECT_EQ(deaths, 1);
        v.clear();  // the hole is skipped
        EXPECT_EQ(deaths, 3);
        // The vector is usable after clear; its destructor deletes this fourth object.
        v.push_back(new Counted(&deaths));
    }
    EXPECT_EQ(deaths, 4);
}

TEST(Typed_Pointer_Vector, NonOwningVectorLeavesElements)
{
    int deaths = 0;
    Counted* a = new Counted(&deaths);
    {
        HXL_Typed_Pointer_Vector<Counted> v(16, false);
        v.push_back(a);
        EXPECT_EQ(v[0], a);
        v.remove(a);
        // The object can be pushed again because a non-owning remove only cleared its slot.
        v.push_back(a);
    }
    EXPECT_EQ(deaths, 0);
    delete a;
}

}  // namespace
