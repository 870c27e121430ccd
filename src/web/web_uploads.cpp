// The uploads: the form each one feeds, the one under way, the verdict on each and its end.
#include "web/web_uploads.h"

#include <cstring>
#include <map>
#include <string>

#include "hxl/hxl_sync_objects.h"
#include "web/user_mode.h"
#include "web/web_debug_group.h"
#include "web/web_dispatch.h"
#include "web/web_firmware_page.h"
#include "web/web_maint_pages.h"

namespace {

const WebUpload kRestore = {"fname", RestoreCfg_cbk, forgetRestoreUpload};
const WebUpload kFirmware = {"fname", writeFirmwarePackage, forgetFirmwareUpload};

std::map<std::string, const WebUpload*>& uploads()
{
    static std::map<std::string, const WebUpload*> forms = {{"Maint_RestCfg", &kRestore}, {"Maint_FWupd", &kFirmware}};
    return forms;
}

// The upload that holds the parser until its request is over (0: none), and what it feeds. Touched on
// the web server thread only.
unsigned long owner = 0;
const WebUpload* ownerUpload = nullptr;

}  // namespace

const WebUpload* webFindUpload(const char* form)
{
    auto it = uploads().find(form ? form : "");
    return it == uploads().end() ? nullptr : it->second;
}

void webSetUpload(const char* form, const WebUpload* upload)
{
    if (upload)
        uploads()[form] = upload;
    else if (std::strcmp(form, "Maint_RestCfg") == 0)
        uploads()[form] = &kRestore;
    else if (std::strcmp(form, "Maint_FWupd") == 0)
        uploads()[form] = &kFirmware;
    else
        uploads().erase(form);
}

bool webStartUpload(unsigned long requestId, const char* form)
{
    const WebUpload* upload = webFindUpload(form);
    if (!upload || owner != 0)
        return false;
    owner = requestId;
    ownerUpload = upload;
    upload->forget();
    webUploadParser().Init(upload->field, upload->take);
    return true;
}

WebUploadMark webJudgeUpload(unsigned long requestId, uint32_t callerIP, const char* method, const char* cookie,
    const char* token, const char* form)
{
    webUserMode();
    HXL_Guard<HXL_Mutex> guard(webRequestLock());
    // Nothing is written and no timer armed before the session, the method and the form token have
    // been checked.
    if (!webCallerHoldsLogin(callerIP, cookie) || std::strcmp(method, "POST") != 0 ||
        !webUserMode()->tokenMatches(token) || !webFindUpload(form)) {
        WEBS_LOG(2, "Upload from %pa refused\n", callerIP);
        return kUploadRefused;
    }
    if (!webStartUpload(requestId, form)) {
        WEBS_LOG(2, "Upload from %pa refused: another upload is under way\n", callerIP);
        return kUploadBusy;
    }
    return kUploadTaken;
}

bool webUploadBusy(unsigned long requestId, int mark, const char* form)
{
    return mark == kUploadBusy || (owner != 0 && owner != requestId && webFindUpload(form));
}

void webUploadEnded(unsigned long requestId)
{
    if (requestId != owner)
        return;
    webUserMode();
    HXL_Guard<HXL_Mutex> guard(webRequestLock());
    webUploadDone(requestId);
}

void webUploadDone(unsigned long requestId)
{
    if (requestId != owner)
        return;
    owner = 0;
    // The form disarms the parser when it takes the upload; one that never ran leaves it armed.
    if (webUploadParser().Initialized()) {
        WEBS_LOG(2, "Upload ended before its form: what it sent is dropped\n");
        ownerUpload->forget();
        webUploadParser().Fini();
    }
    ownerUpload = nullptr;
}

void webResetUploads()
{
    owner = 0;
    ownerUpload = nullptr;
    webUploadParser().Fini();
}
