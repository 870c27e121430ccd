// The location menu.
#include "settings/location_menu.h"

#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "settings/settings_ports.h"
#include "ui/ui_event.h"

namespace KX {

LocationMenu::LocationMenu(Screen* screen)
    : MenuWindow(screen, "Menu")
{
    {
        locations_RA guard;
        const auto& section = KXConfigManager::instance()->locations();
        locations_ = section.loc_list;
        defaultLocation_ = section.default_location;
    }
    MenuItems items;
    const String title = i18n("Select location");
    for (const auto& entry : locations_)
        addMenuItem(items, "Menu", entry.first.c_str(), entry.first.c_str(), title.c_str());
    addItems(items, "$_");
}

void LocationMenu::paint()
{
    MenuWindow::paint();
    {
        general_info_RA guard;
        selected_ = KXConfigManager::instance()->general_info().sel_location;
    }
    if (!selected_.empty()) {
        onCommand(selected_.c_str());
        return;
    }
    if (SubMenu* list = currentSubMenu())
        list->selectItemByLabel(defaultLocation_.c_str());
    if (locations_.size() == 1)
        onCommand(locations_.begin()->first.c_str());
}

bool LocationMenu::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        const int button = key->getButton();
        if (button == BN_MENU || button == BN_ESC || button == BN_ENTER) {
            KeyEvent enter(13, BN_ENTER);
            MenuWindow::handleEvent(&enter);
            return true;
        }
    }
    return MenuWindow::handleEvent(event);
}

void LocationMenu::onCommand(const char* key)
{
    SettingsPort* port = GetSettingsPort();
    port->setLocation(key);
    port->updatePhoneStatus();
    closeSubMenu();
}

}  // namespace KX
