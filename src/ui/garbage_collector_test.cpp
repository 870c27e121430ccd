// Tests of the window garbage collector: order, single deletion, waiting for holders, stop.
#include "ui/garbage_collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime_test_library.h"
#include "runtime/thread_wakeups.h"

namespace {

// Deletions, in order.
struct Journal {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> gone;
    void add(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        gone.push_back(name);
        cv.notify_all();
    }
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return gone.size() >= n; });
    }
};

struct Item : KX::Garbage {
    Item(Journal* j, const char* tag, bool free)
        : journal(j)
        , tag(tag)
        , free(free)
    {
    }
    void dispose() override
    {
        journal->add(tag);
        delete this;
    }
    bool isDisposable() override { return free; }
    Journal* journal;
    std::string tag;
    std::atomic<bool> free;
};

using GarbageCollectorTest = Runtime_Test;

TEST_F(GarbageCollectorTest, HeldHeadKeepsBackLaterItemsAndOrderHolds)
{
    KX::GarbageCollector gc;
    gc.stop();  // passes run by hand below
    Journal j;
    auto* a = new Item(&j, "A", false);
    gc.Add(a);
    gc.Add(new Item(&j, "B", true));
    gc.Add(a);  // handed over twice
    EXPECT_EQ(nullptr, gc.takeReady());
    EXPECT_FALSE(gc.collectOne());
    a->free = true;
    EXPECT_TRUE(gc.collectOne());
    EXPECT_EQ(1u, gc.pending());  // both entries of A left together
    EXPECT_TRUE(gc.collectOne());
    EXPECT_FALSE(gc.collectOne());
    EXPECT_EQ((std::vector<std::string> {"A", "B"}), j.gone);
}

TEST_F(GarbageCollectorTest, ThreadDeletesWhenReadyAndStopsQuietly)
{
    Journal j;
    {
        KX::GarbageCollector gc;
        auto* held = new Item(&j, "held", false);
        gc.Add(held);
        gc.Add(new Item(&j, "free", true));
        gc.Add(new Item(&j, "free2", true));
        held->free = true;  // found by a later pass (a release does not wake the collector)
        ASSERT_TRUE(j.waitFor(3));
        EXPECT_EQ((std::vector<std::string> {"held", "free", "free2"}), j.gone);
        gc.stop();
        gc.stop();  // a second stop returns at once
        auto* late = new Item(&j, "late", true);
        gc.Add(late);  // kept, never deleted after the stop
        EXPECT_EQ(1u, gc.pending());
        delete late;
    }
    // At its default level the "GC" group writes nothing.
    EXPECT_EQ(std::string::npos, output().find("destroy"));
}

bool asleep()
{
    for (int tries = 0; tries < 20000 && !thread_sleeps("garbage"); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return thread_sleeps("garbage");
}

// The collector's thread started by a first object and lingering after deleting it.
void first_pass(KX::GarbageCollector& gc, Journal& j, unsigned linger_ms)
{
    gc.setLingerMs(linger_ms);
    gc.Add(new Item(&j, "first", true));
    ASSERT_TRUE(j.waitFor(1));
    ASSERT_TRUE(asleep());
}

// After a pass the collector is not woken by what is handed over while it lingers: one wake at the
// linger's end takes them all (the linger is long enough that the next one has not ended when counted).
TEST_F(GarbageCollectorTest, HandOversDuringTheLingerWaitForItsEnd)
{
    for (const size_t handed : {size_t {1}, KX::GarbageCollector::kPile - 1}) {
        SCOPED_TRACE(handed);
        Journal j;
        KX::GarbageCollector gc;
        ASSERT_NO_FATAL_FAILURE(first_pass(gc, j, 2000));
        const long before = thread_switches("garbage", true);
        for (size_t i = 0; i < handed; ++i)
            gc.Add(new Item(&j, "later", true));
        ASSERT_TRUE(j.waitFor(1 + handed));
        ASSERT_TRUE(asleep());
        EXPECT_EQ(1, thread_switches("garbage", true) - before);
        gc.stop();
    }
}

// Below a full pile, nothing handed over during a linger is taken before its end; the hand-over that
// fills the pile wakes the collector at once.
TEST_F(GarbageCollectorTest, AFullPileEndsTheLinger)
{
    Journal j;
    KX::GarbageCollector gc;
    ASSERT_NO_FATAL_FAILURE(first_pass(gc, j, 600000));
    const long before = thread_switches("garbage", true);
    for (size_t i = 0; i + 1 < KX::GarbageCollector::kPile; ++i)
        gc.Add(new Item(&j, "later", true));
    ASSERT_TRUE(asleep());
    EXPECT_EQ(0, thread_switches("garbage", true) - before);
    EXPECT_EQ(KX::GarbageCollector::kPile - 1, gc.pending());
    gc.Add(new Item(&j, "full", true));
    ASSERT_TRUE(j.waitFor(1 + KX::GarbageCollector::kPile));
    gc.stop();
}

// A window that counts how often the collector asked whether it could go.
struct CountedItem : Item {
    CountedItem(Journal* j, const char* tag, std::atomic<int>* asked)
        : Item(j, tag, false)
        , asked(asked)
    {
    }
    bool isDisposable() override
    {
        ++*asked;
        return free;
    }
    std::atomic<int>* asked;
};

// Handed over by a thread handling an event (a wake batch), the collector sleeps on until the batch ends,
// when the window has been let go: it deletes it at that one wake instead of waking early to find it
// still held and looking again later.
TEST_F(GarbageCollectorTest, HandedOverInABatchWakesTheThreadOnceAtItsEnd)
{
    Journal j;
    KX::GarbageCollector gc;
    gc.setLingerMs(0);  // each pass ends asleep until the next hand-over
    gc.Add(new Item(&j, "first", true));  // starts the thread
    ASSERT_TRUE(j.waitFor(1));
    ASSERT_TRUE(asleep());
    const long before = thread_switches("garbage", true);
    std::atomic<int> asked {0};
    {
        KX::WakeBatch wakes;
        auto* window = new CountedItem(&j, "window", &asked);
        gc.Add(window);
        ASSERT_TRUE(asleep());  // a collector woken here would look now and find the window held
        window->free = true;  // the event's use of it dropped
    }
    ASSERT_TRUE(j.waitFor(2));
    ASSERT_TRUE(asleep());
    EXPECT_EQ(1, asked.load());
    EXPECT_EQ(1, thread_switches("garbage", true) - before);
    gc.stop();
}

}  // namespace
