// The Redial button menu and its extension editor.
#include "settings/redial_button.h"

#include "config/section_guards.h"
#include <vector>

#include "runtime/kx_locale.h"

namespace KX {

RedialSpecialFunc::RedialSpecialFunc(Window* opener)
    : PChildMenu(opener, "Menu")
{
    MenuItems items;
    addMenuItem(items, "Menu", i18n("Normal").c_str(), "0", i18n("Redial button").c_str());
    addMenuItem(items, "Menu", i18n("Dial extension").c_str(), "1", "");
    addItems(items, "$_");
    Diag("RedialSpecialFunc created");
}

void RedialSpecialFunc::paint()
{
    PChildMenu::paint();
    bool normal = true;
    {
        sip_config_RA guard;
        normal = KXConfigManager::instance()->sip_config().redial_btn_normal;
    }
    if (SubMenu* list = currentSubMenu())
        list->selectItem(normal ? 0 : 1);
}

void RedialSpecialFunc::onCommand(const char* key)
{
    if (String(key) == "0") {
        {
            sip_config_WA guard;
            KXConfigManager::instance()->sip_config().redial_btn_normal = true;
        }
        closeSubMenu();
        return;
    }
    (new RedialExt(this))->push();
}

RedialExt::RedialExt(Window* opener)
    : NumParameter(opener, false, true, 1, 2, false, 0, 0)
{
    holdSettingText(field_, "SIP_CONFIG", "REDIAL_SPECIAL_EXT");
}

void RedialExt::paint()
{
    {
        sip_config_RA guard;
        presetFieldText(KXConfigManager::instance()->sip_config().redial_special_ext, 0);
    }
    std::vector<String> rows;
    String::split(i18n("Redial button\nDial extension:").c_str(), rows, "\n", 2);
    for (size_t i = 0; i < rows.size() && i < 2; ++i)
        print(0, int(i), rows[i].c_str());
    print(0, 2, "\x8a");
    Show();
}

void RedialExt::onDestroy()
{
    // A read-only editor (no administrator login) stores nothing: Enter would otherwise switch the
    // button to the shown extension without the login.
    if (isHandled() && !isReadOnly()) {
        const String text = String::trim(enteredText(0).c_str());
        sip_config_WA guard;
        sip_config& sip = KXConfigManager::instance()->sip_config();
        if (text.empty()) {
            sip.redial_btn_normal = true;
        } else {
            sip.redial_btn_normal = false;
            sip.redial_special_ext = text;
        }
    }
    NumParameter::onDestroy();
}

}  // namespace KX
