// Drawing on packed raster buffers: fills, block copies with raster operations, single pixels.
#pragma once

#include "board/grx_buffer.h"

namespace GRX {

enum { BLIT_COPY = 0, BLIT_INVERT = 1, BLIT_XOR = 2 };

// The item every pixel of a fill takes; set by Raster::fill just before its transfer.
extern BufferItem fill_pattern;

// Raster operations: d is the destination item, updated in place; s the source item; m the mask.
struct CopyOp {
    void operator()(BufferItem& d, const BufferItem& s, BufferItem m) const { d = (d & ~m) | (s & m); }
};
struct InvertOp {
    void operator()(BufferItem& d, const BufferItem&, BufferItem m) const { d = (d & ~m) | (~d & m); }
};
struct XorOp {
    void operator()(BufferItem& d, const BufferItem& s, BufferItem m) const { d ^= (s & m); }
};
struct FillOp {
    void operator()(BufferItem& d, const BufferItem&, BufferItem m) const { d = (d & ~m) | (fill_pattern & m); }
};

// Draws on one packed buffer (not owned); over any other buffer it draws nothing.
class Raster {
public:
    explicit Raster(DisplayBuffer* target)
        : target_(dynamic_cast<DisplayPackedBuffer*>(target))
    {
    }

    void fill(Region region, Color color);
    // Copies (mode 0), inverts (1) or exclusive-ors (2) the region from the source, whose point p lands on
    // the region's top-left corner. Other modes and sources of another format draw nothing.
    void blit(DisplayBuffer* source, Region region, Point p, int mode);
    Color get_pixel(int x, int y);
    void set_pixel(int x, int y, Color color);

    // The one block transfer under fill and blit: whole items with edge masks, shifted when unaligned.
    template <class Op> void transfer(Op op, DisplayPackedBuffer* d, DisplayPackedBuffer* s, Region r, Point p);

private:
    DisplayPackedBuffer* target_;
};

}  // namespace GRX
