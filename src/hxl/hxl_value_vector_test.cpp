// Tests of the value vector: growth, resizing and element lifetimes.
#include "hxl/hxl_value_vector.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Counts live objects and copies.
struct Tracked {
    static int live;
    static int copies;
    int value;
    explicit Tracked(int v = 0)
        : value(v)
    {
        ++live;
    }
    Tracked(const Tracked& o)
        : value(o.value)
    {
        ++live;
        ++copies;
    }
    ~Tracked() { --live; }
};
int Tracked::live = 0;
int Tracked::copies = 0;

TEST(Value_Vector, ResizeDestroysAndCopyConstructs)
{
    Tracked::live = 0;
    {
        HXL_Value_Vector<Tracked> v;
        v.resize(3, Tracked(7));
        EXPECT_EQ(Tracked::live, 3);
        v.resize(1, Tracked(0));
        EXPECT_EQ(Tracked::live, 1);
        v.reserve(4);
        Tracked::copies = 0;
        v.resize(4, Tracked(9));
        EXPECT_EQ(Tracked::copies, 3);
        EXPECT_EQ(v.size(), 4u);
        EXPECT_EQ(v[0].value, 7);
        EXPECT_EQ(v[3].value, 9);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(Value_Vector, GrowthStepDoublesAndReserveIsExact)
{
    HXL_Value_Vector<int> v;
    unsigned caps[3] = {};
    for (int i = 0; i < 49; ++i) {
        v.push_back(i);
        if (i == 0)
            caps[0] = v.capacity();
        if (i == 16)
            caps[1] = v.capacity();
        if (i == 48)
            caps[2] = v.capacity();
    }
    EXPECT_EQ(caps[0], 16u);
    EXPECT_EQ(caps[1], 48u);
    EXPECT_EQ(caps[2], 112u);
    for (int i = 0; i < 49; ++i)
        EXPECT_EQ(v[i], i);
    HXL_Value_Vector<int> w;
    w.reserve(5);
    EXPECT_EQ(w.capacity(), 5u);
}

TEST(Value_Vector, PushBackOfOwnElementWhileGrowing)
{
    HXL_Value_Vector<std::string> v;
    for (int i = 0; i < 16; ++i)
        v.push_back(std::string(40, char('a' + i)));
    v.push_back(v[0]);  // the storage moves during this push
    EXPECT_EQ(v[16], std::string(40, 'a'));
}

TEST(Value_Vector, CopiesAreIndependent)
{
    HXL_Value_Vector<int> v;
    v.push_back(1);
    HXL_Value_Vector<int> w(v);
    w[0] = 2;
    HXL_Value_Vector<int> moved(static_cast<HXL_Value_Vector<int>&&>(w));
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(moved[0], 2);
    EXPECT_EQ(w.size(), 0u);
}

TEST(Value_Vector_Death, IndexOutOfRangeFails)
{
    HXL_Value_Vector<int> v;
    v.push_back(1);
    EXPECT_DEATH(v[1], "idx < size_");
}

}  // namespace
