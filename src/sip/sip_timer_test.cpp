// The SIP stack's timer table: refusals, expiry by the elapsed time, clock steps, and its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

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

// A thread asleep until a far expiry wakes for a nearer timer added meanwhile; one added behind the
// nearest leaves it asleep and still runs in turn.
TEST_F(SipTimerTest, ThreadWakesForANearerTimerWhileSleepingTowardsAFarOne)
{
    KXSipTimer table;
    ASSERT_TRUE(table.StartThread());
    SipTimerKey* far = make_key("OPTIONS", 1);
    SipTimerKey* near = make_key("OPTIONS", 2);
    SipTimerKey* later = make_key("OPTIONS", 3);
    auto* data = new SipTimerBuffer;
    Sdf_st_error err;
    {
        std::lock_guard<std::mutex> g(g_thread_m);
        g_thread_fired = 0;
    }
    ASSERT_TRUE(table.AddTimer(600000, 0, on_thread_expiry, data, far, &err));
    // The thread takes the far expiry as its deadline once it sleeps; the next two come after that or
    // while it computes it, and both ways must fire.
    ASSERT_TRUE(table.AddTimer(20, 0, on_thread_expiry, data, near, &err));
    ASSERT_TRUE(table.AddTimer(40, 0, on_thread_expiry, data, later, &err));
    {
        std::unique_lock<std::mutex> g(g_thread_m);
        EXPECT_TRUE(g_thread_cv.wait_for(g, std::chrono::seconds(10), [] { return g_thread_fired == 2; }));
    }
    EXPECT_EQ(table.Count(), 1u);
    table.StopThread();
    table.Clear();
    sip_freeTimerKey(far);
    sip_freeTimerKey(near);
    sip_freeTimerKey(later);
    sip_freeTimerBuffer(data);
}

}  // namespace
