// The curses screen, the window base and the two window events.
#include "ui/window.h"

#include <ncurses.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hxl/hxl_assert.h"
#include "hxl/kx_string.h"
#include "runtime/cached_cast.h"
#include "runtime/kx_locale.h"
#include "runtime/log.h"
#include "ui/garbage_collector.h"
#include "ui/ui_manager.h"

namespace KX {

void postEvent(KXEvent* event, bool front) { UIManager::instance()->Post(event, front); }

// curses keeps the windows of a screen in one list that newwin, derwin, delwin and delscreen change
// without a lock of their own. Screens the collector lets go are deleted on the drawing thread (below),
// but a plain window may still be made or deleted on another thread, and a change of the list from two
// threads at once could drop a window from it (curses then never deletes it), so every change of the
// list that this file makes is under this lock.
static std::mutex& curses_list_lock()
{
    static std::mutex lock;
    return lock;
}

// The thread that opened the screen; none while no screen is open.
static std::atomic<std::thread::id> drawing_thread;
// Windows deleted from another thread, waiting for the drawing thread; the flag lets it look without
// the lock.
static std::mutex waiting_lock;
static std::vector<Window*> waiting;
static std::atomic<bool> windows_waiting {false};

bool Window::onDrawingThread()
{
    const std::thread::id drawer = drawing_thread.load();
    return drawer == std::thread::id() || drawer == std::this_thread::get_id();
}

namespace {

// Wakes the drawing thread for the windows waiting for it (one event for those handed over together).
class DeleteWaitingWindowsEvent : public NonDispatchEvent {
public:
    String print() const override { return "DeleteWaitingWindowsEvent"; }
    void handle() override { Window::deleteWaitingWindows(); }
};

}  // namespace

void Window::deleteOnDrawingThread(Window* window)
{
    if (onDrawingThread()) {
        delete window;
        return;
    }
    {
        std::lock_guard<std::mutex> guard(waiting_lock);
        waiting.push_back(window);
        if (windows_waiting.exchange(true))
            return;
    }
    // Its destructor's work (a restart asked for once the screen is gone, say) follows promptly.
    postEvent(new DeleteWaitingWindowsEvent, false);
}

void Window::deleteWaitingWindows()
{
    if (!windows_waiting.load() || !onDrawingThread())
        return;
    std::vector<Window*> now;
    {
        std::lock_guard<std::mutex> guard(waiting_lock);
        now.swap(waiting);
        windows_waiting = false;
    }
    for (Window* window : now)
        delete window;
}

char consoleGlyph(unsigned char glyph)
{
    // The display's glyphs from 0x80 to 0x9F, by the picture each one draws.
    static const char kStandIns[33] = "O/+uo  SEY>#    @        \\/.-=# ";
    return glyph >= 0x80 && glyph <= 0x9F ? kStandIns[glyph - 0x80] : '?';
}

Screen::Screen(Terminal* terminal)
    : terminal_(terminal)
{
    {
        std::lock_guard<std::mutex> guard(curses_list_lock());
        curses_ = newterm(terminal->GetType(), terminal->GetOutput(), terminal->GetInput());
    }
    if (curses_ == nullptr)
        throw UIException("Cannot initialize screen.");
    drawing_thread = std::this_thread::get_id();
    def_prog_mode();
    // Bytes from 0x80 up are the display's own characters: curses writes each as it is, in one column,
    // instead of spelling it out ("~J", "M-i").
    use_legacy_coding(2);
    phone_glyphs_ = terminal->HasPhoneGlyphs();
    ESCDELAY = 200;
    keypad(stdscr, TRUE);
    nonl();
    if (terminal->IsCBreak()) {
        cbreak();
    } else {
        raw();
    }
    noecho();
    erase();
    ::refresh();
    // Until a screen has once been through endwin, ncurses writes every cursor movement out at once, so
    // an update reaches the terminal as a write per line; after it, each update goes out in one write.
    endwin();
    ::refresh();
    terminal->Opened();
}

Screen::~Screen()
{
    // Windows left waiting go while their curses windows still exist.
    Window::deleteWaitingWindows();
    drawing_thread = std::thread::id();
    terminal_->SetCursorVisibility(1);
    set_term(curses_);
    update();
    endwin();
    std::lock_guard<std::mutex> guard(curses_list_lock());
    delscreen(curses_);
}

Window* Screen::getActiveWindow()
{
    MonitorLock lock(*this);
    return active_;
}

bool Screen::isActive(const Window* window)
{
    MonitorLock lock(*this);
    return window == active_;
}

Window* Screen::setActiveWindow(Window* window, bool push)
{
    HXL_ASSERT(window != nullptr);
    Window* previous;
    {
        MonitorLock lock(*this);
        if (window == active_)
            return window;
        previous = active_;
        active_ = window;
    }
    postEvent(new WindowChangedEvent(previous, window), false);
    if (previous != nullptr) {
        if (push) {
            UIManager::instance()->PushWindow(previous, nullptr);
        } else {
            postEvent(new DestroyWindowEvent(previous), false);
        }
        previous->doDeactivate();
        if (!push)
            previous->onDestroy();
    }
    if (isActive(window))
        window->doActivate(previous);
    return previous;
}

int Screen::setCursor(int visibility) { return terminal_->SetCursorVisibility(visibility); }

void Screen::setDeferring(bool on)
{
    if (on && deferring_.load() && deferring_thread_ == std::this_thread::get_id())
        return;
    if (on) {
        deferring_ = false;
        deferring_thread_ = std::this_thread::get_id();
    }
    deferring_ = on;
    if (!on)
        update();
}

void Screen::update()
{
    Window::deleteWaitingWindows();
    if (!pending_)
        return;
    pending_ = false;
    if (!phone_glyphs_) {
        // A console shows each byte in the shown language's character set: after the set changed, every
        // cell is written again, not only those whose byte changed.
        std::string charset = shown_charset();
        if (charset != charset_) {
            charset_ = std::move(charset);
            clearok(curscr, TRUE);
        }
    }
    doupdate();
}

int Screen::getKey(int timeout)
{
    if (Window* active = getActiveWindow())
        return active->getKey(timeout);
    wtimeout(stdscr, timeout);
    return wgetch(stdscr);
}

void Windows::add(Window* window)
{
    MonitorLock lock(*this);
    push_back(window);
}

Window::Window() = default;

Window::Window(Window* parent, int x, int y, int width, int height)
    : screen_(parent->screen_)
    , parent_(parent)
{
    if (parent->win_ != nullptr) {
        std::lock_guard<std::mutex> guard(curses_list_lock());
        win_ = derwin(parent->win_, height, width, y, x);
    }
    init(x, y, width, height);
    parent->addChild(this);
}

Window::Window(Screen* screen, int x, int y, int width, int height)
    : screen_(screen)
{
    {
        std::lock_guard<std::mutex> guard(curses_list_lock());
        win_ = newwin(height, width, y, x);
    }
    init(x, y, width, height);
}

void Window::init(int, int, int, int)
{
    if (win_ == nullptr) {
        throw UIException(String::format("Cannot create curses window.%s:%d", "UI/Window", 136).c_str());
    }
    keypad(win_, TRUE);
}

// Windows curses refused to delete, kept aside until their subwindows are gone.
static std::vector<WINDOW*>& kept_aside()
{
    static std::vector<WINDOW*> windows;
    return windows;
}

// Deletes a curses window, or keeps it aside while curses refuses (a subwindow of it still exists).
static void delete_curses_window(WINDOW* win)
{
    std::lock_guard<std::mutex> guard(curses_list_lock());
    std::vector<WINDOW*>& refused = kept_aside();
    if (delwin(win) == ERR) {
        refused.push_back(win);
        return;
    }
    // A window freed may have been the last subwindow of one kept aside: try those again, children
    // before parents, until none more goes.
    for (bool freed = true; freed && !refused.empty();) {
        freed = false;
        for (auto it = refused.begin(); it != refused.end();)
            if (delwin(*it) != ERR) {
                it = refused.erase(it);
                freed = true;
            } else {
                ++it;
            }
    }
}

size_t Window::cursesWindowsKeptAside()
{
    std::lock_guard<std::mutex> guard(curses_list_lock());
    return kept_aside().size();
}

Window::~Window()
{
    for (Window* child : children_)
        delete child;
    // curses refuses to delete a window while a subwindow of it still exists (one whose own window
    // object is still on its way through the collector): the window is then kept aside and deleted
    // once its subwindows are gone, rather than the program ending or the window being lost.
    if (win_ != nullptr)
        delete_curses_window(win_);
}

void Window::refresh(bool full)
{
    MonitorLock lock(*this);
    if (win_ == nullptr)
        return;
    if (full) {
        touchwin(win_);
        clearok(win_, TRUE);
    }
    if (!isActive())
        return;
    if (screen_->deferring()) {
        status_ = wnoutrefresh(win_);
        screen_->notePending();
    } else {
        status_ = wrefresh(win_);
    }
}

void Window::clear()
{
    if (win_ != nullptr)
        status_ = werase(win_);
}

bool Window::handleEvent(KXEvent*) { return false; }

void Window::showCursor()
{
    if (screen_ != nullptr)
        screen_->setCursor(1);
}

void Window::hideCursor()
{
    if (screen_ != nullptr)
        screen_->setCursor(0);
}

bool Window::isActive() { return screen_ != nullptr && screen_->isActive(this); }

void Window::show() { screen_->setActiveWindow(this, false); }

void Window::push() { screen_->setActiveWindow(this, true); }

void Window::close()
{
    if (Window* next = UIManager::instance()->PopWindow(nullptr))
        next->show();
}

void Window::destroy() { delete this; }

void Window::getCursor(int& x, int& y)
{
    if (win_ == nullptr) {
        x = y = -1;
        return;
    }
    getyx(win_, y, x);
}

void Window::saveCursor()
{
    CursorState state {0, -1, -1};
    getCursor(state.x, state.y);
    if (screen_ != nullptr) {
        state.visibility = screen_->setCursor(0);
        screen_->setCursor(state.visibility);
    }
    cursors_.push_back(state);
}

void Window::restoreCursor()
{
    if (cursors_.empty())
        return;
    const CursorState state = cursors_.back();
    cursors_.pop_back();
    if (win_ != nullptr)
        wmove(win_, state.y, state.x);
    if (screen_ != nullptr)
        screen_->setCursor(state.visibility);
}

void Window::onDestroy() { unsubscribeAll(); }

void Window::doDeactivate()
{
    deactivate();
    restoreCursor();
}

void Window::doActivate(Window* previous)
{
    MonitorLock lock(*this);
    if (!created_) {
        created_ = true;
        create();
    }
    saveCursor();
    activate(previous);
    if (isActive()) {
        if (!painted_) {
            painted_ = true;
            paint();
        }
        refresh(true);
    }
}

void Window::printf(int x, int y, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(x, y, format, args);
    va_end(args);
}

// The text as printf would write it with "%s": no formatting to do.
void Window::print(int x, int y, const char* text)
{
    if (win_ != nullptr)
        put(x, y, text != nullptr ? text : "(null)", text != nullptr ? std::strlen(text) : 6);
}

void Window::vprint(int x, int y, const char* format, va_list args)
{
    if (win_ == nullptr)
        return;
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string buffer(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        vsnprintf(buffer.data(), buffer.size() + 1, format, args);
    put(x, y, buffer.data(), buffer.size());
}

void Window::put(int x, int y, const char* buffer, size_t length)
{
    int oldY, oldX;
    getyx(win_, oldY, oldX);
    wmove(win_, y, x);
    // Written character by character, so that the rules of the 16-column display apply.
    int previousColumn = x;
    status_ = OK;
    const bool phoneGlyphs = screen_ == nullptr || screen_->hasPhoneGlyphs();
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        if (c == '\n' && previousColumn == 15)
            continue;
        // The byte as it is: no attribute bits come with it (a byte above 0x7F is not sign-extended).
        chtype ch = c;
        if (c >= 0x0F && c <= 0x1F)
            ch = c | A_ALTCHARSET;
        if (c >= 0x80 && c <= 0x9F && !phoneGlyphs)
            ch = static_cast<unsigned char>(consoleGlyph(c));
        int row;
        getyx(win_, row, previousColumn);
        (void)row;
        status_ = waddch(win_, ch);
        if (status_ != OK)
            break;
    }
    wmove(win_, oldY, oldX);
}

void Window::clearLine(int y)
{
    if (win_ == nullptr)
        return;
    int oldY, oldX;
    getyx(win_, oldY, oldX);
    wmove(win_, y, 0);
    wclrtoeol(win_);
    wmove(win_, oldY, oldX);
}

int Window::getKey(int timeout)
{
    if (win_ == nullptr)
        return -1;
    // What was drawn shows before the wait for a key.
    if (screen_ != nullptr)
        screen_->update();
    wtimeout(win_, timeout);
    return wgetch(win_);
}

void Window::addChild(Window* child) { children_.add(child); }

void Window::subscribe(const std::type_info& type) { UIManager::instance()->AddListener(this, &type); }

void Window::unsubscribeAll() { UIManager::instance()->RemoveListener(this); }

void Window::addRef()
{
    MonitorLock lock(*this);
    ++uses_;
    lock.notify_all();
}

void Window::release()
{
    MonitorLock lock(*this);
    --uses_;
    lock.notify_all();
}

int Window::useCount()
{
    MonitorLock lock(*this);
    return uses_;
}

WindowChangedEvent::WindowChangedEvent(Window* from, Window* to)
    : from_(from)
    , to_(to)
{
    if (from_ != nullptr)
        from_->addRef();
    if (to_ != nullptr)
        to_->addRef();
}

void WindowChangedEvent::release()
{
    // The uses are dropped once, by the release after dispatch; the pointers stay for the text.
    if (!released_) {
        released_ = true;
        if (to_ != nullptr)
            to_->release();
        if (from_ != nullptr)
            from_->release();
    }
    UIEvent::release();
}

String WindowChangedEvent::print() const
{
    return String("WindowChangedEvent (from ") + (from_ != nullptr ? from_->name() : "null") + " to " +
        (to_ != nullptr ? to_->name() : "null") + ")";
}

DestroyWindowEvent::DestroyWindowEvent(Window* window)
    : window_(window)
{
    HXL_ASSERT(window != nullptr);
    name_ = window->name();
    window_->addRef();
}

DestroyWindowEvent::~DestroyWindowEvent()
{
    if (window_ != nullptr)
        window_->release();
}

String DestroyWindowEvent::print() const { return String("DestroyWindowEvent: dest_win= ") + name_.c_str(); }

void DestroyWindowEvent::handle()
{
    Window* window = window_;
    // A screen goes to the garbage collector, which deletes it only after this event has dropped
    // its use. A plain window deletes itself at once: drop the use first, so that nothing touches
    // the freed window afterwards.
    if (cached_cast<Garbage>(window) != nullptr) {
        window->destroy();
        return;
    }
    window_ = nullptr;
    window->release();
    window->destroy();
}

}  // namespace KX
