// The LCD's pixel test patterns and the start-up picture.
#include "board/display_test.h"

#include "board/board_ports.h"
#include "board/grx_raster.h"
#include "board/lcd_display.h"
#include "board/lcd_driver.h"
#include "board/text_display.h"
#include "runtime/kx_time.h"

unsigned DisplayTestImpl::step_scale_percent = 100;

namespace {

// The patterns draw over the text display's glyphs: it draws each cell again at its next write.
void forget_text()
{
    if (auto* lcd = dynamic_cast<LCDDisplay*>(lcd_display))
        lcd->Forget();
}

// A frame two pixels inside the border with a large "kx7" in its middle.
struct Startup_Image {
    unsigned char bits[512] = {};

    void dot(int x, int y)
    {
        if (x >= 0 && x < 128 && y >= 0 && y < 32)
            bits[y * 16 + x / 8] |= (unsigned char)(0x80 >> (x % 8));
    }
    void box(int x1, int y1, int x2, int y2)
    {
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x)
                dot(x, y);
    }
    Startup_Image()
    {
        box(1, 1, 127, 2);
        box(1, 30, 127, 31);
        box(1, 1, 2, 31);
        box(126, 1, 127, 31);
        // k
        box(40, 7, 43, 25);
        for (int i = 0; i < 9; ++i) {
            box(43 + i, 16 - i, 46 + i, 17 - i);
            box(43 + i, 16 + i, 46 + i, 17 + i);
        }
        // x
        for (int i = 0; i < 14; ++i) {
            box(57 + i, 11 + i, 60 + i, 12 + i);
            box(70 - i, 11 + i, 73 - i, 12 + i);
        }
        // 7
        box(77, 7, 92, 10);
        for (int i = 0; i < 15; ++i)
            box(88 - i / 2, 10 + i, 91 - i / 2, 11 + i);
    }
};

}  // namespace

const unsigned char* startup_image()
{
    static const Startup_Image image;
    return image.bits;
}

DisplayTest* DisplayTest::instance()
{
    static DisplayTestImpl test;
    return &test;
}

DisplayTestImpl::DisplayTestImpl()
{
    KX::DisplayDriver* driver = KX::DisplayDriver::instance();
    KX::MonitorLock lock(*driver);
    buffer_ = driver->buffer();
}

void DisplayTestImpl::Pause(unsigned ms)
{
    const unsigned scaled = ms * step_scale_percent / 100;
    if (scaled)
        msleep(scaled);
}

void DisplayTestImpl::ShowPattern(int variant)
{
    KX::DisplayDriver* driver = KX::DisplayDriver::instance();
    KX::MonitorLock lock(*driver);
    unsigned char tile[32];
    for (int r = 0; r < 16; ++r) {
        const int s = variant == 0 ? r / 2 : 8 - r / 2;
        tile[2 * r] = (unsigned char)(0xFF >> s);
        tile[2 * r + 1] = (unsigned char)((0xFF << s) & 0xFF);
    }
    GRX::MonoBuffer source;
    source.attach(GRX::RegSize(16, 16), tile);
    GRX::Raster raster(buffer_);
    const int w = int(buffer_->size_.width()), h = int(buffer_->size_.height());
    for (int by = 0; by < h / 16; ++by)
        for (int bx = 0; bx < w / 16; ++bx)
            raster.blit(
                &source, GRX::Region(16 * bx, 16 * by, 16 * bx + 16, 16 * by + 16), GRX::Point(0, 0), GRX::BLIT_COPY);
    driver->update(0, 0, w, h);
    forget_text();
}

void DisplayTestImpl::Clear()
{
    const int w = int(buffer_->size_.width()), h = int(buffer_->size_.height());
    GRX::Raster(buffer_).fill(GRX::Region(0, 0, w, h), 0);
    KX::DisplayDriver::instance()->update(0, 0, w, h);
    forget_text();
}

void DisplayTestImpl::InvertAll()
{
    const int w = int(buffer_->size_.width()), h = int(buffer_->size_.height());
    GRX::Raster(buffer_).blit(buffer_, GRX::Region(0, 0, w, h), GRX::Point(0, 0), GRX::BLIT_INVERT);
    KX::DisplayDriver::instance()->update(0, 0, w, h);
    forget_text();
}

void DisplayTestImpl::Sweep(int flags, bool rows, unsigned pause_ms)
{
    const int w = int(buffer_->size_.width()), h = int(buffer_->size_.height());
    const int count = rows ? h : w;
    GRX::Raster raster(buffer_);
    auto invert = [&](int at) {
        const GRX::Region line = rows ? GRX::Region(0, at, w, at + 1) : GRX::Region(at, 0, at + 1, h);
        raster.blit(buffer_, line, GRX::Point(line.x1(), line.y1()), GRX::BLIT_INVERT);
        forget_text();
    };
    Clear();
    int prev = 0;
    for (int i = 0; i < count; ++i) {
        const int at = (flags & 1) ? count - 1 - i : i;
        invert(at);
        int low = at, high = at;
        if (i > 0 && (flags & 2)) {
            invert(prev);
            low = prev < at ? prev : at;
            high = prev < at ? at : prev;
        }
        if (rows)
            KX::DisplayDriver::instance()->update(0, low, w, high + 1);
        else
            KX::DisplayDriver::instance()->update(low, 0, high + 1, h);
        Pause(pause_ms);
        prev = at;
    }
}

void DisplayTestImpl::RowSweep(int flags) { Sweep(flags, true, 50); }

void DisplayTestImpl::ColumnSweep(int flags) { Sweep(flags, false, 10); }

void DisplayTestImpl::ContrastSweep()
{
    if (lcd_display)
        lcd_display->DrawImage(startup_image(), 128, 512);
    KX::DisplayDriver* driver = KX::DisplayDriver::instance();
    const int c = driver->contrast_.get();
    for (int i = 0; i < 39; ++i) {
        driver->contrast_ = _ordinal<int>(ContrastStep(c, i));
        Pause(263);
    }
}

int DisplayTestImpl::ContrastStep(int c, int i)
{
    if (i < 20 - c)
        return c + i;
    if (i < 39 - c)
        return 38 - i - c;
    return i + c - 38;
}

void DisplayTestImpl::Run(KX::SelfTestUI* ui)
{
    KX::DisplayDriver* driver = KX::DisplayDriver::instance();
    KX::MonitorLock lock(*driver);
    Clear();
    for (;;) {
        ShowPattern(0);
        for (int spent = 0; spent < 3500; spent += 450) {
            InvertAll();
            if (ui->stopRequested())
                break;
            Pause(450);
        }
        static const int steps[][2] = {{0, 2}, {0, 3}, {1, 2}, {1, 3}, {0, 0}, {0, 1}, {1, 0}, {1, 1}};
        for (const auto& step : steps) {
            if (step[0] == 0)
                ColumnSweep(step[1]);
            else
                RowSweep(step[1]);
            if (ui->stopRequested())
                return;
        }
        ContrastSweep();
        if (ui->stopRequested())
            return;
    }
}

void DisplayTestImpl::Blink(KX::SelfTestUI* ui)
{
    KX::DisplayDriver* driver = KX::DisplayDriver::instance();
    KX::MonitorLock lock(*driver);
    buffer_ = driver->buffer();
    Clear();
    ShowPattern(0);
    for (;;) {
        InvertAll();
        if (ui->stopRequested())
            return;
        Pause(450);
    }
}
