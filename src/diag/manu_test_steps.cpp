// Steps of the factory test: the LED pattern cycle and the keypad test.
#include "diag/manu_test_steps.h"

#include "board/board_ports.h"
#include "board/keyboard.h"
#include "board/led.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/kx_locale.h"

// Step() wraps at a literal 10, so a change of this array's length must be made there too.
const char* const kManuLedPatterns[10] = {
    "RRRR", "GGGG", "YYYY", "OOOO", "RORO", "RORO", "GOGO", "GOGO", "YOYO", "YOYO"};
const int kManuKeypadOrder[24] = {
    1, 2, 3, 4, 22, 18, 13, 5, 21, 17, 12, 6, 20, 16, 11, 7, 19, 15, 10, 8, 24, 23, 14, 9};

namespace {
constexpr int kKeyWaitMs = 20000;
constexpr unsigned kWrongKeyBeepMs = 250;
// Must equal the length of kManuKeypadOrder, which the key loop indexes up to kButtons - 1.
constexpr int kButtons = 24;
}  // namespace

const char* ManuLedCycle::Step(KX::LEDS* leds)
{
    // Moves before it reads, so cursor 0 gives pattern 1 first, and 9 wraps to 0.
    cursor_ = (cursor_ + 1) % 10;
    const char* pattern = kManuLedPatterns[cursor_];
    for (int led = 0; led < 4; ++led)
        leds->SetLed(led, pattern);
    return pattern;
}

bool manu_keypad_test(KX::Keyboard* keyboard, KX::SelfTestUI* ui, void (*beep)(unsigned ms))
{
    // The driver's keys are this test's alone while it runs (the UI's key reader gets none of them).
    struct Reservation {
        KX::Keyboard* keyboard;
        explicit Reservation(KX::Keyboard* k)
            : keyboard(k)
        {
            keyboard->Reserve(true);
        }
        // Runs on both returns, so a timed-out test gives the keys back as well.
        ~Reservation() { keyboard->Reserve(false); }
    } reservation(keyboard);
    HXL_Debug_Group* trace = HXL_Singleton<ManutDebugGroup>::instance();
    trace->print(2, "Keypad test...\n");
    ui->print(0, 0, "%s", KX::i18n("Test Keypad").c_str());
    ui->print(0, 1, "%s", KX::i18n("Press each button in turn").c_str());
    int i = 0;
    while (i < kButtons) {
        // The wait starts afresh for every key, wrong ones included, so the whole test may last
        // far longer than 20 s.
        const int key = keyboard->GetKey(kKeyWaitMs);
        if (key < 0)
            break;
        if (key == kManuKeypadOrder[i]) {
            // Marks fill three rows of eight, over the prompt: the tenth button, i = 9, goes to
            // column 1 of row 1.
            ui->print(i % 8, i / 8, "%c", '\x8D');
            ++i;
        } else {
            // A wrong key leaves i alone, so the same button stays due.
            beep(kWrongKeyBeepMs);
        }
    }
    ui->clear(0);
    if (i == kButtons) {
        ui->print(3, 0, "%s", KX::i18n("Completed").c_str());
        trace->print(2, "Keypad test successful\n");
        return true;
    }
    ui->print(0, 1, "%s", KX::i18n("Keypad test timed out").c_str());
    trace->print(2, "Keypad test timed out\n");
    return false;
}
