// The double-line edit form: scrolling the two rows through the text, its requests and keys.
#include "ui/double_line_edit_form.h"

#include <form.h>

#include "hxl/hxl_assert.h"

namespace KX {

namespace {

// Both ends lose blanks, tabs and line ends. A text of nothing else returns early, since substr
// throws when its start is npos.
std::string trimmed(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Leading blanks stay because they take up cursor places; trailing ones can't be told from the
// padding of a row.
std::string rtrimmed(const std::string& s)
{
    const size_t last = s.find_last_not_of(" \t\r\n");
    return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

// A start at or past the end gives an empty string, where substr alone would throw for a start
// past the end. This lets callers cut a short text at fixed row widths.
std::string part(const std::string& s, size_t from, size_t n = std::string::npos)
{
    return from < s.size() ? s.substr(from, n) : std::string();
}

constexpr unsigned kFullBeepMs = 90;

}  // namespace

// The whole text is prefix_ + first row + second row + suffix_; the rows are a window of 2 *
// width_ characters sliding over it. A negative width takes the columns right of subX, so 16
// columns with subX 2 give rows of 14.
DoubleLineEditForm::DoubleLineEditForm(
    Screen* screen, int x, int y, int subX, int subY, int columns, int rows, int width)
    : FormWindow(screen, x, y, columns, rows)
    , width_(width < 0 ? columns - subX : width)
{
    for (int i = 0; i < 2; ++i) {
        fields_[i] = new_field(1, width_, i, 0, 0, 0);
        // With O_STATIC off a field can grow, up to the limit set next. The extra cell holds the
        // character that an insertion pushes off the row's end.
        field_opts_off(fields_[i], O_STATIC);
        // The cursor may stand one place beyond the last visible column.
        set_max_field(fields_[i], width_ + 1);
        // O_BLANK would erase a row when a character is typed at its start, and O_AUTOSKIP would
        // leave a full row by itself; formRequest handles row changes itself.
        field_opts_off(fields_[i], O_BLANK | O_AUTOSKIP);
    }
    // new_form reads the field array up to a null pointer, so one must follow the two rows in
    // fields_.
    form_ = new_form(fields_);
    HXL_ASSERT(form_);
    set_form_win(form_, cursesWindow());
    auto* sub = new Window(this, subX, subY, width_, rows - subY);
    set_form_sub(form_, sub->cursesWindow());
    post_form(form_);
}

DoubleLineEditForm::~DoubleLineEditForm()
{
    // The order matters: a posted form can't be freed, and a field can't be freed while it is
    // connected to a form.
    unpost_form(form_);
    free_form(form_);
    free_field(fields_[0]);
    free_field(fields_[1]);
}

// Curses keeps edits in the form's window until validation copies them to the field buffer, so
// call this before reading a row after typing.
void DoubleLineEditForm::sync() { form_driver(form_, REQ_VALIDATION); }

// Padded or cut to exactly width_ characters, so that joined rows keep every character at its
// column. A character in the extra cell is dropped here; insertion reads fieldBytes directly to
// catch it.
std::string DoubleLineEditForm::rowRaw(int row)
{
    std::string text = fieldBytes(fields_[row]);
    text.resize(static_cast<size_t>(width_), ' ');
    return text;
}

// Leading and inner blanks count: with rows of 4, "ab" above "cd" is 6 long, as the first row's
// padding lies inside the text.
size_t DoubleLineEditForm::textLength()
{
    sync();
    return rtrimmed(prefix_ + rowRaw(0) + rowRaw(1) + suffix_).size();
}

std::string DoubleLineEditForm::visibleText()
{
    sync();
    return trimmed(rowRaw(0) + rowRaw(1));
}

// Text beyond two rows is dropped, so callers must keep the rest in suffix_. Rewriting the current
// field also sends its cursor home, which is why callers save the column and call moveTo
// afterwards.
void DoubleLineEditForm::setVisible(const std::string& text)
{
    const size_t w = static_cast<size_t>(width_);
    set_field_buffer(fields_[0], 0, part(text, 0, w).c_str());
    set_field_buffer(fields_[1], 0, part(text, w, w).c_str());
}

bool DoubleLineEditForm::onSecondRow() { return current_field(form_) != fields_[0]; }

void DoubleLineEditForm::setRow(int row) { set_current_field(form_, fields_[row]); }

// Steps back to column 0, then right one character at a time, so blanks count as columns. The loop
// also ends when the driver refuses a step.
void DoubleLineEditForm::moveTo(int column)
{
    while (form_->curcol > 0 && form_driver(form_, REQ_PREV_CHAR) == E_OK) { }
    for (int i = 0; i < column; ++i)
        form_driver(form_, REQ_NEXT_CHAR);
}

// A blank in front of an empty suffix is row padding, not text, and would lengthen the text if it
// were kept.
void DoubleLineEditForm::pushToSuffix(char c)
{
    if (!suffix_.empty() || c != ' ')
        suffix_.insert(suffix_.begin(), c);
}

// With rows "abcd" and "efgh" and suffix "ij", n = 1 gives prefix "a", rows "bcde" and "fghi",
// suffix "j". The cursor keeps its column and so stands one character further on in the text.
void DoubleLineEditForm::scrollLeft(int n)
{
    const int c = cursorColumn();
    sync();
    const std::string row1 = rowRaw(0), row2 = rowRaw(1);
    prefix_ += row1.substr(0, static_cast<size_t>(n));
    setVisible(part(row1, static_cast<size_t>(n)) + row2 + part(suffix_, 0, static_cast<size_t>(n)));
    suffix_ = part(suffix_, static_cast<size_t>(n));
    moveTo(c);
}

// Moves at most what prefix_ holds: prefix "ab", rows "cdef" and "ghij" with n = 3 move two
// places, to "abcd" and "efgh" with suffix "ij". n must not exceed width_, as keep is unsigned.
void DoubleLineEditForm::scrollRight(int n)
{
    const int c = cursorColumn();
    sync();
    const std::string row1 = rowRaw(0), row2 = rowRaw(1);
    const size_t k = std::min(static_cast<size_t>(n), prefix_.size());
    const size_t keep = static_cast<size_t>(width_) - k;
    setVisible(prefix_.substr(prefix_.size() - k) + row1 + row2.substr(0, keep));
    prefix_.resize(prefix_.size() - k);
    // What leaves the second row goes in front of the suffix; blanks only when text follows them.
    const std::string tail = row2.substr(keep);
    suffix_ = suffix_.empty() ? rtrimmed(tail) : tail + suffix_;
    moveTo(c);
}

// Handles requests that cross rows or touch the hidden text, working from the cursor position
// taken before any change. A refusal is returned just for moving right and for inserting into a
// full text; other requests return 0.
int DoubleLineEditForm::formRequest(FORM*, int request)
{
    const int c = cursorColumn();
    const bool second = onSecondRow();
    const size_t w = static_cast<size_t>(width_);
    int result = 0;
    switch (request) {
    case REQ_NEXT_CHAR:
        Diag("REQ_NEXT_CHAR");
        if (!second && c == width_ - 1) {
            setRow(1);
            moveTo(0);
        } else {
            result = form_driver(form_, REQ_NEXT_CHAR);
        }
        break;
    case REQ_PREV_CHAR:
        Diag("REQ_PREV_CHAR");
        if (second && c == 0) {
            setRow(0);
            moveTo(width_ - 1);
        } else {
            form_driver(form_, REQ_PREV_CHAR);
        }
        break;
    case REQ_BEG_FIELD: {
        Diag("REQ_BEG_FIELD");
        // Read the whole text before prefix_ and suffix_ change, since it is built from them.
        const std::string text = getFieldText(-1).c_str();
        setRow(0);
        setVisible(part(text, 0, 2 * w));
        prefix_.clear();
        suffix_ = part(text, 2 * w);
        form_driver(form_, REQ_BEG_FIELD);
        break;
    }
    case REQ_END_FIELD: {
        Diag("REQ_END_FIELD");
        const std::string text = getFieldText(-1).c_str();
        setRow(1);
        // Leaves one free cell after the text for the cursor: with width_ 10 and 25 characters, s
        // is 6 and the rows show 19 characters. Shorter texts start at 0.
        const long s = std::max(0L, static_cast<long>(text.size()) - 2 * width_ + 1);
        setVisible(part(text, static_cast<size_t>(s)));
        suffix_.clear();
        prefix_ = text.substr(0, static_cast<size_t>(s));
        form_driver(form_, REQ_END_FIELD);
        break;
    }
    case REQ_INS_CHAR: {
        Diag("REQ_INS_CHAR: %d", c);
        if (textLength() >= max_length_) {
            beep(kFullBeepMs);
            result = E_REQUEST_DENIED;
            break;
        }
        // The driver opens a blank at the cursor. In rows "abcd" and "efgh" at column 1 the first
        // row grows to "a bcd"; the rows become "a bc" and "defg", and "h" goes to the suffix.
        form_driver(form_, REQ_INS_CHAR);
        sync();
        std::string row1 = fieldBytes(fields_[0]);
        row1.resize(w + 1, ' ');
        const std::string row2 = rowRaw(1);
        if (!second) {
            pushToSuffix(row2[w - 1]);
            setVisible(row1 + row2.substr(0, w - 1));
            // From the extra cell the new blank lands at the start of the second row, so the
            // cursor follows it there.
            if (c == width_) {
                setRow(1);
            } else {
                moveTo(c);
            }
        } else {
            std::string wide2 = fieldBytes(fields_[1]);
            wide2.resize(w + 1, ' ');
            pushToSuffix(wide2[w]);
            setVisible(rowRaw(0) + wide2.substr(0, w));
            moveTo(c);
        }
        break;
    }
    case REQ_DEL_CHAR: {
        Diag("REQ_DEL_CHAR");
        form_driver(form_, REQ_DEL_CHAR);
        sync();
        // The deletion left a blank in the row's last cell, which the next character fills:
        // deleting "b" from "abcd" and "efgh" with suffix "i" gives "acde" and "fghi".
        const std::string row1 = rowRaw(0), row2 = rowRaw(1);
        const std::string first = part(suffix_, 0, 1);
        if (!second) {
            setVisible(row1.substr(0, w - 1) + row2 + first);
        } else {
            setVisible(row1 + row2.substr(0, w - 1) + first);
        }
        suffix_ = part(suffix_, 1);
        moveTo(c);
        break;
    }
    case REQ_CLR_FIELD:
        Diag("REQ_CLR_FIELD");
        setRow(0);
        setVisible("");
        prefix_.clear();
        suffix_.clear();
        break;
    default:
        if (request < 512) {
            driveForm(request);
            // The typed character filled the row's last column and the cursor now stands in the
            // extra cell, so it must move on to a visible place.
            if (cursorColumn() == width_) {
                if (!onSecondRow()) {
                    form_driver(form_, REQ_BEG_FIELD);
                    setRow(1);
                } else {
                    // Slides the text one place: "abcd" and "efgh" become "bcde" and "fgh", with
                    // "a" added to the prefix and the cursor on the freed last cell.
                    sync();
                    const std::string row1 = rowRaw(0), row2 = rowRaw(1);
                    prefix_ += row1[0];
                    setVisible(row1.substr(1) + row2);
                    moveTo(width_ - 1);
                }
            }
        } else {
            Diag("default: %x(%d)", static_cast<unsigned>(request), request);
            form_driver(form_, request);
        }
        break;
    }
    showInputMode();
    return result;
}

// Cursor index in the whole text: a prefix of 3, the second row of width 10 and column 4 give 17.
size_t DoubleLineEditForm::place()
{
    return prefix_.size() + (onSecondRow() ? static_cast<size_t>(width_) : 0) + static_cast<size_t>(cursorColumn());
}

bool DoubleLineEditForm::roomForChar() { return place() < max_length_ && textLength() < max_length_; }

void DoubleLineEditForm::putChar(int code)
{
    HXL_ASSERT(current_field(form_));
    // A character (a code below 512; above are the form's requests) that would make the longest text
    // longer: a key that adds one to a full text, or one at the place after the longest text.
    const bool refused = code < 512 && (refuse_char_ || place() >= max_length_);
    // Cleared on every call, refused or not, so the flag affects a single code.
    refuse_char_ = false;
    if (refused) {
        beep(kFullBeepMs);
        return;
    }
    formRequest(form_, code);
}

bool DoubleLineEditForm::processKey(KeyEvent* event)
{
    const int key = event->key();
    const int c = cursorColumn();
    const bool second = onSecondRow();
    if (key == 259) {  // KEY_UP: the cursor goes right
        active_char_ = 0;
        if (c == width_ - 1) {
            if (!second) {
                form_driver(form_, REQ_BEG_FIELD);
                setRow(1);
            } else if (suffix_.empty() && getCursorChar() == ' ') {
                setRow(0);
                formRequest(form_, REQ_BEG_FIELD);
            } else {
                scrollLeft(1);
            }
        } else if (!second) {
            // Just after the first row's text with nothing below, the cursor returns to the row's
            // start instead of running on through blanks.
            const bool wrap =
                c == static_cast<int>(FormWindow::getFieldText(0).length()) && FormWindow::getFieldText(1).empty();
            form_driver(form_, wrap ? REQ_BEG_FIELD : REQ_NEXT_CHAR);
        } else if (c == static_cast<int>(FormWindow::getFieldText(1).length())) {
            setRow(0);
            form_driver(form_, REQ_BEG_FIELD);
        } else {
            form_driver(form_, REQ_NEXT_CHAR);
        }
        refresh(false);
        return true;
    }
    if (key == 258) {  // KEY_DOWN: delete backwards
        active_char_ = 0;
        // Hidden text precedes the cursor, so up to three characters are brought back into view.
        // The one before the old cursor place is then at scrolls - 1: prefix "ab" scrolls twice
        // and "b" is deleted at column 1.
        if (c == 0 && !prefix_.empty()) {
            int scrolls = 0;
            while (scrolls < 3 && !prefix_.empty()) {
                scrollRight(1);
                ++scrolls;
            }
            moveTo(scrolls - 1);
            formRequest(form_, REQ_DEL_CHAR);
        } else if (c == 0 && !second) {
            if (!FormWindow::getFieldText(1).empty()) {
                formRequest(form_, REQ_END_FIELD);
            } else {
                form_driver(form_, REQ_END_FIELD);
            }
        } else if (c == 0) {
            setRow(0);
            moveTo(width_ - 1);
            formRequest(form_, REQ_DEL_CHAR);
        } else {
            form_driver(form_, REQ_PREV_CHAR);
            // Goes through formRequest rather than the driver, so that the second row and the
            // suffix close the gap.
            formRequest(form_, REQ_DEL_CHAR);
        }
        refresh(false);
        return true;
    }
    // Both keys switch to the other row at the same column; the text does not scroll.
    if (key == 275 || key == 276) {
        setRow(second ? 0 : 1);
        moveTo(c);
        refresh(false);
        return true;
    }
    return FormWindow::processKey(event);
}

// A negative index means the whole text, hidden parts included, without blanks at either end; 0
// and 1 name a single row.
String DoubleLineEditForm::getFieldText(int index)
{
    if (index >= 0)
        return FormWindow::getFieldText(index);
    sync();
    return String(trimmed(prefix_ + rowRaw(0) + rowRaw(1) + suffix_).c_str());
}

// A negative index replaces the whole text and shows its beginning, with null taken as empty. The
// current row stays selected.
void DoubleLineEditForm::setFieldText(const char* text, int index)
{
    if (index >= 0) {
        FormWindow::setFieldText(text, index);
        return;
    }
    const std::string t(text != nullptr ? text : "");
    const size_t w = static_cast<size_t>(width_);
    setVisible(part(t, 0, 2 * w));
    prefix_.clear();
    suffix_ = part(t, 2 * w);
}

}  // namespace KX
