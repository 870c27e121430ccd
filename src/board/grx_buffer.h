// Raster geometry (points, sizes, regions), colours and packed-pixel display buffers.
#pragma once

#include <cstdint>

#include "board/grx_property.h"

namespace GRX {

using BufferItem = uint32_t;
// A pixel colour: 0 is clear; a one-bit buffer reads a set pixel back as 0xFFFFFFFF.
using Color = uint32_t;

// A position; it owns its coordinates and passes their changes on to its own owner.
class Point : public _child, public _owner_notifier {
public:
    Point(int x, int y);
    Point(const Point& other);
    Point& operator=(const Point& other);

    void lock(bool on) override;
    void on_change(_child* member) override;
    int x() const { return x_.get(); }
    int y() const { return y_.get(); }

    _ordinal<int> x_;
    _ordinal<int> y_;
};

// A width and height; assignment sets the height first, then the width.
class RegSize : public _child, public _owner_notifier {
public:
    RegSize(unsigned width, unsigned height);
    RegSize(const RegSize& other);
    RegSize& operator=(const RegSize& other);

    void lock(bool on) override;
    void on_change(_child* member) override;
    unsigned width() const { return width_.get(); }
    unsigned height() const { return height_.get(); }

    _ordinal<unsigned> width_;
    _ordinal<unsigned> height_;
};

// The pixels x1 <= x < x2, y1 <= y < y2. A region owns nothing: its changes notify nobody.
class Region : public _owner_notifier {
public:
    Region(int x1, int y1, int x2, int y2)
        : origin_(x1, y1)
        , corner_(x2, y2)
    {
    }
    explicit Region(const RegSize& size)
        : origin_(0, 0)
        , corner_(int(size.width()), int(size.height()))
    {
    }
    Region(const Region& other) = default;
    Region& operator=(const Region& other) = default;

    virtual bool is_valid() const { return x2() > x1() && y2() > y1(); }
    int width() const { return x2() - x1(); }
    int height() const { return y2() - y1(); }
    RegSize size() const;
    void move_to(const Point& p);
    // Clips the region to b; the result may be invalid.
    void intersect(const Region& b);

    int x1() const { return origin_.x(); }
    int y1() const { return origin_.y(); }
    int x2() const { return corner_.x(); }
    int y2() const { return corner_.y(); }

    Point origin_;
    Point corner_;
};

// A raster buffer: its public size_ resizes it when assigned.
class DisplayBuffer {
public:
    DisplayBuffer()
        : size_(0, 0)
    {
    }
    virtual ~DisplayBuffer() = default;
    DisplayBuffer(const DisplayBuffer&) = delete;
    DisplayBuffer& operator=(const DisplayBuffer&) = delete;

    virtual bool is_valid() = 0;
    // Takes external memory of the size's items; the caller keeps it alive.
    virtual void attach(const RegSize& size, void* memory) = 0;
    // Buffers of one pixel format share the number.
    virtual int format() = 0;

    RegSize size_;
};

// Packed pixels grouped into items, the leftmost pixel in the most significant bits.
class DisplayPackedBuffer : public DisplayBuffer {
public:
    virtual int bits_per_px() = 0;
    virtual int px_per_item() = 0;
    virtual int items_per_row() = 0;
    virtual BufferItem first_px_mask() = 0;
    virtual BufferItem item_mask() = 0;
    virtual int item_index(const Point& p) = 0;
    virtual int item_count() = 0;
    virtual int item_end(const Point& p) = 0;
    virtual BufferItem get_item(int index) = 0;
    virtual void set_item(int index, const BufferItem& value) = 0;
    virtual BufferItem shift_left(BufferItem value, int pixels) = 0;
    virtual BufferItem shift_right(BufferItem value, int pixels) = 0;
    virtual BufferItem to_pixel(const Color& color) = 0;
    virtual Color to_color(const BufferItem& item) = 0;
};

// Packed buffer over items of type T, with owned memory (grown on the first validity check after a
// resize, never shrunk) or external memory (taken as large enough).
template <class T> class _DisplayPackedBuffer : public _owner_notifier, public DisplayPackedBuffer {
public:
    _DisplayPackedBuffer(int px_per_item, int bits_per_px);
    ~_DisplayPackedBuffer() override { release(); }

    void on_change(_child* member) override;
    int bits_per_px() override { return bits_per_px_; }
    int px_per_item() override { return px_per_item_; }
    int items_per_row() override;
    bool is_valid() override;
    int item_index(const Point& p) override;
    int item_count() override { return is_valid() ? item_count_ : 0; }
    int item_end(const Point& p) override;
    BufferItem get_item(int index) override;
    void set_item(int index, const BufferItem& value) override;
    BufferItem shift_right(BufferItem value, int pixels) override { return value >> (pixels * bits_per_px_); }
    BufferItem shift_left(BufferItem value, int pixels) override { return value << (pixels * bits_per_px_); }

protected:
    void set_memory(const RegSize& size, T* memory);
    void release();
    void recompute();

    T* memory_ = nullptr;
    int capacity_ = 0;
    bool dirty_ = false;
    int px_per_item_;
    int bits_per_px_;
    int item_count_ = 0;
};

// One bit per pixel, eight pixels per byte: the LCD's buffer.
class MonoBuffer : public _DisplayPackedBuffer<unsigned char> {
public:
    MonoBuffer()
        : _DisplayPackedBuffer<unsigned char>(8, 1)
    {
    }

    void attach(const RegSize& size, void* memory) override { set_memory(size, static_cast<unsigned char*>(memory)); }
    BufferItem first_px_mask() override { return 0x80; }
    BufferItem item_mask() override { return 0xFF; }
    int format() override { return 0; }
    BufferItem to_pixel(const Color& color) override { return color ? 0x80 : 0; }
    Color to_color(const BufferItem& item) override { return (item & 0x80) ? 0xFFFFFFFFu : 0; }
};

extern template class _DisplayPackedBuffer<unsigned char>;

}  // namespace GRX
