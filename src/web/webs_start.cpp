// The web server thread's body: configure and open the server, register the handlers, run the loop.
#include "web/webs_start.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "web/goahead_http.h"
#include "web/web_audio_pages.h"
#include "web/web_debug_group.h"
#include "web/web_dispatch.h"
#include "web/web_uploads.h"
#include "web/webs_glue.h"

std::atomic<int> webServerStop {0};

namespace {
std::mutex settingsMutex;
WebServerSettings settings;
std::atomic<int> listeningPort {-1};
}  // namespace

void setWebServerSettings(const WebServerSettings& s)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings = s;
}

WebServerSettings webServerSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings;
}

void stopWebServer()
{
    webServerStop = 1;
    socketWake();
}

int webServerPort() { return listeningPort; }

// Glue: the server calls into the program, and GoAheadHTTP reaches the server, only through these.
int webUrlHandler(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query)
{
    try {
        return KX7configHandler(wp, urlPrefix, webDir, arg, url, path, query);
    } catch (...) {
        WEBS_LOG(0, "Request failed\n");
        return 1;
    }
}

int webUploadSink(webs_t wp, const char* data, int length)
{
    try {
        // An upload is judged at its first block, and the verdict kept with the request.
        if (websGetRequestMark(wp) == kUploadUnjudged) {
            const char* cookie = websGetCookie(wp, kSessionCookie);
            websSetRequestMark(wp,
                webJudgeUpload(websGetRequestId(wp), getCallerIP(websGetSocket(wp)), websGetMethod(wp),
                    cookie ? cookie : "", websGetVar(wp, "token", ""), websGetVar(wp, "form", "")));
        }
        if (websGetRequestMark(wp) != kUploadTaken)
            return 0;
        return webUploadHook(data, length);
    } catch (...) {
        WEBS_LOG(0, "Upload block failed\n");
        return 0;
    }
}

void webUploadEnd(webs_t wp)
{
    try {
        webUploadEnded(websGetRequestId(wp));
    } catch (...) {
        WEBS_LOG(0, "Upload end failed\n");
    }
}

void webErrorGlue(int type, char* text)
{
    try {
        webErrorHook(type, text);
    } catch (...) {
    }
}

void webTraceGlue(int level, char* text)
{
    try {
        webTraceHook(level, text);
    } catch (...) {
    }
}

const char* webGetVarBytes(webs_t wp, const char* name, const char* def, size_t* length)
{
    return websGetVarBytes(wp, name, def, length);
}
// The text is a format without arguments (every '%' doubled): written with each "%%" as one '%', and
// never read for conversions.
int webWrite(webs_t wp, const char* format)
{
    std::string text;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == '%')
            ++p;
        text += *p;
    }
    return websWriteBlock(wp, text.data(), static_cast<int>(text.size()));
}
int webWriteBlock(webs_t wp, const char* data, int length) { return websWriteBlock(wp, data, length); }
void webDone(webs_t wp, int code) { websDone(wp, code); }
bool webIsValid(webs_t wp) { return websValid(wp); }
const char* webGetQuery(webs_t wp) { return websGetQuery(wp); }
const char* webGetDir(webs_t wp) { return websGetDir(wp); }
int webGetSocket(webs_t wp) { return websGetSocket(wp); }
const char* webGetMethod(webs_t wp) { return websGetMethod(wp); }
const char* webGetCookie(webs_t wp, const char* name) { return websGetCookie(wp, name); }
void webAddHeader(webs_t wp, const char* name, const char* value) { websAddHeader(wp, name, value); }

// The page templates lie in the web directory but are served only as rendered pages: a request that
// resolves into their folder is answered as not found.
int templateGuardHandler(webs_t wp, char*, char*, int, char*, char* path, char*)
{
    const std::string dir = websGetDir(wp);
    char root[PATH_MAX], real[PATH_MAX];
    if (!path || !realpath((dir + "/template").c_str(), root))
        return 0;
    const size_t n = std::strlen(root);
    if (!realpath((dir + path).c_str(), real) || std::strncmp(real, root, n) != 0 || (real[n] != '/' && real[n] != 0))
        return 0;
    WEBS_LOG(2, "Template file refused: %s\n", path);
    websWrite(wp, "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n");
    websWrite(wp, "<html><body>Not found</body></html>\r\n");
    websDone(wp, 404);
    return 1;
}

int homePageHandler(webs_t wp, char*, char*, int, char* url, char*, char*)
{
    if (url && url[0] && std::strcmp(url, "/") != 0)
        return 0;
    WEBS_LOG(3, "HOMEPAGE HANDLER \n");
    websRedirect(wp, "kx7config?action=main");
    websDone(wp, 302);
    return 1;
}

int startWebServer(uint32_t bindAddress)
{
    const WebServerSettings s = webServerSettings();
    socketOpen();
    char host[128];
    if (gethostname(host, sizeof host) != 0) {
        websError(2, "Can't get hostname");
        return -1;
    }
    host[sizeof host - 1] = '\0';
    char cwd[128];
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    WEBS_LOG(3, "current dir:'%s' \n", cwd);
    char dir[300];
    if (s.webDirName[0] == '/')
        std::snprintf(dir, sizeof dir, "%s", s.webDirName);
    else
        std::snprintf(dir, sizeof dir, "%s/%s", cwd, s.webDirName);
    WEBS_LOG(3, "web dir:'%s' \n", dir);
    websSetDefaultDir(dir);
    char address[128];
    in_addr in {};
    in.s_addr = bindAddress;
    std::snprintf(address, sizeof address, "%s", inet_ntoa(in));
    WEBS_LOG(3, "web IP:'%s' \n", address);
    websSetIpaddr(address);
    websSetHost(host);
    websSetPassword("");
    websSetBodyLimits(s.formLimit, s.uploadLimit);
    websSetIdleTimeout(s.idleTimeoutS);
    const int port = websOpenServer(bindAddress, s.port, s.retries);
    // On a PC the browser on the same machine asks localhost first.
    if (port > 0 && bindAddress != htonl(INADDR_LOOPBACK) && bindAddress != htonl(INADDR_ANY))
        websAddListener(htonl(INADDR_LOOPBACK));
    listeningPort = port;
    websUrlHandlerDefine("", nullptr, 0, websSecurityHandler, WEBS_HANDLER_FIRST);
    websUrlHandlerDefine("/kx7config", nullptr, 0, webUrlHandler, 0);
    websUrlHandlerDefine("/kx7_flash.cfg", nullptr, 0, webUrlHandler, 0);
    websUrlHandlerDefine("/kx7upload", nullptr, 0, webUrlHandler, 0);
    websUrlHandlerDefine("/syslog", nullptr, 0, webUrlHandler, 0);
    websUrlHandlerDefine("", nullptr, 0, templateGuardHandler, 0);
    websUrlHandlerDefine("", nullptr, 0, websDefaultHandler, WEBS_HANDLER_LAST);
    websUrlHandlerDefine("/", nullptr, 0, homePageHandler, 0);
    websSetUploadHandler("/kx7upload", webUploadSink, webUploadEnd);
    return 0;
}

int runWebServer(uint32_t bindAddress)
{
    // A stop asked before the loop begins ends it at once; it is used up once the loop has ended on it.
    std::signal(SIGPIPE, SIG_IGN);
    errorSetHandler(webErrorGlue);
    traceSetHandler(webTraceGlue);
    // The server never needs another user: ports below 1024 take CAP_NET_BIND_SERVICE instead.
    if (startWebServer(bindAddress) != 0)
        return -1;
    WEBS_LOG(3, "WEB SERVER:: BEFORE EVENT LOOP \n");
    // No fixed wake-up: the loop sleeps until a connection, the server's own deadline or a stop.
    while (webServerStop == 0) {
        if (socketReady(-1) || socketSelect(-1, -1))
            socketProcess(-1);
        emfSchedProcess();
    }
    WEBS_LOG(3, "WEB SERVER:: AFTER EVENT LOOP \n");
    webServerStop = 0;
    listeningPort = -1;
    stopSoundListFetch();
    websCloseServer();
    socketClose();
    errorSetHandler(nullptr);
    traceSetHandler(nullptr);
    return 0;
}
