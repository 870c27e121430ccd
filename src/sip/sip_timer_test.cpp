// The SIP stack's timer table: refusals, expiry by the elapsed time, clock steps, and its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime_test_library.h"
#include "sip/sip_timer.h"

namespace {

timeval g_now {1000, 0};
timeval test_clock() { return g_now; }
void set_ms(long ms) { g_now = timeval {ms / 1000, (ms % 1000) * 1000}; }

std::vector<std::string> g_fired;
KXSipTimer* g_table = nullptr;
bool g_restart = false;

void on_expiry(SipTimerKey* key, SipTimerBuffer* data)
{
    g_fired.push_back(key->pMethod ? key->pMethod : "");
    if (g_restart) {
        g_restart = false;
        Sdf_st_error err;
        EXPECT_TRUE(g_table->AddTimer(100, 0, on_expiry, data, key, &err));
    }
}

SipTimerKey* make_key(const char* method, unsigned seq)
{
    auto* key = new SipTimerKey;
    key->dCallid = ::strdup("call-1");
    key->pMethod = ::strdup(method);
    key->dSeq = seq;
    return key;
}

class SipTimerTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        set_ms(1000000);
        g_fired.clear();
        g_table = &table_;
        data_ = new SipTimerBuffer;
    }
    void TearDown() override
    {
        table_.Clear();
        for (SipTimerKey* k : keys_)
            sip_freeTimerKey(k);
        sip_freeTimerBuffer(data_);
        Runtime_Test::TearDown();
    }
    SipTimerKey* key(const char* method, unsigned seq = 0)
    {
        keys_.push_back(make_key(method, seq));
        return keys_.back();
    }
    bool add(uint32_t ms, SipTimerKey* k)
    {
        Sdf_st_error err;
        return table_.AddTimer(ms, 0, on_expiry, data_, k, &err);
    }

    KXSipTimer table_ {test_clock};
    SipTimerBuffer* data_ = nullptr;
    std::vector<SipTimerKey*> keys_;
};

TEST_F(SipTimerTest, ExpiresOnlyOnceItsTimeIsCovered)
{
    ASSERT_TRUE(add(500, key("INVITE")));
    set_ms(1000499);
    EXPECT_EQ(table_.Scan(g_now), 0);
    EXPECT_EQ(table_.NextTimeout(), 1);
    set_ms(1000500);
    EXPECT_EQ(table_.Scan(g_now), 1);
    EXPECT_EQ(g_fired, std::vector<std::string> {"INVITE"});
    EXPECT_EQ(table_.Count(), 0u);
    EXPECT_EQ(table_.NextTimeout(), 1000);  // empty table
}

TEST_F(SipTimerTest, ZeroTimerNeedsOneElapsedMillisecond)
{
    ASSERT_TRUE(add(0, key("BYE")));
    EXPECT_EQ(table_.Scan(g_now), 0);
    set_ms(1000001);
    EXPECT_EQ(table_.Scan(g_now), 1);
}

TEST_F(SipTimerTest, DuplicateKeyIsRefusedAndRunningTimerKept)
{
    SipTimerKey* k = key("INVITE");
    ASSERT_TRUE(add(300, k));
    const int refs = k->dRefCount.load();
    EXPECT_FALSE(add(50, k));
    EXPECT_EQ(k->dRefCount.load(), refs);  // both references of the refusal dropped again
    set_ms(1000050);
    EXPECT_EQ(table_.Scan(g_now), 0);
    set_ms(1000300);
    EXPECT_EQ(table_.Scan(g_now), 1);
}

TEST_F(SipTimerTest, The501stTimerIsRefused)
{
    for (unsigned i = 0; i < KXSipTimer::kMaxTimers; ++i)
        ASSERT_TRUE(add(1000, key("OPTIONS", i + 1))) << i;
    const std::string before = output();
    EXPECT_FALSE(add(1000, key("OPTIONS", 9999)));
    EXPECT_NE(output().find("Duplicate key received in Sip Timer."), std::string::npos);
    EXPECT_EQ(table_.Count(), KXSipTimer::kMaxTimers);
}

TEST_F(SipTimerTest, StoppingTwiceAnswersNotFound)
{
    SipTimerKey* k = key("REGISTER");
    ASSERT_TRUE(add(1000, k));
    SipTimerKey* key_out = nullptr;
    SipTimerBuffer* data_out = nullptr;
    Sdf_st_error err;
    EXPECT_TRUE(table_.StopTimer(k, &key_out, &data_out, &err));
    EXPECT_EQ(key_out, k);
    EXPECT_EQ(data_out, data_);
    EXPECT_EQ(err.errCode, Sdf_en_noUaError);
    EXPECT_FALSE(table_.StopTimer(k, &key_out, &data_out, &err));
    EXPECT_EQ(err.errCode, Sdf_en_noExist);
    set_ms(1002000);
    EXPECT_EQ(table_.Scan(g_now), 0);
}

TEST_F(SipTimerTest, ClockStepsBackAndForward)
{
    ASSERT_TRUE(add(400, key("INVITE", 1)));
    ASSERT_TRUE(add(900, key("INVITE", 2)));
    set_ms(1000100);
    EXPECT_EQ(table_.Scan(g_now), 0);  // 300 and 800 left, stamped at 1000100
    set_ms(999000);  // back: nothing counts down
    EXPECT_EQ(table_.Scan(g_now), 0);
    set_ms(1000399);
    EXPECT_EQ(table_.Scan(g_now), 0);
    set_ms(1000400);
    EXPECT_EQ(table_.Scan(g_now), 1);
    set_ms(1010000);  // far forward: the rest expires at once
    EXPECT_EQ(table_.Scan(g_now), 1);
}

TEST_F(SipTimerTest, RoutineMayStartTheSameKeyAgain)
{
    SipTimerKey* k = key("INVITE");
    ASSERT_TRUE(add(10, k));
    g_restart = true;
    set_ms(1000010);
    EXPECT_EQ(table_.Scan(g_now), 1);
    EXPECT_EQ(table_.Count(), 1u);
    set_ms(1000110);
    EXPECT_EQ(table_.Scan(g_now), 1);
}

// The thread sleeps without a deadline while the table is empty and wakes for a new timer.
std::mutex g_thread_m;
std::condition_variable g_thread_cv;
int g_thread_fired = 0;
void on_thread_expiry(SipTimerKey*, SipTimerBuffer*)
{
    std::lock_guard<std::mutex> g(g_thread_m);
    ++g_thread_fired;
    g_thread_cv.notify_all();
}

TEST_F(SipTimerTest, ThreadWakesForATimerAddedWhileIdle)
{
    KXSipTimer table;
    ASSERT_TRUE(table.StartThread());
    SipTimerKey* k = make_key("OPTIONS", 1);
    auto* data = new SipTimerBuffer;
    Sdf_st_error err;
    ASSERT_TRUE(table.AddTimer(5, 0, on_thread_expiry, data, k, &err));
    {
        std::unique_lock<std::mutex> g(g_thread_m);
        EXPECT_TRUE(g_thread_cv.wait_for(g, std::chrono::seconds(5), [] { return g_thread_fired == 1; }));
    }
    table.StopThread();
    sip_freeTimerKey(k);
    sip_freeTimerBuffer(data);
}

// A stop ends the timer thread while other threads start and stop timers: none of their changes to the
// thread's wake-up may take back the wake the stop gave it.
TEST_F(SipTimerTest, StopEndsTheThreadWhileOtherThreadsStartAndStopTimers)
{
    for (int round = 0; round < 40; ++round) {
        KXSipTimer table;
        ASSERT_TRUE(table.StartThread());
        std::atomic<bool> churning {true};
        std::atomic<long> turns {0};
        std::thread churn([&] {
            SipTimerKey* k = make_key("OPTIONS", 1);
            auto* data = new SipTimerBuffer;
            Sdf_st_error err;
            while (churning.load()) {
                table.AddTimer(600000, 0, on_thread_expiry, data, k, &err);
                table.StopTimer(k, nullptr, nullptr, &err);
                ++turns;
            }
            sip_freeTimerKey(k);
            sip_freeTimerBuffer(data);
        });
        while (turns.load() < 100)
            std::this_thread::yield();
        auto stopped = std::async(std::launch::async, [&] { table.StopThread(); });
        const bool ended = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        churning = false;
        churn.join();
        if (!ended) {
            // Woken by a timer of its own, a thread that missed the stop still ends.
            SipTimerKey* k = make_key("OPTIONS", 2);
            auto* data = new SipTimerBuffer;
            Sdf_st_error err;
            table.AddTimer(1, 0, on_thread_expiry, data, k, &err);
            stopped.wait();
            table.Clear();
            sip_freeTimerKey(k);
            sip_freeTimerBuffer(data);
        }
        ASSERT_TRUE(ended) << "round " << round << ": the stop waited more than 10 s";
        table.Clear();
    }
}

// A running timer thread over a table of its own, with OPTIONS timers whose expiries count in
// g_thread_fired.
class TimerThreadTest : public SipTimerTest {
protected:
    void SetUp() override
    {
        SipTimerTest::SetUp();
        {
            std::lock_guard<std::mutex> g(g_thread_m);
            g_thread_fired = 0;
        }
        thread_data_ = new SipTimerBuffer;
        ASSERT_TRUE(table.StartThread());
    }
    void TearDown() override
    {
        table.StopThread();
        table.Clear();
        for (SipTimerKey* k : thread_keys_)
            sip_freeTimerKey(k);
        sip_freeTimerBuffer(thread_data_);
        SipTimerTest::TearDown();
    }
    bool start(uint32_t ms, unsigned seq)
    {
        thread_keys_.push_back(make_key("OPTIONS", seq));
        Sdf_st_error err;
        return table.AddTimer(ms, 0, on_thread_expiry, thread_data_, thread_keys_.back(), &err);
    }
    bool fired(int n)
    {
        std::unique_lock<std::mutex> g(g_thread_m);
        return g_thread_cv.wait_for(g, std::chrono::seconds(10), [n] { return g_thread_fired == n; });
    }
    KXSipTimer table;

private:
    SipTimerBuffer* thread_data_ = nullptr;
    std::vector<SipTimerKey*> thread_keys_;
};

// A thread asleep until a far expiry wakes for a nearer timer added meanwhile; one added behind the
// nearest leaves it asleep and still runs in turn.
TEST_F(TimerThreadTest, ThreadWakesForANearerTimerWhileSleepingTowardsAFarOne)
{
    ASSERT_TRUE(start(600000, 1));
    // The thread takes the far expiry as its deadline once it sleeps; the next two come after that or
    // while it computes it, and both ways must fire.
    ASSERT_TRUE(start(20, 2));
    ASSERT_TRUE(start(40, 3));
    EXPECT_TRUE(fired(2));
    EXPECT_EQ(table.Count(), 1u);
}

// The sleeps (voluntary switches) of the one thread named SIP_timer; -1 unless exactly one runs.
long timer_thread_sleeps()
{
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    long sleeps = -1;
    int found = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != "SIP_timer")
            continue;
        ++found;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sleeps = std::stol(line.substr(line.find(':') + 1));
    }
    ::closedir(dir);
    return found == 1 ? sleeps : -1;
}

// The sleeps of the timer thread once it sleeps (unchanged over 5 ms); -1 unless exactly one runs.
long settled_timer_thread_sleeps()
{
    long sleeps = -1;
    for (int i = 0; i < 3000; ++i) {
        sleeps = timer_thread_sleeps();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (sleeps >= 0 && timer_thread_sleeps() == sleeps)
            break;
    }
    return sleeps;
}

// A nearer timer started while the thread sleeps towards a far expiry (a retransmission started after a
// transaction's end was armed) moves its wake forward without waking it now: it wakes once, to run it.
TEST_F(TimerThreadTest, ANearerTimerDoesNotWakeTheThreadBeforeItsExpiry)
{
    ASSERT_TRUE(start(600000, 1));
    const long before = settled_timer_thread_sleeps();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(start(400, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> g(g_thread_m);
        EXPECT_EQ(g_thread_fired, 0);
    }
    EXPECT_EQ(timer_thread_sleeps(), before);
    EXPECT_TRUE(fired(1));
    EXPECT_EQ(table.Count(), 1u);
}

// A retransmission stopped by its answer while the thread sleeps towards its expiry leaves the thread
// asleep through that time, towards the next expiry, which still runs.
TEST_F(TimerThreadTest, AStoppedTimerDoesNotWakeTheThreadAtItsExpiry)
{
    ASSERT_TRUE(start(600000, 1));
    ASSERT_TRUE(start(100, 2));
    const long before = settled_timer_thread_sleeps();
    ASSERT_GE(before, 0);
    SipTimerKey* key = make_key("OPTIONS", 2);
    Sdf_st_error err;
    EXPECT_TRUE(table.StopTimer(key, nullptr, nullptr, &err));
    sip_freeTimerKey(key);
    ASSERT_TRUE(start(300, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the stopped expiry
    EXPECT_EQ(timer_thread_sleeps(), before);
    EXPECT_TRUE(fired(1));
    EXPECT_EQ(table.Count(), 1u);
}

}  // namespace
