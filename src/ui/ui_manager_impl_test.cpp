// Tests of the UI events, the UI manager's queue, routing, listeners, window stack and clock texts.
#include "ui/ui_manager_impl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/runtime_test_library.h"
#include "ui/garbage_collector.h"
#include "ui/ui_event.h"
#include "ui/window.h"
#include "ui/window_events.h"
#include "ui/window_timer.h"

// At global scope, so that its class name reads plainly in its text.
struct PlainUIEvent : KX::UIEvent { };

namespace {

using KX::KeyEvent;
using KX::UIManagerImpl;
using KX::Window;

// A window that records what it was offered and takes what its filter accepts.
struct TestWindow : Window {
    explicit TestWindow(bool takes = false)
        : takes(takes)
    {
    }
    bool handleEvent(KXEvent* event) override
    {
        seen.push_back(event->print().c_str());
        if (onEvent)
            onEvent(event);
        if (throws)
            throw std::runtime_error("window fault");
        return takes;
    }
    bool takes;
    bool throws = false;
    std::vector<std::string> seen;
    std::function<void(KXEvent*)> onEvent;
};

struct Recorder : KX::EventListener {
    void onNotify(KXEvent* event) override
    {
        calls.push_back(event->print().c_str());
        if (action)
            action();
    }
    std::vector<std::string> calls;
    std::function<void()> action;
};

using UIEventTest = Runtime_Test;
using UIManagerLifecycleTest = Runtime_Test;

TEST_F(UIEventTest, Texts)
{
    EXPECT_STREQ("KeyEvent: tkey=274", KeyEvent(274, BN_MENU).print().c_str());
    EXPECT_STREQ("KeyEvent: tkey=0", KeyEvent(0, BN_NONE).print().c_str());
    EXPECT_STREQ("KeyEvent: tkey=-7", KeyEvent(-7, 999).print().c_str());
    EXPECT_STREQ("PlainUIEvent : KX_UI_Event", PlainUIEvent().print().c_str());
    EXPECT_STREQ("TimeEvent: 13.12.26 09:05", KX::TimeEvent("13.12.26", "09:05").print().c_str());
}

TEST_F(UIEventTest, KeyFieldsAndTranslation)
{
    KeyEvent key(0, BN_NONE);
    EXPECT_EQ(KX_UI_Event, key.GetType());
    EXPECT_FALSE(key.translated());
    key.setButton(BN_ONE);
    EXPECT_TRUE(key.translated());
    key.setTKey(-3);
    key.setButton(4711);
    EXPECT_EQ(-3, key.key());
    EXPECT_EQ(4711, key.getButton());
}

// Runs the support library and gives each test a fresh UI manager.
class UIManagerTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        ui = std::make_unique<UIManagerImpl>();
    }
    void TearDown() override
    {
        ui.reset();
        Runtime_Test::TearDown();
    }
    std::unique_ptr<UIManagerImpl> ui;
};

TEST_F(UIManagerTest, QueueOrderUrgentAndDelete)
{
    EXPECT_EQ(nullptr, ui->GetEvent(0));
    auto* a = new KeyEvent(1, BN_NONE);
    auto* b = new KeyEvent(2, BN_NONE);
    auto* u1 = new KeyEvent(3, BN_NONE);
    auto* u2 = new KeyEvent(4, BN_NONE);
    auto* gone = new KeyEvent(5, BN_NONE);
    ui->Post(a, false);
    ui->Post(gone, false);
    ui->Post(b, false);
    ui->Post(u1, true);
    ui->Post(u2, true);
    EXPECT_TRUE(ui->DeleteEvent(gone));  // withdrawn, not deleted: the caller keeps it
    EXPECT_FALSE(ui->DeleteEvent(gone));  // not queued any more: left alone
    std::vector<int> order;
    while (KXEvent* e = ui->GetEvent(0)) {
        order.push_back(static_cast<KeyEvent*>(e)->key());
        e->release();
    }
    EXPECT_EQ((std::vector<int> {4, 3, 1, 2}), order);
    EXPECT_EQ(5, gone->key());
    gone->release();
}

TEST_F(UIManagerTest, GetEventTimesOutOnEmptyQueue) { EXPECT_EQ(nullptr, ui->GetEvent(5)); }

// Push/pop sequences and the stack they leave, from the top.
TEST_F(UIManagerTest, WindowStackOrder)
{
    TestWindow idle, a, b, c, d, stranger;
    ui->SetBaseWindow(&idle);
    auto stack = [&] {
        std::vector<Window*> out;
        while (true) {
            Window* w = ui->PopWindow(nullptr);
            if (w == &idle)
                break;
            out.push_back(w);
        }
        for (auto it = out.rbegin(); it != out.rend(); ++it)
            ui->PushWindow(*it, nullptr);
        return out;
    };
    EXPECT_EQ(&idle, ui->PopWindow(nullptr));
    EXPECT_EQ(&idle, ui->PopWindow(nullptr));
    EXPECT_EQ(0, idle.useCount());

    ui->PushWindow(&a, nullptr);
    ui->PushWindow(&b, nullptr);
    EXPECT_EQ((std::vector<Window*> {&b, &a}), stack());
    ui->PushWindow(&c, &a);  // after the bottom entry: appended
    EXPECT_EQ((std::vector<Window*> {&b, &a, &c}), stack());
    ui->PushWindow(&d, &b);
    EXPECT_EQ((std::vector<Window*> {&b, &d, &a, &c}), stack());
    EXPECT_EQ(1, d.useCount());

    EXPECT_EQ(&d, ui->PopWindow(&d));  // from the middle
    EXPECT_EQ(0, d.useCount());
    EXPECT_EQ((std::vector<Window*> {&b, &a, &c}), stack());
    EXPECT_EQ(&stranger, ui->PopWindow(&stranger));  // not on the stack: nothing released
    EXPECT_EQ(0, stranger.useCount());

    ui->PushWindow(&d, &stranger);  // after a window not on the stack: on top
    EXPECT_EQ((std::vector<Window*> {&d, &b, &a, &c}), stack());

    for (Window* expected : {static_cast<Window*>(&d), static_cast<Window*>(&b), static_cast<Window*>(&a),
             static_cast<Window*>(&c), static_cast<Window*>(&idle)}) {
        EXPECT_EQ(expected, ui->PopWindow(nullptr));
    }
    EXPECT_EQ(0, a.useCount() + b.useCount() + c.useCount() + d.useCount());
}

TEST_F(UIManagerTest, FindWindowPrefersActive)
{
    TestWindow active, waiting, other;
    struct Accept : KX::UIManager::Comparator {
        std::vector<Window*> yes;
        bool operator()(Window* w) override { return std::find(yes.begin(), yes.end(), w) != yes.end(); }
    } accept;
    ui->SetActiveWindow(&active);
    ui->PushWindow(&other, nullptr);
    ui->PushWindow(&waiting, &other);  // stack: other, waiting
    EXPECT_EQ(nullptr, ui->FindWindow(accept));
    accept.yes = {&waiting};
    EXPECT_EQ(&waiting, ui->FindWindow(accept));
    accept.yes = {&waiting, &other};
    EXPECT_EQ(&other, ui->FindWindow(accept));  // first from the top
    accept.yes = {&waiting, &active};
    EXPECT_EQ(&active, ui->FindWindow(accept));
    ui->PopWindow(&other);
    ui->PopWindow(&waiting);
}

// Which of listeners, active window and default handler see one event.
TEST_F(UIManagerTest, EventRouting)
{
    struct Row {
        const char* what;
        bool hasWindow;
        bool windowTakes;
        bool nonDispatch;
        bool windowSees;
        bool defaultSees;
    };
    struct OwnEvent : KX::NonDispatchEvent {
        bool* ran;
        explicit OwnEvent(bool* r)
            : ran(r)
        {
        }
        void handle() override { *ran = true; }
    };
    const Row rows[] = {
        {"no window", false, false, false, false, true},
        {"window refuses", true, false, false, true, true},
        {"window takes", true, true, false, true, false},
        {"non-dispatch", true, true, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UIManagerImpl m;
        TestWindow window(row.windowTakes);
        if (row.hasWindow)
            m.SetActiveWindow(&window);
        Recorder all;
        m.AddListener(&all, nullptr);
        int defaults = 0;
        m.SetDefaultHandler([&](KXEvent*) { ++defaults; });
        bool ran = false;
        KXEvent* event = row.nonDispatch ? static_cast<KXEvent*>(new OwnEvent(&ran)) : new KeyEvent(7, BN_NONE);
        m.HandleEvent(event);
        event->release();
        EXPECT_EQ(1u, all.calls.size());
        EXPECT_EQ(row.windowSees, !window.seen.empty());
        EXPECT_EQ(row.defaultSees ? 1 : 0, defaults);
        EXPECT_EQ(row.nonDispatch, ran);
    }
}

TEST_F(UIManagerTest, ListenersMatchExactTypeOnly)
{
    Recorder all, keys, base, time;
    ui->AddListener(&all, nullptr);
    ui->AddListener(&keys, &typeid(KeyEvent));
    ui->AddListener(&base, &typeid(KXEvent));
    ui->AddListener(&time, &typeid(KX::TimeEvent));
    ui->AddListener(&keys, &typeid(KeyEvent));  // a second subscription: called twice
    KeyEvent key(1, BN_NONE);
    PlainUIEvent plain;
    ui->NotifyListeners(&key);
    ui->NotifyListeners(&plain);
    EXPECT_EQ(2u, all.calls.size());
    EXPECT_EQ(2u, keys.calls.size());
    EXPECT_TRUE(base.calls.empty());
    EXPECT_TRUE(time.calls.empty());
    ui->RemoveListener(&keys);
    ui->NotifyListeners(&key);
    EXPECT_EQ(2u, keys.calls.size());
}

TEST_F(UIManagerTest, ListenerMayRemoveItselfOrAnotherWhileNotified)
{
    Recorder first, second, third;
    // Order of calls follows the listener pointers, so each removes every listener (itself included).
    for (Recorder* r : {&first, &second, &third}) {
        r->action = [&] {
            ui->RemoveListener(&first);
            ui->RemoveListener(&second);
            ui->RemoveListener(&third);
        };
        ui->AddListener(r, nullptr);
    }
    KeyEvent key(1, BN_NONE);
    ui->NotifyListeners(&key);
    EXPECT_EQ(1u, first.calls.size() + second.calls.size() + third.calls.size());
    ui->NotifyListeners(&key);
    EXPECT_EQ(1u, first.calls.size() + second.calls.size() + third.calls.size());
}

// Many listeners at once (more than a handful): each subscription matching the event is called once,
// the others not, and one removed during the walk by a listener called before it is not called.
TEST_F(UIManagerTest, ManyListenersEachCalledOncePerMatchingSubscription)
{
    Recorder r[40];  // called in the order of their addresses, so in index order
    for (Recorder& each : r)
        ui->AddListener(&each, nullptr);
    ui->AddListener(&r[35], &typeid(KX::TimeEvent));
    ui->AddListener(&r[36], &typeid(KeyEvent));
    r[20].action = [&] { ui->RemoveListener(&r[30]); };
    KeyEvent key(1, BN_NONE);
    ui->NotifyListeners(&key);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(r[i].calls.size(), i == 30 ? 0u : i == 36 ? 2u : 1u) << i;
    ui->NotifyListeners(&key);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(r[i].calls.size(), i == 30 ? 0u : i == 36 ? 4u : 2u) << i;
    for (Recorder& each : r)
        ui->RemoveListener(&each);
}

struct Translator : KX::KeyTranslator {
    bool TranslateKey(KeyEvent* e) override
    {
        if (e->key() >= '0' && e->key() <= '9')
            e->setButton(e->key() == '0' ? BN_ZERO : e->key() - '1');
        return true;
    }
    bool isFuncMode() override { return false; }
    bool isOnHook() override { return !offHook; }
    void setFuncKeyTime(int) override { }
    void reset() override { }
    bool offHook = false;
};

TEST_F(UIManagerTest, TranslatorsAndState)
{
    Translator def, own;
    EXPECT_FALSE(ui->HandsetOffHook());  // no translator yet
    ui->SetDefaultKeyTranslator(&def);
    EXPECT_EQ(&def, ui->GetKeyTranslator());
    EXPECT_EQ(&def, ui->SetKeyTranslator(&own));
    EXPECT_EQ(&own, ui->GetKeyTranslator());
    EXPECT_EQ(&def, ui->GetDefaultKeyTranslator());
    own.offHook = true;
    EXPECT_TRUE(ui->HandsetOffHook());
    TestWindow window(true);
    ui->SetActiveWindow(&window);
    KeyEvent key('5', BN_NONE);
    ui->HandleEvent(&key);
    EXPECT_EQ(BN_FIVE, key.getButton());
    EXPECT_EQ(2, ui->GetUIState());
    ui->SetUIState(10);
    EXPECT_EQ(10, ui->GetUIState());
}

TEST_F(UIManagerTest, UserWindowActive)
{
    TestWindow idle, system, user;
    ui->SetBaseWindow(&idle);
    ui->SetNonUserWindowTest([&](Window* w) { return w == &system; });
    EXPECT_FALSE(ui->IsUserWindowActive());
    ui->SetActiveWindow(&idle);
    EXPECT_FALSE(ui->IsUserWindowActive());
    ui->SetActiveWindow(&system);
    EXPECT_FALSE(ui->IsUserWindowActive());
    ui->SetActiveWindow(&user);
    EXPECT_TRUE(ui->IsUserWindowActive());
}

TEST_F(UIManagerLifecycleTest, ShutdownBeforeInitializeThrows)
{
    UIManagerImpl m;
    EXPECT_THROW(m.Shutdown(), KX::UIException);
}

// The running UI thread: events posted before start are handled in order, a throwing window does not
// stop the thread, and the runtime's PostToUI reaches it.
TEST_F(UIManagerLifecycleTest, ThreadHandlesEventsAndSurvivesFaults)
{
    UIManagerImpl m;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> keys;
    m.SetDefaultHandler([&](KXEvent* e) {
        if (auto* k = dynamic_cast<KeyEvent*>(e)) {
            std::lock_guard<std::mutex> lock(mu);
            keys.push_back(k->key());
            cv.notify_all();
        }
    });
    TestWindow window;
    window.throws = true;
    bool thrown = false;
    window.onEvent = [&](KXEvent* e) {
        auto* k = dynamic_cast<KeyEvent*>(e);
        std::lock_guard<std::mutex> lock(mu);
        thrown = thrown || (k != nullptr && k->key() == 2);
        cv.notify_all();
    };
    m.Post(new KeyEvent(1, BN_NONE), false);  // before Initialize: waits in the queue
    m.Initialize(nullptr);
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return keys.size() == 1; });
    }
    m.SetActiveWindow(&window);
    m.Post(new KeyEvent(2, BN_NONE), false);  // the window throws: never reaches the default handler
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return thrown; });
    }
    m.SetActiveWindow(nullptr);
    KX::PostToUI(new KeyEvent(3, BN_NONE), false);
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return keys.size() >= 2; });
    }
    m.Shutdown();
    EXPECT_EQ(1, keys.front());
    EXPECT_EQ(3, keys.back());
    EXPECT_EQ(nullptr, KX::GetUIPort());
}

// Closed screens the collector still lists when the UI ends are freed by the ending UI thread, each
// once, unless something still holds them (the kx7 shutdown right after "System ready" leaked the
// closed system window).
TEST_F(UIManagerLifecycleTest, ShutdownFreesWhatTheCollectorStillLists)
{
    struct Item : KX::Garbage {
        void dispose() override { ++disposed; }
        bool isDisposable() override { return !held; }
        bool held = false;
        int disposed = 0;
    };
    Item held, closed;
    held.held = true;  // the collector works strictly in order: the held one keeps the other listed
    UIManagerImpl m;
    m.Initialize(nullptr);
    KX::GarbageCollector* gc = KX::GarbageCollector::instance();
    gc->Add(&held);
    gc->Add(&closed);
    gc->Add(&closed);
    EXPECT_TRUE(gc->takeLeft().empty());  // still running: nothing is taken
    m.Shutdown();
    EXPECT_EQ(1, closed.disposed);
    EXPECT_EQ(0, held.disposed);
    EXPECT_EQ(0u, gc->pending());
}

// Screens still shown or waiting on the stack when the UI ends are closed (their armed timers
// stopped) and freed, and so is a screen their closing asks to push: a kx7 stopped with a menu or a
// progress screen open leaked them (the main menu's closing pushes its "Saving config" screen).
TEST_F(UIManagerLifecycleTest, ShutdownClosesAndFreesTheScreensLeftOnTheStack)
{
    struct TimedWindow : Window, KX::Garbage {
        TimedWindow(int& freed, bool pushes)
            : timer(this, false)
            , freed(freed)
            , pushes(pushes)
        {
        }
        void onDestroy() override
        {
            timer.stop();
            Window::onDestroy();
            if (pushes)
                UIManagerImpl::instance()->Post(new KX::PushWindowEvent(new TimedWindow(freed, false)), false);
        }
        bool isDisposable() override { return useCount() < 1; }
        void dispose() override
        {
            ++freed;
            delete this;
        }
        KX::WindowTimer timer;
        int& freed;
        bool pushes;
    };
    int freed = 0;
    UIManagerImpl* m = UIManagerImpl::instance();
    m->Initialize(nullptr);
    for (bool pushes : {false, true}) {
        auto* w = new TimedWindow(freed, pushes);
        m->PushWindow(w, nullptr);
        w->timer.start(600000);
        EXPECT_EQ(2, w->useCount());
    }
    m->Shutdown();
    EXPECT_EQ(3, freed);
}

// A clock source the test sets by hand.
struct FakeClock : KX::ClockSource {
    KX::String dateFormat() override { return date; }
    KX::String timeFormat() override { return time; }
    bool isTimeSet() override { return set; }
    long getTime() override { return now; }
    int ntpStatus() override { return ntp; }
    const char* date = "%d.%m.%Y";
    const char* time = "%H:%M";
    bool set = true;
    long now = 0;
    int ntp = 4;
};

class ClockTest : public UIManagerTest {
protected:
    void SetUp() override
    {
        UIManagerTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Runs one tick and returns the texts it posted.
    std::pair<std::string, std::string> tick(FakeClock clock)
    {
        ui->SetClockSource(std::make_unique<FakeClock>(clock));
        ui->OnClockTimer();
        KXEvent* e = ui->GetEvent(0);
        auto* t = dynamic_cast<KX::TimeEvent*>(e);
        EXPECT_NE(nullptr, t);
        std::pair<std::string, std::string> out {t->date().c_str(), t->time().c_str()};
        e->release();
        return out;
    }
};

constexpr long kMorning = 1765616700;  // 2025-12-13 09:05:00 UTC
constexpr long kEvening = kMorning + 12 * 3600;

TEST_F(ClockTest, FormatsTable)
{
    struct Row {
        const char* dateFmt;
        const char* timeFmt;
        long t;
        const char* date;
        const char* time;
    };
    const Row rows[] = {
        {"%d.%m.%Y", "%H:%M", kMorning, "13.12.2025", "09:05"},
        {"%m/%d/%y", "%H:%M:%S", kEvening, "12/13/25", "21:05:00"},
        {"%d.%m.%Y", "%l:%M%f", kMorning, "13.12.2025", " 9:05a"},
        {"%d.%m.%Y", "%l:%M%f", kEvening, "13.12.2025", " 9:05p"},
        {"%d.%m.%Y", "%l:%M%f", kMorning + 3 * 3600 - 5 * 60, "13.12.2025", "12:00p"},
        {"%d.%m.%Y", "%l:%M%f", kMorning + 3 * 3600 - 5 * 60 - 60, "13.12.2025", "11:59a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.timeFmt);
        FakeClock clock;
        clock.date = row.dateFmt;
        clock.time = row.timeFmt;
        ui->SetClockSource(std::make_unique<FakeClock>(clock));
        KX::String date, time;
        ui->GetDateTime(date, time, row.t);
        EXPECT_STREQ(row.date, date.c_str());
        EXPECT_STREQ(row.time, time.c_str());
    }
}

TEST_F(ClockTest, CachedTextsAndUnsetTime)
{
    KX::String date("x"), time("y");
    ui->GetDateTime(date, time, 0);
    EXPECT_STREQ("", date.c_str());
    EXPECT_STREQ("", time.c_str());
    FakeClock clock;
    clock.set = false;
    EXPECT_EQ(std::make_pair(std::string(""), std::string("--:--")), tick(clock));
    clock.time = "%l:%M%f";
    EXPECT_EQ(std::make_pair(std::string(""), std::string("--:-- ")), tick(clock));
    clock.set = true;
    clock.time = "%H:%M";
    clock.now = kMorning;
    EXPECT_EQ(std::make_pair(std::string("13.12.2025"), std::string("09:05")), tick(clock));
    ui->GetDateTime(date, time, kEvening);  // a call's time leaves the cache alone
    ui->GetDateTime(date, time, 0);
    EXPECT_STREQ("09:05", time.c_str());
}

TEST_F(ClockTest, NtpErrorBlinks)
{
    FakeClock clock;
    clock.now = kMorning;
    clock.ntp = 5;
    EXPECT_EQ("  :  ", tick(clock).second);  // the first tick with the error blanks
    EXPECT_EQ("09:05", tick(clock).second);
    EXPECT_EQ("  :  ", tick(clock).second);
    clock.time = "%l:%M%f";
    EXPECT_EQ(" 9:05a", tick(clock).second);
    EXPECT_EQ("  :   ", tick(clock).second);
    clock.ntp = 3;  // other states never blink
    EXPECT_EQ(" 9:05a", tick(clock).second);
    EXPECT_EQ(" 9:05a", tick(clock).second);
}

}  // namespace
