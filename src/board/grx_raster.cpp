// The raster's block transfer and its fill, blit and pixel operations.
#include "board/grx_raster.h"

namespace GRX {

BufferItem fill_pattern = 0;

void Raster::fill(Region region, Color color)
{
    if (!target_)
        return;
    // to_pixel sets only the leftmost pixel; the loop smears it right, 0x80, 0xC0, 0xE0 and so on
    // to 0xFF after seven steps.
    BufferItem p = target_->to_pixel(color);
    for (int i = 1; i < target_->px_per_item(); ++i)
        p |= target_->shift_right(p, 1);
    fill_pattern = p;
    // The target doubles as the source because transfer needs one for its geometry; FillOp ignores
    // the source items.
    transfer(FillOp(), target_, target_, region, Point(0, 0));
}

void Raster::blit(DisplayBuffer* source, Region region, Point p, int mode)
{
    if (!target_ || !source || source->format() != target_->format())
        return;
    DisplayPackedBuffer* s = dynamic_cast<DisplayPackedBuffer*>(source);
    if (!s)
        return;
    switch (mode) {
    case BLIT_COPY:
        transfer(CopyOp(), target_, s, region, p);
        break;
    case BLIT_INVERT:
        transfer(InvertOp(), target_, s, region, p);
        break;
    case BLIT_XOR:
        transfer(XorOp(), target_, s, region, p);
        break;
    default:
        break;
    }
}

Color Raster::get_pixel(int x, int y)
{
    if (!target_ || !target_->is_valid())
        return 0;
    if (x < 0 || x >= int(target_->size_.width()) || y < 0 || y >= int(target_->size_.height()))
        return 0;
    const int n = target_->px_per_item();
    const BufferItem item = target_->get_item(target_->item_index(Point(x, y)));
    // Moves the pixel to the leftmost place and masks off its neighbours: x = 9 reads item 1
    // shifted left by one.
    return target_->to_color(target_->shift_left(item, x % n) & target_->first_px_mask());
}

void Raster::set_pixel(int x, int y, Color color)
{
    if (!target_ || !target_->is_valid())
        return;
    if (x < 0 || x >= int(target_->size_.width()) || y < 0 || y >= int(target_->size_.height()))
        return;
    const int o = x % target_->px_per_item();
    const BufferItem mask = target_->shift_right(target_->first_px_mask(), o);
    const int index = target_->item_index(Point(x, y));
    // Replaces one pixel and keeps the rest of its item: x = 9 gives the mask 0x40.
    const BufferItem item = target_->shift_right(target_->to_pixel(color), o) | (target_->get_item(index) & ~mask);
    target_->set_item(index, item);
}

template <class Op> void Raster::transfer(Op op, DisplayPackedBuffer* d, DisplayPackedBuffer* s, Region r, Point p)
{
    if (!d->is_valid() || !s->is_valid())
        return;
    int rx1 = r.x1(), ry1 = r.y1();
    int px = p.x(), py = p.y();
    // A source point left of the source moves the region's edge in instead: p.x = -2 on region
    // 0..8 starts drawing at pixel 2.
    if (px < 0) {
        rx1 -= px;
        px = 0;
    }
    if (py < 0) {
        ry1 -= py;
        py = 0;
    }
    Region c(rx1, ry1, r.x2(), r.y2());
    c.intersect(Region(0, 0, int(d->size_.width()), int(d->size_.height())));
    // What was clipped off the destination's left is skipped in the source too: region -1..7
    // starts at source pixel 1.
    const int qx = c.x1() - rx1 + px;
    const int qy = c.y1() - ry1 + py;
    int cx2 = c.x2(), cy2 = c.y2();
    const int sw = int(s->size_.width()), sh = int(s->size_.height());
    // Cuts the region to the pixels the source has left: 4 pixels for region 2..12 give cx2 = 12 -
    // 10 + 4 = 6.
    if (sw - qx < c.width())
        cx2 = cx2 - c.width() + sw - qx;
    if (sh - qy < c.height())
        cy2 = cy2 - c.height() + sh - qy;
    c = Region(c.x1(), c.y1(), cx2, cy2);
    if (!c.is_valid())
        return;

    const int n = s->px_per_item();
    const int drow = d->items_per_row();
    const int srow = s->items_per_row();
    const BufferItem full = d->item_mask();
    int first = d->item_index(Point(c.x1(), c.y1()));
    // item_end is taken in row y2, so the height in rows is subtracted to return to the first row;
    // the final 1 makes the index inclusive.
    int last = d->item_end(Point(c.x2(), c.y2())) - c.height() * drow - 1;
    const int doff = c.x1() % n;
    const int soff = qx % n;
    int src = s->item_index(Point(qx, qy));
    bool preload = false;
    int shift;
    // When the source pixel lies further right in its item than the destination pixel, the first
    // destination item needs bits of two source items, so one is loaded ahead. Offsets 6 to 1 give
    // shift 5 with preload; 0 to 5 give shift 3 without.
    if (doff < soff) {
        shift = soff - doff;
        preload = true;
    } else {
        shift = (n - (doff - soff)) % n;
    }
    int r_px = n - (c.x2() % n);
    if (r_px == n)
        r_px = 0;
    const BufferItem left_mask = d->shift_right(full, doff);
    // For x2 = 13, r_px is 3 and the low byte becomes 0xF8. Bits above the item are dropped when
    // it is stored.
    const BufferItem right_mask = d->shift_left(full, r_px);

    for (int y = c.y1(); y < c.y2(); ++y) {
        int sp = src;
        if (shift == 0) {
            for (int i = first; i <= last; ++i) {
                const BufferItem v = s->get_item(sp++);
                BufferItem dv = d->get_item(i);
                // Both masks apply when a row fits in one item: pixels 2..6 leave 0x3C.
                const BufferItem m = (i == first ? left_mask : full) & (i == last ? right_mask : full);
                op(dv, v, m);
                d->set_item(i, dv);
            }
        } else {
            BufferItem carry = ~s->item_mask();
            if (preload)
                carry = s->shift_left(s->get_item(sp++), shift);
            for (int i = first; i <= last; ++i) {
                // The last read may lie past the source's items, where get_item returns 0.
                const BufferItem item = s->get_item(sp++);
                const BufferItem v = carry | s->shift_right(item, (n - shift) % n);
                carry = s->shift_left(item, shift);
                BufferItem dv = d->get_item(i);
                const BufferItem m = (i == first ? left_mask : full) & (i == last ? right_mask : full);
                op(dv, v, m);
                d->set_item(i, dv);
            }
        }
        src += srow;
        first += drow;
        last += drow;
    }
}

}  // namespace GRX
