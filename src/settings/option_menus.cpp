// The sound and answering option menus of the audio settings.
#include "settings/option_menus.h"

#include <cstdlib>

#include "config/section_guards.h"
#include "runtime/kx_locale.h"
#include "settings/settings_ports.h"

namespace KX {
namespace {

constexpr int kAnalog = 0;
constexpr int kToneClick = 8;
constexpr int kToneHold = 10;

audio_info& audio() { return KXConfigManager::instance()->audio_info(); }

const std::vector<OptionEntry> kAnswerEntries = {{"ring phone", "0"}, {"auto answ spkr", "1"}, {"auto answ hook", "2"}};

}  // namespace

OptionMenu::OptionMenu(Window* owner, const char* title, const std::vector<OptionEntry>& entries, bool cursorByKey)
    : ChildMenu(owner, "Menu")
    , cursorByKey_(cursorByKey)
{
    MenuItems items;
    const String heading = i18n(title);
    bool first = true;
    for (const OptionEntry& entry : entries) {
        addMenuItem(items, "Menu", i18n(entry.label).c_str(), entry.key, first ? heading.c_str() : "");
        first = false;
    }
    addItems(items, "$_");
}

void OptionMenu::paint()
{
    ChildMenu::paint();
    value_ = read();
    SubMenu* list = currentSubMenu();
    if (list == nullptr)
        return;
    if (!cursorByKey_) {
        list->selectItem(value_);
        return;
    }
    for (int i = 0; i < list->itemCount(); ++i) {
        const char* key = list->key(i);
        if (key != nullptr && std::atoi(key) == value_) {
            list->selectItem(i);
            return;
        }
    }
}

bool OptionMenu::handleEvent(KXEvent* event)
{
    if (auto* select = dynamic_cast<SelectMenuEvent*>(event)) {
        SubMenu* list = currentSubMenu();
        const char* key = list ? list->key(select->newIndex()) : nullptr;
        if (key != nullptr && preview(std::atoi(key)))
            return true;
    }
    return ChildMenu::handleEvent(event);
}

void OptionMenu::onCommand(const char* key)
{
    value_ = std::atoi(key);
    closeSubMenu();
}

void OptionMenu::onDestroy()
{
    ChildMenu::onDestroy();
    write(value_);
}

HoldTone::HoldTone(Window* owner)
    : OptionMenu(owner, "Hold reminder", {{"off", "0"}, {"beep", "2"}, {"bleep", "3"}}, true)
{
}

int HoldTone::read()
{
    audio_info_RA guard;
    return audio().hold_tone();
}

void HoldTone::write(int value)
{
    audio_info_WA guard;
    audio().set_hold_tone(value);
}

bool HoldTone::preview(int value)
{
    GetSettingsAudio()->SetHoldTone(value);
    GetSettingsAudio()->PlayOnce(kAnalog, 0, kToneHold);
    return true;
}

KeyClicks::KeyClicks(Window* owner)
    : OptionMenu(owner, "Key click", {{"off", "0"}, {"click", "1"}, {"beep", "2"}, {"bleep", "3"}}, false)
{
}

int KeyClicks::read()
{
    audio_info_RA guard;
    return audio().key_click();
}

void KeyClicks::write(int value)
{
    audio_info_WA guard;
    audio().set_key_click(value);
}

bool KeyClicks::preview(int value)
{
    GetSettingsAudio()->SetClick(value);
    GetSettingsAudio()->PlayOnce(kAnalog, 0, kToneClick);
    return true;
}

CallAnswer::CallAnswer(Window* owner, int kind)
    : OptionMenu(owner,
          kind == 0       ? "Extl call answer"
              : kind == 1 ? "Intl call answer"
                          : "VIREO call answer",
          kAnswerEntries, false)
    , kind_(kind)
{
}

int& CallAnswer::field()
{
    return kind_ == 0 ? audio().ext_call_answer : kind_ == 1 ? audio().int_call_answer : audio().vireo_call_answer;
}

int CallAnswer::read()
{
    audio_info_RA guard;
    return field();
}

void CallAnswer::write(int value)
{
    audio_info_WA guard;
    field() = value;
}

CallDisconnect::CallDisconnect(Window* owner)
    : OptionMenu(owner, "Call disconnect", {{"busy tone", "0"}, {"busy tone time", "1"}, {"silent", "2"}}, false)
{
}

int CallDisconnect::read()
{
    audio_info_RA guard;
    return audio().int_call_disconnect;
}

void CallDisconnect::write(int value)
{
    audio_info_WA guard;
    audio().int_call_disconnect = value;
}

StartupTone::StartupTone(Window* owner)
    : OptionMenu(
          owner, "Startup Tone", {{"none", "0"}, {"kring", "1"}, {"bleep bleep", "2"}, {"white noise", "3"}}, false)
{
}

int StartupTone::read()
{
    audio_info_RA guard;
    return audio().startup_tone;
}

void StartupTone::write(int value)
{
    audio_info_WA guard;
    audio().startup_tone = value;
}

StutterTone::StutterTone(Window* owner)
    : OptionMenu(owner, "Stutter tone", {{"Off", "0"}, {"On", "1"}}, false)
{
}

int StutterTone::read()
{
    audio_info_RA guard;
    return audio().stutter_tone ? 1 : 0;
}

void StutterTone::write(int value)
{
    audio_info_WA guard;
    audio().stutter_tone = value == 1;
}

}  // namespace KX
