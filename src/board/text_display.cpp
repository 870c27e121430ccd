// The character grid of the display and the choice of the concrete display.
#include "board/text_display.h"

#include <algorithm>
#include <cstring>

#include "board/board_ports.h"
#include "board/lcd_display.h"
#include "hxl/hxl_assert.h"

KX::Display* lcd_display = nullptr;

namespace KX {

SimpleTextDisplay::SimpleTextDisplay()
    : cells_(nullptr)
    , cursor_x_(0)
    , cursor_y_(0)
    , lines_(3)
    , cols_(16)
    , cursor_mode_(false)
{
    SetSize(16, 3);
}

SimpleTextDisplay::~SimpleTextDisplay() { delete[] cells_; }

void SimpleTextDisplay::SetSize(int cols, int lines)
{
    delete[] cells_;
    cells_ = nullptr;
    HXL_ASSERT(cols > 0 && lines > 0);
    cols_ = cols;
    lines_ = lines;
    cells_ = new char[size_t(cols) * size_t(lines)];
    memset(cells_, 0xFF, size_t(cols) * size_t(lines));
}

void SimpleTextDisplay::GetCursor(int& x, int& y)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    x = cursor_x_;
    y = cursor_y_;
}

void SimpleTextDisplay::SetCursor(int x, int y)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    ShowCursor(false);
    cursor_x_ = x;
    cursor_y_ = y;
    ShowCursor(cursor_mode_);
}

int SimpleTextDisplay::SetCursorMode(int mode)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    const int old = cursor_mode_ ? 1 : 0;
    ShowCursor(false);
    cursor_mode_ = mode != 0;
    if (board_ports::utm_link_active())
        board_ports::UTLog(55, "mode:%d", mode);
    return old;
}

void SimpleTextDisplay::Blank(int x1, int y1, int x2, int y2)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, cols_);
    y2 = std::min(y2, lines_);
    if (x1 >= x2 || y1 >= y2)
        return;
    for (int y = y1; y < y2; ++y)
        std::memset(cells_ + y * cols_ + x1, ' ', static_cast<size_t>(x2 - x1));
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            OnCharChanged(x, y, ' ');
}

void SimpleTextDisplay::Clear() { Blank(0, 0, cols_, lines_); }

void SimpleTextDisplay::ClearTop()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    Blank(0, 0, cols_, cursor_y_);
}

void SimpleTextDisplay::ClearBottom()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    Blank(0, cursor_y_, cols_, lines_);
}

void SimpleTextDisplay::ClearLine()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    Blank(0, cursor_y_, cols_, cursor_y_ + 1);
}

void SimpleTextDisplay::ClearEoLine()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    Blank(cursor_x_, cursor_y_, cols_, cursor_y_ + 1);
}

void SimpleTextDisplay::ClearBoLine()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    Blank(0, cursor_y_, cursor_x_, cursor_y_ + 1);
}

int SimpleTextDisplay::PutChar(unsigned char ch)
{
    PutCharAt(cursor_x_, cursor_y_, ch);
    return 1;
}

void SimpleTextDisplay::PutCharAt(int x, int y, unsigned char ch)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (y < 0 || x < 0 || y >= lines_ || x >= cols_)
        return;
    cells_[y * cols_ + x] = char(ch);
    OnCharChanged(x, y, ch);
}

void SimpleTextDisplay::PutString(int x, int y, const char* text)
{
    for (; *text && x < cols_; ++text, ++x)
        PutCharAt(x, y, (unsigned char)*text);
}

char* SimpleTextDisplay::GetCell(int x, int y)
{
    if (y < 0 || x < 0 || y >= lines_ || x >= cols_)
        return nullptr;
    return cells_ + y * cols_ + x;
}

}  // namespace KX

KX::Display* create_display(bool no_hardware)
{
    if (no_hardware)
        return new NullDisplay;
    return new LCDDisplay;
}
