// The embedded web server: URL handlers by prefix, decoded variables, upload stream, hooks, event loop.
#pragma once

#include <cstddef>
#include <cstdint>

// One request as the server hands it to a URL handler; valid until websDone.
struct websRec;
using webs_t = websRec*;

// A URL handler: 1 when it has handled the request.
using WebsUrlHandler = int (*)(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);
// Takes one block (at most 2048 bytes) of the body of an upload request.
using WebsUploadSink = int (*)(webs_t wp, const char* data, int length);
// Told once an upload request is over: answered, or its connection closed before (its handler then
// never runs).
using WebsUploadEnd = void (*)(webs_t wp);
using WebsErrorHandler = void (*)(int type, char* message);
using WebsTraceHandler = void (*)(int level, char* message);

constexpr int WEBS_HANDLER_FIRST = 0x1;
constexpr int WEBS_HANDLER_LAST = 0x2;
constexpr int WEBS_UPLOAD_BLOCK = 2048;

// Server configuration. The limits refuse a request with 413 before its handlers run.
void websSetDefaultDir(const char* dir);
void websSetIpaddr(const char* ipaddr);
void websSetHost(const char* host);
void websSetPassword(const char* password);
void websSetBodyLimits(size_t formLimit, size_t uploadLimit);

// Opens the listening socket on the bind address (network order) and the first free port of
// port .. port+retries (port 0: any free port). The port listened on, or -1.
int websOpenServer(uint32_t bindAddress, int port, int retries);
// Listens on another address with the port of websOpenServer; 0 when it does.
int websAddListener(uint32_t bindAddress);
// Seconds an idle connection is kept; for servers opened afterwards.
void websSetIdleTimeout(unsigned seconds);
// The time a connection has for a request's headers, and for its body: bodyBaseMs plus a second for
// each bodyBytesPerS bytes its length announces (or its limit, when it tells none).
void websSetRequestDeadlines(unsigned headerMs, unsigned bodyBaseMs, size_t bodyBytesPerS);
// Where those deadlines take the monotonic milliseconds from (null: the system's clock).
void websSetClock(int64_t (*clock)());
void websCloseServer();
int websGetPort();

void websUrlHandlerDefine(const char* prefix, const char* webDir, int arg, WebsUrlHandler handler, int flags);
// Body of a request whose URL contains the text goes block by block to the sink, not into the query;
// the end handler, when given, is told when each such request is over.
void websSetUploadHandler(const char* url, WebsUploadSink sink, WebsUploadEnd end = nullptr);
void errorSetHandler(WebsErrorHandler handler);
void traceSetHandler(WebsTraceHandler handler);
// Reports through the error handler.
void websError(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void websTrace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The server's own handlers: every request passes (no password), files of the web directory.
int websSecurityHandler(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);
int websDefaultHandler(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);

// Request access. websGetVar: the default when absent, "" when present without a value.
const char* websGetVar(webs_t wp, const char* name, const char* def);
// The same with the value's length in bytes: a value keeps the NUL bytes it was sent with.
const char* websGetVarBytes(webs_t wp, const char* name, const char* def, size_t* length);
const char* websGetQuery(webs_t wp);
const char* websGetDir(webs_t wp);
const char* websGetMethod(webs_t wp);
// A cookie of the request, or null.
const char* websGetCookie(webs_t wp, const char* name);
int websGetSocket(webs_t wp);
bool websValid(webs_t wp);
// Formats printf-style into a 1000-character buffer (longer output is cut and reported).
int websWrite(webs_t wp, const char* format, ...) __attribute__((format(printf, 2, 3)));
int websWriteBlock(webs_t wp, const char* data, int length);
// A header sent besides those the handler writes (name and value without CR or LF).
void websAddHeader(webs_t wp, const char* name, const char* value);
// A 302 answer to "/<url>" on this server.
void websRedirect(webs_t wp, const char* url);
// A number of its own for each request the server takes (an upload's blocks carry their request's).
unsigned long websGetRequestId(webs_t wp);
// A number the program keeps with the request until it is over; 0 until set.
void websSetRequestMark(webs_t wp, int mark);
int websGetRequestMark(webs_t wp);
// Completes the response; the handle is not used after it.
void websDone(webs_t wp, int code);

// The event loop, driven by its owner's thread.
int socketOpen();
void socketClose();
// Ready work without waiting: nonzero when the library holds some.
int socketReady(int sid);
// Waits up to timeoutMs (-1: until something happens) for a socket, the library's own deadline or a
// wake-up; nonzero when socketProcess has work.
int socketSelect(int sid, int timeoutMs);
void socketProcess(int sid);
void emfSchedProcess();
// Ends a socketSelect wait now (any thread).
void socketWake();
