// The LCD controller driver: the 128 x 32 frame memory as a raster buffer, sent to the panel page by page.
#pragma once

#include "board/board_wait.h"
#include "board/grx_buffer.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_debug_group.h"
#include "runtime/kx_monitor.h"

// Trace channel "lcd" of the LCD driver and the text display: enabled, level 1, flags 35.
class LcdDebugGroup : public HXL_Debug_Group {
public:
    LcdDebugGroup()
        : HXL_Debug_Group("lcd", true, 1, 35)
    {
    }
};
#define lcd_trace(...) board_trace(HXL_Singleton<LcdDebugGroup>::instance(), __VA_ARGS__)

namespace KX {

// The display driver the system holds; its monitor is the display lock, held while drawing into
// buffer() and calling update().
class DisplayDriver : public Monitor {
public:
    DisplayDriver() = default;
    ~DisplayDriver() override = default;

    virtual GRX::DisplayBuffer* buffer() = 0;
    // Clips the region to the buffer and sends it to the panel; always true (failed writes throw).
    virtual bool update(GRX::Region region) = 0;
    // The region (x1, y1)-(x2, y2), the second corner exclusive.
    virtual bool update(int x1, int y1, int x2, int y2) = 0;

    // The one LCD driver of the process, created on the first call.
    static DisplayDriver* instance();

    // Contrast step 0..19 (up to 255 from the debug command); assigning it writes the board at once.
    _ordinal<int> contrast_;
    // While true, update sends nothing.
    _property<bool> frozen_;
};

}  // namespace KX

// The driver of the panel's controller over "/dev/lcd" (data) and "/dev/lcd_cmd" (commands).
class LCD_SSD : public KX::DisplayDriver, public _owner_notifier {
public:
    // Opens both devices, runs the initialisation sequence and attaches the locked 128 x 32 buffer.
    // Throws HXL_Exception when a device cannot be opened or a command cannot be written.
    LCD_SSD();
    ~LCD_SSD() override;

    GRX::DisplayBuffer* buffer() override { return buffer_; }
    bool update(GRX::Region region) override;
    bool update(int x1, int y1, int x2, int y2) override;
    // The seven controller commands that set the panel up, 1 ms apart.
    void init_sequence();

private:
    void send_command(unsigned char command);
    void send_data(const unsigned char* data, int count);
    void transfer(int x1, int y1, int x2, int y2);
    void set_contrast(int step);
    void on_change(_child* member) override;
    void close_devices();

    GRX::DisplayBuffer* buffer_;
    unsigned char frame_[512];
    int data_fd_;
    int cmd_fd_;
};
