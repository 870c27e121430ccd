// Regional option menus: the time layout, the date layout (labels are today's date), their order, the
// country and the language.
#pragma once

#include <map>
#include <utility>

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

// "Set | Country": the countries by translated name; Enter stores the country (its tone set follows).
class CountryMenu : public ChildMenu {
public:
    explicit CountryMenu(Window* owner);
    void paint() override;
    void onCommand(const char* key) override;

private:
    // Country name -> (tone-set code, translated name); the entries' keys point into it.
    std::map<String, std::pair<int, String>> countries_;
    String current_;
};

// "Set | Language": the languages by translated name; Enter stores the locale name and leaves every menu.
class LanguageMenu : public ChildMenu {
public:
    explicit LanguageMenu(Window* owner);
    void paint() override;
    void onCommand(const char* key) override;

private:
    // Language name -> (locale name, translated name); the entries' keys point into it.
    std::map<String, std::pair<String, String>> languages_;
    String current_;
};

}  // namespace KX
