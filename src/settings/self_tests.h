// The self tests of the settings menu: ping (with its address form), display, LEDs, audio, audio
// return, and the Ethernet loopback between the phone's two ports.
#pragma once

#include <atomic>

#include "runtime/kx_thread.h"
#include "screens/window_tags.h"
#include "settings/selftest_frame.h"
#include "ui/form_window.h"

namespace KX {

// Ping: asks for the address first (GetAddress), then pings it.
class PingTest : public SelfTest {
public:
    explicit PingTest(Window* parent);
    void activate(Window* previous) override;
    void runTest() override;
    const String& address() const { return address_; }

private:
    String address_;
    bool scheduled_ = false;
};

// The one-field address form of the ping test, filled with the last address pinged.
class GetAddress : public FormWindow, public MenuTag {
public:
    explicit GetAddress(Window* parent);
    ~GetAddress() override;

    void paint() override;
    bool handleEvent(KXEvent* event) override;
    void onDestroy() override;
    const String& address() const { return address_; }

private:
    String address_;
    [[maybe_unused]] Window* parent_;
    fieldnode* fields_[2] = {nullptr, nullptr};
};

// The display tests; key "1" ends the pattern, resets the display controller and starts over.
class LCD_Test : public SelfTest {
public:
    explicit LCD_Test(Window* parent)
        : LCD_Test(parent, false)
    {
    }
    bool handleEvent(KXEvent* event) override;
    void runTest() override;

protected:
    LCD_Test(Window* parent, bool plant);

private:
    std::atomic<bool> resetRequested_ {false};
    bool plant_;
};

// The plant display test: the blinking pattern; restores the configured contrast after a reset.
class LCD_Test_Plant : public LCD_Test {
public:
    explicit LCD_Test_Plant(Window* parent)
        : LCD_Test(parent, true)
    {
    }
};

class LED_Test : public SelfTest {
public:
    explicit LED_Test(Window* parent)
        : SelfTest(parent, true)
    {
    }
    void runTest() override;
};

class AudioTest : public SelfTest {
public:
    explicit AudioTest(Window* parent)
        : SelfTest(parent, true)
    {
    }
    void runTest() override;
};

class AudioReturnTestUI : public SelfTest {
public:
    explicit AudioReturnTestUI(Window* parent)
        : SelfTest(parent, true)
    {
    }
    void runTest() override;
};

// The Ethernet loopback test: OK starts a loop of up to 999 cycles on the screen's own thread,
// each one exchange out of the PC port and one out of the LAN port, counting the intact ones.
class LoopBackTest : public UIWindow, public MenuTag, public Thread {
public:
    explicit LoopBackTest(Window* parent);
    ~LoopBackTest() override;

    void paint() override;
    bool handleEvent(KXEvent* event) override;
    void onDestroy() override;
    // The test loop (the thread's body).
    virtual void run();

    bool running() const { return running_; }
    bool started() const { return started_; }
    uint32_t pcPassed() const { return pcPassed_; }
    uint32_t lanPassed() const { return lanPassed_; }

protected:
    void execute() override { run(); }

private:
    void draw();

    Window* parent_;
    std::atomic<bool> running_ {false};
    std::atomic<bool> started_ {false};
    std::atomic<uint32_t> pcPassed_ {0};
    std::atomic<uint32_t> lanPassed_ {0};
    bool saved_ = false;
};

}  // namespace KX
