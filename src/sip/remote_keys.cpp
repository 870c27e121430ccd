// The PBX's remote key press: key-name table and the press through the session controller.
#include "sip/remote_keys.h"

#include "hxl/hxl_object_manager.h"
#include "runtime/button_codes.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"

ButtonNameTable::ButtonNameTable()
    : table_ {{"Button_dig_1", BN_ONE}, {"Button_dig_2", BN_TWO}, {"Button_dig_3", BN_THREE}, {"Button_dig_4", BN_FOUR},
          {"Button_dig_5", BN_FIVE}, {"Button_dig_6", BN_SIX}, {"Button_dig_7", BN_SEVEN}, {"Button_dig_8", BN_EIGHT},
          {"Button_dig_9", BN_NINE}, {"Button_dig_0", BN_ZERO}, {"*", BN_STAR}, {"#", BN_POUND}, {"Hook", BN_HOOK2},
          {"Redial", BN_REDIAL}, {"Speaker", BN_SPEAKER}, {"Call1", BN_CALL1}, {"Call2", BN_CALL2}, {"Call3", BN_CALL3},
          {"Call4", BN_CALL4}, {"F", BN_FUNC}, {"Up", BN_UP}, {"Hold", BN_HOLD}, {"Trans", BN_TRANS}, {"Conf", BN_CONF},
          {"Menu", BN_MENU}, {"Esc", BN_ESC}, {"Up2", BN_UP2}, {"Down2", BN_DOWN2}, {"Enter", BN_ENTER},
          {"Msg", BN_MSG}, {"DND", BN_DND}, {"Mem", BN_MEM}, {"Park", BN_PARK}, {"Mute", BN_MUTE}}
{
}

int ButtonNameTable::Find(const char* name) const
{
    const auto it = table_.find(name ? name : "");
    return it == table_.end() ? -1 : it->second;
}

bool PressRemoteButton(const char* name, KX::String& code, KX::String& text)
{
    SipLog* log = SipLog::instance();
    KX_LOG_AT(log, Info, "emulating button: %s press", KX::log_escape(name).c_str());
    const int button = HXL_Singleton<ButtonNameTable>::instance()->Find(name);
    if (button < 0) {
        log->Err("Failed to process the %s button", KX::log_escape(name).c_str());
        code = "501";
        text = "Button not implemented in hardware";
        return false;
    }
    KXSessionManager* manager = KXSessionManager::current();
    return manager && manager->controller() && manager->controller()->PressButton(button);
}
