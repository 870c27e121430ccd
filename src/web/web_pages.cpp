// The login, logout, busy, internal-error, main-menu and restart pages and the login form.
#include "web/web_pages.h"

#include <algorithm>
#include <vector>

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

// The login page shows "Login incorrect" once after a refused login. A flag, not a text: nothing here
// may hold a string past the string manager's end.
bool loginRefused = false;

// Failed logins of one caller address.
struct LoginFailures {
    uint32_t address;
    int failures;
    int locks;
    long lastMs;
    long lockedUntilMs;
};
std::vector<LoginFailures> loginFailures;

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

bool closing(HTTP* http) { return http->getVar("closing", "") == "yes"; }

// The record of the address, after dropping those that have run out; null when it has none.
LoginFailures* failuresOf(uint32_t address, long now)
{
    std::erase_if(loginFailures,
        [now](const LoginFailures& f) { return now - std::max(f.lastMs, f.lockedUntilMs) >= kLoginForgetMs; });
    for (LoginFailures& f : loginFailures)
        if (f.address == address)
            return &f;
    return nullptr;
}

void countFailure(uint32_t address, long now)
{
    LoginFailures* f = failuresOf(address, now);
    if (!f) {
        if (loginFailures.size() >= kLoginTableSize)
            loginFailures.erase(std::min_element(loginFailures.begin(), loginFailures.end(),
                [](const LoginFailures& a, const LoginFailures& b) { return a.lastMs < b.lastMs; }));
        loginFailures.push_back({address, 0, 0, now, 0});
        f = &loginFailures.back();
    }
    f->lastMs = now;
    if (++f->failures < kLoginFreeFailures)
        return;
    long lockMs = kLoginLockMs;
    for (int i = 0; i < f->locks && lockMs < kLoginLockMaxMs; ++i)
        lockMs *= 2;
    lockMs = std::min(lockMs, kLoginLockMaxMs);
    f->lockedUntilMs = now + lockMs;
    f->failures = 0;
    ++f->locks;
    WEBS_LOG(0, "Logins from %pa locked for %ld s after %d failures\n", address, lockMs / 1000, kLoginFreeFailures);
}

}  // namespace

void resetLoginState()
{
    loginRefused = false;
    loginFailures.clear();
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
        const bool refused = loginRefused;
        loginRefused = false;
        return refused ? HXL_String("Login incorrect") : HXL_String();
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
    if (name == "heading")
        return HXL_String(heading_);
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
        const uint32_t caller = webUserMode()->requestIP_;
        const LoginFailures* f = failuresOf(caller, now);
        // A locked address is refused without a look at the password; its tries do not extend the lock.
        if (f && now < f->lockedUntilMs) {
            WEBS_LOG(2, "Login refused: too many failed logins from %pa\n", caller);
        } else {
            KX::String password;
            {
                general_info_RA guard;
                password = KXConfigManager::instance()->general_info().password;
            }
            // Every byte counts: a NUL and what follows it are no part of any password.
            const HXL_String typed = http->getVar("password", "");
            if (!holdsNul(typed) && constantTimeEquals(typed.c_str(), password.c_str())) {
                std::erase_if(loginFailures, [caller](const LoginFailures& e) { return e.address == caller; });
                webUserMode()->loginAccepted_ = true;
                webSetLoggedIn(true);
                redirect(webReturnPage(), http, true);
                return;
            }
            countFailure(caller, now);
            WEBS_LOG(2, "Login incorrect\n");
        }
        loginRefused = true;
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

void redirectToReboot(HTTP* http)
{
    webUserMode()->rebootAllowed_ = true;
    redirect("Reboot", http, false);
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

void pageRefused(HTTP* http)
{
    IntErrorTemplateData data("Not accepted");
    render(http, "IntError.html", &data);
}

bool isAllDigits(const char* text)
{
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}
