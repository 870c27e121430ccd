// The form window: the base of every screen with number or text entry over an ncurses form, with
// multi-tap text entry while it is the current key translator.
#pragma once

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
    virtual String getFieldText(int index);
    virtual void setFieldText(const char* text, int index);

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
    int cursorRow() const;
    // Hands a request or character to the form driver (bytes above 0x7F put by hand).
    int driveForm(int request);
    int cursorColumn() const;

    formnode* form_ = nullptr;
    WindowTimer star_timer_ {this, false};
    WindowTimer chars_timer_ {this, false};
    char active_char_ = 0;
    int last_button_;
    bool star_pressed_ = false;
    KeyTranslator* def_key_trans_;
    int input_mode_ = 0;
    bool func_state_ = false;

private:
    void commitChar();
    // Function key and pound in text entry.
    void textEntryKey(int button);
};

}  // namespace KX
