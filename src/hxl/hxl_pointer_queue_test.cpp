// Tests of the fixed-size double-ended pointer ring.
#include "hxl/hxl_pointer_queue.h"

#include <gtest/gtest.h>

namespace {

// Checks the order of entries at both ends of the ring, using these variables only for their
// distinct addresses.
int a, b, c, d;

TEST(Pointer_Queue, PutPutFrontGetAndGetBack)
{
    HXL_Pointer_Queue q(3);
    EXPECT_TRUE(q.empty());
    EXPECT_TRUE(q.put(&a));
    EXPECT_TRUE(q.put(&b));
    EXPECT_TRUE(q.put_front(&c));
    EXPECT_TRUE(q.full());
    EXPECT_FALSE(q.put(&d));
    EXPECT_FALSE(q.put_front(&d));
    // The two refused puts left the count and the contents as they were.
    EXPECT_EQ(q.count(), 3u);
    EXPECT_EQ(q.get(), &c);
    EXPECT_EQ(q.get(), &a);
    EXPECT_EQ(q.get(), &b);
    EXPECT_TRUE(q.empty());
}

TEST(Pointer_Queue, GetBackTakesTheTailAndRingWraps)
{
    HXL_Pointer_Queue q(3);
    q.put(&a);
    q.put(&b);
    q.put_front(&c);
    EXPECT_EQ(q.get_back(), &b);
    // Keep cycling through the ring past its end.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(q.put(&d));
        // The ring holds c, a when the loop starts, so these come out first and each later get
        // returns a d. Ten rounds on three slots pass the end several times.
        EXPECT_EQ(q.get(), i == 0 ? &c : (i == 1 ? &a : &d));
    }
    q.clear();
    EXPECT_TRUE(q.empty());
    q.put(&a);
    EXPECT_EQ(q.get_back(), &a);
}

TEST(Pointer_Queue_Death, TakingFromEmptyQueueFails)
{
    HXL_Pointer_Queue q(2);
    EXPECT_DEATH(q.get(), "!empty\\(\\)");
    EXPECT_DEATH(q.get_back(), "!empty\\(\\)");
}

}  // namespace
