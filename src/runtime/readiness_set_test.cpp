// Tests of the readiness set: places follow their descriptors, forgotten ones drop out, poll stands in.
#include "runtime/readiness_set.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// An event counter that a test makes readable and empties again.
struct Counter {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~Counter() { Close(); }
    void Signal() const
    {
        const uint64_t one = 1;
        ASSERT_EQ(::write(fd, &one, sizeof one), ssize_t(sizeof one));
    }
    void Drain() const
    {
        uint64_t count;
        ASSERT_EQ(::read(fd, &count, sizeof count), ssize_t(sizeof count));
    }
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

constexpr int64_t at(unsigned place) { return int64_t(1) << place; }

TEST(ReadinessSet, PlacesFollowTheirDescriptorsAcrossWaits)
{
    KX::ReadinessSet set;
    Counter a, b, c;
    set.Watch(0, a.fd);
    set.Watch(31, b.fd);
    EXPECT_TRUE(set.Kept());
    EXPECT_EQ(set.Wait(0), 0);  // nothing readable: the time passes
    b.Signal();
    EXPECT_EQ(set.Wait(-1), at(31));
    EXPECT_EQ(set.Wait(-1), at(31));  // still readable: reported again
    a.Signal();
    EXPECT_EQ(set.Wait(-1), at(0) | at(31));
    b.Drain();
    EXPECT_EQ(set.Wait(-1), at(0));
    // The place takes another descriptor: the old one's readiness is no longer its own.
    set.Watch(0, c.fd);
    EXPECT_EQ(set.Watched(0), c.fd);
    EXPECT_EQ(set.Wait(0), 0);
    c.Signal();
    EXPECT_EQ(set.Wait(-1), at(0));
    // A place that watches nothing reports nothing.
    set.Watch(0, -1);
    EXPECT_EQ(set.Watched(0), -1);
    EXPECT_EQ(set.Wait(0), 0);
    // The descriptor back in its place is watched again.
    set.Watch(0, a.fd);
    EXPECT_EQ(set.Wait(0), at(0));
    // Out of range places are ignored.
    set.Watch(32, c.fd);
    EXPECT_EQ(set.Watched(32), -1);
    EXPECT_TRUE(set.Kept());
}

// A descriptor closed and its number given to a new one: forgotten, the place watches the new one.
TEST(ReadinessSet, ForgottenPlaceWatchesTheNewDescriptorOfTheSameNumber)
{
    KX::ReadinessSet set;
    Counter old, other;
    set.Watch(2, old.fd);
    set.Watch(3, other.fd);
    const int number = old.fd;
    old.Close();
    set.Forget(2);
    Counter renewed;
    ASSERT_EQ(renewed.fd, number);  // the lowest free number comes back
    set.Watch(2, renewed.fd);
    EXPECT_TRUE(set.Kept());
    renewed.Signal();
    EXPECT_EQ(set.Wait(-1), at(2));
    // Forgotten while still open and readable, a descriptor no longer wakes the waits.
    set.Forget(2);
    EXPECT_EQ(set.Wait(0), 0);
    other.Signal();
    EXPECT_EQ(set.Wait(-1), at(3));
    // ...and taken back it is watched again, by the kernel's set.
    set.Watch(2, renewed.fd);
    EXPECT_TRUE(set.Kept());
    EXPECT_EQ(set.Wait(-1), at(2) | at(3));
    // Closed while a place watches it, a descriptor's number given to one another place watches: the
    // first place forgotten, the other is still told.
    set.Watch(2, -1);
    set.Watch(3, -1);
    Counter closed;
    set.Watch(5, closed.fd);
    const int number_again = closed.fd;
    closed.Close();
    Counter next;
    ASSERT_EQ(next.fd, number_again);
    set.Watch(6, next.fd);
    set.Forget(5);
    next.Signal();
    EXPECT_EQ(set.Wait(0), at(6));
    EXPECT_TRUE(set.Kept());
}

// A descriptor the kernel's set refuses (a plain file, one watched in another place already) is still
// waited on, by poll, with the others.
TEST(ReadinessSet, DescriptorTheKernelSetRefusesIsWaitedOnByPoll)
{
    char path[] = "/tmp/readiness_set_test_XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ::unlink(path);
    KX::ReadinessSet set;
    Counter a;
    set.Watch(1, a.fd);
    set.Watch(4, file);
    EXPECT_FALSE(set.Kept());
    EXPECT_EQ(set.Wait(0), at(4));  // a plain file is always readable
    a.Signal();
    EXPECT_EQ(set.Wait(-1), at(1) | at(4));
    // Without it the kernel's set serves again.
    set.Watch(4, -1);
    EXPECT_TRUE(set.Kept());
    EXPECT_EQ(set.Wait(-1), at(1));
    // One descriptor in two places: both are told.
    set.Watch(7, a.fd);
    EXPECT_EQ(set.Wait(-1), at(1) | at(7));
    set.Watch(7, -1);
    a.Drain();
    EXPECT_EQ(set.Wait(0), 0);
    ::close(file);
}

}  // namespace
