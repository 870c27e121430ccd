// The time format, date format, date-and-time order, country and language menus.
#include "settings/regional_menus.h"

#include <ctime>
#include <string>

#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_time_zone.h"
#include "net/time_service.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "ui/ui_event.h"

namespace KX {
namespace {

const char* const kDateLayouts[] = {"%m/%-d/%Y", "%m-%-d-%Y", "%d/%m/%Y", "%d-%m-%Y", "%Y/%m/%d", "%Y-%m-%d"};

general_info& general() { return KXConfigManager::instance()->general_info(); }

// Today's date (the time service's time) in the layout.
std::string today(const char* layout)
{
    const time_t now = ::TimeService::GetTime();
    tm local {};
    hxl_localtime(now, &local);
    char buffer[64];
    if (strftime(buffer, sizeof buffer, layout, &local) == 0)
        throw HXL_Exception("strftime(buf, sizeof(buf), (*it).cmd_, &cur_tm)");
    return buffer;
}

// A one-list menu whose first entry carries the header.
void addList(ChildMenu& menu, const char* header, std::initializer_list<std::pair<const char*, const char*>> entries)
{
    MenuItems items;
    bool first = true;
    for (const auto& entry : entries) {
        addMenuItem(items, "Menu", i18n(entry.first).c_str(), entry.second, first ? i18n(header).c_str() : "");
        first = false;
    }
    menu.addItems(items, "$_");
}

// Highlights the first shown entry whose key is the current value; the last one when none is.
void selectByKey(SubMenu* list, const String& current)
{
    const int count = list != nullptr ? list->itemCount() : 0;
    if (count == 0)
        return;
    int index = 0;
    while (index < count && current != list->key(index))
        ++index;
    list->selectItem(index < count ? index : count - 1);
}

}  // namespace

TimeFormatMenu::TimeFormatMenu(Window* owner)
    : ChildMenu(owner, "Menu")
{
    addList(*this, "Set | Time Frmt", {{"24 hour", "%H:%M"}, {"12 hour", "%l:%M%f"}});
}

void TimeFormatMenu::paint()
{
    ChildMenu::paint();
    String format;
    {
        general_info_RA guard;
        format = general().time_fmt();
    }
    Diag("current time format: %s", format.c_str());
    if (SubMenu* list = currentSubMenu())
        list->selectItem(format == "%l:%M%f" ? 1 : 0);
}

void TimeFormatMenu::onCommand(const char* key)
{
    Diag("set time format: %s", key);
    {
        general_info_WA guard;
        general().set_time_fmt(key);
    }
    closeSubMenu();
}

DateFormatMenu::DateFormatMenu(Window* owner)
    : ChildMenu(owner, "Menu")
{
    MenuItems header;
    addMenuItem(header, "Menu", "", "", i18n("Set | Date Frmt").c_str());
    addItems(header, "$_");
}

MenuItems DateFormatMenu::buildItems(const char* path)
{
    MenuItems layouts;
    for (const char* layout : kDateLayouts)
        addMenuItem(layouts, "Menu", layout, layout, "");
    addItems(layouts, "no secs");
    MenuItems items = ChildMenu::buildItems(path);
    for (MenuItem& item : items)
        item.label = today(item.key).c_str();
    return items;
}

void DateFormatMenu::paint()
{
    ChildMenu::paint();
    String format;
    {
        general_info_RA guard;
        format = general().date_fmt();
    }
    Diag("current date format: %s", format.c_str());
    if (SubMenu* list = currentSubMenu())
        list->selectItemByLabel(today(format.c_str()).c_str());
}

void DateFormatMenu::onCommand(const char* key)
{
    Diag("set date format to: %s", key);
    {
        general_info_WA guard;
        general().set_date_fmt(key);
    }
    closeSubMenu();
}

DateTimeOrderMenu::DateTimeOrderMenu(Window* owner)
    : ChildMenu(owner, "Menu")
{
    addList(*this, "Set | Date Time", {{"date time", "date_first"}, {"time date", "time_first"}});
}

void DateTimeOrderMenu::paint()
{
    ChildMenu::paint();
    int index = 0;
    {
        general_info_RA guard;
        index = general().isTimeFirst() ? 1 : 0;
    }
    Diag("current date & time order: %d", index);
    if (SubMenu* list = currentSubMenu())
        list->selectItem(index);
}

void DateTimeOrderMenu::onCommand(const char* key)
{
    Diag("set date & time order: %s", key);
    general_info_WA guard;
    general().set_date_time_order(String(key) == "time_first" ? 0 : 1);
    closeSubMenu();
}

CountryMenu::CountryMenu(Window* owner)
    : ChildMenu(owner, "Menu")
{
    {
        country_info_RA guard;
        for (const auto& [name, entry] : KXConfigManager::instance()->country_info().countries)
            countries_.emplace(name, std::make_pair(entry.tone_index, entry.display_name));
    }
    {
        general_info_RA guard;
        current_ = general().country();
    }
    MenuItems items;
    const String header = i18n("Set | Country");
    for (const auto& [name, entry] : countries_)
        addMenuItemSorted(items, "Menu", entry.second.c_str(), name.c_str(), "");
    if (!items.empty())
        items.front().title = header;
    addItems(items, "$_");
}

void CountryMenu::paint()
{
    ChildMenu::paint();
    selectByKey(currentSubMenu(), current_);
}

void CountryMenu::onCommand(const char* key)
{
    general_info_WA guard;
    general().set_country(key);
    closeSubMenu();
}

LanguageMenu::LanguageMenu(Window* owner)
    : ChildMenu(owner, "Menu")
{
    {
        language_info_RA guard;
        for (const auto& [name, entry] : KXConfigManager::instance()->language_info().languages)
            languages_.emplace(name, std::make_pair(entry.locale_name, entry.display_name));
    }
    {
        general_info_RA guard;
        current_ = general().language();
    }
    MenuItems items;
    const String header = i18n("Set | Language");
    for (const auto& [name, entry] : languages_)
        addMenuItemSorted(items, "Menu", entry.second.c_str(), entry.first.c_str(), "");
    if (!items.empty())
        items.front().title = header;
    addItems(items, "$_");
}

void LanguageMenu::paint()
{
    ChildMenu::paint();
    selectByKey(currentSubMenu(), current_);
}

void LanguageMenu::onCommand(const char* key)
{
    general_info_WA guard;
    general().set_language(key);
    closeSubMenu();
    postEvent(new KeyEvent(274, BN_MENU), true);
}

}  // namespace KX
