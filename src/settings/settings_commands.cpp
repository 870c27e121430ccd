// The settings windows' entries in the menu command table.
#include "settings/settings_commands.h"

#include "settings/confirm_windows.h"
#include "settings/date_time_entry.h"
#include "settings/display_settings.h"
#include "settings/info_screens.h"
#include "settings/redial_button.h"
#include "settings/regional_menus.h"
#include "settings/ring_tones.h"
#include "settings/self_tests.h"
#include "settings/time_zone_shift.h"
#include "settings/user_text_settings.h"
#include "ui/menu_commands.h"

namespace KX {
namespace {

// The maker of a window built on the main menu and pushed over it.
template <class W> MenuCommandMaker pushed()
{
    return [](Window* parent) -> Window* {
        Window* window = new W(parent);
        window->push();
        return window;
    };
}

}  // namespace

void registerSettingsCommands()
{
    setMenuCommandMaker("inf_times", pushed<PhoneInformationTimes>());
    setMenuCommandMaker("inf_com", pushed<PhoneInformationComm>());
    setMenuCommandMaker("inf_manfr", pushed<PhoneInformationManfr>());
    setMenuCommandMaker("lcd", pushed<LCD_Contrast>());
    setMenuCommandMaker("greeting", pushed<GreetingMsg>());
    setMenuCommandMaker("show_events", pushed<SettingsDisplayEvents>());
    setMenuCommandMaker("dial_tout", pushed<SettingsDigitsTimeout>());
    setMenuCommandMaker("device_num", pushed<DeviceNumber>());
    setMenuCommandMaker("voice_num", pushed<VoiceMailNumber>());
    setMenuCommandMaker("domain", pushed<DomainName>());
    setMenuCommandMaker("redial_btn", pushed<RedialSpecialFunc>());
    setMenuCommandMaker("tm_fmt", pushed<TimeFormatMenu>());
    setMenuCommandMaker("dt_fmt", pushed<DateFormatMenu>());
    setMenuCommandMaker("dt_order", pushed<DateTimeOrderMenu>());
    setMenuCommandMaker("country", pushed<CountryMenu>());
    setMenuCommandMaker("lang", pushed<LanguageMenu>());
    setMenuCommandMaker("datetime", pushed<EnterDate>());
    setMenuCommandMaker("timezone", pushed<SelectTimeZoneShift>());
    setMenuCommandMaker("reboot", pushed<RebootWindow>());
    setMenuCommandMaker("factory_defaults", pushed<FactoryDefaults>());
    setMenuCommandMaker("clear", pushed<ClearUserSettings>());
    setMenuCommandMaker("set_audio", pushed<SettingsAudioMenu>());
    setMenuCommandMaker("st_ping", pushed<PingTest>());
    setMenuCommandMaker("st_lcd", pushed<LCD_Test>());
    setMenuCommandMaker("st_lcd_plant", pushed<LCD_Test_Plant>());
    setMenuCommandMaker("st_led", pushed<LED_Test>());
    setMenuCommandMaker("st_audio", pushed<AudioTest>());
    setMenuCommandMaker("st_audio_ret", pushed<AudioReturnTestUI>());
    setMenuCommandMaker("st_loop", pushed<LoopBackTest>());
}

}  // namespace KX
