// The login, logout, busy, internal-error, main-menu and restart pages and the login form.
#include "web/web_pages.h"

#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/timer_event.h"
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

// A page's data: the common variables of the frame for its page name, and the message "msg".
class FrameData : public TemplateData {
public:
    FrameData(const char* page, const HXL_String& message = HXL_String()) : page_(page), message_(message) {}
    HXL_String getVar(const HXL_String& name) override
    {
        if (name == "msg")
            return htmlEscape(message_);
        return getCommonVar(name, page_);
    }

private:
    KX::String page_;
    HXL_String message_;
};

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

void pageMainMenu(HTTP* http)
{
    FrameData data("MainMenu");
    render(http, "MainMenu.html", &data);
}

void pageLogin(HTTP* http)
{
    FrameData data("Login", loginMessage);
    loginMessage = "";
    render(http, closing(http) ? "LogoutPop.html" : "Login.html", &data);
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
    FrameData data("Logout");
    render(http, closing(http) ? "LogoutPop.html" : "Logout.html", &data);
}

void pageReboot(HTTP* http)
{
    FrameData data("Reboot");
    if (closing(http)) {
        render(http, "RebootPop.html", &data);
        return;
    }
    render(http, "Reboot.html", &data);
    config_ports::reboot(false);
}

void pageBusy(HTTP* http)
{
    FrameData data("Busy");
    render(http, "Busy.html", &data);
}

void pageIntError(HTTP* http)
{
    FrameData data("IntError", webUserMode()->errorText_);
    render(http, "IntError.html", &data);
}

bool isAllDigits(const char* text)
{
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}
