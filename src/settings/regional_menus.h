// Regional option menus: the time layout, the date layout (labels are today's date) and their order.
#pragma once

#include "ui/child_menu.h"

namespace KX {

// "Set | Time Frmt": 24 hour ("%H:%M") or 12 hour ("%l:%M%f").
class TimeFormatMenu : public ChildMenu {
 public:
  explicit TimeFormatMenu(Window* owner);
  void paint() override;
  void onCommand(const char* key) override;
};

// "Set | Date Frmt": six layouts, each shown as today's date in it.
class DateFormatMenu : public ChildMenu {
 public:
  explicit DateFormatMenu(Window* owner);
  void paint() override;
  MenuItems buildItems(const char* path) override;
  void onCommand(const char* key) override;
};

// "Set | Date Time": date first or time first.
class DateTimeOrderMenu : public ChildMenu {
 public:
  explicit DateTimeOrderMenu(Window* owner);
  void paint() override;
  void onCommand(const char* key) override;
};

}  // namespace KX
