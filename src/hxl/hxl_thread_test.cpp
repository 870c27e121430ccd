// Tests of HXL threads: state transitions, exceptions, self-deletion, priorities, thread-specific storage.
#include "hxl/hxl_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_test_object_manager.h"
#include "hxl/hxl_thread_manager.h"
#include "hxl/hxl_tss.h"

namespace {

using Thread_Test = HXL_Object_Manager_Test;

// A body that counts its runs and, when asked, loops until a stop is requested or throws.
class Test_Thread : public HXL_Thread {
public:
    enum Mode { once, until_stopped, throw_hxl, throw_other };
    explicit Test_Thread(Mode mode, const char* name = "test")
        : HXL_Thread(name)
        , mode_(mode)
    {
    }
    // Atomic, because the body writes it on its own thread while the test may read it.
    std::atomic<int> runs {0};
    std::atomic<bool> waiting {false};

protected:
    void execute() override
    {
        ++runs;
        switch (mode_) {
        case once:
            break;
        case until_stopped:
            // The stop state is set before wake() writes to the pipe, so a body woken by that byte
            // finds the request here.
            while (!stop_requested()) {
                waiting = true;
                // A stop that falls between the check above and poll is not lost: its byte stays
                // in the pipe and poll returns at once. The byte is not read out, which does no
                // harm as the loop ends after it.
                pollfd p = {wake_fd(), POLLIN, 0};
                ::poll(&p, 1, 10000);
            }
            break;
        case throw_hxl:
            throw HXL_Exception("boom %d", 7);
        case throw_other:
            // An int is no HXL_Exception, so it reaches the catch-all handler in run().
            throw 42;
        }
    }

private:
    Mode mode_;
};

TEST_F(Thread_Test, DestroyedWithoutStartNeverRuns)
{
    Test_Thread* t = new Test_Thread(Test_Thread::once);
    delete t;  // returns once the thread has ended and was joined
    // The destructor joins the thread, and run() unregisters before it returns, so the count is
    // already back to zero.
    EXPECT_EQ(HXL_Thread_Manager::instance()->thread_count(), 0);
}

TEST_F(Thread_Test, StopBeforeStartThenJoin)
{
    Test_Thread t(Test_Thread::once);
    t.stop();
    // The waiting thread, woken by the stop, may already have ended: the request is then behind it.
    EXPECT_TRUE(t.stop_requested() || t.is_stopped());
    // The assertion fires in a child process, so t in this process keeps its state.
    EXPECT_DEATH(t.start(), "state_ == ts_waiting");
    t.join();
    // stop() left started_ false, so run() skipped execute().
    EXPECT_EQ(t.runs, 0);
    EXPECT_TRUE(t.is_stopped());
    EXPECT_FALSE(t.stop_requested());
}

TEST_F(Thread_Test, StartRunsBodyOnceAndStopOnEndedThreadDoesNothing)
{
    Test_Thread t(Test_Thread::once);
    t.start();
    t.join();
    EXPECT_EQ(t.runs, 1);
    // The state is ts_stopped, which matches neither branch of stop(), so it is not turned back
    // into ts_stopping.
    t.stop();
    EXPECT_FALSE(t.stop_requested());
    EXPECT_TRUE(t.is_stopped());
}

TEST_F(Thread_Test, StopAndJoinWakesABodyWaitingOnTheWakeUpPipe)
{
    Test_Thread t(Test_Thread::until_stopped);
    t.start();
    // The body sets the flag just before poll, so seeing it does not yet prove that the body is
    // waiting there; the sleep below covers the gap.
    while (!t.waiting)
        usleep(1000);
    usleep(20000);  // let it enter poll
    timespec before = HXL_OS::current_time();
    t.stop_and_join();
    timespec after = HXL_OS::current_time();
    // An unwoken body would sit in poll for 10 seconds, so a difference below 2 in whole seconds
    // tells a wake-up from a timeout.
    EXPECT_LT(after.tv_sec - before.tv_sec, 2);  // woken, not timed out
    EXPECT_EQ(t.runs, 1);
    EXPECT_TRUE(t.is_stopped());
}

TEST_F(Thread_Test, ExceptionFromBodyIsPrintedOnceAndJoinReturns)
{
    struct {
        Test_Thread::Mode mode;
        // The thread keeps 19 characters and the terminator in its 20-byte name, so the longer
        // name given below is printed cut to a_name_that_is_19ch.
        const char* expected;
    } cases[] = {
        {Test_Thread::throw_hxl, "(a_name_that_is_19ch), exception in execute() - 'boom 7'\n"},
        {Test_Thread::throw_other, "(a_name_that_is_19ch), unexpected exception in execute()\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        {
            // The inner block destroys the thread before the captured text is read, so none of its
            // output can come later.
            Test_Thread t(c.mode, "a_name_that_is_19chars_and_more");
            t.start();
            t.join();
        }
        std::string err = testing::internal::GetCapturedStderr();
        // The message must be the first thing printed, and the search from position 1 below must
        // find no second one.
        EXPECT_EQ(err.find("HXL_Thread.0x"), 0u) << err;
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        EXPECT_EQ(err.find("HXL_Thread.0x", 1), std::string::npos) << err;
    }
}

TEST_F(Thread_Test, StopAndDeleteLetsTheThreadFreeItself)
{
    // Static, because a local class cannot use automatic variables of the function, and the
    // destructor runs on another thread.
    static std::atomic<bool> destroyed {false};
    struct Self_Deleting : Test_Thread {
        Self_Deleting()
            : Test_Thread(until_stopped)
        {
        }
        ~Self_Deleting() override { destroyed = true; }
    };
    destroyed = false;
    // Must come from new, since the thread ends with delete this. After stop_and_delete the
    // pointer may dangle, so the test watches the flag instead.
    Self_Deleting* t = new Self_Deleting;
    t->start();
    t->stop_and_delete();
    // Polls for at most about 30 seconds: 15000 × 2 ms.
    for (int i = 0; i < 15000 && !destroyed; ++i)
        usleep(2000);
    EXPECT_TRUE(destroyed);
    for (int i = 0; i < 15000 && HXL_Thread_Manager::instance()->thread_count(); ++i)
        usleep(2000);
    EXPECT_EQ(HXL_Thread_Manager::instance()->thread_count(), 0);
}

// A thread told to stop and delete itself may end before the call returns: the call must not touch it
// after letting it go. Both run on one CPU, so the thread often runs to its end inside that window.
TEST_F(Thread_Test, StopAndDeleteRightAfterStartNeverTouchesTheEndedThread)
{
    static std::atomic<int> destroyed {0};
    struct Self_Deleting : Test_Thread {
        Self_Deleting()
            : Test_Thread(until_stopped)
        {
        }
        ~Self_Deleting() override { ++destroyed; }
    };
    cpu_set_t saved;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first CPU this thread may use; CPU 0 need not be among them.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    // Threads inherit the affinity of their creator, so those made below share this one CPU with
    // the test.
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    destroyed = 0;
    const int threads = 2000;
    for (int i = 0; i < threads; ++i) {
        Self_Deleting* t = new Self_Deleting;
        t->start();
        // The body cannot end before this stop, so the state is still ts_running, as
        // stop_and_delete asserts for a call from another thread.
        t->stop_and_delete();
    }
    // Restores only the calling thread, so that later tests are not confined to one CPU.
    sched_setaffinity(0, sizeof saved, &saved);
    for (int i = 0; i < 15000 && destroyed < threads; ++i)
        usleep(2000);
    // A thread unregisters before it deletes its object, so 2000 destructions also mean that the
    // manager can be stopped with a count of zero.
    EXPECT_EQ(destroyed, threads);
}

TEST_F(Thread_Test, MisuseIsCaught)
{
    Test_Thread t(Test_Thread::once);
    // Joining a thread that was not started would wait for an end that nobody has asked for, so
    // both joins assert that the state has left ts_waiting.
    EXPECT_DEATH(t.join(), "ts_waiting");
    EXPECT_DEATH(t.stop_and_join(), "ts_waiting");
    Test_Thread running(Test_Thread::until_stopped);
    running.start();
    // For a running thread the destructor takes neither of its branches and reaches the final
    // assertion. This happens in the child only, so the real object must still be stopped below
    // before its scope ends.
    EXPECT_DEATH(running.~Test_Thread(), "state_ == ts_stopped");
    running.stop_and_join();
}

TEST_F(Thread_Test, RefusedPriorityIsPrintedNotFatal)
{
    // The body loops until stopped, so the thread ID stays valid for the priority calls.
    Test_Thread t(Test_Thread::until_stopped);
    t.start();
    EXPECT_GE(HXL_Thread::max_priority(), HXL_Thread::min_priority());
    // A priority outside the SCHED_FIFO range is always refused.
    testing::internal::CaptureStderr();
    t.set_priority(HXL_Thread::max_priority() + 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("pthread_setschedparam(" + std::to_string(HXL_Thread::max_priority() + 1) +
                  ") failed, errno = " + std::to_string(EINVAL)),
        std::string::npos)
        << err;
    // get_priority() returns 0 for a policy other than SCHED_FIFO, so 0 shows that the refused
    // call changed nothing.
    EXPECT_EQ(t.get_priority(), 0);
    t.stop_and_join();
}

// Runs as a user whose saved ID is still root, without real-time rights: asking for SCHED_FIFO must be
// refused and printed, and root must not be taken back for it. Exits 0 when that holds.
void ask_priority_without_rights()
{
    // Two rights are removed: the zero limit takes away RLIMIT_RTPRIO, and leaving effective user
    // ID 0 drops CAP_SYS_NICE. Exit code 2 marks a failed setup, apart from the 1 of a failed
    // check.
    rlimit none = {0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setresuid(1000, 1000, 0) != 0)
        _exit(2);
    Test_Thread t(Test_Thread::until_stopped);
    t.start();
    // The lowest valid priority, so the refusal comes from missing rights (EPERM) and not from the
    // range (EINVAL).
    t.set_priority(HXL_Thread::min_priority());
    bool unchanged = t.get_priority() == 0 && geteuid() == 1000;
    t.stop_and_join();
    _exit(unchanged ? 0 : 1);
}

TEST_F(Thread_Test, PriorityBeyondTheProcessRightsIsRefusedWithoutRegainingRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up a saved root ID";
    // The function runs in a child process, so the changed IDs and limit do not reach the other
    // tests.
    EXPECT_EXIT(ask_priority_without_rights(), testing::ExitedWithCode(0),
        "pthread_setschedparam\\([0-9]+\\) failed, errno = " + std::to_string(EPERM));
}

TEST_F(Thread_Test, ThreadSpecificValuesAreFreedWhenAThreadEnds)
{
    static std::atomic<int> live {0};
    struct Value {
        Value() { ++live; }
        ~Value() { --live; }
    };
    // Static for the same reason as the counter: the local class User names it in execute().
    static HXL_TSS_Adaptor<Value>* adaptor;
    adaptor = new HXL_TSS_Adaptor<Value>;
    struct User : HXL_Thread {
        User()
            : HXL_Thread("tss")
        {
        }
        Value* seen = nullptr;
        void execute() override { seen = adaptor->get(); }
    };
    Value* main_value = adaptor->get();
    EXPECT_EQ(adaptor->get(), main_value);
    {
        User u;
        u.start();
        u.join();
        // Only the addresses are compared, because the value that seen points to is already freed.
        // The main thread's value was live all along, so the two addresses cannot coincide.
        EXPECT_NE(u.seen, main_value);
    }
    EXPECT_EQ(live, 1);  // the thread's value went when it ended
    delete adaptor;  // frees the main thread's value
    EXPECT_EQ(live, 0);
}

TEST(Hxl_OS, DirNameAndExePath)
{
    // The expected result is the directory followed by a slash: a bare name gives "./", and the
    // root, itself a slash, gives "//".
    struct {
        const char* path;
        const char* dir;
    } cases[] = {
        {"/usr/bin/kx7", "/usr/bin/"},
        {"kx7", "./"},
        {"/kx7", "//"},
        {"/", "//"},
    };
    HXL_Object_Manager::start();
    for (const auto& c : cases)
        EXPECT_STREQ(HXL_OS::dir_name(c.path).c_str(), c.dir) << c.path;
    HXL_String exe = HXL_OS::exe_path();
    EXPECT_NE(std::string(exe.c_str()).find("hxl_tests"), std::string::npos) << exe.c_str();
    // The variable outlives the stop below, so it gives up its string while the library is still
    // running.
    exe.reset();
    HXL_Object_Manager::stop();
}

TEST(Hxl_OS, DeadlineCarriesNanosecondsIntoSeconds)
{
    // The values lie on both sides of a full second; 999 and 1500 make a carry out of the
    // nanoseconds likely.
    for (unsigned ms : {0u, 1u, 999u, 1000u, 1500u, 123456u}) {
        timespec before = HXL_OS::current_time();
        timespec d = HXL_OS::deadline_after_ms(ms);
        EXPECT_GE(d.tv_nsec, 0);
        EXPECT_LT(d.tv_nsec, 1000000000L);
        // The nanosecond part may be negative: from 10.9 s to 12.4 s it is 2000 − 500 = 1500 ms.
        // The upper limit below leaves 50 ms for the time between the two clock readings.
        long long diff_ms = (d.tv_sec - before.tv_sec) * 1000LL + (d.tv_nsec - before.tv_nsec) / 1000000LL;
        EXPECT_GE(diff_ms, ms);
        EXPECT_LT(diff_ms, ms + 50LL);
    }
}

}  // namespace

TEST_F(Thread_Test, ThreadsCarryTheirNameAtTheOsLevel)
{
    auto os_name = [](pthread_t id) {
        char name[32] = {};
        EXPECT_EQ(0, ::pthread_getname_np(id, name, sizeof name));
        return std::string(name);
    };
    struct Row {
        const char* name;
        const char* os_name;
    } rows[] = {
        {"Phaselock", "Phaselock"},
        {"DnRes_tmr4", "DnRes_tmr4"},
        {"exactly15_chars", "exactly15_chars"},
        {"ShutdownInvoker", "ShutdownInvoker"},
        {"sixteen_chars_xy", "sixteen_chars_x"},
    };
    for (const Row& row : rows) {
        // The constructor sets the system name from the creating thread, so it can be read before
        // start().
        Test_Thread t(Test_Thread::once, row.name);
        EXPECT_EQ(row.os_name, os_name(t.id())) << row.name;
        EXPECT_STREQ(row.name, t.name()) << "the thread's own name is kept whole";
        t.start();
        t.join();
    }
    // A thread made without a name gets one from its owner; its own name stays empty.
    Test_Thread unnamed(Test_Thread::once, "");
    // The ID is known once the constructor returns, so the name can be set while the thread still
    // waits. Only the system's name changes, not name_.
    unnamed.set_os_name("SaveCfg0");
    EXPECT_EQ("SaveCfg0", os_name(unnamed.id()));
    EXPECT_STREQ("", unnamed.name());
    unnamed.start();
    unnamed.join();
}
