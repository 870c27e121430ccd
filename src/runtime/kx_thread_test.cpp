// Tests of the thread adaptor, the millisecond sleep and clock, and the application exception.
#include "runtime/kx_thread.h"

#include <gtest/gtest.h>

#include "hxl/hxl_test_object_manager.h"
#include "runtime/kx_exception.h"
#include "runtime/kx_monitor.h"
#include "runtime/kx_time.h"

namespace {

using Thread_Adaptor_Test = HXL_Object_Manager_Test;

// An owner whose loop runs until its own flag is cleared, as the system's threads do.
class Worker : public KX::Monitor {
public:
    virtual void loop()
    {
        KX::MonitorLock lock(*this);
        ++passes;
        while (running)
            lock.wait(1000);
    }
    void quit()
    {
        KX::MonitorLock lock(*this);
        running = false;
        lock.notify_all();
    }
    bool running = true;
    int passes = 0;
};

class Derived_Worker : public Worker {
public:
    void loop() override { passes = 100; }
};

TEST_F(Thread_Adaptor_Test, RunsTheMemberFunctionOnceAndStopDoesNotInterruptIt)
{
    Worker w;
    KX::Thread_Adaptor<Worker> thread(&w, &Worker::loop, "worker");
    thread.start();
    thread.stop();  // only a request: the body keeps waiting on its monitor
    msleep(20);
    EXPECT_FALSE(thread.is_stopped());
    w.quit();
    thread.join();
    EXPECT_EQ(w.passes, 1);
    EXPECT_STREQ(thread.name(), "worker");
}

TEST_F(Thread_Adaptor_Test, VirtualMemberDispatchesOnTheDynamicType)
{
    Derived_Worker w;
    KX::Thread_Adaptor<Worker> thread(&w, &Worker::loop, "");
    thread.start();
    thread.join();
    EXPECT_EQ(w.passes, 100);
}

TEST(Time, SleepAndClock)
{
    unsigned start = now_ms();
    EXPECT_EQ(msleep(0), 0);
    EXPECT_LT(now_ms() - start, 50u);
    start = now_ms();
    EXPECT_EQ(msleep(30), 0);
    EXPECT_GE(now_ms() - start, 30u);
    // Differences stay right across the 32-bit wrap.
    unsigned before_wrap = 0xFFFFFFF0u, after_wrap = 0x10u;
    EXPECT_EQ(after_wrap - before_wrap, 0x20u);
}

TEST(KX_Exception, CarriesItsFixedText)
{
    HXL_Object_Manager::start();
    try {
        throw KX::KXException("Cannot open master terminal device");
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot open master terminal device");
    }
    EXPECT_STREQ(KX::KXException("100%% sure").what(), "100% sure");
    HXL_Object_Manager::stop();
}

}  // namespace
