// The protected choice menu, the administrator login and password change, and the menu after a login.
#include "admin/login.h"

#include <form.h>

#include <cstring>

#include "admin/parameter.h"
#include "config/section_guards.h"
#include "config/setting_rules.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "ui/psetting_user_mode.h"

namespace KX {

namespace {

constexpr int kEsc = 27;
constexpr int kEnter = 13;
constexpr int kMenu = 274;
constexpr size_t kMinPassword = 4;
constexpr const char* kPasswordSection = "GENERAL_INFO";
constexpr const char* kPasswordKey = "PASSWORD";

bool loggedIn() { return PSettingUserMode::instance()->IsLoggedIn(); }

}  // namespace

PChildMenu::PChildMenu(Window* opener, const char* startList)
    : ChildMenu(opener, startList)
{
}

PChildMenu::~PChildMenu() = default;

bool PChildMenu::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key != nullptr && !loggedIn()) {
        const int code = key->key();
        const int button = key->getButton();
        const bool moves = code == 258 || code == 259 || code == 275 || code == 276 || button == BN_UP ||
            button == BN_DOWN || button == BN_UP2 || button == BN_DOWN2 || button == BN_STAR || button == BN_POUND ||
            (button >= BN_TWO && button <= BN_NINE);
        if (moves)
            return true;
    }
    return ChildMenu::handleEvent(event);
}

bool secretsEqual(const char* a, const char* b)
{
    const size_t la = std::strlen(a);
    const size_t lb = std::strlen(b);
    const size_t n = la > lb ? la : lb;
    unsigned char diff = la == lb ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < la ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

PSettingsPassword::PSettingsPassword(Window* opener, bool changeMode)
    : FormWindow(opener->getScreen(), 0, 0, 16, 3)
    , MenuTag(true)
    , opener_(opener)
    , change_(changeMode)
{
    field_ = new_field(1, 15, 0, 0, 0, 0);
    fields_[0] = field_;
    field_opts_off(field_, O_AUTOSKIP | O_PUBLIC);
    // As long as the password's rule lets it be, scrolling in the 15 columns.
    holdSettingText(field_, kPasswordSection, kPasswordKey);
    form_ = new_form(fields_);
    set_form_win(form_, cursesWindow());
    auto* inner = new Window(this, 0, 2, 16, 1);
    set_form_sub(form_, inner->cursesWindow());
    post_form(form_);
    Diag("PSettingsPassword created");
}

PSettingsPassword::~PSettingsPassword()
{
    unpost_form(form_);
    free_form(form_);
    form_ = nullptr;
    free_field(field_);
}

void PSettingsPassword::paint()
{
    FormWindow::paint();
    showInputMode();
    formRequest(form_, REQ_END_FIELD);
    pos_form_cursor(form_);
    if (loggedIn() && !change_)
        (new PasswordMenu(opener_))->show();
}

void PSettingsPassword::showInputMode()
{
    clear();
    printf(0, 0, "%s", i18n("PSettings | Pswd").c_str());
    const char* prompt = !change_ ? "%sEnter password" : repeat_ ? "%sRepeat" : "%sNew password";
    printf(0, 1, i18n(prompt).c_str(), "\x8A");
    drawMask(0, 2);
    refresh(false);
    if (form_ != nullptr)
        pos_form_cursor(form_);
}

bool PSettingsPassword::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr) {
        const bool handled = FormWindow::handleEvent(event);
        showInputMode();
        return handled;
    }
    switch (key->key()) {
    case kEsc:
        close();
        return true;
    case kEnter:
        ProcessEntry();
        return true;
    case kMenu:
        leaveToOpener(this, opener_);
        return true;
    default:
        break;
    }
    const int button = key->getButton();
    if ((button >= BN_ONE && button <= BN_POUND) || button == BN_DOWN || button == BN_UP || button == BN_UP2 ||
        button == BN_DOWN2) {
        const bool handled = FormWindow::handleEvent(event);
        showInputMode();
        return handled;
    }
    return false;
}

void PSettingsPassword::clearField()
{
    formRequest(form_, REQ_CLR_FIELD);
    set_field_buffer(field_, 0, "");
}

void PSettingsPassword::ProcessEntry()
{
    const String text = getFieldText(-1);
    if (text.length() < kMinPassword)
        return;
    if (!change_) {
        bool right;
        {
            general_info_RA guard;
            right = secretsEqual(text.c_str(), KXConfigManager::instance()->general_info().password.c_str());
        }
        if (right) {
            PSettingUserMode::instance()->SetLoggedIn(true);
            Diag("login: OK");
            markHandled(true);
            (new PasswordMenu(opener_))->show();
            return;
        }
        PSettingUserMode::instance()->SetLoggedIn(false);
        clearField();
        Warn("login: invalid password");
        showInputMode();
        return;
    }
    if (!repeat_) {
        // The password's rule at every door: one it refuses is said and the entry stays.
        const String refusal = setting_refusal(kPasswordSection, kPasswordKey, text.c_str());
        if (!refusal.empty()) {
            showEditorError(opener_, refusal);
            return;
        }
        first_ = text;
        clearField();
        repeat_ = true;
        showInputMode();
        return;
    }
    if (secretsEqual(text.c_str(), first_.c_str())) {
        {
            general_info_WA guard;
            KXConfigManager::instance()->general_info().password = first_;
        }
        first_ = String();
        close();
        return;
    }
    repeat_ = false;
    first_ = String();
    clearField();
    showInputMode();
}

}  // namespace KX

PasswordMenu::PasswordMenu(KX::Window* opener)
    : ChildMenu(opener, "Menu")
{
    KX::MenuItems items;
    KX::addMenuItem(items, "Menu", KX::i18n("Log out").c_str(), "logout", KX::i18n("PSettings | Pswd").c_str());
    KX::addMenuItem(items, "Menu", KX::i18n("Change").c_str(), "chng", "");
    addItems(items, "$_");
}

PasswordMenu::~PasswordMenu() = default;

void PasswordMenu::onCommand(const char* key)
{
    if (std::strstr(key, "logout") != nullptr) {
        Diag("logout");
        KX::PSettingUserMode::instance()->SetLoggedIn(false);
        closeSubMenu();
    } else if (std::strstr(key, "chng") != nullptr) {
        closeSubMenu();
        (new KX::PSettingsPassword(owner_, true))->push();
    }
}
