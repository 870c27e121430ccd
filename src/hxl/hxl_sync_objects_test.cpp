// Tests of the atomic words and the checked lock wrappers, several of them threaded.
#include "hxl/hxl_sync_objects.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "hxl/hxl_test_library.h"

using Sync_Test = HXL_Library_Test;

namespace {

timespec monotonic_after(long ms)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    // Both nanosecond parts are below one second, so their sum is below two and a single carry is
    // enough. With 1500 ms added to 10.7 s, the fields become 11 s and 1200000000 ns, then 12 s
    // and 200000000 ns.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

}  // namespace

TEST(Atomic, TwoThreadsIncrementOneWord)
{
    HXL_INT32 word = 0;
    auto work = [&word] {
        for (int i = 0; i < 100000; ++i)
            hxl_atomic_increment(&word);
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // 2 threads × 100000 additions; a lost update would leave the total short.
    EXPECT_EQ(hxl_atomic_load(&word), 200000);
    EXPECT_EQ(hxl_atomic_decrement(&word), 199999);
    int* pointer = nullptr;
    int target = 0;
    hxl_atomic_store(&pointer, &target);
    EXPECT_EQ(hxl_atomic_load(&pointer), &target);
}

TEST(AtomicDeathTest, MisalignedIncrementStops)
{
    // The 8-byte alignment makes bytes + 1 certainly misaligned: its low two bits are 01, which
    // the mask 3 in the assertion catches.
    alignas(8) unsigned char bytes[16] = {};
    EXPECT_DEATH(hxl_atomic_increment(reinterpret_cast<HXL_INT32*>(bytes + 1)), "Condition: '!\\(\\(long\\)p & 3\\)'");
}

// A plain TEST, because the fixture would prepare the mutex attribute first.
TEST(SyncDeathTest, MutexBeforeLibraryStartStops)
{
    // The child runs the test program afresh, so it does not inherit the flag that an earlier test
    // left true: hxl_fini_sync_objects does not clear it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ HXL_Mutex m; }, "Condition: '__init_hxl_sync_objects_called'");
}

TEST_F(Sync_Test, MutexIsRecursive)
{
    HXL_Mutex m;
    m.lock();
    m.lock();
    // Each lock needs its own unlock; with one hold left over, the thread below would block and
    // join would not return.
    m.unlock();
    m.unlock();
    // Free again: another thread can take it.
    std::thread t([&m] { HXL_Guard<HXL_Mutex> g(m); });
    t.join();
}

TEST_F(Sync_Test, UnlockByOtherThreadStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A recursive mutex knows its owner, so an unlock from another thread returns an error, which
    // the assertion turns into a stop.
    EXPECT_DEATH(
        {
            HXL_Mutex m;
            m.lock();
            std::thread t([&m] { m.unlock(); });
            t.join();
        },
        "Condition: '!::pthread_mutex_unlock\\(&mutex_\\)'");
}

TEST_F(Sync_Test, GuardSerialisesThreads)
{
    HXL_Mutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // The two guards cover both constructors and nest on one mutex. The inner one
                // unlocks first and leaves one hold, so the increment is covered throughout: 4 ×
                // 20000 = 80000.
                HXL_Guard<HXL_Mutex> g(m);
                HXL_Guard<HXL_Mutex> again(&m);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST_F(Sync_Test, ConditionHandsOverBetweenThreads)
{
    HXL_Condition c;
    int stage = 0;
    std::thread consumer([&] {
        HXL_Guard<HXL_Condition> g(c);
        // A signal sent before anyone waits is not remembered, so the state is kept in stage and
        // tested under the lock. If the main thread came first, stage is already 1 and the wait is
        // skipped.
        while (stage != 1)
            c.wait();
        stage = 2;
        c.broadcast();
    });
    {
        HXL_Guard<HXL_Condition> g(c);
        stage = 1;
        c.signal();
        // Waiting releases the mutex, which lets the consumer in to set stage to 2. A timeout is
        // recorded as a failure, but the loop goes on until the stage is reached.
        while (stage != 2)
            EXPECT_EQ(c.timed_wait(monotonic_after(5000)), 0);
    }
    consumer.join();
    EXPECT_EQ(stage, 2);
}

TEST_F(Sync_Test, TimedWaitUsesTheMonotonicClock)
{
    HXL_Condition c;
    HXL_Guard<HXL_Condition> g(c);
    EXPECT_EQ(c.timed_wait(monotonic_after(-1)), ETIMEDOUT);
    EXPECT_EQ(c.timed_wait(monotonic_after(20)), ETIMEDOUT);
}

TEST_F(Sync_Test, ReadWriteLockKeepsWritersExclusive)
{
    HXL_RW_Lock lock;
    int a = 0;
    int b = 0;
    bool torn = false;
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                lock.wrlock();
                // Between the two increments a and b differ, so a reader admitted during a write
                // could see them unequal.
                ++a;
                ++b;
                lock.unlock();
            }
        });
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                lock.rdlock();
                lock.rdlock();  // readers may enter again
                if (a != b)
                    torn = true;
                // Each rdlock is paired with an unlock; a read hold left over would keep the
                // writers out for good.
                lock.unlock();
                lock.unlock();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(a, 40000);
}

// The lock reports a deadlock error to a thread that already holds it for writing, instead of
// blocking, and wrlock asserts on that error.
TEST_F(Sync_Test, WriterTakingItsOwnLockAgainStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            HXL_RW_Lock lock;
            lock.wrlock();
            lock.wrlock();
        },
        "Condition: '!::pthread_rwlock_wrlock\\(&rwlock_\\)'");
}

TEST(Static_Mutex, WorksWithoutLibraryStart)
{
    // The mutex is initialised from a constant and does not use the shared attribute, so no
    // library start is needed.
    static HXL_Static_Mutex m;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            HXL_Static_Guard g(m);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}
