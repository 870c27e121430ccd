// Regional menus: the date layouts' labels on a given day, the highlight of the stored layout (the
// first of two equal labels), the time format and order highlights and what Enter stores.
#include "settings/regional_menus.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/section_guards.h"
#include "net/time_service.h"
#include "settings/settings_test_support.h"

namespace {

class RegionalMenus : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  // The time service's clock at noon UTC of the day.
  void today(int year, int month, int day) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    timeval tv{timegm(&t), 0};
    KX::TimeService::instance()->SetTime(tv, KX::TIME_SOURCE_USER);
  }
  std::vector<std::string> labels(KX::MenuWindow* menu) {
    std::vector<std::string> out;
    for (int i = 0; i < menu->currentSubMenu()->itemCount(); ++i) out.push_back(menu->currentSubMenu()->label(i));
    return out;
  }
};

TEST_F(RegionalMenus, DateLayoutsOnTheFifthOfMarch) {
  today(2026, 3, 5);
  {
    general_info_WA guard;
    KXConfigManager::instance()->general_info().set_date_fmt("%d-%m-%Y");
  }
  auto* menu = new KX::DateFormatMenu(base);
  open(menu);
  EXPECT_EQ(labels(menu), (std::vector<std::string>{"03/5/2026", "03-5-2026", "05/03/2026", "05-03-2026",
                                                    "2026/03/05", "2026-03-05"}));
  EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 3);
  EXPECT_EQ(std::string(menu->currentSubMenu()->title().c_str()), "Set | Date Frmt");
  key(258, BN_DOWN);
  key(13, BN_ENTER);
  EXPECT_EQ(screen->getActiveWindow(), base);
  general_info_RA guard;
  EXPECT_EQ(std::string(KXConfigManager::instance()->general_info().date_fmt().c_str()), "%Y/%m/%d");
}

TEST_F(RegionalMenus, EqualLabelsHighlightTheFirst) {
  today(2026, 12, 12);
  {
    general_info_WA guard;
    KXConfigManager::instance()->general_info().set_date_fmt("%d/%m/%Y");
  }
  auto* menu = new KX::DateFormatMenu(base);
  open(menu);
  EXPECT_EQ(labels(menu)[0], "12/12/2026");
  EXPECT_EQ(labels(menu)[2], "12/12/2026");
  EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 0);
  key(27, BN_ESC);
}

TEST_F(RegionalMenus, TimeFormatAndOrder) {
  {
    general_info_WA guard;
    KXConfigManager::instance()->general_info().set_time_fmt("%l:%M%f");
    KXConfigManager::instance()->general_info().set_date_time_order(0);
  }
  auto* time = new KX::TimeFormatMenu(base);
  open(time);
  EXPECT_EQ(time->currentSubMenu()->currentIndex(), 1);
  key(259, BN_UP);
  key(13, BN_ENTER);
  auto* order = new KX::DateTimeOrderMenu(base);
  open(order);
  EXPECT_EQ(order->currentSubMenu()->currentIndex(), 1) << "time first";
  key(259, BN_UP);
  key(13, BN_ENTER);
  general_info_RA guard;
  EXPECT_EQ(std::string(KXConfigManager::instance()->general_info().time_fmt().c_str()), "%H:%M");
  EXPECT_FALSE(KXConfigManager::instance()->general_info().isTimeFirst());
}

}  // namespace
