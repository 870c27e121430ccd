// Pixel test patterns of the LCD: tiles, inversions, line sweeps and the contrast sweep.
#pragma once

#include "board/grx_buffer.h"

namespace KX {
class SelfTestUI;
}

// The display test the manufacturing and self tests run; one per process.
class DisplayTest {
public:
    // Fills the screen with 16 x 16 tiles of the variant (0 shrinking bar, other growing bar).
    virtual void ShowPattern(int variant) = 0;
    // The full cycle of patterns, sweeps and contrast sweep until the window's stop test is true.
    virtual void Run(KX::SelfTestUI* ui) = 0;
    // The tile pattern, inverted every 450 ms until the stop test is true.
    virtual void Blink(KX::SelfTestUI* ui) = 0;

    static DisplayTest* instance();

protected:
    ~DisplayTest() = default;
};

// The display test over the LCD driver's raster.
class DisplayTestImpl : public DisplayTest {
public:
    DisplayTestImpl();
    void ShowPattern(int variant) override;
    void Run(KX::SelfTestUI* ui) override;
    void Blink(KX::SelfTestUI* ui) override;

    // The steps of the cycle, with the driver's monitor held by the caller.
    void Clear();
    void InvertAll();
    // Bit 0: from the far end; bit 1: a single moving line instead of a growing band.
    void RowSweep(int flags);
    void ColumnSweep(int flags);
    void ContrastSweep();
    // The contrast of sweep step i (0..38) from c: up to 19, down to 0, back to c.
    static int ContrastStep(int c, int i);

    // Pause between steps, in milliseconds; a test may set it to 0.
    static unsigned step_scale_percent;

private:
    void Sweep(int flags, bool rows, unsigned pause_ms);
    void Pause(unsigned ms);

    GRX::DisplayBuffer* buffer_;
};

// The 128 x 32 one-bit picture (512 bytes) shown at start-up and by the contrast sweep.
const unsigned char* startup_image();
