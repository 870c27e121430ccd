// Host-name resolver: address test, refusals, waiting clients and their UI events, abort, shutdown.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "hxl/hxl_object_manager.h"
#include "runtime/runtime_test_library.h"
#include "runtime/upper_ports.h"
#include "sip/dn_resolver.h"

namespace {

// A name server the test controls: "slow..." names block until released; "fast" answers at once.
struct Gate {
    // Guards open and entered. Once open is set it stays set, so later "slow" names pass without
    // blocking; the fixture holds a new gate for each test.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;
};
// The lookup is a plain function pointer that carries no state, so FakeLookup reaches the current
// test's gate through this global.
Gate* g_gate = nullptr;

KX::String FakeLookup(const KX::String& host)
{
    // Only the first letter counts, so "slow.example", "slow-1" and "slow-2" all block here. A
    // name that is neither this nor "fast", such as "1nowhere", gets an empty address, which the
    // resolver treats as failure.
    if (host.c_str()[0] == 's') {
        std::unique_lock<std::mutex> lock(g_gate->m);
        // Counted before the wait, so WaitEntered can tell that a worker is inside the lookup and
        // not merely queued.
        ++g_gate->entered;
        g_gate->cv.notify_all();
        g_gate->cv.wait(lock, [] { return g_gate->open; });
        return KX::String("192.0.2.9");
    }
    if (KX::String(host) == KX::String("fast"))
        return KX::String("192.0.2.1");
    return KX::String();
}

// Records the lookup events posted to the UI.
class RecordingUI : public KX::UIPort {
public:
    bool HandsetOffHook() override { return false; }
    void Post(KXEvent* event, bool) override
    {
        // The cast is unchecked: these tests may let no other kind of event reach this port.
        auto* e = static_cast<DnResolveEvent*>(event);
        {
            std::lock_guard<std::mutex> lock(m);
            // Kept as "id:status:text", for instance "7:1:slow.example" for progress and "7:0:"
            // for completion. The text is copied before the event is released below.
            seen.push_back(
                std::to_string(e->getRequestId()) + ":" + std::to_string(e->getStatus()) + ":" + e->getText().c_str());
        }
        cv.notify_all();
        event->release();
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m);
        return seen;
    }
    // True once at least n events were recorded, false after 10 seconds, so a missing event fails
    // the test instead of hanging it.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> seen;
};

class Resolver : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        g_gate = &gate;
        // The lookup and the UI port are in place before the workers start, so no lookup can go to
        // the real name server or post to another port.
        TDnResolver::SetLookup(&FakeLookup);
        KX::SetUIPort(&ui);
        resolver = HXL_Singleton<TDnResolver>::instance();
        resolver->Initialize();
    }
    void TearDown() override
    {
        // The gate opens first because Shutdown joins the workers, and one still blocked in
        // FakeLookup would hold it for ever. The port and the lookup are taken back only when no
        // worker can use them any more.
        Release();
        resolver->Shutdown();
        KX::SetUIPort(nullptr);
        TDnResolver::SetLookup(nullptr);
        Runtime_Test::TearDown();
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.open = true;
        gate.cv.notify_all();
    }
    bool WaitEntered(int n)
    {
        std::unique_lock<std::mutex> lock(gate.m);
        return gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate.entered >= n; });
    }
    static std::string Ev(int id, int status, const char* text)
    {
        return std::to_string(id) + ":" + std::to_string(status) + ":" + text;
    }
    Gate gate;
    RecordingUI ui;
    TDnResolver* resolver = nullptr;
};

TEST_F(Resolver, IpAddressTest)
{
    const std::pair<const char*, bool> rows[] = {{"10.0.0.1", true}, {"1", true}, {"1.", true}, {"", false},
        {".1.2.3", false}, {"1a.example", false}, {"10.0.0.1 ", false}, {"a1", false}};
    for (const auto& r : rows)
        EXPECT_EQ(TDnResolver::IsIpAddress(KX::String(r.first)), r.second) << '"' << r.first << '"';
}

TEST_F(Resolver, ClientIdsGrowByOne)
{
    // Compared with each other and not with fixed numbers, since the id generator is a singleton
    // that earlier tests may have advanced.
    TDnResolverClient a, b;
    EXPECT_EQ(b.GetId(), a.GetId() + 1);
    EXPECT_FALSE(a.IsResolved());
    EXPECT_TRUE(a.GetResult().empty());
}

TEST_F(Resolver, RefusalsLeaveTheClientUntouched)
{
    // A waiting client shows that a refused Resolve returns at once instead of waiting for an
    // answer that won't come. Because the refusals leave done_ false, the same object can be used
    // for the accepted lookup at the end.
    TDnResolverClient_QelUI client;
    EXPECT_FALSE(resolver->AddRequest(KX::String("fast"), nullptr, false));
    EXPECT_FALSE(client.Resolve(KX::String("192.0.2.7")));
    resolver->Shutdown();
    EXPECT_FALSE(client.Resolve(KX::String("fast")));
    EXPECT_FALSE(client.IsResolved());
    EXPECT_TRUE(ui.Events().empty());
    resolver->Initialize();
    EXPECT_TRUE(client.Resolve(KX::String("fast")));
    EXPECT_EQ(std::string(client.GetResult().c_str()), "192.0.2.1");
}

TEST_F(Resolver, QuickAnswerPostsOnlyCompletion)
{
    TDnResolverClient_QelUI ok, failed;
    ASSERT_TRUE(ok.Resolve(KX::String("fast")));
    EXPECT_TRUE(ok.IsResolved());
    EXPECT_EQ(std::string(ok.GetResult().c_str()), "192.0.2.1");
    // A name that begins with a digit but is no address is looked up; this one has no address.
    ASSERT_TRUE(failed.Resolve(KX::String("1nowhere")));
    EXPECT_TRUE(failed.IsResolved());
    EXPECT_TRUE(failed.GetResult().empty());
    // Both answers come well within 500 ms, so neither client posts status 1. The failed lookup's
    // event looks like the successful one's; only GetResult tells them apart.
    EXPECT_EQ(ui.Events(), (std::vector<std::string> {Ev(ok.GetId(), 0, ""), Ev(failed.GetId(), 0, "")}));
}

TEST_F(Resolver, SlowLookupPostsProgressThenCompletion)
{
    TDnResolverClient_QelUI client;
    // Resolve blocks until the gate opens, so it needs a thread of its own while the test looks at
    // the progress event.
    std::thread caller([&] { EXPECT_TRUE(client.Resolve(KX::String("slow.example"))); });
    ASSERT_TRUE(ui.WaitFor(1));
    EXPECT_FALSE(resolver->AddRequest(KX::String("other"), &client, false));  // one lookup per client
    Release();
    caller.join();
    EXPECT_EQ(std::string(client.GetResult().c_str()), "192.0.2.9");
    EXPECT_EQ(
        ui.Events(), (std::vector<std::string> {Ev(client.GetId(), 1, "slow.example"), Ev(client.GetId(), 0, "")}));
    // The entry goes with the answer, once the worker is past informing the client.
    for (int i = 0; i < 500 && resolver->IsListed(client.GetId()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above allows up to 5 seconds (500 times 10 ms) for the worker to remove the entry;
    // with the entry gone there is nothing to abort.
    EXPECT_FALSE(resolver->AbortRequest(client.GetId(), false));
}

TEST_F(Resolver, AbortAnswersOnceAndTheLateLookupInformsNobody)
{
    // On the heap, so that it can be destroyed while its lookup is still blocked. The plain client
    // is used because its Resolve doesn't wait.
    auto* client = new TDnResolverClient;
    ASSERT_TRUE(client->Resolve(KX::String("slow.example")));
    // Makes sure the abort meets a lookup that is already running, the case where the worker comes
    // back later and must find finished_ set.
    ASSERT_TRUE(WaitEntered(1));
    // Asking for the dump also runs DumpTable while AbortRequest holds the table lock.
    EXPECT_TRUE(resolver->AbortRequest(client->GetId(), true));
    EXPECT_TRUE(client->IsResolved());
    EXPECT_TRUE(client->GetResult().empty());
    EXPECT_FALSE(resolver->AbortRequest(client->GetId(), false));
    delete client;  // the late end of the lookup must not touch it
    Release();
    resolver->Shutdown();  // joins the worker after its lookup returned
}

TEST_F(Resolver, ShutdownReleasesWaitingCallers)
{
    TDnResolverClient_QelUI first, second;
    std::thread a([&] { EXPECT_TRUE(first.Resolve(KX::String("slow-1"))); });
    std::thread b([&] { EXPECT_TRUE(second.Resolve(KX::String("slow-2"))); });
    // Both lookups must be blocked in workers before the shutdown starts.
    ASSERT_TRUE(WaitEntered(2));
    std::thread releaser([&] {
        // The callers return as soon as Shutdown aborted their lookups; the workers are joined
        // only after the lookups return.
        a.join();
        b.join();
        Release();
    });
    resolver->Shutdown();
    releaser.join();
    EXPECT_TRUE(first.IsResolved() && second.IsResolved());
    // Empty although Resolve returned true: true says that the request was accepted and has ended,
    // not that an address was found.
    EXPECT_TRUE(first.GetResult().empty());
    EXPECT_TRUE(second.GetResult().empty());
}

TEST_F(Resolver, SystemLookupOfLocalhost)
{
    // Null brings back the system's lookup, so this test goes through KX::LookupHost and
    // inet_ntop.
    TDnResolver::SetLookup(nullptr);
    TDnResolverClient_QelUI client;
    ASSERT_TRUE(client.Resolve(KX::String("localhost")));
    EXPECT_EQ(std::string(client.GetResult().c_str()), "127.0.0.1");
    // Called directly, without a worker or a client. The top-level name "invalid" is reserved and
    // has no addresses, so the result is empty.
    EXPECT_TRUE(TDnResolver::Lookup(KX::String("no-such-host.invalid")).empty());
}

}  // namespace
