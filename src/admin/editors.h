// Editors bound to one configuration value: addresses, texts and port numbers of the settings sections.
#pragma once

#include <functional>

#include "admin/parameter.h"
#include "hxl/kx_string.h"

namespace KX {

// The mark before an editable value and the padlock before a locked one.
extern const char kMarkArrow[];
extern const char kMarkPadlock[];

// How an editor reaches its value: read under the section's read guard, written under its write guard.
struct TextValue {
    std::function<String()> read;
    std::function<void(const String&)> write;
};
struct NumberValue {
    std::function<long()> read;
    std::function<void(long)> write;
};

// The setting an editor's value belongs to: Enter with a value that the setting's rule refuses
// shows the rule and keeps the editor open.
class SettingRuleCheck {
public:
    void setRule(const char* section, const char* key)
    {
        section_ = section;
        key_ = key;
    }
    // True when the text conforms (or no rule is set); otherwise shows the refusal over the opener.
    bool ruleAccepts(Window* opener, const String& text) const;

protected:
    const char* section_ = nullptr;
    const char* key_ = nullptr;
};

// An address editor: the title at (0, 0), the arrow mark, the stored text; stores the text after Enter
// (trimmed; the stored one as it was while the field's text is unchanged).
// A setting whose rule also takes names (a server) holds the whole of a stored name, which scrolls,
// and takes it back unchanged; what is typed is a dotted-quad address.
class AddressEditor : public IP_Parameter, protected SettingRuleCheck {
public:
    AddressEditor(Window* opener, const char* title, TextValue value, bool titleHasMark = false);
    void CreateForm() override;
    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;

protected:
    // Draws the title and the mark (or the padlock when locked).
    void drawTitle(bool locked);
    const char* title_;
    TextValue value_;
    bool title_has_mark_;
};

// A long text editor: the title on rows 0 and 1, the stored text from its first character, as long
// as the rule of its setting (when one is set) lets the text be; stores the text after Enter as the
// address editor does.
class TextEditor : public LongTextParameter, protected SettingRuleCheck {
public:
    TextEditor(Window* opener, const char* title, TextValue value);
    void CreateForm() override;
    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;

protected:
    const char* title_text_;
    TextValue value_;
};

// A port editor: digits only, shown with "%ld"; after Enter a number outside its setting's range
// (an empty field too) is refused with "Incorrect value\nshould be:" and the range (" 1..65535"),
// and the editor stays open. Without a rule the range is 0 to 65535.
class PortEditor : public NumParameter, protected SettingRuleCheck {
public:
    PortEditor(Window* opener, const char* title, NumberValue value, bool titleHasMark = false);
    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;

private:
    const char* title_;
    NumberValue value_;
    bool title_has_mark_;
};

// The error text of a range: the translated head, then the range, on a row of its own when it does
// not fit beside the head's last row of 16 columns.
String rangeError(const char* head, const char* format, long minimum, long maximum);

}  // namespace KX
