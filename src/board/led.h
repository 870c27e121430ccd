// The LED driver: four-phase colour patterns per LED, handed to the hardware as colour masks; the LED test.
#pragma once

#include "hxl/hxl_sync_objects.h"

class TAbstractHardware;

namespace KX {

class SelfTestUI;

// The LEDs as the system sets them.
class LEDS {
public:
    // Four letters O (off), G (green), R (red), Y (yellow), phase 0 first; false for any other text
    // or an LED outside 0..5, and nothing changes.
    virtual bool SetLed(int led, const char* pattern) = 0;
    // The stored pattern of the LED; "" for an LED outside 0..5.
    virtual const char* GetLed(int led) = 0;

protected:
    ~LEDS() = default;
};

}  // namespace KX

constexpr int MAX_LED_INDEX = 6;

// The colour mask of a pattern (bit p green, bit 4 + p red of phase p), or -1 for a bad letter.
int led_pattern_mask(const char* pattern);

// The LED driver: keeps the patterns and passes LEDs 0..3 on to the hardware object.
class TLed : public KX::LEDS {
public:
    // Over the process's hardware object; switches every LED off.
    TLed();
    explicit TLed(TAbstractHardware* hardware);
    virtual ~TLed() = default;

    bool SetLed(int led, const char* pattern) override;
    const char* GetLed(int led) override;

private:
    HXL_Mutex mutex_;
    char patterns_[MAX_LED_INDEX][5];
    TAbstractHardware* hardware_;
};

// Steps through the LEDs and their colours on the self-test window until Menu, Esc or OK.
void led_test(KX::LEDS* leds, KX::SelfTestUI* ui);
// Pause between the colour steps of the LED test, in milliseconds.
extern unsigned led_test_step_ms;
