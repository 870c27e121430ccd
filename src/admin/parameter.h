// The one-value editors of the administrator menus: protected form window, text, number and address editors.
#pragma once

#include "ui/form_window.h"
#include "ui/window_tags.h"

namespace KX {

// A full-display form window that is read-only while it is protected and nobody is logged in.
class PFormWindow : public FormWindow, public MenuTag {
public:
    PFormWindow(Window* parent, bool isProtected);
    ~PFormWindow() override;
    // Asked afresh at every key, so a login or an automatic logout takes effect at once.
    bool isReadOnly() override;

protected:
    bool protected_;
};

// An editor of one field of one row at (column, row), 16 − column wide, bound to the menu that opened it.
// Esc closes, Enter accepts and closes, Menu closes and is handed on to the opener.
class Parameter : public PFormWindow {
public:
    Parameter(Window* opener, bool isProtected, int column, int row);
    ~Parameter() override;

    bool handleEvent(KXEvent* event) override;
    // The one-time set-up: the form over the field, placed in the inner window, posted.
    void create() override { CreateForm(); }
    virtual void CreateForm();
    void paint() override { Show(); }
    // Paints the form and puts the cursor at the end of the field when editable, at its start otherwise.
    void Show();
    Window* opener() const { return opener_; }

protected:
    Window* opener_;
    fieldnode* field_ = nullptr;
    fieldnode* fields_[2] = {nullptr, nullptr};
    Window* inner_ = nullptr;
};

// A number editor: only digits and the editing keys reach the field; an optional range check.
class NumParameter : public Parameter {
public:
    NumParameter(Window* opener, bool refuseStarDot, bool isProtected, int column, int row, bool rangeCheck,
        int32_t minimum, int32_t maximum);
    ~NumParameter() override;

    bool handleEvent(KXEvent* event) override;
    void showInputMode() override;
    bool isFuncMode() override { return false; }
    // True without a range check; else the field's number (atoi) lies in [minimum, maximum].
    virtual bool IsValid();
    int32_t minimum() const { return min_; }
    int32_t maximum() const { return max_; }

protected:
    bool refuse_star_dot_;
    bool range_check_;
    int32_t min_;
    int32_t max_;
};

// A dotted-quad address editor, tested on Enter ("Incorrect\nIP address"); an empty field is accepted.
class IP_Parameter : public NumParameter {
public:
    explicit IP_Parameter(Window* opener);
    ~IP_Parameter() override;

    bool handleEvent(KXEvent* event) override;
    // Four numbers below 256 separated by dots, not 0.0.0.0 and not 255.255.255.255.
    static bool IsValidAddress(const char* text);
};

// Closes w and hands the Menu key (274, BN_MENU) to the opener, so every menu below closes in turn.
void leaveToOpener(Window* w, Window* opener);

// Shows the error window with the (translated) text over the editor, which stays open.
void showEditorError(Window* opener, const String& text);

}  // namespace KX

// An editor of a long text that scrolls in the 15 visible columns, with a two-row title that gives
// way to the letter-mode indicator while letters are typed. The text is as long as its setting's rule
// lets it be (128 characters for an editor of no setting).
class LongTextParameter : public KX::Parameter {
public:
    static constexpr int kMaxLength = 128;
    explicit LongTextParameter(KX::Window* opener);
    ~LongTextParameter() override;

    void CreateForm() override;
    void paint() override;
    void showInputMode() override;
    void setTitle(const char* title) { title_ = title; }
    const KX::String& title() const { return title_; }
    // The setting whose rule gives the text's length (before the form is built).
    void holdSetting(const char* section, const char* key)
    {
        setting_section_ = section;
        setting_key_ = key;
    }

private:
    KX::String title_;
    const char* setting_section_ = nullptr;
    const char* setting_key_ = nullptr;
};
