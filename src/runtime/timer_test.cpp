// Tests of the timer queue and the timer service: order, ids, periods, cancel, workers, clock steps.
#include "runtime/timer.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hxl/hxl_exception.h"
#include "runtime/runtime_test_library.h"
#include "runtime/thread_wakeups.h"

// The wall clock of this test program can be stepped; the monotonic clock cannot.
namespace {
// Checks the timer queue by calling run directly, and the worker pool by polling a shared journal
// until the expected events appear. In most tests time is a manual clock, so events come due only
// when the test advances it; tests that step the wall clock or count thread switches go back to
// the real monotonic clock. Events record a tag when they fire and may count their deletion, which
// lets a test check both order and ownership.
std::atomic<long> g_wall_offset_s {0};
}

// Defined in the program itself, this stands in for the C library function of the same name, so
// code that asks for CLOCK_REALTIME gets the stepped time while every other clock passes through
// unchanged.
extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept
{
    // The raw system call reaches the kernel without calling this definition again, which would
    // recurse without end.
    const long rc = syscall(SYS_clock_gettime, id, ts);
    if (rc == 0 && id == CLOCK_REALTIME)
        ts->tv_sec += g_wall_offset_s.load();
    return static_cast<int>(rc);
}

extern "C" int gettimeofday(struct timeval* tv, void*) noexcept
{
    timespec ts {};
    // Goes through the replacement above, so both ways of reading the wall clock show the same
    // offset.
    const int rc = clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return rc;
}

namespace {

using ManualClock = ManualTimerClock;

// What fired, in order, and on which threads.
struct Journal {
    // Guards the two containers below, because workers add entries while the test thread counts
    // them.
    std::mutex mutex;
    std::vector<std::string> fired;
    std::set<std::thread::id> threads;
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        fired.push_back(what);
        threads.insert(std::this_thread::get_id());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return fired.size();
    }
    // Returns a copy made under the lock, so the caller can compare it while workers go on adding.
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return fired;
    }
};

// A one-shot event that writes its tag to the journal and counts its deletion.
class TagEvent : public KX::TimerEvent {
public:
    // The journal is held by reference and the counter by pointer, so both must live until the
    // event is deleted.
    TagEvent(uint32_t ms, Journal& journal, std::string tag, int* deleted = nullptr, bool throws = false)
        : TimerEvent(ms)
        , journal_(journal)
        , tag_(std::move(tag))
        , deleted_(deleted)
        , throws_(throws)
    {
    }
    ~TagEvent() override
    {
        if (deleted_)
            ++*deleted_;
    }
    void fire() override
    {
        // Written before the throw, so an event that fails still shows up in the journal.
        journal_.add(tag_);
        if (throws_)
            throw HXL_Exception("boom %s", tag_.c_str());
    }

private:
    Journal& journal_;
    std::string tag_;
    int* deleted_;
    bool throws_;
};

struct Ticker {
    Journal* journal;
    void tick() { journal->add("tick"); }
};

// Runs the library with a manual timer clock and the "Timer" group at debug level.
class TimerTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        // Must come before a test creates events, since the TimerEvent constructor reads the timer
        // clock to work out the due time.
        KX::set_timer_clock(&clock_);
        HXL_Singleton<TimerDebugGroup>::instance()->settings().max_level = 4;
    }
    void TearDown() override
    {
        // The global pointer refers to a member of this fixture, so it has to be cleared before
        // the fixture is destroyed.
        KX::set_timer_clock(nullptr);
        Runtime_Test::TearDown();
    }
    ManualClock clock_;
    Journal journal_;
};

}  // namespace

TEST_F(TimerTest, QueueFiresInDueOrderWithUniqueIds)
{
    KX::QELTimer timer;
    const long a = timer.add(new TagEvent(30, journal_, "30"));
    const long b = timer.add(new TagEvent(10, journal_, "10"));
    const long c = timer.add(new TagEvent(21, journal_, "21"));
    const long d = timer.add(new TagEvent(20, journal_, "20"));
    EXPECT_LT(0, a);
    EXPECT_EQ(a + 1, b);
    EXPECT_EQ(b + 1, c);
    EXPECT_EQ(c + 1, d);
    timer.run();
    // The nearest event is exactly 10 ms away, which is just outside the window that the next test
    // probes.
    EXPECT_EQ(0u, journal_.count()) << "nothing due yet";
    clock_.advance(100);
    timer.run();
    EXPECT_EQ((std::vector<std::string> {"10", "20", "21", "30"}), journal_.snapshot());
    EXPECT_TRUE(timer.empty());
}

TEST_F(TimerTest, EventsDueWithinTenMillisecondsAreTakenAtOnce)
{
    KX::QELTimer timer;
    timer.add(new TagEvent(5, journal_, "5"));
    timer.add(new TagEvent(10, journal_, "10"));
    // The clock has not moved: 5 ms ahead is inside the window and fires, while exactly 10 ms
    // ahead is outside it and stays queued.
    timer.run();
    EXPECT_EQ((std::vector<std::string> {"5"}), journal_.snapshot());
    const std::string log = output();
    EXPECT_NE(std::string::npos, log.find("[DIAG] event:TagEventE id=")) << log;
    EXPECT_NE(std::string::npos, log.find(" time=5 added.")) << log;
}

TEST_F(TimerTest, PeriodicEventKeepsItsIdAndCatchesUp)
{
    KX::QELTimer timer;
    Ticker ticker {&journal_};
    auto* event = new KX::IntervalTimerEventT<Ticker>(100, &ticker, &Ticker::tick);
    const long id = timer.add(event);
    clock_.advance(350);
    // One run fires the periods due at 100, 200 and 300. The next is due at 400, 50 ms ahead, so
    // it waits for the following advance.
    timer.run();
    EXPECT_EQ(3u, journal_.count()) << "due at 100, 200 and 300";
    // The pointer is still valid because reschedule returned true: the queue keeps the same object
    // under the same id instead of deleting it.
    EXPECT_EQ(id, event->id());
    clock_.advance(50);
    timer.run();
    EXPECT_EQ(4u, journal_.count());
    timer.cancel(id);
    EXPECT_TRUE(timer.empty());
    clock_.advance(1000);
    timer.run();
    EXPECT_EQ(4u, journal_.count());
}

TEST_F(TimerTest, CancelDeletesTheQueuedEventOnly)
{
    KX::QELTimer timer;
    int deleted = 0;
    // An id that was never handed out is ignored, and so is the second cancel of b below.
    timer.cancel(12345);
    timer.add(new TagEvent(20, journal_, "a", &deleted));
    const long b = timer.add(new TagEvent(10, journal_, "b", &deleted));
    timer.add(new TagEvent(30, journal_, "c", &deleted));
    timer.cancel(b);
    EXPECT_EQ(1, deleted);
    timer.cancel(b);
    EXPECT_EQ(1, deleted);
    clock_.advance(100);
    timer.run();
    EXPECT_EQ((std::vector<std::string> {"a", "c"}), journal_.snapshot());
    // One deletion comes from the cancel and two from the queue, which deletes one-shot events
    // after firing them.
    EXPECT_EQ(3, deleted);
}

// Events cancelled from every place in the queue (its front, leaves, inner nodes, the last) leave the
// others firing in due order.
TEST_F(TimerTest, CancelsFromAnywhereInTheQueueKeepTheRestInDueOrder)
{
    KX::QELTimer timer;
    int deleted = 0;
    constexpr int kEvents = 64;
    std::vector<long> ids;
    std::vector<int> due;
    for (int i = 0; i < kEvents; ++i) {
        // 37 shares no factor with 64, so the remainder takes each value from 0 to 63 once. The
        // due times run from 20 to 209 in scrambled order: i = 0 gives 53 and i = 1 gives 164.
        const int ms = 20 + 3 * ((i * 37 + 11) % kEvents);  // a permutation, due 3 ms apart
        due.push_back(ms);
        ids.push_back(timer.add(new TagEvent(static_cast<uint32_t>(ms), journal_, std::to_string(ms), &deleted)));
    }
    std::vector<int> left;
    for (int i = 0; i < kEvents; ++i) {
        // Cancels the 22 multiples of 3 from 0 to 63, which include the last event added, and i =
        // 17, the front event due at 20. That makes 23 cancelled and 41 left.
        if (i % 3 == 0 || due[i] == 20 || i == kEvents - 1)
            timer.cancel(ids[i]);
        else
            left.push_back(due[i]);
    }
    EXPECT_EQ(kEvents - static_cast<int>(left.size()), deleted);
    EXPECT_EQ(left.size(), timer.size());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected;
    for (int ms : left)
        expected.push_back(std::to_string(ms));
    clock_.advance(1000);
    timer.run();
    EXPECT_EQ(expected, journal_.snapshot());
    EXPECT_EQ(kEvents, deleted);
}

TEST_F(TimerTest, ShiftMovesEveryEvent)
{
    KX::QELTimer timer;
    timer.add(new TagEvent(100, journal_, "a"));
    timer.add(new TagEvent(200, journal_, "b"));
    // Brings the due times from 100 and 200 down to 50 and 150, so at 60 only the first is due.
    timer.shift(0, -50000);
    clock_.advance(60);
    timer.run();
    EXPECT_EQ((std::vector<std::string> {"a"}), journal_.snapshot());
    KX::TimerEvent* probe = new TagEvent(0, journal_, "p");
    // With now at 10.060 s the due time becomes 8 s and 560000 us, and the difference is -2000 +
    // 500 = -1500 ms.
    probe->shift(0, -1500000);
    EXPECT_EQ(-1500, probe->remaining_ms());
    // The probe was never added to a queue, so the test still owns it.
    delete probe;
}

TEST_F(TimerTest, QueueRunStopsAtAnExceptionAndGoesOnNextTime)
{
    KX::QELTimer timer;
    int deleted = 0;
    timer.add(new TagEvent(10, journal_, "first", &deleted, true));
    timer.add(new TagEvent(20, journal_, "second", &deleted));
    clock_.advance(50);
    timer.run();
    EXPECT_EQ((std::vector<std::string> {"first"}), journal_.snapshot());
    EXPECT_EQ(1, deleted) << "the event that threw is not leaked";
    EXPECT_NE(std::string::npos, output().find("[ERR] QELTimer::run() -- exception boom first"));
    // Both events were due in the first run, but the exception ended it with the second still
    // queued. This run picks it up without any clock change.
    timer.run();
    EXPECT_EQ(2u, journal_.count());
}

TEST_F(TimerTest, WorkersFireInOrderAndCountEachAction)
{
    KX::Timer timer;
    // A single worker makes the firing order predictable; with more, two due events could reach
    // the journal in either order.
    timer.start(1, "one");
    for (int ms : {40, 10, 30, 20})
        timer.add(new TagEvent(ms, journal_, std::to_string(ms)));
    clock_.advance(100);
    ASSERT_TRUE(wait_until_ms([&] { return journal_.count() == 4; }));
    EXPECT_EQ((std::vector<std::string> {"10", "20", "30", "40"}), journal_.snapshot());
    EXPECT_EQ(0u, journal_.threads.count(std::this_thread::get_id()));
    KX::LockMonitorTable::Slot* slot = HXL_Singleton<KX::LockMonitorTable>::instance()->slot(timer.lock_monitor_id());
    ASSERT_NE(nullptr, slot);
    // The journal entry is written inside the action and the exit is counted after it, so four
    // entries in the journal do not yet mean four exits.
    EXPECT_TRUE(wait_until_ms([&] { return slot->exits.load() == 4; }));
    EXPECT_EQ(4u, slot->entries.load());
    timer.stop();
}

TEST_F(TimerTest, WorkerGoesOnAfterAnException)
{
    KX::Timer timer;
    timer.start(1, "ex");
    int deleted = 0;
    timer.add(new TagEvent(0, journal_, "bad", &deleted, true));
    // Waits for the deletion rather than the journal entry, because the entry is written before
    // the exception is thrown.
    ASSERT_TRUE(wait_until_ms([&] { return deleted == 1; }));
    timer.add(new TagEvent(0, journal_, "good", &deleted));
    ASSERT_TRUE(wait_until_ms([&] { return deleted == 2; }));
    EXPECT_EQ((std::vector<std::string> {"bad", "good"}), journal_.snapshot());
    EXPECT_NE(std::string::npos, output().find("[ERR] ex::run() -- exception boom bad"));
    timer.stop();
}

TEST_F(TimerTest, PeriodicEventOnWorkersAndCancel)
{
    KX::Timer timer;
    timer.start(2, "per");
    Ticker ticker {&journal_};
    const long id = timer.add(new KX::IntervalTimerEventT<Ticker>(50, &ticker, &Ticker::tick));
    for (size_t n = 1; n <= 3; ++n) {
        clock_.advance(50);
        // Waiting for each tick before the next advance ties one step of 50 ms to one period.
        ASSERT_TRUE(wait_until_ms([&] { return journal_.count() == n; })) << n;
    }
    timer.cancel(id);
    // Ten more periods would fit into this advance, so an event that survived the cancel would go
    // well past the limit checked below.
    clock_.advance(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(journal_.count(), 4u) << "a run already begun may finish; then no more";
    // The ticker is declared after the timer and so destroyed before it. Stopping here ends the
    // workers' use of it first.
    timer.stop();
}

// A periodic event whose action blocks until released.
struct Holder {
    Journal* journal;
    std::atomic<bool> inside {false};
    std::atomic<bool> release {false};
    void tick()
    {
        journal->add("tick");
        // Set after the journal entry, so a test that sees this flag can rely on the tick being
        // counted.
        inside = true;
        // Keeps the worker here until a test sets release; a test that holds an event must do so
        // before it stops the pool.
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Cancelled while it fires, a periodic event is not queued again: once a later one-shot event
// has fired (the periodic one would have been due first), stopping the pool leaves one tick.
TEST_F(TimerTest, PeriodicEventCancelledWhileItFiresStops)
{
    KX::Timer timer;
    timer.start(2, "can");
    Holder holder {&journal_};
    const long id = timer.add(new KX::IntervalTimerEventT<Holder>(50, &holder, &Holder::tick));
    clock_.advance(50);
    ASSERT_TRUE(wait_until_ms([&] { return holder.inside.load(); }));
    timer.cancel(id);
    // The clock stands at 50, so this is due at 550, whereas another tick would have been due at
    // 100.
    timer.add(new TagEvent(500, journal_, "later"));
    holder.release = true;
    clock_.advance(600);
    ASSERT_TRUE(wait_until_ms([&] { return journal_.count() >= 2; }));
    timer.stop();
    EXPECT_EQ((std::vector<std::string> {"tick", "later"}), journal_.snapshot());
}

TEST_F(TimerTest, WorkerLimitAndThreadNames)
{
    KX::Timer timer;
    // Twenty threads are asked for and sixteen are started, numbered 0 to 15, with a warning in
    // place of the usual diagnostic line.
    timer.start(20, "W");
    std::string log = output();
    EXPECT_NE(std::string::npos, log.find("[INFO] W_tmr15 started")) << log;
    EXPECT_EQ(std::string::npos, log.find("W_tmr16")) << log;
    EXPECT_NE(std::string::npos, log.find("[WARN] (N2KX5TimerE) started on 16 threads.")) << log;
    // A second start on a running pool ends the earlier workers before the new ones take over, as
    // the log lines below check.
    timer.start(5, "DnRes");
    log = output();
    EXPECT_NE(std::string::npos, log.find("[INFO] W_tmr15 stopped")) << log;
    EXPECT_NE(std::string::npos, log.find("[INFO] DnRes_tmr4 started")) << log;
    EXPECT_EQ(std::string::npos, log.find("DnRes_tmr5")) << log;
    EXPECT_NE(std::string::npos, log.find("[DIAG] (N2KX5TimerE) started on 5 threads.")) << log;
}

TEST_F(TimerTest, StartDeletesEarlierEventsAndStopRefusesNewOnes)
{
    KX::Timer timer;
    int deleted = 0;
    // Before the first start an event is accepted and gets a positive id, but there is no worker
    // to fire it.
    EXPECT_LT(0, timer.add(new TagEvent(0, journal_, "early", &deleted)));
    timer.start(2, "");
    EXPECT_EQ(1, deleted);
    EXPECT_NE(std::string::npos, output().find("_tmr1 started"));
    timer.stop();
    auto* late = new TagEvent(0, journal_, "late", &deleted);
    // A refused event gets -1 and stays the caller's, which is why the test deletes it itself.
    EXPECT_EQ(-1, timer.add(late));
    delete late;
    EXPECT_EQ(0u, journal_.count());
}

TEST_F(TimerTest, StopDeletesQueuedEvents)
{
    int deleted = 0;
    {
        // The inner scope ends without a call to stop, so the destructor has to delete both queued
        // events. The counter sits outside because it must outlive them.
        KX::Timer timer;
        timer.start(2, "q");
        timer.add(new TagEvent(1000, journal_, "a", &deleted));
        timer.add(new TagEvent(2000, journal_, "b", &deleted));
    }
    EXPECT_EQ(2, deleted);
    EXPECT_EQ(0u, journal_.count());
}

// The real monotonic clock: stepping the wall clock moves no timer.
TEST_F(TimerTest, WallClockStepsDoNotMoveTimers)
{
    KX::set_timer_clock(nullptr);
    KX::Timer timer;
    timer.start(1, "step");
    for (long step : {3600L, -3600L}) {
        // Cleared without the lock, which works because no event is queued at this point and no
        // worker is writing.
        journal_.fired.clear();
        const auto start = std::chrono::steady_clock::now();
        timer.add(new TagEvent(60, journal_, "due"));
        // The offsets add up: the first round jumps an hour ahead and the second returns to zero,
        // which is the backward step.
        g_wall_offset_s += step;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(0u, journal_.count()) << "a forward step makes nothing due, step " << step;
        ASSERT_TRUE(wait_until_ms([&] { return journal_.count() == 1; }, 1000))
            << "a backward step delays nothing, step " << step;
        // An event may fire up to 10 ms early, so one due after 60 ms can run from about 50 ms on;
        // 45 leaves some slack.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    }
    g_wall_offset_s = 0;
    timer.stop();
}

namespace {

// While one event blocks its worker, events due meanwhile fire on the others: one queued before, and
// one added from outside while it blocks.
TEST_F(TimerTest, EventsDueWhileAnotherRunsFireOnOtherWorkers)
{
    KX::Timer timer;
    timer.start(3, "lead");
    Holder holder {&journal_};
    timer.add(new KX::IntervalTimerEventT<Holder>(50, &holder, &Holder::tick));
    timer.add(new TagEvent(100, journal_, "queued"));
    clock_.advance(50);
    ASSERT_TRUE(wait_until_ms([&] { return holder.inside.load(); }));
    // At 110 the queued event is overdue. The periodic event's next time, 100, has passed as well,
    // yet it is not fired again while its action still runs.
    clock_.advance(60);
    EXPECT_TRUE(wait_until_ms([&] { return journal_.count() == 2; }));
    // Due at 120, and the advance to 130 makes it due while the first worker is still held.
    timer.add(new TagEvent(10, journal_, "added"));
    clock_.advance(20);
    EXPECT_TRUE(wait_until_ms([&] { return journal_.count() == 3; }));
    holder.release = true;
    timer.stop();
    EXPECT_EQ((std::vector<std::string> {"tick", "queued", "added"}), journal_.snapshot());
}

// An idle pool of four wakes about once per due event, not once per worker.
TEST_F(TimerTest, IdlePoolWakesOncePerDueEvent)
{
    KX::set_timer_clock(nullptr);
    KX::Timer timer;
    timer.start(4, "idle");
    Ticker ticker {&journal_};
    timer.add(new KX::IntervalTimerEventT<Ticker>(20, &ticker, &Ticker::tick));
    auto switches = [] {
        long total = 0;
        for (int k = 0; k < 4; ++k)
            total += thread_switches("idle_tmr" + std::to_string(k));
        return total;
    };
    ASSERT_TRUE(wait_until_ms([&] { return journal_.count() >= 2; }));
    // Ticks are read before the switches here and after them at the end. A tick that falls between
    // two reads therefore loosens the limit and cannot break it.
    const size_t ticks0 = journal_.count();
    const long before = switches();
    ASSERT_TRUE(wait_until_ms([&] { return journal_.count() >= ticks0 + 10; }));
    const long woke = switches() - before;
    const long ticks = long(journal_.count() - ticks0);
    timer.stop();
    // Ten ticks allow 22 switches, while waking all four workers for each tick would cost about
    // 40.
    EXPECT_LE(woke, 2 * ticks + 2) << ticks << " ticks";
}

}  // namespace

namespace {

// A switch-off time moved on again and again (cancelled and added later) leaves the sleeping leader
// asleep; an event due before its deadline still wakes it.
TEST_F(TimerTest, LaterTopEventLeavesTheLeaderAsleepAnEarlierOneWakesIt)
{
    KX::set_timer_clock(nullptr);
    KX::Timer timer;
    timer.start(1, "moved");
    long id = timer.add(new TagEvent(60000, journal_, "off"));
    ASSERT_TRUE(wait_until_ms([] { return thread_sleeps("moved_tmr0"); }));
    const long before = thread_switches("moved_tmr0");
    for (int i = 1; i <= 50; ++i) {
        timer.cancel(id);
        id = timer.add(new TagEvent(60000 + 100 * i, journal_, "off"));
        // Sleep is awaited in each round so that a needless wake-up shows as a switch of its own
        // instead of merging with the next.
        ASSERT_TRUE(wait_until_ms([] { return thread_sleeps("moved_tmr0"); }));
    }
    // Waking the leader in each of the 50 rounds would give at least 50 switches.
    EXPECT_LE(thread_switches("moved_tmr0") - before, 5);
    // Due long before the minute-long deadline the worker sleeps toward, so this add has to wake
    // it.
    timer.add(new TagEvent(20, journal_, "soon"));
    ASSERT_TRUE(wait_until_ms([&] { return journal_.count() == 1; }));
    EXPECT_EQ((std::vector<std::string> {"soon"}), journal_.snapshot());
    timer.stop();
}

}  // namespace
