// The time format, date format and date-and-time order menus.
#include "settings/regional_menus.h"

#include <ctime>
#include <string>

#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "net/time_service.h"
#include "runtime/kx_locale.h"

namespace KX {
namespace {

const char* const kDateLayouts[] = {"%m/%-d/%Y", "%m-%-d-%Y", "%d/%m/%Y", "%d-%m-%Y", "%Y/%m/%d", "%Y-%m-%d"};

general_info& general() { return KXConfigManager::instance()->general_info(); }

// Today's date (the time service's time) in the layout.
std::string today(const char* layout) {
  const time_t now = ::TimeService::GetTime();
  tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  if (strftime(buffer, sizeof buffer, layout, &local) == 0)
    throw HXL_Exception("strftime(buf, sizeof(buf), (*it).cmd_, &cur_tm)");
  return buffer;
}

// A one-list menu whose first entry carries the header.
void addList(ChildMenu& menu, const char* header, std::initializer_list<std::pair<const char*, const char*>> entries) {
  MenuItems items;
  bool first = true;
  for (const auto& entry : entries) {
    addMenuItem(items, "Menu", i18n(entry.first).c_str(), entry.second, first ? i18n(header).c_str() : "");
    first = false;
  }
  menu.addItems(items, "$_");
}

}  // namespace

TimeFormatMenu::TimeFormatMenu(Window* owner) : ChildMenu(owner, "Menu") {
  addList(*this, "Set | Time Frmt", {{"24 hour", "%H:%M"}, {"12 hour", "%l:%M%f"}});
}

void TimeFormatMenu::paint() {
  ChildMenu::paint();
  String format;
  {
    general_info_RA guard;
    format = general().time_fmt();
  }
  Diag("current time format: %s", format.c_str());
  if (SubMenu* list = currentSubMenu()) list->selectItem(format == "%l:%M%f" ? 1 : 0);
}

void TimeFormatMenu::onCommand(const char* key) {
  Diag("set time format: %s", key);
  {
    general_info_WA guard;
    general().set_time_fmt(key);
  }
  closeSubMenu();
}

DateFormatMenu::DateFormatMenu(Window* owner) : ChildMenu(owner, "Menu") {
  MenuItems header;
  addMenuItem(header, "Menu", "", "", i18n("Set | Date Frmt").c_str());
  addItems(header, "$_");
}

MenuItems DateFormatMenu::buildItems(const char* path) {
  MenuItems layouts;
  for (const char* layout : kDateLayouts) addMenuItem(layouts, "Menu", layout, layout, "");
  addItems(layouts, "no secs");
  MenuItems items = ChildMenu::buildItems(path);
  for (MenuItem& item : items) item.label = today(item.key).c_str();
  return items;
}

void DateFormatMenu::paint() {
  ChildMenu::paint();
  String format;
  {
    general_info_RA guard;
    format = general().date_fmt();
  }
  Diag("current date format: %s", format.c_str());
  if (SubMenu* list = currentSubMenu()) list->selectItemByLabel(today(format.c_str()).c_str());
}

void DateFormatMenu::onCommand(const char* key) {
  Diag("set date format to: %s", key);
  {
    general_info_WA guard;
    general().set_date_fmt(key);
  }
  closeSubMenu();
}

DateTimeOrderMenu::DateTimeOrderMenu(Window* owner) : ChildMenu(owner, "Menu") {
  addList(*this, "Set | Date Time", {{"date time", "date_first"}, {"time date", "time_first"}});
}

void DateTimeOrderMenu::paint() {
  ChildMenu::paint();
  int index = 0;
  {
    general_info_RA guard;
    index = general().isTimeFirst() ? 1 : 0;
  }
  Diag("current date & time order: %d", index);
  if (SubMenu* list = currentSubMenu()) list->selectItem(index);
}

void DateTimeOrderMenu::onCommand(const char* key) {
  Diag("set date & time order: %s", key);
  general_info_WA guard;
  general().set_date_time_order(String(key) == "time_first" ? 0 : 1);
  closeSubMenu();
}

}  // namespace KX
