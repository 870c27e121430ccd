// Services of higher subsystems that the board drivers call (DSP manager, unit-test link, self-test
// window); their owners install them at start-up.
#pragma once

#include <cstdarg>

// The DSP manager's operations that the hardware object calls (QelIncaDspMgr).
class BoardDspPort {
public:
    virtual ~BoardDspPort() = default;
    virtual void Initialize() = 0;
    virtual void Shutdown() = 0;
    // Switches the DSP to audio path 0..3.
    virtual void Connect(int codec) = 0;
    // The volume of the current path.
    virtual void SetVolume(int volume) = 0;
    // Mode 4 is the current mode.
    virtual void set_mic_on(bool on, int mode) = 0;
};

// The unit-test link and the session manager's call block, as the diagnostics offer them.
class BoardDiagPort {
public:
    virtual ~BoardDiagPort() = default;
    virtual bool utm_link_active() = 0;
    // Sends the text with the message number to the unit-test manager.
    virtual void UTLog(unsigned number, const char* text) = 0;
    virtual void block_incoming_calls() = 0;
    virtual void unblock_incoming_calls() = 0;
};

namespace board_ports {
// A null pointer restores the stand-in: no DSP (calls do nothing), no unit-test link, no call block.
void install(BoardDspPort* port);
void install(BoardDiagPort* port);
BoardDspPort* dsp();
bool utm_link_active();
// Formats at most 1024 bytes and sends them when the link is up.
void UTLog(unsigned number, const char* format, ...);
void block_incoming_calls();
void unblock_incoming_calls();
}  // namespace board_ports

namespace KX {

// The self-test window as the board's tests see it; the settings screens implement it.
class SelfTestUI {
public:
    virtual ~SelfTestUI() = default;
    // Prints the formatted text at that column and line and refreshes the window.
    void print(int column, int line, const char* format, ...);
    virtual void vprint(int column, int line, const char* format, va_list args) = 0;
    // Clears the line, or the whole window for values below 1.
    virtual void clear(int line) = 0;
    // The next UI key code; 0 = do not wait, negative = wait without limit; 0 when none came.
    virtual int getKey(int timeout_ms) = 0;
    // True once the user pressed Menu, Esc or OK, or the test was stopped from outside.
    virtual bool stopRequested() = 0;
    // A test's pause: waits up to timeout_ms (negative: without limit) and ends early on a stop request;
    // true when a stop was requested. A window without a key queue has nothing to wait on and answers
    // at once.
    virtual bool waitForStopRequest(int /*timeout_ms*/) { return stopRequested(); }

    // The self-test screen's own names for the same operations, and its key queue: printAt is print,
    // clearLine is clear, isStopRequested is stopRequested; putKey queues a key and keyCount counts
    // a queued key without taking it (a window without a queue takes no key and counts none).
    void printAt(int column, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
    virtual void clearLine(int line) { clear(line); }
    virtual void putKey(int /*key*/) { }
    virtual int keyCount(int /*key*/) { return 0; }
    virtual bool isStopRequested() { return stopRequested(); }
};

}  // namespace KX
