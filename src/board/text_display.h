// The display as a grid of 16 x 3 character cells: the interface, the grid keeper, the display without
// hardware, and the choice between the LCD and it.
#pragma once

#include "hxl/hxl_sync_objects.h"

namespace KX {

// What every writer of the screen uses. x is the column (0 left), y the line (0 top).
class Display {
public:
    virtual ~Display() = default;
    virtual void GetCursor(int& x, int& y) = 0;
    virtual void SetCursor(int x, int y) = 0;
    // Returns the previous mode (0 or 1).
    virtual int SetCursorMode(int mode) = 0;
    virtual void Clear() = 0;
    virtual void ClearTop() = 0;
    virtual void ClearBottom() = 0;
    virtual void ClearLine() = 0;
    virtual void ClearEoLine() = 0;
    virtual void ClearBoLine() = 0;
    virtual int PutChar(unsigned char ch) = 0;
    virtual void PutCharAt(int x, int y, unsigned char ch) = 0;
    virtual void PutString(int x, int y, const char* text) = 0;
    // The cell's address; the line's next cells follow it. Null outside the grid.
    virtual char* GetCell(int x, int y) = 0;
    virtual int GetCols() = 0;
    virtual int GetLines() = 0;
    // A one-bit image of rows of width / 8 bytes at the top-left corner.
    virtual void DrawImage(const unsigned char* bits, int width, int bytes) = 0;
    // Nothing reaches the panel for ms milliseconds; 0 ends a lock.
    virtual void LockScreen(int ms) = 0;
};

// Keeps the cells (0xFF until written), the cursor and its mode under a recursive mutex, and leaves the
// drawing to two hooks, which are called with the mutex held. Writes outside the grid are dropped.
class SimpleTextDisplay : public Display {
public:
    SimpleTextDisplay();
    ~SimpleTextDisplay() override;

    void GetCursor(int& x, int& y) override;
    void SetCursor(int x, int y) override;
    int SetCursorMode(int mode) override;
    void Clear() override;
    void ClearTop() override;
    void ClearBottom() override;
    void ClearLine() override;
    void ClearEoLine() override;
    void ClearBoLine() override;
    int PutChar(unsigned char ch) override;
    void PutCharAt(int x, int y, unsigned char ch) override;
    // Writes up to the last column; the rest of the text is dropped.
    void PutString(int x, int y, const char* text) override;
    char* GetCell(int x, int y) override;
    int GetCols() override { return cols_; }
    int GetLines() override { return lines_; }

    // A cell was written (also with the character it held).
    virtual void OnCharChanged(int x, int y, unsigned char ch) = 0;
    // Show or hide the cursor at the current position.
    virtual void ShowCursor(bool on) = 0;

protected:
    void SetSize(int cols, int lines);
    // Blanks the cells x1..x2-1 of lines y1..y2-1.
    void Blank(int x1, int y1, int x2, int y2);

    HXL_Mutex mutex_;
    char* cells_;
    int cursor_x_;
    int cursor_y_;
    int lines_;
    int cols_;
    bool cursor_mode_;
};

}  // namespace KX

// A display that keeps the grid and draws nothing (the program without hardware).
class NullDisplay : public KX::SimpleTextDisplay {
public:
    void DrawImage(const unsigned char*, int, int) override { }
    void LockScreen(int) override { }
    void OnCharChanged(int, int, unsigned char) override { }
    void ShowCursor(bool) override { }
    virtual void SetValue(unsigned short) { }
    virtual int GetValue() { return 0; }
};

// An LCDDisplay, or a NullDisplay when no_hardware is set. The LCD's errors are thrown.
KX::Display* create_display(bool no_hardware);

// The program's display, set by the start-up.
extern KX::Display* lcd_display;
