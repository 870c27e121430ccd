// The factory test window: LED and display cycle, keypad test in button order, then a restart; and
// the stand-alone keypad test of the main menu.
#pragma once

#include <atomic>
#include <memory>

#include "diag/manu_test_steps.h"
#include "ui/ui_window.h"

class HookEvent;
class KXEvent;

namespace KX {
class Keyboard;
class KeyTranslator;
class LEDS;
class NoHooksKeyTranslator;
class SelfTestUI;
class Window;
}  // namespace KX

// What the factory test drives: LEDs, display, keypad, feedback tone, its pauses, the restart and call
// control. The defaults reach the board drivers, the UI, the phone object and the session manager.
class ManuTestPort {
public:
    virtual ~ManuTestPort() = default;
    virtual KX::LEDS* leds();
    // Draws the display test pattern of the phase.
    virtual void showPattern(bool phase);
    // Sets every character cell of the phone's display to a blank.
    virtual void clearDisplay();
    virtual KX::Keyboard* keyboard();
    virtual void beep(unsigned ms);
    // The test's timed steps (one-second LED steps, the hold before the restart).
    virtual void sleep(unsigned ms);
    // Restarts the phone at once.
    virtual void reboot();
    // Hands an event to call control at the back of its queue (takes it).
    virtual void postToCallControl(HookEvent* event);
};

// Installs the port (null: the defaults); the caller keeps it alive while installed.
void SetManuTestPort(ManuTestPort* port);
ManuTestPort* GetManuTestPort();

// A full-screen test window: takes every event, keeps hook buttons from call control while open, and
// tells call control the hook state when it goes. With auto start its test body runs on a UI timer worker.
class ManuTestBase : public KX::UIWindow {
public:
    ManuTestBase(KX::Window* parent, bool autoStart);
    ~ManuTestBase() override;

    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;

    // The test body; the window's own has none.
    virtual void runTest() { }
    // True once Escape or Menu arrived.
    virtual bool isStopRequested();
    // Runs the test body, then posts KX::TestStopped to the UI manager.
    virtual void execute();

    KX::SelfTestUI* testDisplay() { return ui_.get(); }

protected:
    std::unique_ptr<KX::SelfTestUI> ui_;
    KX::Window* parent_;
    KX::KeyTranslator* savedTranslator_ = nullptr;
    std::unique_ptr<KX::NoHooksKeyTranslator> noHooksTranslator_;
    std::atomic<bool> escapeSeen_ {false};
    std::atomic<bool> menuSeen_ {false};
    bool autoStart_;
    std::atomic<bool> restartWhenGone_ {false};
};

// The factory test: LED and display cycle until a key, LEDs off, display cleared, the keypad test, a
// 20-second hold, with incoming calls blocked throughout; the window then closes and the phone restarts.
class ManuTest : public ManuTestBase {
public:
    ManuTest(KX::Window* parent, bool autoStart);

    void runTest() override;
    // True when all 24 buttons were pressed in order.
    bool keypadTest();

private:
    ManuLedCycle leds_;  // the LED pattern cursor
};

// The keypad test of the "st_key" menu command, in the caller's thread: shows a test window, runs the
// keypad test, holds the result for 10 s and closes the window. No LEDs, no restart.
void keypad_test_run(KX::Window* parent);

// Registers "st_key" in the main menu's command table.
void registerDiagCommands();
