// The self-test screen frame: a screen whose test routine runs on a UI timer worker and reaches the
// screen only through KX::SelfTestUI (drawing handed to the UI thread, keys through a queue).
#pragma once

#include <atomic>
#include <list>
#include <memory>

#include "board/board_ports.h"
#include "runtime/kx_monitor.h"
#include "ui/key_translator.h"
#include "ui/ui_window.h"

namespace KX {

class Window;

// The self-test interface over one window. Its drawing is formatted on the caller's thread and
// drawn by the UI thread (curses is the UI thread's alone); its keys wait in a queue.
class SelfTestUI_Impl : public SelfTestUI {
public:
    // The window's key queue: first in, first out, under the monitor; new keys wake the waiters.
    class KeyQueue : public Monitor, public std::list<int> {
    public:
        ~KeyQueue() override = default;
    };

    static constexpr int S_HIGHT_ = 3;

    explicit SelfTestUI_Impl(Window* owner);
    ~SelfTestUI_Impl() override = default;

    void vprint(int column, int line, const char* format, va_list args) override;
    void clear(int line) override;
    // 0 when no key came: time-out 0 answers at once, a negative one waits without limit, a positive
    // one waits that long on the timer clock.
    int getKey(int timeout_ms) override;
    bool stopRequested() override;
    // Waits on the key queue, on the timer clock, until a stop key is queued or the time has passed.
    bool waitForStopRequest(int timeout_ms) override;
    void putKey(int key) override;
    int keyCount(int key) override;

private:
    Window* owner_;
    KeyQueue queue_;
};

// A self-test interface for the window; the caller owns it.
SelfTestUI* createSelfTestUI(Window* owner);

// A self-test screen: hook buttons are ignored while it lives, every key goes to the routine's
// queue, Esc and Menu (and OK) ask the routine to stop, and the screen closes once it has ended.
class SelfTest : public UIWindow, public InputTag {
public:
    SelfTest(Window* parent, bool autoStart);
    ~SelfTest() override;

    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;

    // The test body on the timer worker: the routine, then the stop notice to the UI thread.
    virtual void execute();
    // Schedules execute on the UI manager's timer service.
    virtual void startTest();
    // The test routine; returns when the test is over.
    virtual void runTest() = 0;
    virtual bool stopKeyPressed() { return escPressed_ || menuPressed_; }

    SelfTestUI* ui() { return ui_.get(); }
    bool started() const { return started_; }

protected:
    // Closes the screen and hands a Menu key to the window that opened it.
    void closeAndForwardMenu();
    // The frame's stop notice: close, and forward the Menu key when it was pressed.
    bool handleStopped(KXEvent* event);

    Window* parent_;
    std::unique_ptr<SelfTestUI_Impl> ui_;
    KeyTranslator* savedTranslator_ = nullptr;
    std::unique_ptr<KeyTranslator> noHooksTranslator_;
    std::atomic<bool> escPressed_ {false};
    std::atomic<bool> menuPressed_ {false};
    bool autoStart_;
    std::atomic<bool> started_ {false};
    std::atomic<bool> closed_ {false};
};

}  // namespace KX
