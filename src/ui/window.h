// The curses screen and the window base on which every screen is built.
#pragma once

#include <atomic>
#include <cstdarg>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "runtime/event.h"
#include "runtime/kx_monitor.h"
#include "runtime/kx_object.h"
#include "ui/terminal.h"
#include "ui/ui_event.h"

struct screen;
struct _win_st;

namespace KX {

class Window;

// The process's one curses screen on its terminal; it knows the active window and switches it.
class Screen : public Monitor {
public:
    explicit Screen(Terminal* terminal);
    ~Screen() override;

    Window* getActiveWindow();
    bool isActive(const Window* window);
    // Makes window active; the previous one goes onto the window stack (push) or is destroyed.
    Window* setActiveWindow(Window* window, bool push);
    int setCursor(int visibility);
    // One key with the given wait (ms), from the active window or the whole screen; -1 when none came.
    int getKey(int timeout);
    // True when the terminal draws the phone's glyphs (0x80 to 0x9F) itself.
    bool hasPhoneGlyphs() const { return phone_glyphs_; }

    // While deferring (the UI thread's event loop), a window's refresh on the thread that asked for it only
    // copies the window into curses' picture of the screen, and update() writes what changed to the terminal
    // once for all the refreshes of a change set: a window switch that refreshes several times, or events
    // handled in a row, cost one terminal update. A refresh on any other thread, or while not deferring,
    // writes to the terminal at once.
    void setDeferring(bool on);
    bool deferring() const { return deferring_ && std::this_thread::get_id() == deferring_thread_; }
    // Notes a refresh held back for the next update().
    void notePending() { pending_ = true; }
    // Writes what the held-back refreshes changed to the terminal; nothing when there were none.
    void update();

private:
    Window* active_ = nullptr;
    bool phone_glyphs_ = false;
    std::string charset_;  // the shown character set of the last update
    std::atomic<bool> deferring_ {false};
    std::thread::id deferring_thread_;  // set before deferring_ turns on
    bool pending_ = false;
    struct screen* curses_ = nullptr;
    Terminal* terminal_;
};

// The one-column stand-in a console shows for a phone display glyph (0x80 to 0x9F): '>' for the
// arrow mark 0x8A, '#' for the filled cell 0x8B, '@' for the padlock 0x90, a blank for the glyphs
// the display draws blank.
char consoleGlyph(unsigned char glyph);

// Windows under their own lock; the list does not own them.
class Windows : public std::vector<Window*>, public Monitor {
public:
    ~Windows() override = default;
    void add(Window* window);
};

// Cursor visibility, column and row saved at activation.
struct CursorState {
    int visibility;
    int x;
    int y;
};

// One rectangle of the screen with its own curses window and the life-cycle operations of a screen.
class Window : public Monitor, public EventListener, public virtual Object {
public:
    Window(Window* parent, int x, int y, int width, int height);
    Window(Screen* screen, int x, int y, int width, int height);
    ~Window() override;

    virtual void refresh(bool full);
    virtual void clear();
    // Offered an event while this window is active; true when it took it.
    virtual bool handleEvent(KXEvent* event);
    virtual void showCursor();
    virtual void hideCursor();
    virtual bool isActive();
    virtual void show();
    virtual void push();
    virtual void close();
    virtual void destroy();
    virtual void saveCursor();
    virtual void restoreCursor();
    virtual void deactivate() { }
    virtual void activate(Window* previous) { (void)previous; }
    virtual void create() { }
    virtual void paint() { }
    virtual void onDestroy();
    // The listener entry: events of the types this window subscribed to.
    void onNotify(KXEvent* event) override { (void)event; }
    virtual void doDeactivate();
    virtual void doActivate(Window* previous);

    Screen* getScreen() const { return screen_; }
    _win_st* cursesWindow() const { return win_; }
    // curses windows whose deletion curses refused, waiting for their subwindows to go first.
    static size_t cursesWindowsKeptAside();
    // curses is used on one thread: the one that opened the screen (any thread while none is open).
    static bool onDrawingThread();
    // Deletes window at once on the drawing thread. From another thread (the collector's) the window
    // waits for the drawing thread's next deleteWaitingWindows, in the order of arrival: its destructor
    // frees curses windows, which must not happen beside the drawing thread's own use of curses.
    static void deleteOnDrawingThread(Window* window);
    // On the drawing thread: deletes the windows left waiting by other threads (cheap when none waits).
    static void deleteWaitingWindows();
    int status() const { return status_; }
    void printf(int x, int y, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void print(int x, int y, const char* text);
    void vprint(int x, int y, const char* format, va_list args);
    void clearLine(int y);
    void getCursor(int& x, int& y);
    int getKey(int timeout);
    void addChild(Window* child);
    void subscribe(const std::type_info& type);
    void unsubscribeAll();
    void addRef();
    void release();
    int useCount();

protected:
    // A window without a curses window (one that draws nothing).
    Window();

private:
    void init(int x, int y, int width, int height);
    // Writes text (length bytes) at column x of row y by the rules of printf, cursor put back after.
    void put(int x, int y, const char* text, size_t length);

    _win_st* win_ = nullptr;
    Screen* screen_ = nullptr;
    [[maybe_unused]] Window* parent_ = nullptr;
    int status_ = 0;
    std::vector<CursorState> cursors_;
    bool painted_ = false;
    bool created_ = false;
    int uses_ = 0;
    Windows children_;
};

// Hands the event to the UI manager's queue (at the head when front is set).
void postEvent(KXEvent* event, bool front);

// A window change, holding a use of both windows until the UI thread releases it after dispatch.
class WindowChangedEvent : public UIEvent {
public:
    WindowChangedEvent(Window* from, Window* to);
    ~WindowChangedEvent() override = default;
    // Drops the uses of the new and the previous window, then releases as every event does.
    void release() override;
    String print() const override;
    Window* from() const { return from_; }
    Window* to() const { return to_; }

private:
    Window* from_;
    Window* to_;
    bool released_ = false;
};

// Destroys a replaced window on the UI thread; holds a use of it while queued.
class DestroyWindowEvent : public NonDispatchEvent {
public:
    explicit DestroyWindowEvent(Window* window);
    ~DestroyWindowEvent() override;
    String print() const override;
    void handle() override;

private:
    Window* window_;
    String name_;
};

}  // namespace KX
