// The session manager's queue and dispatch loop: order, the front flag, handing out by class,
// failing handlers, its own timer queue, and start-up rules.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/timer_event.h"
#include "sipkit/osip_memory.h"
#include "sip/sip_test_env.h"

namespace {

class SessionManagerTest : public SipTest { };

// A session-layer timer event as call control posts it.
class TestSessionEvent : public KXEvent {
public:
    TestSessionEvent()
        : KXEvent(KX_Session_Event)
    {
    }
};

TEST_F(SessionManagerTest, EventsFromSeveralThreadsKeepTheirOrder)
{
    KXSessionManager manager;
    RecordingController* c = RecordingController::last;
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                manager.PostEvent(new ButtonEvent(t * 1000 + i, -1), false);
        });
    for (auto& p : posters)
        p.join();
    ASSERT_TRUE(c->wait_for(kThreads * kEach));
    std::vector<int> last(kThreads, -1);
    for (const std::string& s : c->snapshot()) {
        const int code = std::stoi(s.substr(7));
        EXPECT_GT(code % 1000, last[code / 1000]) << s;  // each poster's events in its order
        last[code / 1000] = code % 1000;
    }
}

// Holds the dispatch thread inside a timer action until opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    void pass()
    {
        std::unique_lock<std::mutex> g(m);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return open; });
    }
    void wait_entered()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
};

TEST_F(SessionManagerTest, FrontFlagOvertakesQueuedEvents)
{
    KXSessionManager manager;
    RecordingController* c = RecordingController::last;
    Gate gate;
    manager.timers().add(new KX::TimerEventT<Gate>(0, &gate, &Gate::pass));
    gate.wait_entered();  // the loop is busy while these are queued
    manager.PostEvent(new ButtonEvent(1, -1), false);
    manager.PostEvent(new ButtonEvent(2, -1), false);
    manager.PostEvent(new ButtonEvent(3, -1), true);
    gate.release();
    ASSERT_TRUE(c->wait_for(3));
    const std::vector<std::string> expected = {"button 3", "button 1", "button 2"};
    EXPECT_EQ(c->snapshot(), expected);
}

// An event that, when let go on the dispatch thread, hands two readers' wakes to the thread's batch and
// notes whether the batch took them (it takes kSlots readers at most).
class WakingEvent : public KXEvent {
public:
    WakingEvent(KX::Monitor* readers, std::vector<int>* taken)
        : KXEvent(KX_System_Event)
        , readers_(readers)
        , taken_(taken)
    {
    }
    void release() override
    {
        taken_->push_back(KX::WakeBatch::Defer(readers_[0]) + KX::WakeBatch::Defer(readers_[1]));
        KXEvent::release();
    }

private:
    KX::Monitor* readers_;
    std::vector<int>* taken_;
};

// Events waiting in the queue when a turn ends are handled before the readers are woken, kWakeEvents of
// them at most: the readers their hand-offs owe fill one batch until the next one begins.
TEST_F(SessionManagerTest, WaitingEventsShareTheWakesOfABoundedGroup)
{
    // The readers outlive the manager: its thread still flushes their wakes after the last event.
    constexpr int kEvents = KXSessionManager::kWakeEvents + 2;
    std::vector<KX::Monitor> readers(2 * kEvents);
    std::vector<int> taken;
    KXSessionManager manager;
    RecordingController* c = RecordingController::last;
    Gate gate;
    manager.timers().add(new KX::TimerEventT<Gate>(0, &gate, &Gate::pass));
    gate.wait_entered();
    for (int i = 0; i < kEvents; ++i)
        manager.PostEvent(new WakingEvent(&readers[2 * i], &taken), false);
    manager.PostEvent(new ButtonEvent(1, -1), false);
    gate.release();
    ASSERT_TRUE(c->wait_for(1));
    std::vector<int> expected;
    for (int i = 0; i < kEvents; ++i) {
        const int owed_before = 2 * (i % KXSessionManager::kWakeEvents);
        expected.push_back(std::clamp(KX::WakeBatch::kSlots - owed_before, 0, 2));
    }
    EXPECT_EQ(taken, expected);
}

TEST_F(SessionManagerTest, EventsGoToTheirHandlerByClass)
{
    KXSessionManager manager;
    RecordingController* c = RecordingController::last;
    manager.PostEvent(new ButtonEvent(BN_DND, -1), false);
    manager.PostEvent(new HookEvent(3, "123", HookEvent::Origin {2}), false);
    manager.PostEvent(new SipEvent(KX_Sip_Bye, nullptr), false);
    auto* invalid = new SipEvent(KX_Sip_Cancel, nullptr);
    invalid->Invalidate();
    manager.PostEvent(invalid, false);
    manager.PostEvent(new TelephonyEvent(KX_Tel_Idle_Ev_Type, nullptr, 0), false);  // no handler
    manager.PostEvent(new TestSessionEvent, false);
    ASSERT_TRUE(c->wait_for(5));
    const std::vector<std::string> expected = {"button 34", "hook 3", "sip 8", "invalidated 9", "session"};
    EXPECT_EQ(c->snapshot(), expected);
}

TEST_F(SessionManagerTest, AFailingHandlerDoesNotEndTheLoop)
{
    KXSessionManager manager;
    RecordingController* c = RecordingController::last;
    c->throw_on_sip = true;
    manager.PostEvent(new SipEvent(KX_Sip_Ok, nullptr), false);
    manager.PostEvent(new ButtonEvent(5, -1), false);
    ASSERT_TRUE(c->wait_for(1));
    EXPECT_EQ(c->snapshot().front(), "button 5");
    EXPECT_NE(output().find("Handling an event failed: handler failed"), std::string::npos);
}

// A timer event that notes the name of the thread that fired it.
struct NameNote : KX::TimerEvent {
    RecordingController* c;
    NameNote(uint32_t ms, RecordingController* r)
        : KX::TimerEvent(ms)
        , c(r)
    {
    }
    void fire() override
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        c->note(name);
    }
};

TEST_F(SessionManagerTest, OwnTimerFiresOnTheDispatchThreadWithoutPolling)
{
    KXSessionManager manager;
    RecordingController* c = RecordingController::last;
    manager.timers().add(new NameNote(30, c));
    ASSERT_TRUE(c->wait_for(1));
    EXPECT_EQ(c->snapshot().front(), "SIP_dispatch");
}

// The dispatch thread parses and answers: a small block the stack releases there is kept for its next
// message.
struct ReleaseNote : KX::TimerEvent {
    RecordingController* c;
    explicit ReleaseNote(RecordingController* r)
        : KX::TimerEvent(10)
        , c(r)
    {
    }
    void fire() override
    {
        sipkit::osipRelease(std::malloc(40));
        c->note(std::to_string(sipkit::cachedOsipBlocks()));
        sipkit::releaseOsipBlocks();
    }
};

TEST_F(SessionManagerTest, TheDispatchThreadKeepsTheStacksFreedBlocks)
{
    KXSessionManager manager;
    RecordingController* c = RecordingController::last;
    manager.timers().add(new ReleaseNote(c));
    ASSERT_TRUE(c->wait_for(1));
    EXPECT_EQ(c->snapshot().front(), "1");
}

// A timer that falls due while the dispatch thread is between running the due timers and choosing its
// sleep (the thread held up there, as on a loaded machine) is run, not slept on: the clock moves 60 ms at
// each look the dispatch thread takes, so a 100 ms timer is 40 ms ahead at the run and 20 ms overdue when
// the sleep is chosen.
TEST_F(SessionManagerTest, TimerFallingDueBeforeTheSleepIsRun)
{
    struct LateClock : KX::TimerClock {
        timeval base = KX::timer_now();
        std::atomic<int> looks {0};
        timeval now() override
        {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            const int n = std::string(name) == "SIP_dispatch" ? ++looks : looks.load();
            const long us = base.tv_usec + 60000L * n;
            return timeval {base.tv_sec + us / 1000000, us % 1000000};
        }
    } clock;
    KX::TimerClock* previous = KX::set_timer_clock(&clock);
    {
        KXSessionManager manager;
        RecordingController* c = RecordingController::last;
        manager.timers().add(new NameNote(100, c));
        EXPECT_TRUE(c->wait_for(1));
    }
    KX::set_timer_clock(previous);
}

// The queue's reader sleeping with no limit is woken by the one wake owed for its sleep, and holds the
// monitor exactly once again afterwards; a second poster owes nothing for the same sleep, and nothing is
// owed while the reader is awake. A lost wake leaves the reader asleep and the test times out.
TEST_F(SessionManagerTest, QueueReaderIsWokenOncePerSleep)
{
    DispatchQueue queue;
    {
        KX::MonitorLock lock(queue);
        EXPECT_FALSE(queue.TakeSleeper()) << "the reader is awake";
    }
    std::promise<void> holding;
    std::atomic<bool> woken {false};
    std::thread reader([&] {
        KX::MonitorLock lock(queue);
        holding.set_value();
        queue.Sleep(-1);
        woken = true;
    });
    holding.get_future().wait();
    bool owed = false, owed_again = false;
    {
        KX::MonitorLock lock(queue);  // taken once the reader has given it up to sleep
        owed = queue.TakeSleeper();
        owed_again = queue.TakeSleeper();
    }
    EXPECT_TRUE(owed);
    EXPECT_FALSE(owed_again) << "one wake per sleep";
    if (owed)
        queue.Wake();
    reader.join();
    EXPECT_TRUE(woken);
    KX::MonitorLock lock(queue);  // given back by the reader's scope
    EXPECT_FALSE(queue.TakeSleeper());
}

// A sleep with a limit ends by itself after that many milliseconds, and a wake given between the
// reader's giving up the lock and its wait ends that wait at once instead of being lost.
TEST_F(SessionManagerTest, QueueReaderSleepHasALimitAndKeepsAWakeGivenBeforeItsWait)
{
    DispatchQueue queue;
    KX::MonitorLock lock(queue);
    const auto start = std::chrono::steady_clock::now();
    queue.Sleep(30);
    const auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(slept, std::chrono::milliseconds(30));
    EXPECT_LT(slept, std::chrono::seconds(20)) << "the limit is in milliseconds";

    // The poster gets the lock only when the reader gives it up to sleep, so its wake may land before the
    // reader is inside the wait: that sleep must end all the same.
    std::thread poster([&] {
        bool owed = false;
        {
            KX::MonitorLock held(queue);
            owed = queue.TakeSleeper();
        }
        if (owed)
            queue.Wake();
    });
    queue.Sleep(-1);  // hangs (and the test times out) when the wake is lost
    poster.join();
}

// The queue gives its blocks back only when it is empty: events posted while the quiet dispatch thread
// was handing memory back stay queued, in their order, for it to handle.
TEST_F(SessionManagerTest, GivingBackTheQueuesBlocksKeepsEveryQueuedEvent)
{
    DispatchQueue queue;
    queue.GiveBackBlocks();
    EXPECT_TRUE(queue.events.empty());
    std::vector<KXEvent*> posted;
    for (int i = 0; i < 3; ++i)
        posted.push_back(new ButtonEvent(i, -1));
    {
        KX::MonitorLock lock(queue);
        queue.events.assign(posted.begin(), posted.end());
    }
    queue.GiveBackBlocks();
    KX::MonitorLock lock(queue);
    EXPECT_EQ(std::vector<KXEvent*>(queue.events.begin(), queue.events.end()), posted);
    for (KXEvent* e : queue.events)
        e->release();
    queue.events.clear();
}

// The quiet reader gives the blocks back while another thread keeps posting, as a burst that begins
// just as the dispatch thread hands memory back: every event posted reaches the reader, in its order.
TEST_F(SessionManagerTest, GivingBackTheQueuesBlocksWhileEventsArePostedLosesNone)
{
    DispatchQueue queue;
    std::vector<KXEvent*> posted;
    for (int i = 0; i < 20000; ++i)
        posted.push_back(new ButtonEvent(i % 16, -1));
    std::atomic<bool> done {false};
    std::thread poster([&] {
        for (KXEvent* e : posted) {
            KX::MonitorLock lock(queue);
            queue.events.push_back(e);
        }
        done = true;
    });
    std::vector<KXEvent*> read;
    for (bool last = false; !last;) {
        last = done;  // read before the final drain: nothing is posted after it
        {
            KX::MonitorLock lock(queue);
            read.insert(read.end(), queue.events.begin(), queue.events.end());
            queue.events.clear();
        }
        queue.GiveBackBlocks();
    }
    poster.join();
    {
        KX::MonitorLock lock(queue);
        read.insert(read.end(), queue.events.begin(), queue.events.end());
        queue.events.clear();
    }
    EXPECT_EQ(read.size(), posted.size());
    EXPECT_TRUE(read == posted);
    for (KXEvent* e : posted)
        e->release();
}

TEST_F(SessionManagerTest, RestoresDndAndForwardingAtConstruction)
{
    sip_config& cfg = KXConfigManager::instance()->sip_config();
    struct Row {
        bool dnd, disable;
        int fwd;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {true, false, 0, {"button 34"}},
        {true, true, 0, {}},
        {false, false, 2, {"button 45"}},
        {true, false, 1, {"button 34", "button 45"}},
    };
    for (const Row& r : rows) {
        cfg.dnd_status = r.dnd;
        cfg.disable_dnd = r.disable;
        cfg.fwd_condition = r.fwd;
        KXSessionManager manager;
        RecordingController* c = RecordingController::last;
        manager.PostEvent(new HookEvent(99, nullptr, HookEvent::Origin {0}), false);
        ASSERT_TRUE(c->wait_for(r.expected.size() + 1));
        auto seen = c->snapshot();
        seen.pop_back();
        EXPECT_EQ(seen, r.expected) << r.dnd << r.disable << r.fwd;
    }
}

TEST_F(SessionManagerTest, RetransmissionLimitsFromTheSettings)
{
    struct Row {
        int invite_setting, non_invite_setting;
        uint32_t invite, non_invite;
    };
    const Row rows[] = {{0, 11, 5, 9}, {7, 10, 5, 9}, {6, 2, 5, 1}, {1, 1, 0, 0}, {-1, 0, 5, 9}};
    for (const Row& r : rows) {
        uint32_t invite = 99, non_invite = 99;
        KXSessionManager::RetransLimits(r.invite_setting, r.non_invite_setting, invite, non_invite);
        EXPECT_EQ(invite, r.invite) << r.invite_setting;
        EXPECT_EQ(non_invite, r.non_invite) << r.non_invite_setting;
    }
}

// The manager's trims counted up to n within 30 s (no answer is sent when it trims).
bool trims_reach(const KXSessionManager& manager, unsigned n)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (manager.TrimsMade() < n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A quiet phone hands the freed memory back once after its last event; a timer that wakes it later is not
// an event and brings no other trim.
TEST_F(SessionManagerTest, TheFreedMemoryGoesBackOnceAfterTheLastEvent)
{
    KXSessionManager manager(KX::TrimSchedule(50, 60000));
    RecordingController* c = RecordingController::last;
    EXPECT_EQ(manager.TrimsMade(), 0u);
    manager.PostEvent(new ButtonEvent(34, -1), false);
    ASSERT_TRUE(c->wait_for(1));
    ASSERT_TRUE(trims_reach(manager, 1));
    manager.timers().add(new NameNote(300, c));
    ASSERT_TRUE(c->wait_for(2));
    EXPECT_EQ(manager.TrimsMade(), 1u);
}

// A phone whose events never pause for the quiet hands the freed memory back between two events once it
// has been busy for the stretch, and keeps every event.
TEST_F(SessionManagerTest, ABusyPhoneHandsTheFreedMemoryBackBetweenEvents)
{
    KXSessionManager manager(KX::TrimSchedule(60000, 100));
    RecordingController* c = RecordingController::last;
    std::atomic<bool> stop {false};
    std::atomic<int> posted {0};
    std::thread poster([&] {
        while (!stop.load()) {
            manager.PostEvent(new ButtonEvent(34, -1), false);
            ++posted;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const bool trimmed = trims_reach(manager, 2);
    stop = true;
    poster.join();
    EXPECT_TRUE(trimmed);
    EXPECT_TRUE(c->wait_for(static_cast<size_t>(posted.load())));
}

// The quiet trim keeps its own time beside the timers: a timer due before it fires first, with no trim
// made yet, and a timer due long after it does not hold it back.
TEST_F(SessionManagerTest, TheQuietTrimAndTheTimersKeepTheirOwnTimes)
{
    {
        KXSessionManager manager(KX::TrimSchedule(60000, 600000));
        RecordingController* c = RecordingController::last;
        manager.PostEvent(new ButtonEvent(34, -1), false);
        ASSERT_TRUE(c->wait_for(1));
        manager.timers().add(new NameNote(50, c));
        ASSERT_TRUE(c->wait_for(2)) << "the timer waits for the trim";
        EXPECT_EQ(manager.TrimsMade(), 0u) << "trimmed before the quiet";
    }
    {
        KXSessionManager manager(KX::TrimSchedule(50, 600000));
        RecordingController* c = RecordingController::last;
        manager.timers().add(new NameNote(600000, c));
        manager.PostEvent(new ButtonEvent(34, -1), false);
        ASSERT_TRUE(c->wait_for(1));
        EXPECT_TRUE(trims_reach(manager, 1)) << "the trim waits for the timer";
    }
}

TEST_F(SessionManagerTest, IdleAndShutdownWithoutStart)
{
    auto* manager = new KXSessionManager;
    EXPECT_TRUE(manager->IsRunning());
    EXPECT_TRUE(manager->IsIdle());
    EXPECT_EQ(manager->GetProfileManager(), nullptr);
    manager->Shutdown();
    EXPECT_FALSE(manager->IsRunning());
    EXPECT_TRUE(manager->IsIdle());
    delete manager;
    EXPECT_EQ(KXSessionManager::current(), nullptr);
}

}  // namespace
