// The front controller: request entry, login gate, dispatch table, handler registry, server hooks.
#pragma once

#include <cstdint>
#include <functional>

#include "hxl/hxl_string.h"
#include "web/http.h"
#include "webserver/webs.h"

class HXL_Mutex;

// A page or form handler: writes the whole answer to the request.
using WebHandler = void (*)(HTTP* http);

// Handlers by name ("pageInfo_Times", "formPSettings_Net", "BackupCfg_cbk", ...): the pages of
// later parts of the interface register theirs; a name without a handler is "not implemented".
void webSetHandler(const char* name, WebHandler handler);
WebHandler webFindHandler(const char* name);

// What the dispatcher knows of a request beyond its variables: the method, the session cookie,
// and how to add a response header (the session cookie after a login).
struct WebRequestInfo {
    HXL_String method = "GET";
    HXL_String cookie;
    std::function<void(const char* name, const char* value)> addHeader;
};

// The name of the session cookie.
extern const char* const kSessionCookie;

int KX7configHandler(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);
int dispatchWebRequest(
    HTTP* http, uint32_t callerIP, const char* path, const char* query, const WebRequestInfo& info = WebRequestInfo());
// The peer's IPv4 address in host order (as "%pa" prints it); 0xFFFFFFFF when unreadable.
uint32_t getCallerIP(int socket);
// True when the request comes from the logged-in caller with its session cookie.
bool webCallerHoldsLogin(uint32_t callerIP, const char* cookie);
// The request lock: held by every request's handling, every upload block and the upload's end.
HXL_Mutex* webRequestLock();
// Hands a block of the upload that holds the parser (web_uploads.h) to it.
int webUploadHook(const char* data, int length);
void webErrorHook(int type, const char* message);
void webTraceHook(int level, const char* message);
