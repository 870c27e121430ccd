// Tests of the monitor: notified and timed waits, signals during waits, wakes between threads, the
// invalid monitor.
#include "runtime/kx_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <thread>
#include <vector>

#include "hxl/hxl_test_object_manager.h"
#include "runtime/kx_time.h"

namespace {

using Monitor_Test = HXL_Object_Manager_Test;

TEST_F(Monitor_Test, UntimedWaitReturnsAfterNotify)
{
    KX::Monitor m;
    bool ready = false;
    std::thread notifier([&] {
        KX::MonitorLock lock(m);
        ready = true;
        lock.notify_all();
    });
    {
        KX::MonitorLock lock(m);
        while (!ready)
            EXPECT_EQ(lock.wait(0), 0);
    }
    notifier.join();
}

TEST_F(Monitor_Test, TimedWaitTimesOut)
{
    KX::Monitor m;
    KX::MonitorLock lock(m);
    unsigned start = now_ms();
    EXPECT_EQ(lock.wait(50), ETIMEDOUT);
    unsigned waited = now_ms() - start;
    EXPECT_GE(waited, 50u);
    EXPECT_LT(waited, 1000u);
}

TEST_F(Monitor_Test, SignalDuringTimedWaitDoesNotShortenIt)
{
    struct sigaction sa = {}, old = {};
    sa.sa_handler = [](int) {};
    sigaction(SIGUSR2, &sa, &old);
    KX::Monitor m;
    pthread_t waiter = pthread_self();
    std::atomic<bool> done {false};
    std::thread signaller([&] {
        while (!done) {
            pthread_kill(waiter, SIGUSR2);
            msleep(5);
        }
    });
    {
        KX::MonitorLock lock(m);
        unsigned start = now_ms();
        EXPECT_EQ(lock.wait(80), ETIMEDOUT);
        EXPECT_GE(now_ms() - start, 80u);
    }
    done = true;
    signaller.join();
    sigaction(SIGUSR2, &old, nullptr);
}

TEST_F(Monitor_Test, RecursiveLockAndNotifyWithoutWaiters)
{
    KX::Monitor m;
    m.lock();
    m.lock();
    m.notify();
    m.notify_all();
    m.unlock();
    m.unlock();
}

// Two threads hand a turn back and forth, each waking the other after giving the lock up, as the queues
// of the system do: a wake that lands between the waiter's release of the lock and its sleep, or one
// given while the other is still on its way out of its wait, must not be lost (the test hangs then).
TEST_F(Monitor_Test, TurnsHandedBackAndForthAreNeverLost)
{
    constexpr int kTurns = 20000;
    KX::Monitor m;
    int turn = 0;
    auto player = [&](int me) {
        for (int i = me; i < kTurns; i += 2) {
            {
                KX::MonitorLock lock(m);
                while (turn != i)
                    EXPECT_EQ(lock.wait(0), 0);
                ++turn;
            }
            m.notify();
        }
    };
    std::thread other(player, 1);
    player(0);
    other.join();
    KX::MonitorLock lock(m);
    EXPECT_EQ(turn, kTurns);
}

// Several producers post to one reader that sleeps whenever it has caught up; every post is taken and
// the reader ends, also when posts come while it is on its way into its wait.
TEST_F(Monitor_Test, ReaderOfManyProducersTakesEveryPost)
{
    constexpr int kProducers = 4, kPosts = 5000;
    KX::Monitor m;
    long posted = 0;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i) {
                {
                    KX::MonitorLock lock(m);
                    ++posted;
                }
                m.notify_all();
            }
        });
    long taken = 0;
    {
        KX::MonitorLock lock(m);
        while (taken < kProducers * kPosts) {
            while (posted == taken)
                lock.wait(0);
            taken = posted;
        }
    }
    for (std::thread& t : producers)
        t.join();
    EXPECT_EQ(taken, long {kProducers} * kPosts);
}

// notify_all wakes every waiter, timed or not; notify wakes at least one, and a waiter whose time ran out
// leaves no trace that would keep a later waiter from its wake. Every wait here ends only by a wake (a
// lost one hangs the test).
TEST_F(Monitor_Test, NotifyAllWakesEveryWaiterAndNotifyAtLeastOne)
{
    KX::Monitor m;
    {
        KX::MonitorLock lock(m);
        EXPECT_EQ(lock.wait(1), ETIMEDOUT);
    }
    constexpr int kWaiters = 3;
    int generation = 0, inside = 0, woken = 0;
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w)
        waiters.emplace_back([&, w] {
            KX::MonitorLock lock(m);
            ++inside;
            lock.notify_all();
            while (generation == 0)
                EXPECT_EQ(lock.wait(w == 0 ? 0 : 600000), 0) << "woken, not timed out";
            ++woken;
            lock.notify_all();
            while (generation == 1)
                lock.wait(0);
        });
    {
        KX::MonitorLock lock(m);
        while (inside < kWaiters)
            lock.wait(0);
        generation = 1;  // each waiter has given the lock up inside its wait
    }
    m.notify_all();
    {
        KX::MonitorLock lock(m);
        while (woken < kWaiters)
            lock.wait(0);
        generation = 2;
    }
    for (int i = 0; i < kWaiters; ++i)
        m.notify();  // each wakes one at least, so all leave however they fall
    for (std::thread& t : waiters)
        t.join();
}

// A reader's wake handed to the batch reaches it when the batch flushes; without a batch, after the
// outermost one ended, or with every slot owed, the queue wakes at once itself.
TEST_F(Monitor_Test, WakeBatchOwesEachReaderOnceAndWakesItOnFlush)
{
    KX::Monitor reader;
    EXPECT_FALSE(KX::WakeBatch::Defer(reader));
    bool ready = false;
    std::atomic<bool> waiting {false};
    std::thread waiter([&] {
        KX::MonitorLock lock(reader);
        waiting = true;
        while (!ready)
            lock.wait(0);
    });
    {
        KX::WakeBatch batch;
        while (!waiting)
            std::this_thread::yield();
        {
            KX::MonitorLock lock(reader);  // the waiter is inside wait() once this is taken
            ready = true;
        }
        {
            KX::WakeBatch inner;  // joins the outer batch
            EXPECT_TRUE(KX::WakeBatch::Defer(reader));
        }
        EXPECT_TRUE(KX::WakeBatch::Defer(reader));  // still owed by the outer batch, once
        KX::Monitor others[KX::WakeBatch::kSlots];
        for (int i = 0; i < KX::WakeBatch::kSlots - 1; ++i)
            EXPECT_TRUE(KX::WakeBatch::Defer(others[i]));
        EXPECT_FALSE(KX::WakeBatch::Defer(others[KX::WakeBatch::kSlots - 1]));
        batch.Flush();
        waiter.join();  // hangs (and the test times out) when the owed wake is lost
        EXPECT_TRUE(KX::WakeBatch::Defer(reader));  // the flushed batch takes wakes again
    }
    EXPECT_FALSE(KX::WakeBatch::Defer(reader));
}

}  // namespace
