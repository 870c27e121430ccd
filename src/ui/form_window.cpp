// The form window: key translation for text entry, editing keys and field access.
#include "ui/form_window.h"

#include <form.h>

#include <cstring>
#include <string>

#include "config/setting_rules.h"
#include "hxl/hxl_assert.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "ui/key_translator.h"
#include "ui/select_char_window.h"
#include "ui/window_events.h"

namespace KX {

namespace {

constexpr int kFuncKey = 331;
constexpr int kBeepMs = 90;

}  // namespace

const char* const FormWindow::kModeText[3] = {"F:abc", "F:ABC", "F:Abc"};

FormWindow::FormWindow(Screen* screen, int x, int y, int width, int height)
    : UIWindow(screen, x, y, width, height)
    , last_button_(BN_NONE)
    , def_key_trans_(UIManager::instance()->GetKeyTranslator())
{
}

FormWindow::FormWindow(Window* parent, int x, int y, int width, int height)
    : UIWindow(parent, x, y, width, height)
    , last_button_(BN_NONE)
    , def_key_trans_(UIManager::instance()->GetKeyTranslator())
{
}

FormWindow::~FormWindow() = default;

int FormWindow::columns(FIELD* field)
{
    int rows = 0, cols = 0, top = 0, left = 0, offscreen = 0, buffers = 0;
    field_info(field, &rows, &cols, &top, &left, &offscreen, &buffers);
    return cols;
}

int FormWindow::capacity(FIELD* field)
{
    int rows = 0, cols = 0, max = 0;
    if (dynamic_field_info(field, &rows, &cols, &max) == E_OK && max > 0)
        return max;
    int frows = 0, fcols = 0, top = 0, left = 0, offscreen = 0, buffers = 0;
    field_info(field, &frows, &fcols, &top, &left, &offscreen, &buffers);
    return frows * fcols;
}

std::string FormWindow::fieldBytes(FIELD* field)
{
    const char* buffer = field != nullptr ? field_buffer(field, 0) : nullptr;
    int rows = 0, cols = 0, max = 0;
    if (buffer == nullptr || dynamic_field_info(field, &rows, &cols, &max) != E_OK)
        return std::string();
    return std::string(buffer, strnlen(buffer, static_cast<size_t>(rows) * static_cast<size_t>(cols)));
}

void FormWindow::putFieldText(FIELD* field, const char* text)
{
    if (field == nullptr)
        return;
    int rows = 0, cols = 0, max = 0;
    const bool unbounded =
        (field_opts(field) & O_STATIC) == 0 && dynamic_field_info(field, &rows, &cols, &max) == E_OK && max == 0;
    const char* whole = text != nullptr ? text : "";
    if (unbounded) {
        set_field_buffer(field, 0, whole);
        return;
    }
    const std::string held(whole, strnlen(whole, static_cast<size_t>(capacity(field))));
    set_field_buffer(field, 0, held.c_str());
}

void FormWindow::holdSettingText(FIELD* field, const char* section, const char* key)
{
    const int length = static_cast<int>(setting_max_length(section, key));
    HXL_ASSERT(length > 0);
    if (length <= columns(field)) {
        field_opts_on(field, O_STATIC);
        return;
    }
    field_opts_off(field, O_STATIC);
    set_max_field(field, length);
}

FIELD* FormWindow::fieldAt(int index) const
{
    if (form_ == nullptr)
        return nullptr;
    if (index < 0)
        return current_field(form_);
    return index < field_count(form_) ? form_fields(form_)[index] : nullptr;
}

int FormWindow::cursorRow() const { return form_ != nullptr ? form_->currow : 0; }

int FormWindow::cursorColumn() const { return form_ != nullptr ? form_->curcol : 0; }

void FormWindow::activate(Window* previous)
{
    if (form_ != nullptr)
        pos_form_cursor(form_);
    if (isReadOnly()) {
        hideCursor();
    } else {
        showCursor();
    }
    def_key_trans_ = UIManager::instance()->SetKeyTranslator(this);
    HXL_ASSERT(def_key_trans_);
    // While a form is active, function-key mode does not time out.
    def_key_trans_->setFuncKeyTime(0);
    setFuncState(func_state_);
    UIWindow::activate(previous);
}

void FormWindow::deactivate()
{
    func_state_ = isFuncMode();
    Diag("saved Func state: %d", func_state_);
    def_key_trans_->reset();
    UIManager::instance()->SetKeyTranslator(def_key_trans_);
    UIWindow::deactivate();
}

void FormWindow::paint()
{
    formRequest(form_, REQ_OVL_MODE);
    UIWindow::paint();
}

void FormWindow::onDestroy()
{
    star_timer_.stop();
    chars_timer_.stop();
    UIWindow::onDestroy();
}

bool FormWindow::handleEvent(KXEvent* event)
{
    if (chars_timer_.is(event)) {
        Diag("FormWindow: chars timer fired");
        if (active_char_ != 0) {
            if (input_mode_ == 2)
                input_mode_ = 0;
            commitChar();
        }
        return true;
    }
    if (star_timer_.is(event)) {
        Diag("FormWindow: star timer fired");
        star_pressed_ = false;
        return true;
    }
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return false;
    if (isReadOnly() && key->getButton() != BN_FUNC && key->getButton() != BN_ESC)
        return false;
    return processKey(key);
}

void FormWindow::commitChar()
{
    formRequest(form_, REQ_NEXT_CHAR);
    active_char_ = 0;
    last_button_ = BN_NONE;
    refresh(false);
}

void FormWindow::textEntryKey(int button)
{
    if (button == BN_FUNC) {
        if (!isFuncMode())
            input_mode_ = 0;
        if (chars_timer_.isRunning()) {
            chars_timer_.stop();
            if (active_char_ != 0)
                commitChar();
        }
    } else {
        // Lower case, capital first, upper case, lower case again.
        input_mode_ = input_mode_ == 0 ? 2 : input_mode_ == 2 ? 1 : 0;
    }
    showInputMode();
}

bool FormWindow::processKey(KeyEvent* event)
{
    int button = event->getButton();
    if (button == BN_CALC || button == BN_MENU || button == BN_PAGE || isCallButton(button))
        return false;
    if (button == BN_FUNC || (button == BN_POUND && isFuncMode())) {
        textEntryKey(button);
        return true;
    }
    if (event->key() == 275)
        button = BN_UP;
    if (event->key() == 276)
        button = BN_DOWN;
    FIELD* field = current_field(form_);
    if (button == BN_UP || button == BN_DOWN) {
        const int len = static_cast<int>(getFieldText(-1).length());
        int rows = 0, cols = 0, max = 0;
        if (dynamic_field_info(field, &rows, &cols, &max) != E_OK || max <= 0)
            max = columns(field);
        const bool full = len == max;
        cols = columns(field);
        if (button == BN_UP) {
            const int pos = cursorRow() * cols + cursorColumn();
            formRequest(form_, pos + (full ? 1 : 0) < len ? REQ_NEXT_CHAR : REQ_BEG_FIELD);
        } else if (cursorRow() == 0 && cursorColumn() == 0) {
            formRequest(form_, REQ_END_FIELD);
        } else {
            // A full field loses its last character when the cursor stands on it.
            if (!(full && cursorColumn() >= max - 1))
                formRequest(form_, REQ_PREV_CHAR);
            formRequest(form_, REQ_DEL_CHAR);
        }
        active_char_ = 0;
    } else if (button == BN_ESC) {
        markHandled(true);
        close();
    } else {
        putChar(event->key());
    }
    showInputMode();
    return true;
}

void FormWindow::putChar(int code)
{
    FIELD* field = current_field(form_);
    HXL_ASSERT(field);
    const bool refused = refuse_char_ && code < 512;
    refuse_char_ = false;
    const int cap = capacity(field);
    const int len = static_cast<int>(getFieldText(-1).length());
    bool passed = false;
    if (refused) {
        beep(kBeepMs);
    } else if (len < cap) {
        formRequest(form_, code);
        passed = true;
    } else {
        // Full: a character replaces the one being composed, a request moves the cursor short of
        // the last column.
        beep(kBeepMs);
        if (code < 512 || cursorColumn() < cap - 1) {
            formRequest(form_, code);
            passed = true;
        }
    }
    if (!passed)
        return;
    // Capital first gives one capital: it ends here, unless that capital is still being composed
    // (its commit ends it), so that pressing a key again steps through the capitals.
    if (input_mode_ == 2 && active_char_ == 0)
        input_mode_ = 0;
    showInputMode();
}

size_t FormWindow::usedLength(FIELD* field)
{
    form_driver(form_, REQ_VALIDATION);
    const std::string text = fieldBytes(field);
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? 0 : end + 1;
}

bool FormWindow::roomForChar()
{
    FIELD* field = fieldAt(-1);
    return field != nullptr && usedLength(field) < static_cast<size_t>(capacity(field));
}

int FormWindow::formRequest(FORM*, int request) { return driveForm(request); }

int FormWindow::driveForm(int request)
{
    const int result = form_driver(form_, request);
    if (result == E_OK || request < 0x80 || request > 0xFF)
        return result;
    // The display's own glyphs (bytes above 0x7F) are not printable to the form library in the C
    // locale: put the byte over the character under the cursor, as overlay mode would.
    FIELD* field = current_field(form_);
    form_driver(form_, REQ_VALIDATION);
    std::string text = fieldBytes(field);
    const size_t pos = static_cast<size_t>(cursorRow() * columns(field) + cursorColumn());
    if (pos >= text.size())
        return result;
    text[pos] = static_cast<char>(request);
    putFieldText(field, text.c_str());
    form_driver(form_, REQ_NEXT_CHAR);
    return E_OK;
}

void FormWindow::showInputMode()
{
    const char* text = "     ";
    if (isFuncMode())
        text = kModeText[input_mode_ == 1 || input_mode_ == 2 ? input_mode_ : 0];
    const String shown = i18n(text);
    print(16 - static_cast<int>(shown.length()), 0, shown.c_str());
    refresh(false);
    if (form_ != nullptr)
        pos_form_cursor(form_);
}

bool FormWindow::TranslateKey(KeyEvent* event)
{
    HXL_ASSERT(def_key_trans_);
    def_key_trans_->TranslateKey(event);
    refuse_char_ = false;
    if (isReadOnly())
        return false;
    const int b = event->getButton();
    if (b != BN_STAR && b != BN_NONE && star_pressed_) {
        // Another key between two stars: the next star is a star of its own.
        star_timer_.stop();
        star_pressed_ = false;
    }
    if (b == BN_STAR && star_pressed_) {
        // The second star within the window: delete the first one and open the picker.
        star_timer_.stop();
        star_timer_.start(kStarMs);
        event->setButton(BN_DOWN);
        event->setTKey(258);
        postEvent(new PushWindowEvent(new SelectCharWindow(this)), false);
        chars_timer_.stop();
        star_pressed_ = false;
        active_char_ = 0;
        last_button_ = BN_NONE;
        return true;
    }
    if (b > BN_STAR)
        return true;
    const bool text = isFuncMode();
    // Every key adds a character but, in text entry, another press of the key being composed, which
    // steps through its characters in place.
    if ((!text || b == BN_STAR || last_button_ != b) && !roomForChar()) {
        // A full field takes no character more (putChar sounds the refusal); one being composed is
        // taken as it stands.
        chars_timer_.stop();
        if (text && last_button_ != BN_NONE) {
            if (input_mode_ == 2)
                input_mode_ = 0;
            commitChar();
        }
        refuse_char_ = true;
        return true;
    }
    if (b == BN_STAR) {
        star_timer_.stop();
        star_timer_.start(kStarMs);
        star_pressed_ = true;
    }
    if (!text) {
        // Number entry inserts: a blank first, which the key's own character then replaces.
        formRequest(form_, REQ_INS_CHAR);
        return true;
    }
    chars_timer_.stop();
    if (b != BN_STAR)
        chars_timer_.start(kMultiTapMs);
    if (last_button_ != BN_NONE && last_button_ != b) {
        formRequest(form_, REQ_NEXT_CHAR);
        if (input_mode_ == 2)
            input_mode_ = 0;
    }
    if (last_button_ == BN_NONE || last_button_ != b)
        formRequest(form_, REQ_INS_CHAR);
    active_char_ = getMultiTapChar(b, active_char_, input_mode_ != 0);
    HXL_ASSERT(active_char_ != 0);
    event->setButton(BN_NONE);
    event->setTKey(static_cast<unsigned char>(active_char_));
    // Steps back onto the character, ahead of any other key, so that the next press replaces it.
    if (b != BN_STAR)
        postEvent(new KeyEvent(REQ_PREV_CHAR, BN_NONE), true);
    last_button_ = b;
    return true;
}

bool FormWindow::isFuncMode()
{
    HXL_ASSERT(def_key_trans_);
    return def_key_trans_->isFuncMode();
}

bool FormWindow::isOnHook()
{
    HXL_ASSERT(def_key_trans_);
    return def_key_trans_->isOnHook();
}

void FormWindow::reset() { def_key_trans_->reset(); }

void FormWindow::setFuncState(bool on)
{
    HXL_ASSERT(def_key_trans_);
    if (def_key_trans_->isFuncMode() == on)
        return;
    KeyEvent key(kFuncKey, BN_NONE);
    def_key_trans_->TranslateKey(&key);
    handleEvent(&key);
}

void FormWindow::cancelMultiTap()
{
    active_char_ = 0;
    last_button_ = BN_NONE;
    chars_timer_.stop();
}

char FormWindow::getCursorChar()
{
    form_driver(form_, REQ_VALIDATION);
    FIELD* field = current_field(form_);
    const std::string text = fieldBytes(field);
    const size_t pos = static_cast<size_t>(cursorRow() * columns(field) + cursorColumn());
    return pos < text.size() ? text[pos] : 0;
}

String FormWindow::getFieldText(int index)
{
    if (form_ == nullptr)
        return String();
    form_driver(form_, REQ_VALIDATION);
    return String::trim(fieldBytes(fieldAt(index)).c_str());
}

void FormWindow::setFieldText(const char* text, int index) { putFieldText(fieldAt(index), text); }

void FormWindow::presetFieldText(const String& stored, int index)
{
    setFieldText(stored.c_str(), index);
    preset_.set = true;
    preset_.index = index;
    preset_.stored = stored;
    preset_.shown = getFieldText(index);
}

String FormWindow::enteredText(int index)
{
    const String text = getFieldText(index);
    if (preset_.set && preset_.index == index && text == preset_.shown)
        return preset_.stored;
    return text;
}

void FormWindow::drawMask(int column, int row)
{
    FIELD* field = fieldAt(-1);
    if (field == nullptr)
        return;
    const size_t length = usedLength(field);
    // A text longer than the field's columns scrolls: the mask shows the part in view.
    const size_t first = static_cast<size_t>(form_->begincol);
    std::string mask(static_cast<size_t>(columns(field)), ' ');
    for (size_t i = 0; i < mask.size() && first + i < length; ++i)
        mask[i] = '*';
    print(column, row, mask.c_str());
}

void FormWindow::forgetFieldText(int index)
{
    if (FIELD* field = fieldAt(index))
        set_field_buffer(field, 0, "");
    preset_ = Preset();
}

}  // namespace KX
