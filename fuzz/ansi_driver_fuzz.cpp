// Fuzz target: terminal output bytes through the ANSI display driver onto a 16 x 3 display.
#include <cstdint>
#include <cstdlib>

#include "board/text_display.h"
#include "fuzz_support.h"
#include "ui/ansi_driver.h"

namespace {

class NoKeys : public KX::Keyboard {
public:
    int GetKey(int) override { return -1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    // The display is kept across inputs, hence the clear and cursor reset; the driver is built
    // anew, so an unfinished escape sequence cannot leak into the next input.
    static NullDisplay* display = new NullDisplay;
    static NoKeys keys;
    display->Clear();
    display->SetCursor(0, 0);
    KX::AnsiDriver driver("kx7", &keys, display);
    for (size_t i = 0; i < size; ++i) {
        driver.Put(data[i]);
        int x, y;
        display->GetCursor(x, y);
        // Checked after each byte, so an abort points at the byte that moved the cursor out:
        // column 16 or row 3 already fails.
        if (x < 0 || x > 15 || y < 0 || y > 2)
            abort();
    }
    KX::String reply;
    driver.GetKey(reply, 0);
    return 0;
}
