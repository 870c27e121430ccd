// The common page frame: side menu per page, breadcrumb, logout entry, the other common variables.
#include "web/page_frame.h"

#include <gtest/gtest.h>

#include <regex>

#include "hxl/hxl_exception.h"
#include "web/web_session_test_env.h"

namespace {

using PageFrame = WebSessionTest;

// The entries of a side menu as "<indent levels>:<action>:<label>".
std::vector<std::string> entries(const std::string& menu)
{
    // Turns the menu HTML into short strings that are easy to compare. Text between matches is
    // skipped, so line breaks and group spacing are not checked through this helper.
    std::vector<std::string> out;
    // The three captures are the whole run of indents, the action up to the closing quote, and the
    // label up to the next tag.
    std::regex entry("((?:&nbsp;&nbsp;&nbsp;)*)<a href=\"kx7config\\?action=([^\"]+)\">([^<]+)</a><br>");
    // The iterator refers to the regex, which is why that is a named variable. One indent level is
    // three times the six characters of "&nbsp;", hence the division by 18: a level 3 row has 36
    // characters and gives 2.
    for (auto it = std::sregex_iterator(menu.begin(), menu.end(), entry); it != std::sregex_iterator(); ++it)
        out.push_back(std::to_string((*it)[1].length() / 18) + ":" + (*it)[2].str() + ":" + (*it)[3].str());
    return out;
}

TEST_F(PageFrame, MainMenuShowsTheGroupsOnly)
{
    // Compares the complete text, including the blank line before each group but the first and the
    // final line end. MainMenu itself has no label and so leaves no entry.
    EXPECT_STREQ(getCommonVar("sidemenu", "MainMenu").c_str(),
        "\r\n<a href=\"kx7config?action=PhoneBook\">Phone Book</a><br>"
        "<br>\r\n<a href=\"kx7config?action=Info\">Information</a><br>"
        "<br>\r\n<a href=\"kx7config?action=UserSettings\">User Settings</a><br>"
        "<br>\r\n<a href=\"kx7config?action=PSettings\">Protected Settings</a><br>"
        "<br>\r\n<a href=\"kx7config?action=Logout\">Log out</a><br>\r\n");
    // With no label to add, the breadcrumb is the home link alone.
    EXPECT_STREQ(getCommonVar("toppath", "MainMenu").c_str(), "<a href=\"kx7config?action=main\">Home</a>");
}

TEST_F(PageFrame, SideMenuOpensThePathToThePage)
{
    const std::vector<std::string> groupsAfter = {
        "0:Info:Information", "0:UserSettings:User Settings", "0:PSettings:Protected Settings", "0:Logout:Log out"};
    // The rows cover a level 2 page, a level 3 page, a level 2 page that has children, a second
    // level 3 branch and a level 1 page. For PSettings_Net the expected list has its siblings but
    // not PSettings_VLAN, since a page does not open its own children.
    struct Row {
        const char* page;
        std::vector<std::string> shown;
    } rows[] = {
        {"USettings_General",
            {"0:PhoneBook:Phone Book", "0:Info:Information", "0:UserSettings:User Settings",
                "1:USettings_General:General Info", "1:USettings_DateTime:Date and Time", "1:USettings_Audio:Audio",
                "1:USettings_Regional:Regional Settings", "1:USettings_Restart:Restart Phone",
                "1:USettings_FD:Factory Defaults", "0:PSettings:Protected Settings", "0:Logout:Log out"}},
        {"Maint_ChangePwd",
            {"0:PhoneBook:Phone Book", "0:Info:Information", "0:UserSettings:User Settings",
                "0:PSettings:Protected Settings", "1:PSettings_Net:Network Setup", "1:PSettings_SIP:SIP Communications",
                "1:PSettings_Names:Names and Numbers", "1:PSettings_Audio:Audio", "1:PSettings_Maint:Maintenance",
                "2:Maint_ChangePwd:Change Password", "2:Maint_BackCfg:Backup Configuration",
                "2:Maint_RestCfg:Restore Configuration", "0:Logout:Log out"}},
        {"PSettings_Net",
            {"0:PhoneBook:Phone Book", "0:Info:Information", "0:UserSettings:User Settings",
                "0:PSettings:Protected Settings", "1:PSettings_Net:Network Setup", "1:PSettings_SIP:SIP Communications",
                "1:PSettings_Names:Names and Numbers", "1:PSettings_Audio:Audio", "1:PSettings_Maint:Maintenance",
                "0:Logout:Log out"}},
        {"Info_Logs_RTPhist",
            {"0:PhoneBook:Phone Book", "0:Info:Information", "1:Info_Times:Times", "1:Info_Comm:Communications",
                "1:Info_Manuf:Manufacture", "1:Info_Logs:Logs", "2:Info_Logs_RTPcurr:Current RTP status",
                "2:Info_Logs_RTPhist:RTP history", "0:UserSettings:User Settings", "0:PSettings:Protected Settings",
                "0:Logout:Log out"}},
        {"PhoneBook",
            {"0:PhoneBook:Phone Book", "0:Info:Information", "0:UserSettings:User Settings",
                "0:PSettings:Protected Settings", "0:Logout:Log out"}},
    };
    // All rows go through the same global table, so their order matters: PSettings_Net after
    // Maint_ChangePwd also shows that the Maint entries close again, and PhoneBook at the end
    // shows the same for the Info branch.
    for (const Row& row : rows)
        EXPECT_EQ(entries(getCommonVar("sidemenu", row.page).c_str()), row.shown) << row.page;
    // Each entry is on its own line; only main groups after the first get an extra "<br>".
    std::string menu = getCommonVar("sidemenu", "Maint_ChangePwd").c_str();
    // Going down a level adds an indent but no blank line.
    EXPECT_NE(menu.find("Protected Settings</a><br>\r\n&nbsp;&nbsp;&nbsp;<a href=\"kx7config?action=PSettings_Net\">"),
        std::string::npos);
    // Coming back from level 3 to a main group adds the second line break.
    EXPECT_NE(
        menu.find("Restore Configuration</a><br><br>\r\n<a href=\"kx7config?action=Logout\">"), std::string::npos);
}

TEST_F(PageFrame, Breadcrumbs)
{
    const char* home = "<a href=\"kx7config?action=main\">Home</a>";
    // PSettings_Net0 has no label, so its path ends at its parent Network Setup. Root is at level
    // 0, where the climb stops at once, and leaves the home link alone.
    const struct {
        const char* page;
        const char* path;
    } rows[] = {
        {"USettings_General", " &gt;&gt; User Settings &gt;&gt; General Info"},
        {"PSettings_VLAN", " &gt;&gt; Protected Settings &gt;&gt; Network Setup &gt;&gt; VLAN"},
        {"PSettings_Net0", " &gt;&gt; Protected Settings &gt;&gt; Network Setup"},
        {"Info", " &gt;&gt; Information"},
        {"Root", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(std::string(getCommonVar("toppath", row.page).c_str()), std::string(home) + row.path) << row.page;
}

TEST_F(PageFrame, LogoutEntryFollowsTheRebootFlag)
{
    // "x" is no row of the table; that is fine here because these two variables do not look at the
    // page.
    EXPECT_STREQ(getCommonVar("actLogout", "x").c_str(), "Logout");
    EXPECT_STREQ(getCommonVar("strLogout", "x").c_str(), "Log out");
    // The flag is read on each call, so the texts change at once without anything being rebuilt.
    webUserMode()->rebootPending_ = true;
    EXPECT_STREQ(getCommonVar("actLogout", "x").c_str(), "Reboot");
    EXPECT_STREQ(getCommonVar("strLogout", "x").c_str(), "Restart phone");
    // The logout row is the last labelled one in the table, so back() is that entry with both
    // placeholders replaced.
    std::vector<std::string> e = entries(getCommonVar("sidemenu", "Info").c_str());
    EXPECT_EQ(e.back(), "0:Reboot:Restart phone");
}

TEST_F(PageFrame, UnknownPagesAndVariables)
{
    // None of these is an action in the table; "mainmenu" differs from a real one only in case,
    // and the empty string matches no row either.
    for (const char* page : {"Maint_FWupd", "Login", "IntError", "Busy", "mainmenu", ""}) {
        for (const char* name : {"sidemenu", "toppath"}) {
            try {
                // Reaching the line after this call means that nothing was thrown, which is
                // recorded as a failure while the loop goes on.
                getCommonVar(name, page);
                ADD_FAILURE() << name << " " << page;
            } catch (const HXL_Exception& e) {
                EXPECT_EQ(std::string(e.what()), std::string("SideMenu: action '") + page + "' not found");
            }
        }
        // The variables that do not need a menu row keep working for the same unknown pages.
        EXPECT_STREQ(getCommonVar("phone_name", page).c_str(), "QelWren");
        EXPECT_STREQ(getCommonVar("charset", page).c_str(), "windows-1252");
        EXPECT_STREQ(getCommonVar("actLogout", page).c_str(), "Logout");
        EXPECT_STREQ(getCommonVar("nothing", page).c_str(), "");
        // Variable names are case-sensitive too: "SideMenu" counts as unknown and gives an empty
        // text, where "sidemenu" would throw for these pages.
        EXPECT_STREQ(getCommonVar("SideMenu", page).c_str(), "");
    }
}

TEST_F(PageFrame, CharsetOfTheConfiguredLanguage)
{
    {
        // The inner block ends this guard before getCommonVar sets up its own guard for
        // general_info.
        general_info_WA g;
        m_->general_info().set_language("ru_RU.iso88595");
    }
    EXPECT_STREQ(getCommonVar("charset", "MainMenu").c_str(), "ISO-8859-5");
}

TEST_F(PageFrame, FormTokenOfTheSession)
{
    // Before login the variable is present but empty.
    EXPECT_STREQ(getCommonVar("token", "MainMenu").c_str(), "");
    login();
    // Compares with the session's own token, so the test does not depend on its value.
    EXPECT_EQ(getCommonVar("token", "MainMenu"), webUserMode()->token());
}

}  // namespace
