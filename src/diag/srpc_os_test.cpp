// The RPC framework's OS layer and connection map: lock checks, events, threads, texts, references.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "diag/srpc_map.h"
#include "diag/srpc_os.h"

namespace VF_Srpc {
namespace {

std::string thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Text();
    }
    return "";
}

TEST(SrpcMutex, StrictChecks)
{
    Mutex strict(false, true);
    strict.Lock();
    EXPECT_EQ(thrown([&] { strict.Lock(); }), "Mutex::Lock: recursion");
    std::string other;
    std::thread([&] { other = thrown([&] { strict.Unlock(); }); }).join();
    EXPECT_EQ(other, "Mutex::Unlock: not owner");
    strict.Unlock();

    Mutex recursive(true, true);
    recursive.Lock();
    recursive.Lock();
    recursive.Unlock();
    recursive.Unlock();
    std::atomic<bool> got {false};
    std::thread([&] {
        recursive.Lock();
        got = true;
        recursive.Unlock();
    }).join();
    EXPECT_TRUE(got);

    Mutex loose(false, false);
    loose.Lock();
    std::thread([&] { other = thrown([&] { loose.Unlock(); }); }).join();
    EXPECT_EQ(other, "Mutex unlock error");
    loose.Unlock();
}

TEST(SrpcMutex, OverwrittenMagicIsReportedWithoutThrowingFromTheDestructor)
{
    auto* m = new Mutex(false, true);
    m->CorruptForTest();
    EXPECT_EQ(thrown([&] { m->Lock(); }), "Mutex::Lock: corrupted (magic)");
    EXPECT_EQ(thrown([&] { m->Unlock(); }), "Mutex::Unlock: corrupted");
    testing::internal::CaptureStderr();
    delete m;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("corrupted"), std::string::npos);
}

TEST(SrpcEvent, ManualAndAutoReset)
{
    Event manual(2);
    EXPECT_EQ(manual.IsSet(), 1);
    EXPECT_EQ(manual.IsSet(), 1);
    manual.Reset();
    EXPECT_EQ(manual.Wait(0), 0);

    std::vector<std::thread> waiters;
    std::atomic<int> twos {0};
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (manual.Wait(Event::kInfinite) == 2)
                ++twos;
        });
    manual.Set(2);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(twos, 3);

    Event autoreset(1);
    std::atomic<int> woken {0};
    std::thread a([&] {
        if (autoreset.Wait(Event::kInfinite) == 2)
            ++woken;
    });
    autoreset.Set(2);
    a.join();
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(autoreset.IsSet(), 0);
}

TEST(SrpcEvent, TimedWaitEndsAtItsDeadline)
{
    Event e(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.Wait(1500), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 1500);
}

class Body : public Thread {
public:
    Body(const char* name, bool autoDelete, std::atomic<int>* runs)
        : Thread(name, autoDelete)
        , runs_(runs)
    {
    }
    ~Body() override { ++*runs_; }
    Thread* seen = nullptr;

protected:
    void Run() override
    {
        seen = Current();
        ++*runs_;
        while (!IsStopRequested() && Name()[0] == 'w')
            Sleep(1);
    }

private:
    std::atomic<int>* runs_;
};

TEST(SrpcThread, NamesStartStopAndAutoDelete)
{
    std::atomic<int> runs {0};
    Body named("abcdefghijklmnopqrst", false, &runs);
    EXPECT_STREQ(named.Name(), "abcdefghijklmnop");

    Body* waiting = new Body("wait", false, &runs);
    waiting->Start(false);
    EXPECT_FALSE(waiting->Stop(true));
    EXPECT_EQ(waiting->seen, waiting);
    EXPECT_EQ(Thread::Current(), nullptr);
    delete waiting;
    EXPECT_EQ(runs, 2);

    // Started with wait, an auto-delete object is gone when Start returns.
    Body* once = new Body("once", true, &runs);
    once->Start(true);
    EXPECT_EQ(runs, 4);

    EXPECT_EQ(thrown([&] { named.SetPriority(7); }), "Invalid parameter: 7");
    EXPECT_EQ(thrown([&] { named.SetPriority(-1); }), "Invalid parameter: -1");
    EXPECT_EQ(thrown([&] { named.SetPriority(3); }), "");
}

TEST(SrpcFormat, BufferBoundaries)
{
    EXPECT_EQ(FormatString("%s", std::string(1023, 'a').c_str()).size(), 1023u);
    EXPECT_EQ(FormatString("%s", std::string(1024, 'a').c_str()).size(), 1024u);
    EXPECT_EQ(FormatString("%s", std::string(9000, 'a').c_str()).size(), 8191u);
    Exception original("x=%d", 5);
    Exception copy(original);
    EXPECT_STREQ(copy.Text(), "x=5");
    EXPECT_STREQ(copy.Detail(), "");
}

struct Key {
    int id = 0;
    int hash = 0;
};

class CountingMap : public _Lib_RchMap::RchMap<Key, int> {
public:
    ~CountingMap() override { RemoveAll(); }
    uint32_t Hash(const Key& k) const override { return static_cast<uint32_t>(k.hash); }
    bool Equal(const Key& a, const Key& b) const override { return a.id == b.id; }
    void OnRemove(Entry*) override { ++removed; }
    void OnFree(Entry*) override { ++freed; }
    int removed = 0;
    int freed = 0;
};

TEST(SrpcMap, ReferencesRemovalAndIteration)
{
    CountingMap map;
    // Hashes equal modulo 1023 share one chain.
    auto* a = map.Find({1, 5}, true);
    auto* b = map.Find({2, 5 + 1023}, true);
    EXPECT_NE(a, b);
    EXPECT_EQ(map.Find({1, 5}, false), a);
    EXPECT_EQ(map.Find({2, 5 + 1023}, false), b);
    EXPECT_EQ(map.RefCount(a), 2);
    map.Release(a);
    map.Release(b);
    EXPECT_EQ(map.Size(), 2);

    // Releasing the last reference of a live entry keeps it.
    EXPECT_FALSE(map.Release(a));
    EXPECT_EQ(map.Size(), 2);
    EXPECT_EQ(map.RefCount(a), 0);
    EXPECT_EQ(thrown([&] { map.Remove(a); }), "Assert failed: \"refcount > 0\"");

    // Removed twice: one OnRemove; freed with its last reference.
    map.AddRef(a);
    map.Remove(a);
    map.Remove(a);
    EXPECT_EQ(map.removed, 1);
    EXPECT_EQ(map.First(false), b);
    map.Release(b);
    auto* first = map.First(true);
    EXPECT_TRUE(first == a || first == b);
    map.Release(first);
    EXPECT_TRUE(map.Release(a));
    EXPECT_EQ(map.freed, 1);
    EXPECT_EQ(map.Size(), 1);

    // An iterator holding an entry removed meanwhile keeps it alive; Next moves on and frees it.
    auto* c = map.Find({3, 9}, true);
    map.Release(c);
    auto* it = map.First(false);
    map.AddRef(it);
    map.Remove(it);
    map.Release(it);
    EXPECT_EQ(map.freed, 1);
    auto* next = map.Next(it, false);
    EXPECT_EQ(map.freed, 2);
    if (next)
        map.Release(next);
}

}  // namespace
}  // namespace VF_Srpc
