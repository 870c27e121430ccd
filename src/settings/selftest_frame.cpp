// The self-test screen frame and its self-test interface with the key queue.
#include "settings/selftest_frame.h"

#include <ncurses.h>

#include <cstdio>
#include <cstring>

#include "diag/manu_test_steps.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/timer.h"
#include "runtime/timer_event.h"
#include "settings/settings_ports.h"
#include "ui/menu_window.h"

namespace KX {
namespace {

// Frames a self test: the body runs off the UI thread while the window stays responsive to events.
// Keys go from handleEvent() into a monitored queue that the body reads; drawing goes the other
// way, as queued events that the UI thread carries out. When the body returns, a TestStopped event
// makes the window close itself and, if Menu was pressed, pass that key to its parent. Between
// paint() and onDestroy() a wrapping key translator replaces the manager's own, which must be put
// back before the wrapper goes.
constexpr int kEsc = 27;
constexpr int kOk = 13;
constexpr int kMenu = 274;

// One drawing step of a test routine, run by the UI thread; holds a use of the window while queued.
class DrawEvent : public NonDispatchEvent {
public:
    // A text at (x, y), or (text null) a cleared row y, or the whole window for y below 1.
    DrawEvent(Window* window, int x, int y, const char* text)
        : window_(window)
        , x_(x)
        , y_(y)
        , clear_(text == nullptr)
        , text_(text ? text : "")
    {
        // Paired with the release in the destructor, so the window outlives a queued step even if
        // it is closed in between.
        window_->addRef();
    }
    ~DrawEvent() override { window_->release(); }
    void handle() override
    {
        _win_st* win = window_->cursesWindow();
        // Without a curses window there is nothing to draw on, and the step is dropped.
        if (win == nullptr)
            return;
        int cy = 0;
        int cx = 0;
        // The cursor is put back after drawing, so a step does not move it for whatever writes
        // next.
        getyx(win, cy, cx);
        if (!clear_) {
            drawWrapped(win);
        } else if (y_ <= 0) {
            werase(win);
        } else {
            wmove(win, y_, 0);
            wclrtoeol(win);
        }
        wmove(win, cy, cx);
        window_->refresh(false);
    }

private:
    // A text longer than the rest of its row goes on at column 0 of the next rows, broken after the last
    // word that fits (a word wider than a row is cut at the edge); what passes the last row is dropped.
    void drawWrapped(_win_st* win) const
    {
        const int width = getmaxx(win);
        const int height = getmaxy(win);
        const char* rest = text_.c_str();
        int x = x_;
        // With 16 columns, "Connect PC to LAN" (17 characters) starts with take 16, steps back to
        // the blank at 13, prints "Connect PC to" and puts "LAN" on the next row.
        for (int y = y_; *rest != '\0' && y < height && x < width; ++y, x = 0) {
            const int room = width - x;
            int take = static_cast<int>(strlen(rest));
            if (take > room) {
                take = room;
                // rest[take] is the first character that would not fit; a blank there means the
                // text before it can fill the row exactly.
                while (take > 0 && rest[take] != ' ')
                    --take;
                // No blank to break at, so the room is filled: "Ethernet" at column 10 of 16 gives
                // "Ethern" and then "et" below. This also keeps the loop moving forward.
                if (take == 0)
                    take = room;
            }
            // Through the window's own writing: a display glyph takes one column, and a console its stand-in.
            window_->printf(x, y, "%.*s", take, rest);
            rest += take;
            // Blanks at the break are skipped, so the next row starts with a word.
            while (*rest == ' ')
                ++rest;
        }
    }

    Window* window_;
    int x_;
    int y_;
    bool clear_;
    String text_;
};

// The start of a test body; holds a use of the screen until the body has returned.
class StartEvent : public TimerEventT<SelfTest> {
public:
    explicit StartEvent(SelfTest* test)
        : TimerEventT<SelfTest>(0, test, &SelfTest::execute)
    {
        // Taken before the timer gets the event, so closing the window cannot free the test under
        // a waiting or running body.
        test->addRef();
    }
    ~StartEvent() override { object_->release(); }
};

}  // namespace

SelfTestUI_Impl::SelfTestUI_Impl(Window* owner)
    : owner_(owner)
{
}

// Callable from the test body, as it just formats and queues. Text beyond 127 characters is cut.
void SelfTestUI_Impl::vprint(int column, int line, const char* format, va_list args)
{
    char text[128];
    vsnprintf(text, sizeof text, format, args);
    postEvent(new DrawEvent(owner_, column, line, text), false);
}

void SelfTestUI_Impl::clear(int line)
{
    if (line >= S_HIGHT_)
        return;
    postEvent(new DrawEvent(owner_, 0, line, nullptr), false);
}

// Takes the oldest key. A negative timeout waits until one comes, 0 does not wait, and a positive
// one is a limit in milliseconds. The result 0 means that no key came.
int SelfTestUI_Impl::getKey(int timeout_ms)
{
    MonitorLock lock(queue_);
    if (queue_.empty() && timeout_ms != 0) {
        if (timeout_ms < 0) {
            while (queue_.empty())
                lock.wait(0);
        } else {
            const timeval start = timer_now();
            for (;;) {
                // The rest is worked out from the start time on each pass, so an early wake-up
                // does not lengthen the wait: after 200 of 500 ms, 300 remain.
                const long left = timeout_ms - timeval_diff_ms(timer_now(), start);
                if (!queue_.empty() || left <= 0)
                    break;
                lock.wait(timer_wait_slice(uint32_t(left)));
            }
        }
    }
    if (queue_.empty())
        return 0;
    const int key = queue_.front();
    queue_.pop_front();
    return key;
}

void SelfTestUI_Impl::putKey(int key)
{
    MonitorLock lock(queue_);
    queue_.push_back(key);
    // Wakes getKey() and waitForStopRequest() alike, as both wait on this queue.
    lock.notify_all();
}

int SelfTestUI_Impl::keyCount(int key)
{
    MonitorLock lock(queue_);
    int count = 0;
    for (int queued : queue_)
        count += queued == key ? 1 : 0;
    return count;
}

// Looks without taking: a stop key stays queued and keeps the answer true until getKey() removes
// it.
bool SelfTestUI_Impl::stopRequested()
{
    if (GetSettingsPort()->quitRequested())
        return true;
    return keyCount(kMenu) > 0 || keyCount(kEsc) > 0 || keyCount(kOk) > 0;
}

bool SelfTestUI_Impl::waitForStopRequest(int timeout_ms)
{
    // The lock is held from the check to the wait, so a key cannot slip in unnoticed between them.
    // stopRequested() locks the same queue again through keyCount(), so the monitor must allow
    // re-entry by its holder.
    MonitorLock lock(queue_);
    const timeval start = timer_now();
    for (;;) {
        if (stopRequested())
            return true;
        if (timeout_ms < 0) {
            lock.wait(0);
            continue;
        }
        const long left = timeout_ms - timeval_diff_ms(timer_now(), start);
        if (left <= 0)
            return false;
        lock.wait(timer_wait_slice(uint32_t(left)));
    }
}

SelfTestUI* createSelfTestUI(Window* owner) { return new SelfTestUI_Impl(owner); }

SelfTest::SelfTest(Window* parent, bool autoStart)
    : UIWindow(parent->getScreen(), 0, 0, 16, 3)
    , parent_(parent)
    , ui_(new SelfTestUI_Impl(this))
    , autoStart_(autoStart)
{
    // Just for the log; the name stays empty when the parent is not a menu window or has no
    // current submenu.
    String from;
    if (auto* menu = dynamic_cast<MenuWindow*>(parent))
        if (SubMenu* current = menu->currentSubMenu())
            from = current->menuName();
    Diag("SelfTest created from '%s'\n", from.c_str());
}

SelfTest::~SelfTest() = default;

void SelfTest::paint()
{
    UIManager* ui = UIManager::instance();
    // The wrapper is built on the translator in use, which is kept for onDestroy() to put back.
    // With no translator set, nothing is exchanged.
    savedTranslator_ = ui->GetKeyTranslator();
    if (savedTranslator_ != nullptr) {
        noHooksTranslator_.reset(new NoHooksKeyTranslator(savedTranslator_));
        ui->SetKeyTranslator(noHooksTranslator_.get());
    }
    UIWindow::paint();
    // Tests that need input first, such as ping, pass false and call startTest() themselves.
    if (autoStart_)
        startTest();
}

// The zero delay hands the body to the timer, which leaves the UI thread free for keys and
// drawing.
void SelfTest::startTest() { UIManager::instance()->GetTimer().add(new StartEvent(this)); }

void SelfTest::execute()
{
    {
        // Shares this lock with the Menu branch of handleEvent(), so either the body starts or the
        // early close wins, not both.
        MonitorLock lock(*this);
        if (closed_)
            return;
        started_ = true;
    }
    runTest();
    // The window is closed from the UI side, when this event reaches handleStopped().
    postEvent(new TestStopped, false);
}

void SelfTest::closeAndForwardMenu()
{
    close();
    KeyEvent menu(kMenu, BN_MENU);
    parent_->handleEvent(&menu);
}

bool SelfTest::handleStopped(KXEvent* event)
{
    if (dynamic_cast<TestStopped*>(event) == nullptr)
        return false;
    if (menuPressed_) {
        closeAndForwardMenu();
    } else {
        close();
    }
    return true;
}

bool SelfTest::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        // Keys are queued even before the body starts, so an early Esc or OK is there for it to
        // find.
        ui_->putKey(key->key());
        if (key->key() == kEsc) {
            escPressed_ = true;
        } else if (key->key() == kMenu) {
            menuPressed_ = true;
            bool close_now = false;
            {
                MonitorLock lock(*this);
                // Before the start no body exists that could post TestStopped, so Menu must close
                // the window itself; closed_ then makes a later execute() return. Once started,
                // the queued Menu key asks the body to stop and handleStopped() does the closing.
                close_now = !started_ && !closed_;
                if (close_now)
                    closed_ = true;
            }
            if (close_now)
                closeAndForwardMenu();
        }
        return true;
    }
    handleStopped(event);
    return true;
}

void SelfTest::onDestroy()
{
    if (savedTranslator_ != nullptr) {
        // The manager gets its translator back before the wrapper is deleted, or it would be left
        // pointing at a destroyed object.
        UIManager::instance()->SetKeyTranslator(savedTranslator_);
        // Reports the hook's present state, as it may have changed while the wrapper was in place.
        GetSettingsPort()->postHookEvent(new HookEvent(BN_HOOK, nullptr, savedTranslator_->isOnHook() ? 1 : 0));
        savedTranslator_ = nullptr;
        noHooksTranslator_.reset();
    }
    UIWindow::onDestroy();
}

}  // namespace KX
