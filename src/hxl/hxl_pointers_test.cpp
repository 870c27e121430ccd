// Tests of the owning pointer.
#include "hxl/hxl_pointers.h"

#include <gtest/gtest.h>

namespace {

// Checks when the owning pointer deletes, by holding a derived object through this base and
// counting destructor runs.
struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {
    explicit Derived(int* deaths)
        : deaths_(deaths)
    {
    }
    ~Derived() override { ++*deaths_; }
    int* deaths_;
};

TEST(Auto_Ptr, DeletesThroughTheVirtualDestructorOnResetAndDestruction)
{
    int deaths = 0;
    {
        HXL_Auto_Ptr<Base> p(new Derived(&deaths));
        p.reset(new Derived(&deaths));
        EXPECT_EQ(deaths, 1);
        // Resetting to the held pointer must not delete it, or p would be left dangling.
        p.reset(p.get());  // the same object is kept
        EXPECT_EQ(deaths, 1);
        Base* kept = p.release();
        EXPECT_EQ(p.get(), nullptr);
        // Takes the released object back, so leaving the scope brings the second deletion.
        p.reset(kept);
    }
    EXPECT_EQ(deaths, 2);
}

TEST(Auto_Ptr_Death, AccessWithoutObjectFails)
{
    HXL_Auto_Ptr<Base> p;
    EXPECT_DEATH(p.operator->(), "get\\(\\)");
}

}  // namespace
