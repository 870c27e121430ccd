// The side menu and breadcrumb built from the menu table, and the common template variables.
#include "web/page_frame.h"

#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "web/http.h"
#include "web/page_output.h"
#include "web/user_mode.h"
#include "web/web_debug_group.h"

// Rows stand in depth-first order and level alone implies the tree: a row's parent is the nearest
// earlier row with a lower level, so moving a row can change its parent. Root has to stay first at
// level 0, since the upward walks end there. A null label keeps a row findable as a page but
// leaves it out of menu and breadcrumb. The visible flags are shared state that buildSideMenu
// rewrites on each call.
MenuRow sideMenuTable[] = {
    {0, 0, false, "Root", nullptr},
    {1, 0, false, "MainMenu", nullptr},
    {1, 0, false, "PhoneBook", "Phone Book"},
    {2, 0, false, "PhoneBook_Add", "Add Entry"},
    {2, 0, false, "PhoneBook_Edit", "Edit"},
    {2, 0, false, "PhoneBook_Delete", "Delete"},
    {1, 0, false, "Info", "Information"},
    {2, 0, false, "Info_Times", "Times"},
    {2, 0, false, "Info_Comm", "Communications"},
    {2, 0, false, "Info_Manuf", "Manufacture"},
    {2, 0, false, "Info_Logs", "Logs"},
    {3, 0, false, "Info_Logs_RTPcurr", "Current RTP status"},
    {3, 0, false, "Info_Logs_RTPhist", "RTP history"},
    {1, 0, false, "UserSettings", "User Settings"},
    {2, 0, false, "USettings_General", "General Info"},
    {2, 0, false, "USettings_DateTime", "Date and Time"},
    {2, 0, false, "USettings_Audio", "Audio"},
    {2, 0, false, "USettings_Regional", "Regional Settings"},
    {2, 0, false, "USettings_Restart", "Restart Phone"},
    {2, 0, false, "USettings_FD", "Factory Defaults"},
    {1, 0, false, "PSettings", "Protected Settings"},
    {2, 0, false, "PSettings_Net", "Network Setup"},
    {3, 0, false, "PSettings_Net0", nullptr},
    {3, 0, false, "PSettings_VLAN", "VLAN"},
    {2, 0, false, "PSettings_SIP", "SIP Communications"},
    {2, 0, false, "PSettings_Names", "Names and Numbers"},
    {2, 0, false, "PSettings_Audio", "Audio"},
    {2, 0, false, "PSettings_Maint", "Maintenance"},
    {3, 0, false, "Maint_ChangePwd", "Change Password"},
    {3, 0, false, "Maint_BackCfg", "Backup Configuration"},
    {3, 0, false, "Maint_RestCfg", "Restore Configuration"},
    {1, 0, false, "[%actLogout%]", "[%strLogout%]"},
    {0, 0, false, nullptr, nullptr},
};

namespace {
// Lets buildSideMenu and buildTopPath use the row without a null check of their own.
MenuRow* requireRow(const KX::String& page)
{
    MenuRow* row = findMenuRow(page);
    if (!row)
        throw HXL_Exception("SideMenu: action '%s' not found", page.c_str());
    return row;
}
}  // namespace

// The match is exact, so "mainmenu" does not find "MainMenu"; if an action occurred twice, the
// first row would win.
MenuRow* findMenuRow(const KX::String& page)
{
    for (MenuRow* row = sideMenuTable; row->action; ++row)
        if (page == row->action)
            return row;
    return nullptr;
}

// Scans backwards, so the row must point into sideMenuTable. PSettings_VLAN at level 3 passes
// PSettings_Net0 at 3 and stops at PSettings_Net at 2; a level 0 row has no parent and gives null.
MenuRow* findMenuParent(MenuRow* row)
{
    for (MenuRow* r = row; r >= sideMenuTable; --r)
        if (r->level < row->level)
            return r;
    return nullptr;
}

// Shows the row with its siblings, then repeats this for each ancestor. The row's own children
// stay closed. Flags are only set here, so the caller has to reset them first.
void expandMenuRow(MenuRow* row)
{
    // Root and MainMenu have a null label, which must not reach %s.
    WEBS_LOG(3, "Expanding %s\n", row->label ? row->label : "");
    MenuRow* parent = findMenuParent(row);
    if (!parent)
        return;
    // The first row of a lower level ends the parent's subtree; deeper rows inside it are passed
    // over without ending the scan.
    for (MenuRow* r = parent + 1; r->action && r->level >= row->level; ++r)
        if (r->level == row->level && r->group == row->group)
            r->visible = true;
    expandMenuRow(parent);
}

KX::String buildSideMenu(const KX::String& page)
{
    // Closes whatever the previous call opened, so it has to run before expandMenuRow.
    for (MenuRow* r = sideMenuTable; r->action; ++r)
        r->visible = r->level == 1;
    expandMenuRow(requireRow(page));
    KX::String text;
    for (MenuRow* r = sideMenuTable; r->action; ++r) {
        if (!r->label || !r->visible)
            continue;
        // Every entry already ends in a line break, so this one leaves a blank line between main
        // groups.
        if (!text.empty() && r->level == 1)
            text.append("<br>");
        text.append("\r\n");
        for (int i = 1; i < r->level; ++i)
            text.append("&nbsp;&nbsp;&nbsp;");
        text.append("<a href=\"kx7config?action=");
        text.append(r->action);
        text.append("\">");
        text.append(r->label);
        text.append("</a><br>");
    }
    text.append("\r\n");
    return text;
}

KX::String buildTopPath(const KX::String& page)
{
    KX::String text;
    // Climbs from the page to level 1 and puts each label in front: " >> VLAN" becomes " >>
    // Network Setup >> VLAN", then Protected Settings goes before both.
    for (MenuRow* r = requireRow(page); r && r->level > 0; r = findMenuParent(r)) {
        if (r->label) {
            KX::String front(" &gt;&gt; ");
            front.append(r->label);
            front.append(text);
            text = front;
        }
    }
    KX::String home("<a href=\"kx7config?action=main\">Home</a>");
    home.append(text);
    return home;
}

KX::String getCommonVar(const KX::String& name, const KX::String& page)
{
    const bool reboot = webUserMode()->rebootPending_;
    const char* actLogout = reboot ? "Reboot" : "Logout";
    const char* strLogout = reboot ? "Restart phone" : "Log out";
    if (name == "actLogout")
        return actLogout;
    if (name == "strLogout")
        return strLogout;
    if (name == "sidemenu") {
        // buildSideMenu leaves the placeholders of the last table row in its text; they are filled
        // in here because they depend on the reboot flag.
        KX::String menu = replaceAll(buildSideMenu(page), "[%actLogout%]", actLogout);
        return replaceAll(menu, "[%strLogout%]", strLogout);
    }
    if (name == "toppath")
        return buildTopPath(page);
    if (name == "phone_name")
        return htmlEscape(config_ports::board_name());
    if (name == "charset") {
        // The guard lives until the return value is built, so the language is read within its
        // scope.
        general_info_RA guard;
        return charsetForLocale(KXConfigManager::instance()->general_info().language().c_str());
    }
    // The form token of the session: every form that changes something sends it back.
    if (name == "token")
        return webUserMode()->token();
    return KX::String();
}
