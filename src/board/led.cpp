// The LED driver's patterns and masks, and the LED test.
#include "board/led.h"

#include <cstdio>
#include <cstring>

#include "board/board_ports.h"
#include "board/hardware.h"
#include "runtime/kx_locale.h"
#include "runtime/kx_time.h"

unsigned led_test_step_ms = 700;

int led_pattern_mask(const char* pattern)
{
    if (!pattern)
        return -1;
    int mask = 0;
    for (int p = 0; p < 4; ++p) {
        int colour;
        switch (pattern[p]) {
        case 'O':
            colour = 0x00;
            break;
        case 'G':
            colour = 0x01;
            break;
        case 'R':
            colour = 0x10;
            break;
        case 'Y':
            colour = 0x11;
            break;
        default:
            return -1;
        }
        mask |= colour << p;
    }
    return mask;
}

TLed::TLed()
    : TLed(TAbstractHardware::instance())
{
}

TLed::TLed(TAbstractHardware* hardware)
    : patterns_()
    , hardware_(hardware)
{
    for (int i = 0; i < MAX_LED_INDEX; ++i)
        SetLed(i, "OOOO");
}

bool TLed::SetLed(int led, const char* pattern)
{
    if (led < 0 || led >= MAX_LED_INDEX) {
        hardware_trace(HXL_DL_ERROR, "SetLed: LED %d out of range\n", led);
        return false;
    }
    HXL_Guard<HXL_Mutex> guard(mutex_);
    const bool traced = board_ports::utm_link_active();
    // The pattern the LED already shows leaves the device as it is (only a test link hears of it again).
    if (pattern != nullptr && std::strcmp(pattern, patterns_[led]) == 0) {
        if (traced)
            board_ports::UTLog(52, "%d:%s", led, pattern);
        return true;
    }
    const int mask = led_pattern_mask(pattern);
    if (mask < 0) {
        fprintf(stderr, "Unexpected LED color %s\n", pattern ? pattern : "(null)");
        return false;
    }
    if (led < 4)
        hardware_->SetLed(led, (unsigned char)mask);
    if (traced)
        board_ports::UTLog(52, "%d:%s", led, pattern);
    memcpy(patterns_[led], pattern, 4);
    patterns_[led][4] = '\0';
    return true;
}

const char* TLed::GetLed(int led)
{
    if (led < 0 || led >= MAX_LED_INDEX)
        return "";
    return patterns_[led];
}

void led_test(KX::LEDS* leds, KX::SelfTestUI* ui)
{
    ui->clear(-1);
    ui->print(0, 0, "%s", KX::i18n("Test | LEDs").c_str());
    ui->print(0, 1, "%s", KX::i18n("Press Menu, Esc\nor OK to exit").c_str());
    board_ports::block_incoming_calls();
    for (int i = 0; i < 5; ++i)
        leds->SetLed(i, "OOOO");
    for (int led = 0;; led = (led + 1) % 5) {
        leds->SetLed(led, "RRRR");
        msleep(led_test_step_ms);
        if (led != 4 && led != 5) {
            leds->SetLed(led, "GGGG");
            msleep(led_test_step_ms);
            leds->SetLed(led, "YYYY");
            msleep(led_test_step_ms);
        }
        leds->SetLed(led, "OOOO");
        const int key = ui->getKey(-1);
        if (key == 274 || key == 27 || key == 13)
            break;
    }
    for (int i = 0; i < 5; ++i)
        leds->SetLed(i, "OOOO");
    board_ports::unblock_incoming_calls();
}
