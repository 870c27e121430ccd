// The login, logout, busy, internal-error, main-menu and restart pages and the login form.
#include "web/web_pages.h"

#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/timer_event.h"
#include "web/page_data.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/template_engine.h"
#include "web/user_mode.h"
#include "web/web_debug_group.h"

namespace {

// What the login page shows once: "Login incorrect" after a refused login.
HXL_String loginMessage;
int loginFailures = 0;
long loginLockedUntil = 0;

long nowMs()
{
    timeval t = KX::timer_now();
    return t.tv_sec * 1000L + t.tv_usec / 1000;
}

void render(HTTP* http, const char* file, TemplateData* data)
{
    HXL_String path = http->getWebDir();
    path.append("/template/");
    path.append(file);
    renderTemplate(path, http, data);
}

bool closing(HTTP* http)
{
    return http->getVar("closing", "") == "yes";
}

}  // namespace

void resetLoginState()
{
    loginMessage = "";
    loginFailures = 0;
    loginLockedUntil = 0;
}

HXL_String LoginTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "Login");
    if (!value.empty())
        return value;
    general_info_RA guard;
    if (name == "password")
        return HXL_String();
    if (name == "message") {
        HXL_String message = htmlEscape(loginMessage);
        loginMessage = "";
        return message;
    }
    return unknownVar(name);
}

HXL_String IntErrorTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "IntError");
    if (!value.empty())
        return value;
    if (name == "msg")
        return htmlEscape(webUserMode()->errorText_);
    return unknownVar(name);
}

void pageMainMenu(HTTP* http)
{
    DefaultTemplate data("MainMenu");
    render(http, "MainMenu.html", &data);
}

void pageLogin(HTTP* http)
{
    if (closing(http)) {
        render(http, "LogoutPop.html", &emptyTemplateData);
        return;
    }
    LoginTemplateData data;
    render(http, "Login.html", &data);
}

void formLogin(HTTP* http)
{
    if (http->getVar("Save", "") == "Login") {
        const long now = nowMs();
        if (loginFailures >= kLoginFreeFailures && now < loginLockedUntil) {
            WEBS_LOG(2, "Login refused: too many failed logins\n");
        } else {
            KX::String password;
            {
                general_info_RA guard;
                password = KXConfigManager::instance()->general_info().password;
            }
            if (constantTimeEquals(http->getVar("password", "").c_str(), password.c_str())) {
                loginFailures = 0;
                webSetLoggedIn(true);
                redirect(webReturnPage(), http, true);
                return;
            }
            if (++loginFailures >= kLoginFreeFailures)
                loginLockedUntil = now + kLoginLockMs;
            WEBS_LOG(2, "Login incorrect\n");
        }
        loginMessage = "Login incorrect";
    }
    redirectNext(http);
}

void pageLogout(HTTP* http)
{
    webSetLoggedIn(false);
    if (closing(http)) {
        render(http, "LogoutPop.html", &emptyTemplateData);
        return;
    }
    DefaultTemplate data("Logout");
    render(http, "Logout.html", &data);
}

void pageReboot(HTTP* http)
{
    if (closing(http)) {
        render(http, "RebootPop.html", &emptyTemplateData);
    } else {
        DefaultTemplate data("Reboot");
        render(http, "Reboot.html", &data);
    }
    config_ports::reboot(false);
}

void pageBusy(HTTP* http)
{
    DefaultTemplate data("Busy");
    render(http, "Busy.html", &data);
}

void pageIntError(HTTP* http)
{
    IntErrorTemplateData data;
    render(http, "IntError.html", &data);
}

bool isAllDigits(const char* text)
{
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}
