// Raster geometry and the packed-pixel buffers.
#include "board/grx_buffer.h"

#include "hxl/hxl_assert.h"

namespace GRX {

Point::Point(int x, int y)
    : x_(x)
    , y_(y)
{
    // The coordinates are bound only after they are built, so construction notifies nobody.
    x_.set_owner(this);
    y_.set_owner(this);
}

// Copying a _child drops its owner and lock, so the copy starts unlocked and must bind its own
// coordinates, not those of the source.
Point::Point(const Point& other)
    : _child(other)
    , _owner_notifier()
    , x_(other.x_)
    , y_(other.y_)
{
    x_.set_owner(this);
    y_.set_owner(this);
}

Point& Point::operator=(const Point& other)
{
    // Each coordinate checks its own lock and notifies, so one assignment reports twice. If only y
    // is locked, x has already changed when the exception leaves.
    x_ = _ordinal<int>(other.x());
    y_ = _ordinal<int>(other.y());
    return *this;
}

void Point::lock(bool on)
{
    _child::lock(on);
    x_.lock(on);
    y_.lock(on);
}

// Reports the point itself upwards, so its owner sees the point and not the coordinate that
// changed.
void Point::on_change(_child*) { notify(); }

RegSize::RegSize(unsigned width, unsigned height)
    : width_(width)
    , height_(height)
{
    width_.set_owner(this);
    height_.set_owner(this);
}

RegSize::RegSize(const RegSize& other)
    : _child(other)
    , _owner_notifier()
    , width_(other.width_)
    , height_(other.height_)
{
    width_.set_owner(this);
    height_.set_owner(this);
}

RegSize& RegSize::operator=(const RegSize& other)
{
    height_ = _ordinal<unsigned>(other.height());
    width_ = _ordinal<unsigned>(other.width());
    return *this;
}

void RegSize::lock(bool on)
{
    _child::lock(on);
    width_.lock(on);
    height_.lock(on);
}

void RegSize::on_change(_child*) { notify(); }

RegSize Region::size() const
{
    // An inverted region has a negative width, which would turn into a huge unsigned number.
    if (!is_valid())
        return RegSize(0, 0);
    return RegSize(unsigned(width()), unsigned(height()));
}

void Region::move_to(const Point& p)
{
    // Taken before the origin moves, because both are computed from the two corners.
    const int w = width(), h = height();
    origin_ = p;
    corner_ = Point(p.x() + w, p.y() + h);
}

void Region::intersect(const Region& b)
{
    if (x1() < b.x1())
        origin_.x_ = _ordinal<int>(b.x1());
    if (b.x2() < x2())
        corner_.x_ = _ordinal<int>(b.x2());
    if (y1() < b.y1())
        origin_.y_ = _ordinal<int>(b.y1());
    if (b.y2() < y2())
        corner_.y_ = _ordinal<int>(b.y2());
}

template <class T>
_DisplayPackedBuffer<T>::_DisplayPackedBuffer(int px_per_item, int bits_per_px)
    : px_per_item_(px_per_item)
    , bits_per_px_(bits_per_px)
{
    HXL_ASSERT(px_per_item_ > 0 && bits_per_px_ > 0 && (px_per_item * bits_per_px_ / 8) <= int(sizeof(BufferItem)));
    size_.set_owner(this);
}

template <class T> void _DisplayPackedBuffer<T>::on_change(_child* member)
{
    if (member == &size_)
        dirty_ = true;
}

template <class T> int _DisplayPackedBuffer<T>::items_per_row()
{
    // Rounds up to whole items: 10 pixels at 8 per item give 17 / 8 = 2.
    return int((size_.width() + unsigned(px_per_item_) - 1) / unsigned(px_per_item_));
}

template <class T> void _DisplayPackedBuffer<T>::recompute()
{
    dirty_ = false;
    item_count_ = items_per_row() * int(size_.height());
    // Memory with capacity 0 is external: it is neither freed nor replaced, whatever the new size.
    if (memory_ && capacity_ == 0)
        return;
    if (capacity_ < item_count_) {
        // The old pixels are not carried over, and the new items start without defined values.
        release();
        memory_ = new T[size_t(item_count_)];
        capacity_ = item_count_;
    }
}

template <class T> bool _DisplayPackedBuffer<T>::is_valid()
{
    if (dirty_)
        recompute();
    return memory_ && size_.width() != 0 && size_.height() != 0 && (capacity_ == 0 || items_per_row() < capacity_);
}

template <class T> int _DisplayPackedBuffer<T>::item_index(const Point& p)
{
    if (!is_valid())
        return 0;
    // For x >= 0 this is x / px_per_item_: point (9, 1) in a 10-pixel row gives 2 * 1 + 17 / 8 - 1
    // = 3.
    return items_per_row() * p.y() + (p.x() + px_per_item_) / px_per_item_ - 1;
}

template <class T> int _DisplayPackedBuffer<T>::item_end(const Point& p)
{
    if (!is_valid())
        return 0;
    // One past the last item before x, for an exclusive right edge: (9, 1) gives 2 + 16 / 8 = 4.
    return items_per_row() * p.y() + int((unsigned(p.x()) + unsigned(px_per_item_) - 1) / unsigned(px_per_item_));
}

template <class T> BufferItem _DisplayPackedBuffer<T>::get_item(int index)
{
    // item_count_ dates from the last recompute, so is_valid() must run after a resize before
    // items are used.
    if (index < 0 || index >= item_count_ || !memory_)
        return 0;
    return BufferItem(memory_[index]);
}

template <class T> void _DisplayPackedBuffer<T>::set_item(int index, const BufferItem& value)
{
    if (index < 0 || index >= item_count_ || !memory_)
        return;
    memory_[index] = T(value);
}

template <class T> void _DisplayPackedBuffer<T>::set_memory(const RegSize& size, T* memory)
{
    // A locked size throws before the buffer lets go of anything it points at.
    if (size_.locked() || size_.width_.locked() || size_.height_.locked())
        size_ = size;
    // Must come before memory_ and capacity_ are replaced, since release() decides from them what
    // to delete.
    release();
    size_ = size;
    memory_ = memory;
    capacity_ = 0;
}

template <class T> void _DisplayPackedBuffer<T>::release()
{
    if (capacity_ != 0)
        delete[] memory_;
    memory_ = nullptr;
    capacity_ = 0;
}

// The member templates are defined only in this file, so another item type needs its own line
// here.
template class _DisplayPackedBuffer<unsigned char>;

}  // namespace GRX
