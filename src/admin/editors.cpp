// Editors bound to one configuration value: paint from the section, store after Enter.
#include "admin/editors.h"

#include <form.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/setting_rules.h"
#include "runtime/kx_locale.h"

namespace KX {

// Ties a form field to one configuration value through a pair of read and write functions.
// Painting reads the value into the field, Enter checks the field's text, and destruction writes
// it back if the Enter was accepted. A refused Enter shows an error and is consumed, so the editor
// stays open with its text. The setting's rule must be set before the form is created, because the
// address and text editors prepare their field from it; without a rule that step and the rule
// check are skipped.
const char kMarkArrow[] = "\x8A";
const char kMarkPadlock[] = "\x90";

namespace {

constexpr long kMaxPort = 65535;
constexpr size_t kDisplayColumns = 16;

// Digits of the field as atoi reads them, or -1 when the number does not fit a port.
long portOf(const String& text)
{
    // Text without digits gives 0, so an empty field counts as port 0. "70000" gives -1, and so
    // does a number too long for a long, because strtol then returns the largest long.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value > kMaxPort ? -1 : (value < 0 ? 0 : value);
}

}  // namespace

String rangeError(const char* head, const char* format, long minimum, long maximum)
{
    std::string text = i18n(head).c_str();
    std::string range = String::format(format, minimum, maximum).c_str();
    // A range that does not fit beside the head's last row starts a row of its own (without its
    // leading blank): the error box would otherwise break it inside a number.
    const size_t row = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    // With the untranslated "should be:" (10 characters), " 1..65535" adds 9 and makes 19, so it
    // moves to a new row as "1..65535". A range of 6 characters makes exactly 16 and stays. An
    // empty head, or one ending in a line break, keeps the blank.
    if (!text.empty() && text.back() != '\n' && text.size() - row + range.size() > kDisplayColumns) {
        range.erase(0, range.find_first_not_of(' '));
        text += '\n';
    }
    return String((text + range).c_str());
}

bool SettingRuleCheck::ruleAccepts(Window* opener, const String& text) const
{
    if (!section_ || !key_)
        return true;
    const String refusal = setting_refusal(section_, key_, text.c_str());
    if (refusal.empty())
        return true;
    showEditorError(opener, refusal);
    return false;
}

namespace {

bool isEnter(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    return key != nullptr && key->key() == 13;
}

}  // namespace

AddressEditor::AddressEditor(Window* opener, const char* title, TextValue value, bool titleHasMark)
    : IP_Parameter(opener)
    , title_(title)
    , value_(std::move(value))
    , title_has_mark_(titleHasMark)
{
}

void AddressEditor::drawTitle(bool locked)
{
    const char* mark = locked ? kMarkPadlock : kMarkArrow;
    if (title_has_mark_) {
        // Here the translated title is itself the format and must contain one %s for the mark, in
        // every language.
        printf(0, 0, i18n(title_).c_str(), mark);
    } else {
        printf(0, 0, "%s", i18n(title_).c_str());
        printf(0, 2, "%s", mark);
    }
}

void AddressEditor::CreateForm()
{
    if (section_ && key_)
        holdSettingText(field_, section_, key_);
    IP_Parameter::CreateForm();
}

bool AddressEditor::handleEvent(KXEvent* event)
{
    if (isEnter(event)) {
        const String text = getFieldText(-1);
        // A name (another door stored it) is the setting's rule's alone to judge.
        const setting_rule* rule = section_ && key_ ? find_setting_rule(section_, key_) : nullptr;
        if (rule && rule->kind == setting_kind::host && text.c_str()[std::strspn(text.c_str(), "0123456789.")] != 0)
            return ruleAccepts(opener_, text) ? Parameter::handleEvent(event) : true;
        // The address syntax first (its own message), then the setting's rule.
        if (IsValidAddress(text.c_str()) && !ruleAccepts(opener_, text))
            return true;
    }
    return IP_Parameter::handleEvent(event);
}

void AddressEditor::paint()
{
    presetFieldText(value_.read(), -1);
    drawTitle(false);
    Show();
}

void AddressEditor::onDestroy()
{
    // Without an accepted Enter the stored value stays untouched. The field has to be read before
    // the base class's onDestroy.
    if (isHandled())
        value_.write(String::trim(enteredText(-1).c_str()));
    FormWindow::onDestroy();
}

TextEditor::TextEditor(Window* opener, const char* title, TextValue value)
    : LongTextParameter(opener)
    , title_text_(title)
    , value_(std::move(value))
{
}

void TextEditor::CreateForm()
{
    if (section_ && key_)
        holdSetting(section_, key_);
    LongTextParameter::CreateForm();
}

bool TextEditor::handleEvent(KXEvent* event)
{
    // Only Enter consults the rule, so a half-typed text raises no error.
    if (isEnter(event) && !ruleAccepts(opener_, getFieldText(-1)))
        return true;
    return LongTextParameter::handleEvent(event);
}

void TextEditor::paint()
{
    presetFieldText(value_.read(), -1);
    setTitle(i18n(title_text_).c_str());
    printf(0, 2, "%s", kMarkArrow);
    LongTextParameter::paint();
}

void TextEditor::onDestroy()
{
    if (isHandled())
        value_.write(String::trim(enteredText(-1).c_str()));
    FormWindow::onDestroy();
}

PortEditor::PortEditor(Window* opener, const char* title, NumberValue value, bool titleHasMark)
    : NumParameter(opener, false, true, 1, 2, false, 0, 0)
    , title_(title)
    , value_(std::move(value))
    , title_has_mark_(titleHasMark)
{
}

bool PortEditor::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key != nullptr && key->key() == 13) {
        const setting_rule* rule = section_ && key_ ? find_setting_rule(section_, key_) : nullptr;
        const String text = getFieldText(-1);
        // With a rule, the rule alone decides, also about an empty field. Without one, only a
        // number above 65535 is refused, and an empty field passes as 0.
        if (rule ? setting_problem(*rule, text.c_str()) != nullptr : portOf(text) < 0) {
            showEditorError(opener_,
                rangeError(
                    "Incorrect value\nshould be:", " %ld..%ld", rule ? rule->min : 0, rule ? rule->max : kMaxPort));
            return true;
        }
    }
    return NumParameter::handleEvent(event);
}

void PortEditor::paint()
{
    setFieldText(String::format("%ld", value_.read()).c_str(), -1);
    if (title_has_mark_) {
        printf(0, 0, i18n(title_).c_str(), kMarkArrow);
    } else {
        printf(0, 0, "%s", i18n(title_).c_str());
        printf(0, 2, "%s", kMarkArrow);
    }
    Show();
}

void PortEditor::onDestroy()
{
    if (isHandled()) {
        // The text is parsed again, so "05060" is stored as 5060. A number that does not fit gives
        // -1 and leaves the stored port as it was.
        const long port = portOf(getFieldText(-1));
        if (port >= 0)
            value_.write(port);
    }
    FormWindow::onDestroy();
}

}  // namespace KX
