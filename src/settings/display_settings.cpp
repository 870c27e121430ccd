// The LCD contrast and greeting screens.
#include "settings/display_settings.h"

#include <form.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "settings/settings_ports.h"

namespace KX {
namespace {

constexpr int kMaxLevel = 20;

}  // namespace

int contrastBarCells(int level) { return int(level * 16 / 20.0 + 0.5); }

LCD_Contrast::LCD_Contrast(Window* opener)
    : UIWindow(opener->getScreen(), 0, 0, 16, 3)
    , MenuTag(true)
    , owner_(opener)
{
    {
        hw_config_RA guard;
        const int stored = KXConfigManager::instance()->hw_config().lcd_contrast;
        level_ = stored < kMaxLevel ? stored : kMaxLevel;
    }
    draw();
    Warn("LCD_Contrast created: level = %d", level_);
}

void LCD_Contrast::draw()
{
    clear();
    print(0, 0, i18n("Contrast").c_str());
    printf(0, 1, "%d", level_);
    const int cells = contrastBarCells(level_);
    print(0, 2, std::string(size_t(cells > 0 ? (cells > 16 ? 16 : cells) : 0), '\x8b').c_str());
    refresh(false);
}

bool LCD_Contrast::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return UIWindow::handleEvent(event);
    switch (key->key()) {
    case 259:
    case 275:
        level_ = level_ < 1 ? 1 : (level_ < kMaxLevel ? level_ + 1 : kMaxLevel);
        GetSettingsBoard()->setContrast(level_ - 1);
        draw();
        return true;
    case 258:
    case 276:
        level_ = level_ > 1 ? level_ - 1 : 1;
        draw();
        GetSettingsBoard()->setContrast(level_ - 1);
        return true;
    case 27:
        close();
        return true;
    case 13:
        markHandled(true);
        close();
        return true;
    case 274: {
        close();
        KeyEvent menu(274, BN_MENU);
        owner_->handleEvent(&menu);
        return true;
    }
    default:
        return UIWindow::handleEvent(event);
    }
}

void LCD_Contrast::onDestroy()
{
    {
        hw_config_WA guard;
        int& stored = KXConfigManager::instance()->hw_config().lcd_contrast;
        if (isHandled())
            stored = level_;
        else
            GetSettingsBoard()->setContrast(stored < kMaxLevel ? stored - 1 : kMaxLevel - 1);
    }
    UIWindow::onDestroy();
}

GreetingMsg::GreetingMsg(Window* opener)
    : FormWindow(opener->getScreen(), 0, 0, 16, 3)
    , MenuTag(true)
    , owner_(opener)
{
    fields_[0] = new_field(1, 16, 0, 0, 0, 0);
    field_opts_off(fields_[0], O_AUTOSKIP);
    form_ = new_form(fields_);
    set_form_win(form_, cursesWindow());
    auto* sub = new Window(this, 0, 2, 16, 1);
    set_form_sub(form_, sub->cursesWindow());
    print(0, 0, i18n("Settings").c_str());
    print(0, 1, i18n("Greeting Message").c_str());
    post_form(form_);
    Diag("GreetingMsg created");
}

GreetingMsg::~GreetingMsg()
{
    unpost_form(form_);
    free_form(form_);
    free_field(fields_[0]);
}

void GreetingMsg::paint()
{
    FormWindow::paint();
    {
        general_info_RA guard;
        presetFieldText(KXConfigManager::instance()->general_info().greeting_message, 0);
    }
    formRequest(form_, REQ_END_FIELD);
    setFuncState(true);
}

bool GreetingMsg::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        switch (key->key()) {
        case 27:
            close();
            return true;
        case 13:
            markHandled(true);
            close();
            return true;
        case 274:
            close();
            postEvent(new KeyEvent(274, BN_MENU), true);
            return true;
        default:
            break;
        }
    }
    return FormWindow::handleEvent(event);
}

void GreetingMsg::onDestroy()
{
    if (isHandled()) {
        const String text = String::trim(enteredText(0).c_str(), nullptr);
        general_info_WA guard;
        KXConfigManager::instance()->general_info().greeting_message = text;
    }
    FormWindow::onDestroy();
}

SettingsTimer::SettingsTimer(Window* opener, const char* text, int lower, int upper, int general_info::*field)
    : NumParameter(opener, true, false, 1, 2, false, 0, 0)
    , text_(text)
    , lower_(lower)
    , upper_(upper)
    , setting_(field)
{
}

void SettingsTimer::paint()
{
    // The translated title is printed with the two bounds only when it asks for exactly two numbers.
    String title = i18n(text_);
    if (std::string(title.c_str()).find("%d..%d") == std::string::npos)
        title = text_;
    std::vector<String> rows;
    String::split(title.c_str(), rows, "\n", 2);
    if (!rows.empty())
        print(0, 0, rows[0].c_str());
    if (rows.size() > 1) {
        String second = rows[1];
        second.replace("%d", String::format("%d", lower_).c_str(), 1);
        second.replace("%d", String::format("%d", upper_).c_str(), 1);
        print(0, 1, second.c_str());
    }
    print(0, 2, "\x8a");
    set_max_field(field_, 2);
    long seconds = 0;
    {
        general_info_RA guard;
        seconds = KXConfigManager::instance()->general_info().*setting_ / 1000;
    }
    setFieldText(String::format("%ld", seconds).c_str(), 0);
    NumParameter::paint();
}

bool SettingsTimer::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (key->getButton() == BN_MENU || key->getButton() == BN_ENTER) {
            const int value = std::atoi(getFieldText(0).c_str());
            if (value > upper_ || value < lower_) {
                beep(90);
                setFieldText(String::format("%ld", long(value > upper_ ? upper_ : lower_)).c_str(), 0);
                refresh(false);
                return true;
            }
        }
    }
    return NumParameter::handleEvent(event);
}

void SettingsTimer::onDestroy()
{
    if (isHandled()) {
        const int value = std::atoi(getFieldText(0).c_str());
        general_info_WA guard;
        KXConfigManager::instance()->general_info().*setting_ = value * 1000;
    }
    NumParameter::onDestroy();
}

SettingsDisplayEvents::SettingsDisplayEvents(Window* opener)
    : SettingsTimer(opener, "Event Timer\nseconds (%d..%d)", 2, 10, &general_info::display_events)
{
    Diag("SettingsDisplayEvents created");
}

SettingsDigitsTimeout::SettingsDigitsTimeout(Window* opener)
    : SettingsTimer(opener, "Dial Timeout\nseconds (%d..%d)", 1, 30, &general_info::digits_timeout)
{
    Diag("SettingsDigitsTimeout created");
}

}  // namespace KX
