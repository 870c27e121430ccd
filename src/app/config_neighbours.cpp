// What the configuration manager asks of the board, the hardware and the locale, answered by their owners.
#include "app/config_neighbours.h"

#include "board/hardware.h"
#include "board/hardware_info.h"
#include "config/config_ports.h"
#include "hxl/hxl_object_manager.h"
#include "net/if_info.h"
#include "runtime/kx_locale.h"

namespace {

class HardwareAnswers : public ConfigHardwarePort {
public:
    bool IsPowerOnReset() override { return !TAbstractHardware::instance()->IsSoftReset(); }
    bool get_mac_address(const char* interface_name, unsigned char mac[6]) override
    {
        return ::get_mac_address(interface_name, mac);
    }
};

class LocaleAnswers : public ConfigLocalePort {
public:
    KX::String i18n(const char* text) override { return KX::i18n(text); }
    int set_locale(const char* locale) override { return HXL_Singleton<KX::QelLocale>::instance()->set_locale(locale); }
};

// Made at start-up and freed at the end of the run: its name text must go before the string manager.
HardwareInfoBoardPort* board = nullptr;

}  // namespace

void install_config_neighbours()
{
    static HardwareAnswers hardware;
    static LocaleAnswers locale;
    if (!board)
        board = new HardwareInfoBoardPort;
    config_ports::install(static_cast<ConfigBoardPort*>(board));
    config_ports::install(static_cast<ConfigHardwarePort*>(&hardware));
    config_ports::install(static_cast<ConfigLocalePort*>(&locale));
}

void remove_config_neighbours()
{
    config_ports::install(static_cast<ConfigBoardPort*>(nullptr));
    config_ports::install(static_cast<ConfigHardwarePort*>(nullptr));
    config_ports::install(static_cast<ConfigLocalePort*>(nullptr));
    delete board;
    board = nullptr;
}
