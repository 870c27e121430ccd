// Steps of the factory test: the LED pattern cycle and the keypad test in button order.
#pragma once

#include "hxl/hxl_debug_group.h"
#include "ui/ui_event.h"

// Trace channel "manut" of the factory test: enabled, maximum level 1, tags TID, MS_TIME and GNAME.
class ManutDebugGroup : public HXL_Debug_Group {
public:
    ManutDebugGroup()
        : HXL_Debug_Group("manut", true, 1, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
    {
    }
};

namespace KX {
// Tells a test window, on the UI thread, that its test body has finished.
class TestStopped : public UIEvent {
public:
    TestStopped() = default;
    ~TestStopped() override = default;
};

class LEDS;
class Keyboard;
class SelfTestUI;
}  // namespace KX

// The LED patterns of the cycle; the blinking ones stand twice, so each shows for two seconds.
extern const char* const kManuLedPatterns[10];
// The keyboard-driver codes in the order the buttons must be pressed.
extern const int kManuKeypadOrder[24];

// The LED cycle: each step moves to the next pattern (from a new cycle the second one) and sets LEDs 0..3.
class ManuLedCycle {
public:
    // The pattern now shown.
    const char* Step(KX::LEDS* leds);

private:
    int cursor_ = 0;
};

// Reads keys from the driver (20 s each) until all 24 buttons came in order; a wrong key beeps for
// 250 ms. Shows "Completed" or "Keypad test timed out"; true when completed.
bool manu_keypad_test(KX::Keyboard* keyboard, KX::SelfTestUI* ui, void (*beep)(unsigned ms));
