// The front controller: one request at a time through the login gate to one page or form handler.
#include "web/web_dispatch.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "config/kx_config_manager.h"
#include "hxl/hxl_sync_objects.h"
#include "runtime/kx_exception.h"
#include "web/goahead_http.h"
#include "web/mparser.h"
#include "web/page_output.h"
#include "web/user_mode.h"
#include "web/web_debug_group.h"
#include "web/web_fields.h"
#include "web/web_pages.h"
#include "web/web_audio_pages.h"
#include "web/web_firmware_page.h"
#include "web/web_info_pages.h"
#include "web/web_maint_pages.h"
#include "web/web_names_restart.h"
#include "web/web_net_page.h"
#include "web/web_phonebook.h"
#include "web/web_sip_page.h"
#include "web/web_uploads.h"
#include "web/web_user_pages.h"
#include "web/web_vlan_page.h"

const char* const kSessionCookie = "kx7session";

HXL_Mutex* webRequestLock()
{
    static HXL_Mutex* lock = new HXL_Mutex;
    return lock;
}

namespace {

std::map<std::string, WebHandler>& registry()
{
    static std::map<std::string, WebHandler> handlers = {
        {"pageMainMenu", pageMainMenu},
        {"pageLogin", pageLogin},
        {"formLogin", formLogin},
        {"pageLogout", pageLogout},
        {"pageReboot", pageReboot},
        {"pageBusy", pageBusy},
        {"pageIntError", pageIntError},
        {"pageRefused", pageRefused},
        {"pagePhoneBook", pagePhoneBook},
        {"pagePhoneBook_Add", pagePhoneBook_Add},
        {"pagePhoneBook_Edit", pagePhoneBook_Edit},
        {"pagePhoneBook_Edit1", pagePhoneBook_Edit1},
        {"pagePhoneBook_Delete", pagePhoneBook_Delete},
        {"formPhoneBook_Add", formPhoneBook_Add},
        {"formPhoneBook_Edit", formPhoneBook_Edit},
        {"formPhoneBook_Edit1", formPhoneBook_Edit1},
        {"formPhoneBook_Delete", formPhoneBook_Delete},
        {"pagePSettings_Names", pagePSettings_Names},
        {"formPSettings_Names", formPSettings_Names},
        {"pageUSettings_Restart", pageUSettings_Restart},
        {"formUSettings_Restart", formUSettings_Restart},
        {"pageUSettings_FD", pageUSettings_FD},
        {"formUSettings_FD", formUSettings_FD},
        {"pagePSettings_SIP", pagePSettings_SIP},
        {"formPSettings_SIP", formPSettings_SIP},
        {"pagePSettings_Net", pagePSettings_Net},
        {"formPSettings_Net", formPSettings_Net},
        {"pagePSettings_VLAN", pagePSettings_VLAN},
        {"formPSettings_VLAN", formPSettings_VLAN},
        {"pageInfo", pageInfo},
        {"pageInfo_Times", pageInfo_Times},
        {"pageInfo_Comm", pageInfo_Comm},
        {"pageInfo_Manuf", pageInfo_Manuf},
        {"pageInfo_Logs", pageInfo_Logs},
        {"pageInfo_Logs_RTPcurr", pageInfo_Logs_RTPcurr},
        {"pageInfo_Logs_RTPhist", pageInfo_Logs_RTPhist},
        {"formInfo_Logs_RTPhist", formInfo_Logs_RTPhist},
        {"pageInfo_Logs_System", pageInfo_Logs_System},
        {"formInfo_Logs_System", formInfo_Logs_System},
        {"pagePSettings", pagePSettings},
        {"pagePSettings_Maint", pagePSettings_Maint},
        {"pageMaint_Pwd", pageMaint_Pwd},
        {"formMaint_Pwd", formMaint_Pwd},
        {"pageMaint_BackCfg", pageMaint_BackCfg},
        {"BackupCfg_cbk", BackupCfg_cbk},
        {"pageMaint_RestCfg", pageMaint_RestCfg},
        {"formMaint_RestCfg", formMaint_RestCfg},
        {"pagePSettings_Audio", pagePSettings_Audio},
        {"formPSettings_Audio", formPSettings_Audio},
        {"pageUSettings_Audio", pageUSettings_Audio},
        {"formUSettings_Audio", formUSettings_Audio},
        {"pageMaint_FWupd", pageMaint_FWupd},
        {"formMaint_FWupd", formMaint_FWupd},
        {"pageUserSettings", pageUserSettings},
        {"pageUSettings_General", pageUSettings_General},
        {"formUSettings_General", formUSettings_General},
        {"pageUSettings_DateTime", pageUSettings_DateTime},
        {"formUSettings_DateTime", formUSettings_DateTime},
        {"pageUSettings_Regional", pageUSettings_Regional},
        {"pageUSettings_Regional_0", pageUSettings_Regional_0},
        {"formUSettings_Regional", formUSettings_Regional},
    };
    return handlers;
}

enum Effect { NONE, RETURN_PAGE, LOGIN, LOGOUT };

struct DispatchRow {
    bool form;  // tests the variable "form", else "action"
    const char* value;
    const char* handler;
    Effect effect;
};

const DispatchRow kDispatchTable[] = {
    {false, "main", "pageMainMenu", NONE},
    {false, "Login", "pageLogin", NONE},
    {true, "Login", "formLogin", LOGIN},
    {false, "Logout", "pageLogout", LOGOUT},
    {false, "Reboot", "pageReboot", NONE},
    {false, "IntError", "pageIntError", NONE},
    {false, "PhoneBook", "pagePhoneBook", RETURN_PAGE},
    {false, "PhoneBook_Add", "pagePhoneBook_Add", NONE},
    {false, "PhoneBook_Edit", "pagePhoneBook_Edit", NONE},
    {false, "PhoneBook_Edit1", "pagePhoneBook_Edit1", NONE},
    {false, "PhoneBook_Delete", "pagePhoneBook_Delete", NONE},
    {true, "PhoneBook_Add", "formPhoneBook_Add", NONE},
    {true, "PhoneBook_Edit", "formPhoneBook_Edit", NONE},
    {true, "PhoneBook_Edit1", "formPhoneBook_Edit1", NONE},
    {true, "PhoneBook_Delete", "formPhoneBook_Delete", NONE},
    {false, "Info", "pageInfo", RETURN_PAGE},
    {false, "Info_Times", "pageInfo_Times", NONE},
    {false, "Info_Comm", "pageInfo_Comm", NONE},
    {false, "Info_Manuf", "pageInfo_Manuf", NONE},
    {false, "Info_Logs", "pageInfo_Logs", NONE},
    {false, "Info_Logs_RTPcurr", "pageInfo_Logs_RTPcurr", NONE},
    {false, "Info_Logs_RTPhist", "pageInfo_Logs_RTPhist", NONE},
    {true, "Info_Logs_RTPhist", "formInfo_Logs_RTPhist", NONE},
    {false, "UserSettings", "pageUserSettings", RETURN_PAGE},
    {false, "USettings_General", "pageUSettings_General", NONE},
    {false, "USettings_DateTime", "pageUSettings_DateTime", NONE},
    {false, "USettings_Audio", "pageUSettings_Audio", NONE},
    {false, "USettings_Regional", "pageUSettings_Regional", NONE},
    {false, "USettings_Regional_0", "pageUSettings_Regional_0", NONE},
    {false, "USettings_Restart", "pageUSettings_Restart", NONE},
    {false, "USettings_FD", "pageUSettings_FD", NONE},
    {true, "USettings_General", "formUSettings_General", NONE},
    {true, "USettings_DateTime", "formUSettings_DateTime", NONE},
    {true, "USettings_Audio", "formUSettings_Audio", NONE},
    {true, "USettings_Regional", "formUSettings_Regional", NONE},
    {true, "USettings_Restart", "formUSettings_Restart", NONE},
    {true, "USettings_FD", "formUSettings_FD", NONE},
    {false, "PSettings", "pagePSettings", RETURN_PAGE},
    {false, "PSettings_Net", "pagePSettings_Net", NONE},
    {false, "PSettings_VLAN", "pagePSettings_VLAN", NONE},
    {false, "PSettings_SIP", "pagePSettings_SIP", NONE},
    {false, "PSettings_Names", "pagePSettings_Names", NONE},
    {false, "PSettings_Audio", "pagePSettings_Audio", NONE},
    {true, "PSettings_Net", "formPSettings_Net", NONE},
    {true, "PSettings_VLAN", "formPSettings_VLAN", NONE},
    {true, "PSettings_SIP", "formPSettings_SIP", NONE},
    {true, "PSettings_Names", "formPSettings_Names", NONE},
    {true, "PSettings_Audio", "formPSettings_Audio", NONE},
    {false, "PSettings_Maint", "pagePSettings_Maint", RETURN_PAGE},
    {false, "Maint_ChangePwd", "pageMaint_Pwd", NONE},
    {false, "Maint_FWupd", "pageMaint_FWupd", NONE},
    {false, "Maint_BackCfg", "pageMaint_BackCfg", NONE},
    {false, "Maint_RestCfg", "pageMaint_RestCfg", NONE},
    {true, "Maint_ChangePwd", "formMaint_Pwd", NONE},
    {true, "Maint_FWupd", "formMaint_FWupd", NONE},
    {true, "Maint_RestCfg", "formMaint_RestCfg", NONE},
};

constexpr size_t kLoginFormRow = 2;

// Runs the named handler; false when none is registered under the name.
bool runHandler(const char* name, HTTP* http)
{
    WebHandler handler = webFindHandler(name);
    if (!handler)
        return false;
    handler(http);
    return true;
}

// A text from a request as the log may show it: control bytes, bytes above 0x7e and the backslash are
// written as \xNN, so that a request cannot write lines of its own; a longer text is cut at the limit.
HXL_String logText(const char* text, size_t limit = 80)
{
    HXL_String out;
    size_t n = 0;
    for (; *text && n < limit; ++text, ++n) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c > 0x7e || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out.append(escaped);
        } else {
            out.append(text, 1);
        }
    }
    if (*text)
        out.append("...");
    return out;
}

void notImplemented(const HXL_String& action, const HXL_String& form)
{
    if (!action.empty())
        WEBS_LOG(0, "Action not implemented: %s\n", logText(action.c_str()).c_str());
    else if (!form.empty())
        WEBS_LOG(0, "Form not implemented: %s\n", logText(form.c_str()).c_str());
    else
        WEBS_LOG(0, "Both action and form vars are empty\n");
}

// A posted text longer than its field allows refuses the whole form: nothing of it is stored, and
// the error page names the field.
bool fieldsWithinBounds(HTTP* http, const HXL_String& form)
{
    size_t count = 0;
    const WebField* fields = webFields(&count);
    for (size_t i = 0; i < count; ++i) {
        const char* name = fields[i].name;
        const unsigned max = webFieldLength(name);
        const HXL_String value = http->getVar(name, "");
        if (value.length() <= max)
            continue;
        WEBS_LOG(0, "Form refused: %s: field %s longer than %d characters\n", logText(form.c_str()).c_str(), name,
            static_cast<int>(max));
        HXL_String text;
        text.format("The field %s holds at most %d characters; nothing was changed", name, static_cast<int>(max));
        webUserMode()->errorText_ = text;
        http->write("HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n");
        if (!runHandler("pageRefused", http))
            http->write("<html><body>Bad request</body></html>\r\n");
        return false;
    }
    return true;
}

// A form changes something: it must come by POST and, but for the login, carry the session's token
// and keep every field within its length.
bool formAccepted(HTTP* http, const HXL_String& form, const WebRequestInfo& info)
{
    bool ok =
        info.method == "POST" && (form == "Login" || webUserMode()->tokenMatches(http->getVar("token", "").c_str()));
    if (!ok) {
        WEBS_LOG(0, "Form refused: %s\n", logText(form.c_str()).c_str());
        http->write("HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n");
        http->write("<html><body>Forbidden</body></html>\r\n");
        return false;
    }
    return form == "Login" || fieldsWithinBounds(http, form);
}

// An action or form the interface does not have: the error page, with the status that says so.
void notFoundPage(HTTP* http, const HXL_String& action, const HXL_String& form)
{
    HXL_String text;
    if (!action.empty())
        text.format("Action not implemented: %s", action.c_str());
    else if (!form.empty())
        text.format("Form not implemented: %s", form.c_str());
    else
        text = "Both action and form vars are empty";
    webUserMode()->errorText_ = text;
    http->write("HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n");
    if (!runHandler("pageIntError", http))
        http->write("<html><body>Not found</body></html>\r\n");
}

void addHeader(const WebRequestInfo& info, const char* name, const HXL_String& value)
{
    if (info.addHeader)
        info.addHeader(name, value.c_str());
}

// A restart changes the phone: it comes by POST with the session's token, or as the page a confirmed
// form sent the browser to. Anything else is shown the restart's confirmation page.
bool restartAsked(HTTP* http, const WebRequestInfo& info, bool rebootAllowed)
{
    return rebootAllowed || (info.method == "POST" && webUserMode()->tokenMatches(http->getVar("token", "").c_str()));
}

// Runs the matched row with its further effect; false when the form was refused.
bool runRow(const DispatchRow& row, HTTP* http, uint32_t callerIP, const HXL_String& action, const HXL_String& form,
    const WebRequestInfo& info, bool rebootAllowed = false)
{
    UserMode* um = webUserMode();
    if (row.form && !formAccepted(http, form, info))
        return false;
    if (!row.form && std::strcmp(row.handler, "pageReboot") == 0 && !restartAsked(http, info, rebootAllowed)) {
        WEBS_LOG(2, "Restart without a form: confirmation page\n");
        if (!runHandler("pageUSettings_Restart", http))
            notImplemented("USettings_Restart", "");
        return true;
    }
    if (!runHandler(row.handler, http))
        notImplemented(row.form ? HXL_String() : action, row.form ? form : HXL_String());
    switch (row.effect) {
    case RETURN_PAGE: {
        HXL_String page("kx7config?action=");
        page.append(action);
        um->setReturnPage(page);
        break;
    }
    case LOGIN:
        // Only a login that gave the right password starts a session; a wrong one leaves the running
        // session as it was.
        if (um->loginAccepted_ && um->loggedIn()) {
            um->clientIP_ = callerIP;
            um->newSession();
            um->rebootAllowed_ = false;
            HXL_String cookie;
            cookie.format("%s=%s; Path=/; HttpOnly; SameSite=Strict", kSessionCookie, um->sessionId().c_str());
            addHeader(info, "Set-Cookie", cookie);
            WEBS_LOG(2, "Logged in: %pa\n", callerIP);
        }
        break;
    case LOGOUT: {
        um->stopLogoutTimer();
        WEBS_LOG(2, "Logged out: %pa\n", static_cast<uint32_t>(um->clientIP_));
        um->clientIP_ = UserMode::kNoAddress;
        HXL_String cookie;
        cookie.format("%s=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict", kSessionCookie);
        addHeader(info, "Set-Cookie", cookie);
        break;
    }
    case NONE:
        break;
    }
    return true;
}

// The answer of a request, held until the saves its changes started have ended: a change that could
// not be stored turns it into the error page, so nothing is shown as applied that a restart loses.
class HeldResponse : public HTTP {
public:
    explicit HeldResponse(HTTP* inner)
        : inner_(inner)
    {
    }
    void write(const HXL_String& text) override { text_.append(text); }
    HXL_String getVar(const HXL_String& name, const HXL_String& def) override { return inner_->getVar(name, def); }
    int getIntVar(const HXL_String& name, int def) override { return inner_->getIntVar(name, def); }
    HXL_String getQuery() override { return inner_->getQuery(); }
    void done() override { inner_->done(); }
    HXL_String getWebDir() override { return inner_->getWebDir(); }
    int getSocket() override { return inner_->getSocket(); }

    // Hands what was written on to the request.
    void send()
    {
        if (!text_.empty())
            inner_->write(text_);
        text_.clear();
    }

private:
    HTTP* inner_;
    HXL_String text_;
};

// Releases the holds a request took on both stores. A form (the only request that changes settings
// comes by POST) waits for the saves it starts: failed when a store could not be written, else pending
// when one is not written yet.
SaveCfgThread::Outcome releaseSaves(bool form)
{
    KXConfigManager* manager = KXConfigManager::instance();
    if (!form) {
        manager->UnlockSave(0);
        manager->UnlockSave(1);
        return SaveCfgThread::Outcome::saved;
    }
    const SaveCfgThread::Outcome saved0 = manager->UnlockSaveAndWait(0);
    const SaveCfgThread::Outcome saved1 = manager->UnlockSaveAndWait(1);
    for (SaveCfgThread::Outcome worst : {SaveCfgThread::Outcome::failed, SaveCfgThread::Outcome::pending})
        if (saved0 == worst || saved1 == worst)
            return worst;
    return SaveCfgThread::Outcome::saved;
}

int dispatchRequest(HTTP* http, uint32_t callerIP, const char* path, const WebRequestInfo& info);

}  // namespace

void webSetHandler(const char* name, WebHandler handler)
{
    if (handler)
        registry()[name] = handler;
    else
        registry().erase(name);
}

WebHandler webFindHandler(const char* name)
{
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

bool webCallerHoldsLogin(uint32_t callerIP, const char* cookie)
{
    UserMode* um = webUserMode();
    return um->loggedIn() && callerIP == um->clientIP_ && um->sessionMatches(cookie);
}

int dispatchWebRequest(HTTP* http, uint32_t callerIP, const char* path, const char*, const WebRequestInfo& info)
{
    // Both stores are held while the request runs, so that the changes it makes are saved in one
    // pass each, which a form's answer waits for.
    KXConfigManager* manager = KXConfigManager::instance();
    const bool form = info.method == "POST";
    HeldResponse held(http);
    manager->LockSave(0);
    manager->LockSave(1);
    try {
        dispatchRequest(&held, callerIP, path, info);
    } catch (...) {
        releaseSaves(form);
        held.send();
        throw;
    }
    const SaveCfgThread::Outcome saved = releaseSaves(form);
    if (saved == SaveCfgThread::Outcome::saved) {
        held.send();
        return 1;
    }
    // The saver tries a failed write again until it succeeds, and writes a change kept waiting as soon as
    // the change under way ends: only a stop before then loses it.
    if (saved == SaveCfgThread::Outcome::failed) {
        WEBS_LOG(0,
            "Configuration not saved: the change is in effect and is saved once the storage can be "
            "written again\n");
        webUserMode()->errorText_ = "The configuration could not be saved: the change is in effect, and is saved "
                                    "as soon as the phone can write its storage again; a stop before then loses it";
    } else {
        WEBS_LOG(0,
            "Configuration not saved yet: another change is under way; this one is in effect and is saved "
            "when that ends\n");
        webUserMode()->errorText_ = "The configuration is not saved yet: the change is in effect, and is saved once "
                                    "the change the phone is making meanwhile ends";
    }
    http->write("HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n");
    if (!runHandler("pageIntError", http))
        http->write("<html><body>The configuration could not be saved</body></html>\r\n");
    return 1;
}

namespace {

int dispatchRequest(HTTP* http, uint32_t callerIP, const char* path, const WebRequestInfo& info)
{
    UserMode* um = webUserMode();
    const HXL_String action = http->getVar("action", "");
    const HXL_String form = http->getVar("form", "");
    const std::string p = path ? path : "";
    um->requestIP_ = callerIP;
    um->loginAccepted_ = false;
    if (p == "/syslog")
        um->setReturnPage("syslog");
    // A login form is only taken on the paths of the dispatch table.
    const bool loginForm = form == "Login" && p != "/kx7_flash.cfg" && p != "/syslog";
    if (!um->loggedIn() && !loginForm) {
        WEBS_LOG(2, "!Redirecting %pa to login page\n", callerIP);
        pageLogin(http);
        return 1;
    }
    const bool holdsLogin = webCallerHoldsLogin(callerIP, info.cookie.c_str());
    if (um->loggedIn() && !holdsLogin && callerIP != um->clientIP_) {
        WEBS_LOG(2, "!Request from %pa rejected\n", callerIP);
        pageBusy(http);
        return 1;
    }
    // The session's own address without its cookie (a browser closed without logging out): the login
    // page, whose password takes the session over.
    if (um->loggedIn() && !holdsLogin && !loginForm) {
        WEBS_LOG(2, "!Redirecting %pa to login page\n", callerIP);
        pageLogin(http);
        return 1;
    }
    if (um->loggedIn())
        um->restartLogoutTimer();
    // The leave to restart without a form lasts for the logged-in caller's one request that follows
    // the form.
    const bool rebootAllowed = holdsLogin && um->rebootAllowed_;
    if (holdsLogin)
        um->rebootAllowed_ = false;
    if (!holdsLogin) {
        // Without the login only the login form itself runs, whatever else the request names; from the
        // bound address it starts a new session.
        if (runRow(kDispatchTable[kLoginFormRow], http, callerIP, action, form, info) &&
            KXConfigManager::instance()->CheckReboot())
            um->rebootPending_ = true;
        return 1;
    }
    if (p == "/kx7_flash.cfg") {
        if (!runHandler("BackupCfg_cbk", http))
            notImplemented("BackupCfg_cbk", "");
    } else if (p == "/syslog") {
        if (form == "Info_Logs_System") {
            if (!formAccepted(http, form, info))
                return 1;
            if (!runHandler("formInfo_Logs_System", http))
                notImplemented("", form);
        } else if (!runHandler("pageInfo_Logs_System", http)) {
            notImplemented("Info_Logs_System", "");
        }
    } else {
        const DispatchRow* match = nullptr;
        for (const DispatchRow& row : kDispatchTable)
            if ((row.form ? form : action) == row.value) {
                match = &row;
                break;
            }
        if (!match) {
            notImplemented(action, form);
            notFoundPage(http, action, form);
        } else if (!runRow(*match, http, callerIP, action, form, info, rebootAllowed)) {
            return 1;
        }
    }
    if (KXConfigManager::instance()->CheckReboot())
        um->rebootPending_ = true;
    return 1;
}

}  // namespace

uint32_t getCallerIP(int socket)
{
    sockaddr_in addr {};
    socklen_t length = sizeof addr;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || addr.sin_family != AF_INET) {
        WEBS_LOG(0, "Can't getCallerIP: %s\n", std::strerror(errno ? errno : EAFNOSUPPORT));
        return UserMode::kNoAddress;
    }
    return ntohl(addr.sin_addr.s_addr);
}

int KX7configHandler(webs_t wp, char* urlPrefix, char* webDir, int, char* url, char* path, char* query)
{
    webUserMode();
    HXL_Guard<HXL_Mutex> guard(webRequestLock());
    std::unique_ptr<GoAheadHTTP> http(new GoAheadHTTP(wp));
    const uint32_t caller = getCallerIP(http->getSocket());
    WEBS_LOG(2, "KX7configHandler(%pa):%s\n", caller, logText(maskSecrets(query ? query : "").c_str(), 1024).c_str());
    WEBS_LOG(4, "\nurl       = %s\nurlPrefix = %s\nwebDir    = %s\npath      = %s\n", url ? url : "",
        urlPrefix ? urlPrefix : "", webDir ? webDir : "", path ? path : "");
    WebRequestInfo info;
    info.method = http->getMethod();
    info.cookie = http->getCookie(kSessionCookie);
    GoAheadHTTP* raw = http.get();
    info.addHeader = [raw](const char* name, const char* value) { raw->addHeader(name, value); };
    if (webCallerHoldsLogin(caller, info.cookie.c_str()) &&
        webUploadBusy(websGetRequestId(wp), websGetRequestMark(wp), http->getVar("form", "").c_str())) {
        // One upload at a time: the one under way keeps the parser and its page's state.
        WEBS_LOG(2, "Upload form from %pa refused: another upload is under way\n", caller);
        http->write("HTTP/1.0 503 Service Unavailable\r\nRetry-After: 10\r\nContent-Type: text/html\r\n\r\n");
        http->write("<html><body>Another upload is under way: try again once it is done</body></html>\r\n");
        http->done();
        return 1;
    }
    HXL_String error;
    try {
        dispatchWebRequest(http.get(), caller, path, query, info);
    } catch (const NotFoundException& e) {
        error.format("NotFoundException : %s", e.what());
    } catch (const KX::KXException& e) {
        error.format("KXException : %s", e.what());
    } catch (const HXL_Out_Of_Memory&) {
        error = "HXL_Out_Of_Memory";
    } catch (const HXL_Exception& e) {
        error.format("HXL_Exception '%s'", e.what());
    } catch (const std::bad_alloc&) {
        error = "HXL_Out_Of_Memory";
    } catch (const std::exception& e) {
        error.format("std::exception : %s", e.what());
    } catch (...) {
        error = "Unknown exception";
    }
    if (!error.empty()) {
        WEBS_LOG(0, "%s\n", error.c_str());
        webUserMode()->errorText_ = error;
        try {
            redirect("IntError", http.get(), false);
        } catch (...) {
            WEBS_LOG(0, "Redirect to the error page failed\n");
        }
    }
    // An upload's form has had what it sent: the next upload may come at once.
    webUploadDone(websGetRequestId(wp));
    http->done();
    return 1;
}

int webUploadHook(const char* data, int length)
{
    webUserMode();
    HXL_Guard<HXL_Mutex> guard(webRequestLock());
    webUserMode()->restartLogoutTimer();
    webUploadParser().ProcessBlock(data, length);
    return 0;
}

void webErrorHook(int type, const char* message) { WEBS_LOG(0, "err.type=%d: %s", type, message ? message : ""); }

void webTraceHook(int, const char* message) { WEBS_LOG(4, "%s", message ? message : ""); }
