// The double-line edit form: one long text edited on two display rows that scroll through it.
#pragma once

#include <string>

#include "ui/form_window.h"

namespace KX {

// Two one-line fields show a window of the text; what lies before and after it is kept in prefix
// and suffix. Seen from outside it is a one-field form whose text is the whole text (index -1).
class DoubleLineEditForm : public FormWindow {
public:
    // A negative width means the window's columns less the sub-window's column.
    DoubleLineEditForm(Screen* screen, int x, int y, int subX, int subY, int columns, int rows, int width);
    ~DoubleLineEditForm() override;

    void putChar(int code) override;
    // A text at its longest takes no character more.
    bool roomForChar() override;
    bool processKey(KeyEvent* event) override;
    int formRequest(formnode* form, int request) override;
    String getFieldText(int index) override;
    void setFieldText(const char* text, int index) override;

    // The longest text typing may make (what setFieldText puts is kept whole); unbounded by default.
    void setMaxLength(size_t length) { max_length_ = length; }
    // The visible text (both rows, trimmed).
    std::string visibleText();
    const std::string& prefix() const { return prefix_; }
    const std::string& suffix() const { return suffix_; }
    bool onSecondRow();
    int column() const { return cursorColumn(); }

private:
    // The first width characters of a row, blank-padded.
    std::string rowRaw(int row);
    // The whole text up to its last character that is not blank.
    size_t textLength();
    // Where the cursor stands in the whole text.
    size_t place();
    // Row 1 gets text[0, width), row 2 the next width characters.
    void setVisible(const std::string& text);
    void setRow(int row);
    void moveTo(int column);
    void scrollLeft(int n);
    void scrollRight(int n);
    // Puts a character pushed out of the rows in front of the suffix (a blank only before text).
    void pushToSuffix(char c);
    void sync();

    fieldnode* fields_[3] = {nullptr, nullptr, nullptr};
    int width_;
    std::string prefix_;
    std::string suffix_;
    size_t max_length_ = std::string::npos;
};

}  // namespace KX
