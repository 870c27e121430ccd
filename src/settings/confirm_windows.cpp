// The restart and factory-defaults confirmations and the clear-settings menu.
#include "settings/confirm_windows.h"

#include <cstdlib>
#include <vector>

#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "settings/settings_ports.h"

namespace KX {

ConfirmWindow::ConfirmWindow(
    Window* parent, Window* owner, const char* question, const char* noMarked, const char* yesMarked)
    : MenuTag(true)
    , UIWindow(parent->getScreen(), 0, 0, 16, 3)
    , owner_(owner)
    , question_(question)
    , noMarked_(noMarked)
    , yesMarked_(yesMarked)
{
}

void ConfirmWindow::paint()
{
    clear();
    std::vector<String> rows;
    String::split(i18n(question_).c_str(), rows, "\n", 2);
    for (size_t i = 0; i < rows.size() && i < 2; ++i)
        print(0, int(i), rows[i].c_str());
    // The translated choice row is not a format: the mark takes the place of its "%s".
    String choice = i18n(choice_ ? yesMarked_ : noMarked_);
    choice.replace("%s", "\x8a", 1);
    print(0, 2, choice.c_str());
    refresh(false);
}

bool ConfirmWindow::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return true;
    switch (key->getButton()) {
    case BN_DOWN:
    case BN_UP:
    case BN_UP2:
    case BN_DOWN2:
        choice_ = !choice_;
        paint();
        break;
    case BN_MENU:
        if (owner_ != nullptr) {
            close();
            KeyEvent menu(274, BN_MENU);
            owner_->handleEvent(&menu);
        }
        break;
    case BN_ESC:
        choice_ = false;
        close();
        break;
    case BN_ENTER:
        markHandled(true);
        close();
        break;
    default:
        break;
    }
    return true;
}

void ConfirmWindow::onDestroy()
{
    if (isHandled() && choice_)
        confirmed();
    UIWindow::onDestroy();
}

RebootWindow::RebootWindow(Window* opener)
    : ConfirmWindow(opener, opener, "Restart required\nContinue?", "%sNo      Yes    ", " No     %sYes    ")
{
}

RebootWindow::RebootWindow(Window* parent, std::nullptr_t)
    : ConfirmWindow(parent, nullptr, "Restart required\nContinue?", "%sNo      Yes    ", " No     %sYes    ")
{
}

void RebootWindow::confirmed() { GetSettingsPort()->reboot(); }

FactoryDefaults::FactoryDefaults(Window* opener)
    : ConfirmWindow(opener, opener, "Restore factory\nsettings?", "%sNo     Yes     ", " No    %sYes     ")
{
}

void FactoryDefaults::activate(Window* previous)
{
    if (isHandled()) {
        close();
        return;
    }
    ConfirmWindow::activate(previous);
}

void FactoryDefaults::confirmed()
{
    GetSettingsPort()->resetToDefaults();
    GetSettingsPort()->reboot();
}

ClearUserSettings::ClearUserSettings(Window* opener)
    : ChildMenu(opener, "Menu")
{
    MenuItems items;
    addMenuItem(items, "Menu", i18n("never").c_str(), "0", i18n("Clear settings").c_str());
    addMenuItem(items, "Menu", i18n("next power on").c_str(), "1", "");
    addMenuItem(items, "Menu", i18n("each power on").c_str(), "2", "");
    addItems(items, "$_");
}

void ClearUserSettings::paint()
{
    ChildMenu::paint();
    int stored = 0;
    {
        general_info_RA guard;
        stored = KXConfigManager::instance()->general_info().clear_settings;
    }
    if (SubMenu* list = currentSubMenu())
        list->selectItem(stored);
}

void ClearUserSettings::onCommand(const char* key)
{
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().clear_settings = std::atoi(key);
    }
    closeSubMenu();
}

}  // namespace KX
