// The interface's page names, in the order of the dispatch table.
#include "web/web_actions.h"

#include <cstring>

namespace {
const char* const kActions[] = {
    "main",
    "Login",
    "Logout",
    "Reboot",
    "IntError",
    "PhoneBook",
    "PhoneBook_Add",
    "PhoneBook_Edit",
    "PhoneBook_Edit1",
    "PhoneBook_Delete",
    "Info",
    "Info_Times",
    "Info_Comm",
    "Info_Manuf",
    "Info_Logs",
    "Info_Logs_RTPcurr",
    "Info_Logs_RTPhist",
    "Info_Logs_System",
    "UserSettings",
    "USettings_General",
    "USettings_DateTime",
    "USettings_Audio",
    "USettings_Regional",
    "USettings_Regional_0",
    "USettings_Restart",
    "USettings_FD",
    "PSettings",
    "PSettings_Net",
    "PSettings_VLAN",
    "PSettings_SIP",
    "PSettings_Names",
    "PSettings_Audio",
    "PSettings_Maint",
    "Maint_ChangePwd",
    "Maint_FWupd",
    "Maint_BackCfg",
    "Maint_RestCfg",
};
}  // namespace

bool isWebAction(const char* name)
{
    for (const char* a : kActions)
        if (std::strcmp(a, name) == 0)
            return true;
    return false;
}
