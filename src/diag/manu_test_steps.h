// Steps of the factory test: the LED pattern cycle and the keypad test in button order.
#pragma once

namespace KX {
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
