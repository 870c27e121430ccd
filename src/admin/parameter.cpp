// The parameter editors: geometry, close keys, the numeric key filter, the address test, long texts.
#include "admin/parameter.h"

#include <arpa/inet.h>
#include <form.h>

#include <cstdio>
#include <cstdlib>

#include "ui/psetting_user_mode.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "screens/error_window.h"

namespace KX {

namespace {

constexpr int kEsc = 27;
constexpr int kEnter = 13;
constexpr int kMenu = 274;

}  // namespace

PFormWindow::PFormWindow(Window* parent, bool isProtected)
    : FormWindow(parent->getScreen(), 0, 0, 16, 3)
    , MenuTag(true)
    , protected_(isProtected)
{
}

PFormWindow::~PFormWindow() = default;

bool PFormWindow::isReadOnly() { return protected_ && !PSettingUserMode::instance()->IsLoggedIn(); }

Parameter::Parameter(Window* opener, bool isProtected, int column, int row)
    : PFormWindow(opener, isProtected)
    , opener_(opener)
{
    field_ = new_field(1, 16 - column, 0, 0, 0, 0);
    fields_[0] = field_;
    field_opts_off(field_, O_AUTOSKIP);
    inner_ = new Window(this, column, row, 16 - column, 1);
}

Parameter::~Parameter()
{
    if (form_ != nullptr) {
        unpost_form(form_);
        free_form(form_);
        form_ = nullptr;
    }
    free_field(field_);
}

void Parameter::CreateForm()
{
    form_ = new_form(fields_);
    set_form_win(form_, cursesWindow());
    set_form_sub(form_, inner_->cursesWindow());
    post_form(form_);
}

void Parameter::Show()
{
    FormWindow::paint();
    formRequest(form_, isReadOnly() ? REQ_BEG_FIELD : REQ_END_FIELD);
    pos_form_cursor(form_);
    refresh(false);
}

bool Parameter::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        switch (key->key()) {
        case kEsc:
            close();
            return true;
        case kEnter:
            markHandled(true);
            close();
            return true;
        case kMenu:
            leaveToOpener(this, opener_);
            return true;
        default:
            break;
        }
    }
    return FormWindow::handleEvent(event);
}

NumParameter::NumParameter(Window* opener, bool refuseStarDot, bool isProtected, int column, int row, bool rangeCheck,
    int32_t minimum, int32_t maximum)
    : Parameter(opener, isProtected, column, row)
    , refuse_star_dot_(refuseStarDot)
    , range_check_(rangeCheck)
    , min_(minimum)
    , max_(maximum)
{
}

NumParameter::~NumParameter() = default;

bool NumParameter::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return Parameter::handleEvent(event);
    const int code = key->key();
    // KEY_LEFT (260) and KEY_BACKSPACE (263) are the console's keys for Down, which deletes the
    // character before the cursor: a PC keyboard's user reaches for them to correct a number.
    const bool passes = (code >= '0' && code <= '9') || code == kEnter || code == kEsc ||
        ((code == '*' || code == '.') && !refuse_star_dot_) || code == 258 || code == 259 || code == 260 ||
        code == 263 || (code >= 274 && code <= 276);
    return passes && Parameter::handleEvent(event);
}

void NumParameter::showInputMode() { refresh(false); }

bool NumParameter::IsValid()
{
    if (!range_check_)
        return true;
    const long value = std::atoi(getFieldText(-1).c_str());
    return value >= min_ && value <= max_;
}

IP_Parameter::IP_Parameter(Window* opener)
    : NumParameter(opener, false, true, 1, 2, false, 0, 0)
{
}

IP_Parameter::~IP_Parameter() = default;

bool IP_Parameter::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key != nullptr && key->key() == kEnter) {
        const String text = getFieldText(-1);
        if (!text.empty() && !IsValidAddress(text.c_str())) {
            showEditorError(opener_, i18n("Incorrect\nIP address"));
            return true;
        }
    }
    return NumParameter::handleEvent(event);
}

bool IP_Parameter::IsValidAddress(const char* text)
{
    const in_addr_t address = inet_addr(text);
    if (address == INADDR_NONE || address == 0)
        return false;
    int n[4];
    if (std::sscanf(text, "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]) != 4)
        return false;
    for (int each : n) {
        if (static_cast<unsigned>(each) >= 256)
            return false;
    }
    return true;
}

void leaveToOpener(Window* w, Window* opener)
{
    w->close();
    if (opener != nullptr) {
        KeyEvent menu(kMenu, BN_MENU);
        opener->handleEvent(&menu);
    }
}

void showEditorError(Window* opener, const String& text) { (new ErrorWindow(opener, text))->push(); }

}  // namespace KX

LongTextParameter::LongTextParameter(KX::Window* opener)
    : Parameter(opener, true, 1, 2)
    , title_("                ")
{
}

LongTextParameter::~LongTextParameter() = default;

void LongTextParameter::CreateForm()
{
    if (setting_section_ != nullptr && setting_key_ != nullptr) {
        holdSettingText(field_, setting_section_, setting_key_);
    } else {
        field_opts_off(field_, O_STATIC);
        set_max_field(field_, kMaxLength);
    }
    Parameter::CreateForm();
}

void LongTextParameter::paint()
{
    printf(0, 0, "%s", KX::i18n(title_.c_str()).c_str());
    Show();
    formRequest(form_, REQ_BEG_FIELD);
    pos_form_cursor(form_);
}

void LongTextParameter::showInputMode()
{
    KX::KeyTranslator* translator = KX::UIManager::instance()->GetKeyTranslator();
    if (translator == nullptr || !translator->isFuncMode()) {
        printf(0, 0, "%s", title_.c_str());
        refresh(false);
        if (form_ != nullptr)
            pos_form_cursor(form_);
        return;
    }
    printf(0, 0, "%s", KX::i18n("           F:abc").c_str());
    FormWindow::showInputMode();
}
