// The pages of the login flow and the frame pages: login, logout, busy, internal error, main menu, restart.
#pragma once

#include "web/http.h"
#include "web/template_engine.h"

// The login page's data: an empty "password" and the login message "message", shown once.
class LoginTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The internal-error page's data: the last error text "msg".
class IntErrorTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

void pageMainMenu(HTTP* http);
void pageLogin(HTTP* http);
// Checks the administrator password (constant time; after 5 failures one try a minute).
void formLogin(HTTP* http);
void pageLogout(HTTP* http);
void pageReboot(HTTP* http);
void pageBusy(HTTP* http);
void pageIntError(HTTP* http);

// True when every character is a decimal digit (true for the empty text).
bool isAllDigits(const char* text);

// The failed-login limit: failures in a row before logins are refused, and for how long.
constexpr int kLoginFreeFailures = 5;
constexpr long kLoginLockMs = 60000;
// Forgets failed logins and the login page's message (tests: a restart of the phone).
void resetLoginState();
