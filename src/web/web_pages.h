// The pages of the login flow and the frame pages: login, logout, busy, internal error, main menu, restart.
#pragma once

#include "web/http.h"
#include "web/template_engine.h"

// The login page's data: an empty "password" and the login message "message", shown once.
class LoginTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The internal-error page's data: the last error text "msg" and the page's "heading" ("Internal error",
// or "Not accepted" where the text tells why a form was refused).
class IntErrorTemplateData : public TemplateData {
public:
    explicit IntErrorTemplateData(const char* heading = "Internal error")
        : heading_(heading)
    {
    }
    HXL_String getVar(const HXL_String& name) override;

private:
    const char* heading_;
};

void pageMainMenu(HTTP* http);
void pageLogin(HTTP* http);
// Checks the administrator password (constant time). Failures count per caller address: after 5 in a
// row that address is locked out for a while (longer each time, up to a bound); other addresses are
// not affected.
void formLogin(HTTP* http);
void pageLogout(HTTP* http);
void pageReboot(HTTP* http);
// Ends a confirmed form by sending the browser to the restart, which the next request may then do.
void redirectToReboot(HTTP* http);
void pageBusy(HTTP* http);
void pageIntError(HTTP* http);
// The error page for a form refused for what it holds: the last error text under "Not accepted".
void pageRefused(HTTP* http);

// True when every character is a decimal digit (true for the empty text).
bool isAllDigits(const char* text);

// The failed-login limit: failures in a row from one address before its logins are refused, for how
// long the first time (each further lock of the address doubles it, up to the longest), how long
// after its last failure or lock an address's failures are forgotten, and how many addresses are
// followed at once (the one whose last failure is oldest makes room).
constexpr int kLoginFreeFailures = 5;
constexpr long kLoginLockMs = 60000;
constexpr long kLoginLockMaxMs = 15 * 60000;
constexpr long kLoginForgetMs = 15 * 60000;
constexpr size_t kLoginTableSize = 32;
// Forgets failed logins and the login page's message (tests: a restart of the phone).
void resetLoginState();
