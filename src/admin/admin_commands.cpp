// The administrator entries of the menu command table and the bindings of their service notices.
#include "admin/admin_commands.h"

#include "admin/admin_menus.h"
#include "admin/audio_menu.h"
#include "admin/ip_menu.h"
#include "admin/vlan.h"
#include "board/ip_switch.h"
#include "config/config_ports.h"
#include "hxl/hxl_object_manager.h"
#include "net/firewall.h"
#include "net/stun_service.h"
#include "runtime/kx_locale.h"
#include "screens/msg_window.h"
#include "ui/menu_commands.h"

namespace KX {

namespace {

template <class T> MenuCommandMaker pushing()
{
    return [](Window* parent) -> Window* {
        Window* w = new T(parent);
        w->push();
        return w;
    };
}

}  // namespace

void registerAdminCommands()
{
    setMenuCommandMaker("pwd", [](Window* parent) -> Window* {
        Window* w = new PSettingsPassword(parent, false);
        w->push();
        return w;
    });
    setMenuCommandMaker("ipcom", pushing<PSettingsIPMenu>());
    setMenuCommandMaker("sipcom", pushing<PSettingsSIPMenu>());
    setMenuCommandMaker("pset_audio", pushing<PSettingsAudioMenu>());
    setMenuCommandMaker("vlan", [](Window* parent) -> Window* {
        Window* w = config_ports::board_supports_vlan() ? static_cast<Window*>(new VLAN_Mode(parent))
                                                        : new NotImplemented(parent, i18n("VLAN"));
        w->push();
        return w;
    });
    setStunServerNotice([](const String& server) {
        if (Stun* stun = HXL_Singleton<Firewall>::instance()->stun())
            stun->ServerConfigChanged(HXL_String(server.c_str()));
    });
    setVlanSwitchUpdate([] { HXL_Singleton<TIpSwitch>::instance()->update_config(); });
}

}  // namespace KX
