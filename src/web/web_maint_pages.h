// The protected-settings and maintenance group entries, the administrator password page, and the
// configuration backup and restore pages.
#pragma once

#include "hxl/hxl_string.h"
#include "web/http.h"
#include "web/template_engine.h"

// The password page's data: empty "password1"/"password2" and the message "message", shown once.
class PasswordTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The backup page's data: the frame's variables only.
class BackupCfgTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The restore page's data: the restore message "message", shown once.
class RestoreCfgTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The trailer "\n[KX7_CONFIG]\nSERIAL_NO=<MAC>\n" with its NUL at dest (38 bytes); its length.
int writeConfigTrailer(char* dest);
// Why an uploaded text can't be restored on this phone (MAC as 12 hex digits), or empty when it can:
// a NUL, a line that is neither blank, "[SECTION]" nor "KEY=value", no section at all, or a trailer
// section naming another phone.
HXL_String restoreTextProblem(const char* text, int length, const char* mac);
// The upload parser's data callback of the restore: collects the file, carriage returns dropped.
int RestoreCfg_cbk(const char* data, int length);
// What a restore upload left is dropped: a new upload starts from nothing.
void forgetRestoreUpload();
// Forgets the restore state (tests: a restart of the phone).
void resetRestoreState();

void pagePSettings(HTTP* http);
void pagePSettings_Maint(HTTP* http);
void pageMaint_Pwd(HTTP* http);
void formMaint_Pwd(HTTP* http);
void pageMaint_BackCfg(HTTP* http);
// The download of "/kx7_flash.cfg": the main store's lines before the trailer, CR LF ended.
void BackupCfg_cbk(HTTP* http);
void pageMaint_RestCfg(HTTP* http);
void formMaint_RestCfg(HTTP* http);
