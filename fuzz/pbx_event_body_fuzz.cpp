// Fuzz target: a PBX event NOTIFY body (ini text) through the section reader and every event handler,
// remote key presses and paging groups included.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sip/pbx_events.h"
#include "sip/remote_keys.h"
#include "sip/session_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    static KXSessionManager* manager = new KXSessionManager;  // never started: no network
    const std::string body(reinterpret_cast<const char*>(data), size);
    const char* text = body.c_str();  // up to the first zero byte, as the handlers read it
    for (const char* section :
        {"event", "action", "capabilities", "dnd", "mute", "user_presence", "location", "paging_groups"})
        for (const auto& [key, value] : ReadIniSection(text, section))
            (void)GetIniValue(text, section, key.c_str());
    KX::String code("606"), reason("Undefined error"), answer;
    manager->ProcessStatusNotifyReq(text, answer);
    manager->ProcessActionNotifyReq(text, code, reason, answer);
    manager->ProcessSMNotifyReq(text, code, reason, true);
    manager->ProcessLoginNotifyReq(true, false, text);
    manager->ProcessPagingGroups(text);
    const KX::String button = GetIniValue(text, "action", "button");
    (void)PressRemoteButton(button.c_str(), code, reason);
    return 0;
}
