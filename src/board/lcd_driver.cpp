// The LCD controller driver: initialisation, page transfers from the frame memory, contrast.
#include "board/lcd_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "board/kernel_settings.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/kx_time.h"
#include "sim/sim_board.h"

namespace {

const unsigned char init_commands[] = {0x2E, 0x2F, 0x24, 0xA2, 0xA1, 0xA6, 0xAF};

}  // namespace

KX::DisplayDriver* KX::DisplayDriver::instance()
{
    // The singleton keeps the pointer; asking it again is one atomic load.
    return HXL_Singleton<LCD_SSD>::instance();
}

LCD_SSD::LCD_SSD()
    : buffer_(nullptr)
    , frame_()
    , data_fd_(-1)
    , cmd_fd_(-1)
{
    // The starting step is assigned before the owner is set, so it does not go through on_change
    // and the board's contrast is left as it is.
    contrast_ = _ordinal<int>(10);
    contrast_.set_owner(this);
    frozen_ = _property<bool>(false);
    try {
        data_fd_ = dev_open("/dev/lcd", O_WRONLY);
        if (data_fd_ < 0)
            throw HXL_Exception("Cannot open device /dev/lcd : %s", errno_text(errno));
        cmd_fd_ = dev_open("/dev/lcd_cmd", O_RDWR);
        if (cmd_fd_ < 0)
            throw HXL_Exception("Cannot open device /dev/lcd_cmd : %s", errno_text(errno));
        init_sequence();
        GRX::MonoBuffer* buffer = new (std::nothrow) GRX::MonoBuffer;
        if (!buffer)
            throw HXL_Exception("Cannot create image buffer");
        buffer_ = buffer;
        buffer_->attach(GRX::RegSize(128, 32), frame_);
        // transfer() indexes frame_ with a fixed 16 bytes per row, and 128 x 32 pixels fill its
        // 512 bytes exactly, so the size must not change.
        buffer_->size_.lock(true);
    } catch (...) {
        // The destructor does not run when a constructor throws, so whatever was opened is
        // released here; members not reached yet are still -1 or null.
        close_devices();
        delete buffer_;
        throw;
    }
    lcd_trace(HXL_DL_WARNING, "LCD Driver successfully created\n");
}

LCD_SSD::~LCD_SSD()
{
    close_devices();
    delete buffer_;
    lcd_trace(HXL_DL_WARNING, "LCD Driver destroyed\n");
}

void LCD_SSD::close_devices()
{
    if (data_fd_ >= 0)
        dev_close(data_fd_);
    if (cmd_fd_ >= 0)
        dev_close(cmd_fd_);
    // Marked closed, so that a second call closes nothing.
    data_fd_ = cmd_fd_ = -1;
}

void LCD_SSD::init_sequence()
{
    for (unsigned char command : init_commands) {
        send_command(command);
        msleep(1);
    }
}

void LCD_SSD::send_command(unsigned char command)
{
    if (dev_write(cmd_fd_, &command, 1) != 1)
        throw HXL_Exception("lcd_cmd write failed: %s", errno_text(errno));
    lcd_trace(HXL_DL_VERBOSE2, "xmt cmd: %x\n", command);
}

void LCD_SSD::send_data(const unsigned char* data, int count)
{
    // A short write counts as a failure too.
    if (dev_write(data_fd_, data, size_t(count)) != count)
        throw HXL_Exception("lcd write of %d bytes failed: %s", count, errno_text(errno));
}

bool LCD_SSD::update(GRX::Region region)
{
    region.intersect(GRX::Region(0, 0, int(buffer_->size_.width()), int(buffer_->size_.height())));
    // A frozen update is dropped, not queued: the raster keeps the drawing, and a later update has
    // to send it.
    if (!region.is_valid() || frozen_.get())
        return true;
    // The region's second corner is exclusive, transfer's is inclusive.
    transfer(region.x1(), region.y1(), region.x2() - 1, region.y2() - 1);
    return true;
}

bool LCD_SSD::update(int x1, int y1, int x2, int y2) { return update(GRX::Region(x1, y1, x2, y2)); }

namespace {

// The eight pixels of a raster byte (leftmost in bit 7) spread over eight bytes, leftmost first, each in
// its bit 0: a page's column bytes are the spread rows, row k shifted by k.
struct Spread {
    // For example, 0x81 gives bit 0 of byte 0 and bit 0 of byte 7.
    uint64_t bits[256] = {};
    constexpr Spread()
    {
        for (int v = 0; v < 256; ++v)
            for (int c = 0; c < 8; ++c)
                if (v & (0x80 >> c))
                    bits[v] |= uint64_t(1) << (8 * c);
    }
};
constexpr Spread kSpread;

}  // namespace

// The corners must already be clipped to the raster. Rows widen to whole pages of eight:
// update(10, 3, 20, 5) arrives as columns 10 to 19, rows 3 to 4, and sends all of page 0 for those
// columns, ten bytes after the commands 0xB2, 0x0E, 0x10.
void LCD_SSD::transfer(int x1, int y1, int x2, int y2)
{
    unsigned char bytes[128];
    for (int page = y1 / 8; page <= y2 / 8; ++page) {
        send_command((unsigned char)(0xB0 + (page + 2)));
        send_command((unsigned char)((x1 + 4) & 0x0F));
        send_command((unsigned char)(0x10 + (((x1 + 4) >> 4) & 0x0F)));
        // A column's byte holds the page's eight rows, the top one in bit 0; eight columns are made at once.
        int n = 0;
        for (int group = x1 / 8; group <= x2 / 8; ++group) {
            uint64_t columns = 0;
            // Each spread byte uses only bit 0, so a shift of up to 7 never spills into the next
            // column.
            for (int k = 0; k < 8; ++k)
                columns |= kSpread.bits[frame_[(8 * page + k) * 16 + group]] << k;
            // The first and last groups may be partly outside: columns 10 to 19 take 10 to 15 from
            // group 1 and 16 to 19 from group 2.
            const int last = std::min(x2, 8 * group + 7);
            for (int x = std::max(x1, 8 * group); x <= last; ++x)
                bytes[n++] = (unsigned char)(columns >> (8 * (x % 8)));
        }
        send_data(bytes, n);
    }
}

// Multiplying before the integer division keeps the precision: step 19 gives 30, step 1 gives 1.
void LCD_SSD::set_contrast(int step) { write_proc_sys_dev("talon/lcd_contrast", long(step) * 32 / 20); }

void LCD_SSD::on_change(_child* member)
{
    if (member == &contrast_)
        set_contrast(contrast_.get());
}
