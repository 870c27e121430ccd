// Tests of the monitor: notified and timed waits, signals during waits, the invalid monitor.
#include "runtime/kx_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <thread>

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
