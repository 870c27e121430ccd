// The form window: the base of every screen with number or text entry over an ncurses form, with
// multi-tap text entry while it is the current key translator.
#pragma once

#include <string>

#include "ui/ui_manager.h"
#include "ui/ui_window.h"
#include "ui/window_timer.h"

struct formnode;
struct fieldnode;

namespace KX {

// A screen over an ncurses form (built, attached, posted and freed by the subclass). While active it
// is the UI's key translator: digits insert in number entry; in text entry (function mode) they
// compose characters by multi-tap, pound cycles the letter case and a double star opens the
// character picker.
class FormWindow : public UIWindow, public KeyTranslator {
public:
    static constexpr int kMultiTapMs = 800;
    static constexpr int kStarMs = 800;
    // Indicator texts of the three letter cases (0 lower, 1 upper, 2 capital first).
    static const char* const kModeText[3];

    FormWindow(Screen* screen, int x, int y, int width, int height);
    FormWindow(Window* parent, int x, int y, int width, int height);
    ~FormWindow() override;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;

    virtual void putChar(int code);
    virtual bool processKey(KeyEvent* event);
    virtual void showInputMode();
    virtual int formRequest(formnode* form, int request);
    virtual bool isReadOnly() { return false; }
    bool TranslateKey(KeyEvent* event) override;
    bool isFuncMode() override;
    bool isOnHook() override;
    void setFuncKeyTime(int) override { }
    void reset() override;
    virtual char getCursorChar();
    // The text of a field (index -1: the current one) without blanks at either end: what its buffer
    // holds, never a byte beyond it; empty for a field the form does not have.
    virtual String getFieldText(int index);
    // Puts the text into a field (index -1: the current one), cut to what the field can hold.
    virtual void setFieldText(const char* text, int index);
    // Opens the entry on a stored value: puts it into the field (index -1: the current one) as
    // setFieldText does and keeps it with the text that the field then holds.
    void presetFieldText(const String& stored, int index);
    // What the entry stores: the value it was opened on, whole and byte for byte, while the field still
    // holds the text it held then (a key that changed no text changes nothing stored); else the field's
    // text (getFieldText).
    String enteredText(int index);
    // Whether a character typed now adds to the text: a full field takes none.
    virtual bool roomForChar();

    // Puts the text into the field's buffer, cut to the field's capacity (a growing field without a
    // bound takes it whole): the form library writes past its buffer when handed more.
    static void putFieldText(fieldnode* field, const char* text);
    // Lets a one-row field hold the whole of a setting's text, by the setting's rule: a text longer
    // than its columns scrolls in them and grows to the rule's length; a shorter one stays in them.
    static void holdSettingText(fieldnode* field, const char* section, const char* key);

    // Switches text entry on or off as the function key would.
    void setFuncState(bool on);
    // Ends the character being composed without moving the cursor.
    void cancelMultiTap();
    int inputMode() const { return input_mode_; }
    char activeChar() const { return active_char_; }
    formnode* form() const { return form_; }

protected:
    // The field's capacity: its maximum growth, else rows × columns.
    static int capacity(fieldnode* field);
    // Columns of a field.
    static int columns(fieldnode* field);
    // What the field's buffer holds now (its padding blanks included), never more than its size.
    static std::string fieldBytes(fieldnode* field);
    // The field of the index (-1: the current one); null for an index the form does not have.
    fieldnode* fieldAt(int index) const;
    int cursorRow() const;
    // Hands a request or character to the form driver (bytes above 0x7F put by hand).
    int driveForm(int request);
    int cursorColumn() const;
    // Draws a secret field (one whose text the form never shows, O_PUBLIC off) as one '*' for each of
    // its characters in view, blanks for its free columns, from (column, row) of this window.
    void drawMask(int column, int row);
    // Forgets the text of a secret field and the value it was opened on.
    void forgetFieldText(int index);

    formnode* form_ = nullptr;
    WindowTimer star_timer_ {this, false};
    WindowTimer chars_timer_ {this, false};
    char active_char_ = 0;
    int last_button_;
    bool star_pressed_ = false;
    KeyTranslator* def_key_trans_;
    int input_mode_ = 0;
    bool func_state_ = false;
    // The key just translated would have added a character to a full field: putChar refuses it.
    bool refuse_char_ = false;

private:
    // The value an entry was opened on and the text its field held then (presetFieldText).
    struct Preset {
        bool set = false;
        int index = -1;
        String stored;
        String shown;
    };
    Preset preset_;

    void commitChar();
    // The length of a field's text up to its last character that is not blank.
    size_t usedLength(fieldnode* field);
    // Function key and pound in text entry.
    void textEntryKey(int button);
};

}  // namespace KX
