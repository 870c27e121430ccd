// Protected-settings and maintenance group entries, administrator password, configuration backup and restore.
#include "web/web_maint_pages.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "config/config_secrets.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "config/setting_rules.h"
#include "web/mparser.h"
#include "web/page_data.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_debug_group.h"
#include "web/web_dispatch.h"
#include "web/web_pages.h"

namespace {

constexpr int kStoreSize = 65536;
const char kTrailerMarker[] = "[KX7_CONFIG]";

std::string passwordMessage;

// The restore's state between the upload's blocks and its form.
struct RestoreState {
    std::string message;
    std::unique_ptr<char[]> buffer;
    int length = 0;
    int reserve = 0;
    bool overflow = false;
};
RestoreState restore;

// Runs a page registered under the name; one not built yet answers like an unknown action.
void runPage(const char* handler, HTTP* http)
{
    WebHandler page = webFindHandler(handler);
    if (!page) {
        WEBS_LOG(0, "Action not implemented: %s\n", handler);
        return;
    }
    page(http);
}

bool isBlankLine(const char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (s[i] != ' ' && s[i] != '\t')
            return false;
    return true;
}

}  // namespace

// ---- Group entries ----

void pagePSettings(HTTP* http)
{
    switch (pageMemories().pSettings) {
    case 2:
        runPage("pagePSettings_VLAN", http);
        break;
    case 3:
        runPage("pagePSettings_SIP", http);
        break;
    case 4:
        runPage("pagePSettings_Names", http);
        break;
    case 5:
        runPage("pagePSettings_Audio", http);
        break;
    case 6:
        pagePSettings_Maint(http);
        break;
    default:
        runPage("pagePSettings_Net", http);
        break;
    }
}

void pagePSettings_Maint(HTTP* http)
{
    switch (pageMemories().maint) {
    case 8:
        runPage("pageMaint_FWupd", http);
        break;
    case 9:
        pageMaint_BackCfg(http);
        break;
    case 10:
        pageMaint_RestCfg(http);
        break;
    default:
        pageMaint_Pwd(http);
        break;
    }
    pageMemories().pSettings = 6;
}

// ---- Password ----

HXL_String PasswordTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "Maint_ChangePwd");
    if (!value.empty())
        return value;
    if (name == "password1" || name == "password2")
        return HXL_String();
    if (name == "message") {
        const HXL_String message(passwordMessage.c_str());
        passwordMessage.clear();
        return message;
    }
    return unknownVar(name);
}

void pageMaint_Pwd(HTTP* http)
{
    PasswordTemplateData data;
    renderPage(http, "Maint_Pwd", &data);
    pageMemories().maint = 7;
}

void formMaint_Pwd(HTTP* http)
{
    traceFormQuery("formMaint_Pwd", http);
    if (formSaves(http)) {
        const HXL_String p1 = http->getVar("password1", "");
        // The page's own words for the policy's first two rules; the setting's rule for the rest.
        const KX::String refusal = setting_refusal("GENERAL_INFO", "PASSWORD", p1.c_str(), p1.length());
        if (p1.length() < 4) {
            passwordMessage = "Password should be at least 4 digits long";
        } else if (!isAllDigits(p1.c_str()) || holdsNul(p1)) {
            passwordMessage = "Password should consist of digits only";
        } else if (!refusal.empty()) {
            passwordMessage = refusal.c_str();
        } else if (p1 != http->getVar("password2", "")) {
            passwordMessage = "Password mistyped";
        } else {
            general_info_WA guard;
            KXConfigManager::instance()->general_info().password = p1;
            passwordMessage = "Password changed";
        }
    }
    redirectNext(http);
}

// ---- Backup ----

int writeConfigTrailer(char* dest)
{
    return std::sprintf(
        dest, "\n%s\n%s=%s\n", kTrailerMarker, "SERIAL_NO", KXConfigManager::instance()->GetMacAddress().c_str());
}

HXL_String BackupCfgTemplateData::getVar(const HXL_String& name) { return pageVarOrUnknown(name, "Maint_BackCfg"); }

void pageMaint_BackCfg(HTTP* http)
{
    BackupCfgTemplateData data;
    renderPage(http, "Maint_BackCfg", &data);
    pageMemories().maint = 9;
}

void BackupCfg_cbk(HTTP* http)
{
    WEBS_LOG(4, "BackupCfg_cbk -- output header\n");
    // The backup holds the passwords: kept by no cache, and saved under its own name.
    http->write("HTTP/1.0 200 OK\r\n");
    http->write("Server: GoAhead-Webs\r\n");
    http->write("Pragma: no-cache\r\n");
    http->write("Cache-Control: no-store\r\n");
    http->write("Content-Disposition: attachment; filename=\"kx7_flash.cfg\"\r\n");
    http->write("Content-Type: application/config\r\n");
    http->write("\r\n");
    WEBS_LOG(4, "BackupCfg_cbk -- output config\n");
    std::unique_ptr<char[]> buffer(new char[kStoreSize]);
    const int length = KXConfigManager::instance()->LoadConfig(buffer.get(), kStoreSize, 0);
    const char* p = buffer.get();
    const char* end = p + (length > 0 ? length : 0);
    const size_t markerLength = sizeof kTrailerMarker - 1;
    while (p < end) {
        if (size_t(end - p) > markerLength && std::strncmp(p, kTrailerMarker, markerLength) == 0)
            break;
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf)
            break;
        HXL_String line;
        line.assign(p, HXL_UINT32(lf - p));
        if (webs().enabled(4)) {
            KX::String shown = config_text_masked(line.c_str(), line.length());
            webs().print(4, "%s\n", shown.c_str());
        }
        line.append("\r\n");
        http->write(line);
        p = lf + 1;
    }
    WEBS_LOG(4, "BackupCfg_cbk -- done\n");
}

// ---- Restore ----

HXL_String restoreTextProblem(const char* text, int length, const char* mac)
{
    static const char kNotConfig[] = "Selected file is not a configuration backup";
    bool sawSection = false, inTrailer = false, trailerSeen = false, trailerOk = false;
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* lineEnd = lf ? lf : end;
        const size_t n = size_t(lineEnd - p);
        if (std::memchr(p, 0, n))
            return kNotConfig;
        if (!isBlankLine(p, n)) {
            if (p[0] == '[') {
                if (n < 3 || p[n - 1] != ']' || std::memchr(p + 1, ']', n - 2))
                    return kNotConfig;
                const std::string section(p + 1, n - 2);
                sawSection = true;
                // The reader takes the first trailer section only.
                inTrailer = !trailerSeen && section == "KX7_CONFIG";
                trailerSeen = trailerSeen || inTrailer;
            } else {
                const char* eq = static_cast<const char*>(std::memchr(p, '=', n));
                if (!eq || eq == p)
                    return kNotConfig;
                if (inTrailer && size_t(eq - p) == 9 && strncasecmp(p, "SERIAL_NO", 9) == 0 && !trailerOk)
                    trailerOk = std::string(eq + 1, lineEnd) == mac;
            }
        }
        p = lf ? lf + 1 : end;
    }
    if (!sawSection)
        return kNotConfig;
    if (trailerSeen && !trailerOk)
        return "Selected file is the configuration of another phone";
    // Every section, key and value must be one the phone takes: nothing is stored half right.
    const KX::String problem = config_text_problem(text, size_t(length), config_door::restore);
    if (!problem.empty()) {
        HXL_String message("Selected file was refused, ");
        message.append(problem.c_str());
        return message;
    }
    return HXL_String();
}

int RestoreCfg_cbk(const char* data, int length)
{
    if (!restore.message.empty())
        return 0;
    if (!restore.buffer) {
        restore.buffer.reset(new char[kStoreSize]);
        restore.reserve = writeConfigTrailer(restore.buffer.get()) + 1;
        std::memset(restore.buffer.get(), 0, kStoreSize);
        restore.length = 0;
        restore.overflow = false;
    }
    for (int i = 0; i < length; ++i) {
        if (restore.length >= kStoreSize - restore.reserve) {
            restore.overflow = true;
            return 0;
        }
        if (data[i] != '\r')
            restore.buffer[restore.length++] = data[i];
    }
    return 1;
}

HXL_String RestoreCfgTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "Maint_RestCfg");
    if (!value.empty())
        return value;
    if (name == "message") {
        const HXL_String message(restore.message.c_str());
        restore.message.clear();
        return message;
    }
    return unknownVar(name);
}

void forgetRestoreUpload()
{
    restore.message.clear();
    restore.buffer.reset();
    restore.length = 0;
    restore.overflow = false;
}

void resetRestoreState()
{
    forgetRestoreUpload();
    passwordMessage = "";
}

// The upload arms the parser itself (web_uploads.h): the page leaves one under way alone.
void pageMaint_RestCfg(HTTP* http)
{
    RestoreCfgTemplateData data;
    renderPage(http, "Maint_RestCfg", &data);
    pageMemories().maint = 10;
}

void formMaint_RestCfg(HTTP* http)
{
    traceFormQuery("formMaint_RestCfg", http);
    const bool complete = webUploadParser().Complete();
    webUploadParser().Fini();
    if (!restore.buffer) {
        restore.message = "Couldn't open file or file is empty";
        redirectNext(http);
        return;
    }
    // The configuration is kept unless the whole upload arrived and is a configuration of this phone.
    HXL_String problem;
    if (restore.overflow)
        problem = "Selected file is too large";
    else if (!complete)
        problem = "Upload incomplete: the configuration was kept";
    else
        problem = restoreTextProblem(
            restore.buffer.get(), restore.length, KXConfigManager::instance()->GetMacAddress().c_str());
    if (!problem.empty()) {
        WEBS_LOG(1, "Restore refused: %s\n", problem.c_str());
        restore.buffer.reset();
        restore.message = problem.c_str();
        redirectNext(http);
        return;
    }
    restore.length += writeConfigTrailer(restore.buffer.get() + restore.length);
    // Stored after a save under way and before any that follows; the restored configuration is the
    // phone's from then on: whatever is saved next, before the restart or without one, is written from it.
    if (!KXConfigManager::instance()->RestoreMainStore(restore.buffer.get(), restore.length)) {
        // The stored configuration is as it was: no restart would bring the restored one.
        restore.buffer.reset();
        WEBS_LOG(0, "Restore not saved\n");
        restore.message = "The configuration could not be saved: it was kept as it was";
        redirectNext(http);
        return;
    }
    restore.buffer.reset();
    redirectToReboot(http);
}
