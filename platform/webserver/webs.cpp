// The embedded web server over libmicrohttpd in external-select mode: requests handled one at a time.
#include "webserver/webs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "webserver/webs_vars.h"

struct websRec {
    MHD_Connection* connection = nullptr;
    std::string method;
    std::string uri;  // as received: path and query, undecoded
    std::string path;  // decoded path
    std::string query;  // after '?', then the POST body joined with '&'
    std::string body;
    std::map<std::string, std::string> vars;
    std::string output;  // what the handler wrote
    std::vector<std::pair<std::string, std::string>> headers;
    std::string redirect;
    bool upload = false;
    bool tooLarge = false;
    bool started = false;
    bool done = false;
    bool answered = false;
    size_t received = 0;
    int code = 200;
    unsigned long id = 0;
};

namespace {

struct UrlHandler {
    std::string prefix;
    std::string webDir;
    int arg;
    WebsUrlHandler handler;
    int flags;
};

void printServerError(int type, char* message) { std::printf("[GoAhead, ERROR] type: %d, %s \n", type, message); }

void printServerTrace(int, char* message)
{
    if (message)
        std::printf("[GoAhead] %s \n", message);
}

// The longest request target taken; a longer one is answered 414 before any handler runs.
constexpr size_t kMaxUri = 8192;

struct Server {
    // The first listens on the configured address; more may listen on the same port elsewhere.
    std::vector<MHD_Daemon*> daemons;
    int port = -1;
    unsigned idleTimeoutS = 30;
    unsigned long lastRequestId = 0;
    std::atomic<int> wakeFd {-1};
    std::string defaultDir = "kx7web";
    std::string ipaddr;
    std::string host = "localhost";
    std::string uploadUrl;
    WebsUploadSink uploadSink = nullptr;
    WebsErrorHandler errorHandler = printServerError;
    WebsTraceHandler traceHandler = printServerTrace;
    std::vector<UrlHandler> handlers;
    size_t formLimit = 64 * 1024;
    size_t uploadLimit = 16 * 1024 * 1024;
};

Server& server()
{
    static Server s;
    return s;
}

std::string vformat(const char* format, va_list ap)
{
    char buffer[1000];
    int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
    if (n < 0)
        return std::string();
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// The order the handlers are tried in: the one flagged first, then descending byte order of the
// prefixes, the one flagged last at the end.
bool handlerBefore(const UrlHandler& a, const UrlHandler& b)
{
    auto rank = [](const UrlHandler& h) {
        return (h.flags & WEBS_HANDLER_FIRST) ? 0 : (h.flags & WEBS_HANDLER_LAST) ? 2 : 1;
    };
    if (rank(a) != rank(b))
        return rank(a) < rank(b);
    return a.prefix > b.prefix;
}

const char* headerValue(MHD_Connection* c, const char* name)
{
    return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
}

websRec* newRequest(MHD_Connection* connection, const char* uri)
{
    auto* wp = new websRec;
    wp->connection = connection;
    wp->uri = uri ? uri : "";
    wp->id = ++server().lastRequestId;
    return wp;
}

void* onUri(void*, const char* uri, MHD_Connection* connection) { return newRequest(connection, uri); }

void onCompleted(void*, MHD_Connection*, void** cls, MHD_RequestTerminationCode)
{
    delete static_cast<websRec*>(*cls);
    *cls = nullptr;
}

void mhdLog(void*, const char* format, va_list ap)
{
    std::string text = vformat(format, ap);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    server().traceHandler(2, text.data());
}

MHD_Result queueText(MHD_Connection* c, unsigned code, const char* text)
{
    MHD_Response* r =
        MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", "text/html");
    MHD_Result ok = MHD_queue_response(c, code, r);
    MHD_destroy_response(r);
    return ok;
}

bool validHeaderText(const std::string& s)
{
    return s.find_first_of("\r\n") == std::string::npos && s.find('\0') == std::string::npos;
}

// Sends what the handler wrote: its own status line and headers when it begins with one.
MHD_Result answer(websRec* wp)
{
    wp->answered = true;
    if (!wp->redirect.empty()) {
        MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, "Location", wp->redirect.c_str());
        MHD_Result ok = MHD_queue_response(wp->connection, 302, r);
        MHD_destroy_response(r);
        return ok;
    }
    unsigned code = static_cast<unsigned>(wp->code);
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body = wp->output;
    bool typed = false;
    if (body.compare(0, 5, "HTTP/") == 0) {
        size_t end = body.find("\r\n\r\n");
        std::string head = body.substr(0, end == std::string::npos ? body.size() : end);
        body = end == std::string::npos ? std::string() : body.substr(end + 4);
        size_t lineEnd = head.find("\r\n");
        std::string status = head.substr(0, lineEnd);
        size_t sp = status.find(' ');
        if (sp != std::string::npos) {
            int c = std::atoi(status.c_str() + sp + 1);
            if (c >= 100 && c <= 599)
                code = static_cast<unsigned>(c);
        }
        while (lineEnd != std::string::npos) {
            size_t next = head.find("\r\n", lineEnd + 2);
            std::string line =
                head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            lineEnd = next;
            size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            if (strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "Connection") == 0)
                continue;
            if (strcasecmp(name.c_str(), "Content-Type") == 0)
                typed = true;
            headers.emplace_back(name, value);
        }
    }
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    if (!typed)
        MHD_add_response_header(r, "Content-Type", "text/html");
    for (const auto& h : headers)
        MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
    for (const auto& h : wp->headers)
        MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
    MHD_Result ok = MHD_queue_response(wp->connection, code, r);
    MHD_destroy_response(r);
    return ok;
}

void setStandardVars(websRec* wp)
{
    Server& s = server();
    const char* host = headerValue(wp->connection, "Host");
    wp->vars["HTTP_HOST"] = host ? host : s.host;
    wp->vars["REQUEST_METHOD"] = wp->method;
    wp->vars["QUERY_STRING"] = wp->query;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(wp->connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info && info->client_addr && info->client_addr->sa_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, text, sizeof text);
        wp->vars["REMOTE_ADDR"] = text;
    }
}

// Runs the URL handlers in their order; the first that answers 1 ends the search.
void runHandlers(websRec* wp)
{
    Server& s = server();
    std::vector<UrlHandler> order = s.handlers;
    std::stable_sort(order.begin(), order.end(), handlerBefore);
    for (const UrlHandler& h : order) {
        if (wp->path.compare(0, h.prefix.size(), h.prefix) != 0)
            continue;
        std::string prefix = h.prefix, dir = h.webDir, url = wp->uri, path = wp->path, query = wp->query;
        int handled = 0;
        try {
            handled = h.handler(wp, prefix.data(), dir.data(), h.arg, url.data(), path.data(), query.data());
        } catch (...) {
            websError(1, "URL handler of '%s' failed", h.prefix.c_str());
            wp->output = "HTTP/1.0 500 Internal Server Error\r\n\r\n";
            handled = 1;
        }
        if (handled)
            return;
    }
    wp->code = 404;
    wp->output = "<html><body>Not found</body></html>\r\n";
}

void passUpload(websRec* wp, const char* data, size_t size)
{
    Server& s = server();
    while (size > 0 && s.uploadSink) {
        int n = static_cast<int>(std::min<size_t>(size, WEBS_UPLOAD_BLOCK));
        try {
            s.uploadSink(wp, data, n);
        } catch (...) {
            websError(1, "upload sink failed");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

MHD_Result onRequest(void*, MHD_Connection* connection, const char* url, const char* method, const char*,
    const char* uploadData, size_t* uploadSize, void** cls)
{
    Server& s = server();
    auto* wp = static_cast<websRec*>(*cls);
    if (!wp) {
        wp = newRequest(connection, url);
        *cls = wp;
    }
    if (wp->answered) {
        *uploadSize = 0;
        return MHD_YES;
    }
    if (!wp->started) {
        wp->started = true;
        if (wp->uri.size() > kMaxUri) {
            websTrace(2, "webs: request target of %zu bytes refused\n", wp->uri.size());
            wp->answered = true;
            return queueText(connection, 414, "<html><body>Request target too long</body></html>\r\n");
        }
        wp->method = method;
        wp->path = url;
        size_t q = wp->uri.find('?');
        if (q != std::string::npos)
            wp->query = wp->uri.substr(q + 1);
        wp->upload = !s.uploadUrl.empty() && wp->uri.find(s.uploadUrl) != std::string::npos;
        // The sink may ask for the query's variables (a form token) before the body has come.
        if (wp->upload) {
            setStandardVars(wp);
            websDecodeVars(wp->query, wp->vars);
        }
        const char* length = headerValue(connection, "Content-Length");
        size_t limit = wp->upload ? s.uploadLimit : s.formLimit;
        if (length && std::strtoull(length, nullptr, 10) > limit) {
            websTrace(2, "webs: request body over %zu bytes refused\n", limit);
            wp->answered = true;
            return queueText(connection, 413, "<html><body>Request too large</body></html>\r\n");
        }
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        size_t limit = wp->upload ? s.uploadLimit : s.formLimit;
        wp->received += *uploadSize;
        if (wp->received > limit)
            wp->tooLarge = true;
        else if (wp->upload)
            passUpload(wp, uploadData, *uploadSize);
        else
            wp->body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (wp->tooLarge) {
        wp->answered = true;
        return queueText(connection, 413, "<html><body>Request too large</body></html>\r\n");
    }
    if (!wp->upload && wp->method == "POST" && !wp->body.empty()) {
        if (!wp->query.empty())
            wp->query += '&';
        wp->query += wp->body;
    }
    setStandardVars(wp);
    websDecodeVars(wp->query, wp->vars);
    runHandlers(wp);
    return answer(wp);
}

}  // namespace

void websSetDefaultDir(const char* dir) { server().defaultDir = dir ? dir : ""; }
void websSetIpaddr(const char* ipaddr) { server().ipaddr = std::string(ipaddr ? ipaddr : "").substr(0, 64); }
void websSetHost(const char* host) { server().host = std::string(host ? host : "").substr(0, 64); }
void websSetPassword(const char*) { }
void websSetBodyLimits(size_t formLimit, size_t uploadLimit)
{
    server().formLimit = formLimit;
    server().uploadLimit = uploadLimit;
}

namespace {
MHD_Daemon* startDaemon(uint32_t bindAddress, int port)
{
    Server& s = server();
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = bindAddress;
    // One address may hold a few connections at a time, so that a single host cannot fill the table.
    MHD_Daemon* d = MHD_start_daemon(MHD_USE_ERROR_LOG, static_cast<uint16_t>(port), nullptr, nullptr, onRequest,
        nullptr, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_URI_LOG_CALLBACK, onUri, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, onCompleted, nullptr, MHD_OPTION_EXTERNAL_LOGGER, mhdLog, nullptr,
        MHD_OPTION_CONNECTION_TIMEOUT, s.idleTimeoutS, MHD_OPTION_CONNECTION_LIMIT, 64u,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, 16u, MHD_OPTION_END);
    if (d) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        websTrace(0, "webs: Listening for HTTP requests at address %s\n", text);
    }
    return d;
}
}  // namespace

int websOpenServer(uint32_t bindAddress, int port, int retries)
{
    Server& s = server();
    websCloseServer();
    for (int p = port; p <= port + (port ? retries : 0); ++p) {
        if (MHD_Daemon* d = startDaemon(bindAddress, p)) {
            s.daemons.push_back(d);
            const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
            s.port = info ? info->port : p;
            return s.port;
        }
    }
    websError(1, "Couldn't open a socket on ports %d - %d", port, port + retries);
    return -1;
}

int websAddListener(uint32_t bindAddress)
{
    Server& s = server();
    if (s.daemons.empty())
        return -1;
    MHD_Daemon* d = startDaemon(bindAddress, s.port);
    if (!d) {
        websError(1, "Couldn't open a second socket on port %d", s.port);
        return -1;
    }
    s.daemons.push_back(d);
    return 0;
}

void websSetIdleTimeout(unsigned seconds) { server().idleTimeoutS = seconds; }

void websCloseServer()
{
    Server& s = server();
    for (MHD_Daemon* d : s.daemons)
        MHD_stop_daemon(d);
    s.daemons.clear();
    s.port = -1;
    s.handlers.clear();
    s.uploadUrl.clear();
    s.uploadSink = nullptr;
}

int websGetPort() { return server().port; }

void websUrlHandlerDefine(const char* prefix, const char* webDir, int arg, WebsUrlHandler handler, int flags)
{
    server().handlers.push_back({prefix ? prefix : "", webDir ? webDir : "", arg, handler, flags});
}

void websSetUploadHandler(const char* url, WebsUploadSink sink)
{
    server().uploadUrl = url ? url : "";
    server().uploadSink = sink;
}

void errorSetHandler(WebsErrorHandler handler) { server().errorHandler = handler ? handler : printServerError; }
void traceSetHandler(WebsTraceHandler handler) { server().traceHandler = handler ? handler : printServerTrace; }

void websError(int type, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    server().errorHandler(type, text.data());
}

void websTrace(int level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    server().traceHandler(level, text.data());
}

int websSecurityHandler(webs_t, char*, char*, int, char*, char*, char*) { return 0; }

namespace {
const char* contentType(const std::string& path)
{
    static const struct {
        const char* ext;
        const char* type;
    } types[] = {{".html", "text/html"}, {".htm", "text/html"}, {".css", "text/css"}, {".js", "application/javascript"},
        {".gif", "image/gif"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".ico", "image/x-icon"},
        {".txt", "text/plain"}};
    for (const auto& t : types) {
        size_t n = std::strlen(t.ext);
        if (path.size() >= n && strcasecmp(path.c_str() + path.size() - n, t.ext) == 0)
            return t.type;
    }
    return "application/octet-stream";
}
}  // namespace

int websDefaultHandler(webs_t wp, char*, char*, int, char*, char* path, char*)
{
    Server& s = server();
    std::string p = path ? path : "";
    auto notFound = [wp]() {
        wp->code = 404;
        wp->output = "<html><body>Not found</body></html>\r\n";
        return 1;
    };
    if (p.empty() || p[0] != '/' || p.find("..") != std::string::npos || p.find('\\') != std::string::npos)
        return notFound();
    char root[PATH_MAX], real[PATH_MAX];
    if (!realpath(s.defaultDir.c_str(), root))
        return notFound();
    std::string full = std::string(root) + p;
    if (!realpath(full.c_str(), real))
        return notFound();
    size_t rootLength = std::strlen(root);
    if (std::strncmp(real, root, rootLength) != 0 || real[rootLength] != '/')
        return notFound();
    int fd = open(real, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return notFound();
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return notFound();
    }
    std::string content;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<size_t>(n));
    close(fd);
    wp->output = std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + contentType(p) + "\r\n\r\n" + content;
    return 1;
}

const char* websGetVar(webs_t wp, const char* name, const char* def)
{
    auto it = wp->vars.find(name ? name : "");
    return it == wp->vars.end() ? def : it->second.c_str();
}

const char* websGetQuery(webs_t wp) { return wp->query.c_str(); }
const char* websGetDir(webs_t) { return server().defaultDir.c_str(); }
const char* websGetMethod(webs_t wp) { return wp->method.c_str(); }

const char* websGetCookie(webs_t wp, const char* name)
{
    return MHD_lookup_connection_value(wp->connection, MHD_COOKIE_KIND, name);
}

int websGetSocket(webs_t wp)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(wp->connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

bool websValid(webs_t wp) { return wp && !wp->done; }

int websWrite(webs_t wp, const char* format, ...)
{
    char buffer[1000];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    if (n >= static_cast<int>(sizeof buffer)) {
        n = sizeof buffer - 1;
        websTrace(0, "webs: websWrite lost data, buffer overflow\n");
    }
    wp->output.append(buffer, static_cast<size_t>(n));
    return n;
}

int websWriteBlock(webs_t wp, const char* data, int length)
{
    if (length <= 0)
        return 0;
    wp->output.append(data, static_cast<size_t>(length));
    return length;
}

void websAddHeader(webs_t wp, const char* name, const char* value)
{
    std::string n = name, v = value;
    if (validHeaderText(n) && validHeaderText(v) && n.find(':') == std::string::npos)
        wp->headers.emplace_back(n, v);
}

void websRedirect(webs_t wp, const char* url)
{
    // A location relative to this server: nothing the client wrote (its Host header) is sent back.
    std::string target = url ? url : "";
    if (!validHeaderText(target))
        target.clear();
    wp->redirect = "/" + target;
}

unsigned long websGetRequestId(webs_t wp) { return wp->id; }

void websDone(webs_t wp, int code)
{
    if (wp->done)
        return;
    wp->done = true;
    if (code != 200)
        wp->code = code;
}

int socketOpen()
{
    Server& s = server();
    if (s.wakeFd < 0)
        s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return s.wakeFd < 0 ? -1 : 0;
}

void socketClose()
{
    Server& s = server();
    const int fd = s.wakeFd.exchange(-1);
    if (fd >= 0)
        close(fd);
}

namespace {
// The earliest time the library wants to run again over all listeners: 0 when it holds work now,
// -1 when it waits only for sockets.
int libraryTimeoutMs()
{
    int timeout = -1;
    for (MHD_Daemon* d : server().daemons) {
        MHD_UNSIGNED_LONG_LONG t = 0;
        if (MHD_get_timeout(d, &t) != MHD_YES)
            continue;
        const int ms = t > INT_MAX ? INT_MAX : static_cast<int>(t);
        if (timeout < 0 || ms < timeout)
            timeout = ms;
    }
    return timeout;
}
}  // namespace

int socketReady(int) { return libraryTimeoutMs() == 0 ? 1 : 0; }

int socketSelect(int, int timeoutMs)
{
    Server& s = server();
    std::vector<pollfd> fds;
    if (s.wakeFd >= 0)
        fds.push_back({s.wakeFd, POLLIN, 0});
    // The library's sockets as it wants them watched now, level-triggered: data left unread and a
    // peer's close are seen again at every pass.
    for (MHD_Daemon* d : s.daemons) {
        fd_set reads, writes, errors;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        FD_ZERO(&errors);
        MHD_socket highest = 0;
        if (MHD_get_fdset2(d, &reads, &writes, &errors, &highest, FD_SETSIZE) != MHD_YES)
            continue;
        for (int fd = 0; fd <= highest; ++fd) {
            short events = 0;
            if (FD_ISSET(fd, &reads))
                events |= POLLIN;
            if (FD_ISSET(fd, &writes))
                events |= POLLOUT;
            if (events)
                fds.push_back({fd, events, 0});
        }
    }
    // The library's own deadline (idle connections, work it holds) wakes the loop as a socket does.
    const int library = libraryTimeoutMs();
    const bool libraryFirst = library >= 0 && (timeoutMs < 0 || library <= timeoutMs);
    const int timeout = libraryFirst ? library : timeoutMs;
    const int r = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
    if (r > 0 && s.wakeFd >= 0 && (fds[0].revents & POLLIN)) {
        uint64_t v;
        if (read(s.wakeFd, &v, sizeof v) < 0 && errno != EAGAIN)
            websTrace(0, "webs: wake-up read failed\n");
    }
    if (r > 0)
        return r;
    return r == 0 && libraryFirst ? 1 : 0;
}

void socketProcess(int)
{
    for (MHD_Daemon* d : server().daemons)
        MHD_run(d);
}

void emfSchedProcess()
{
    // Idle connections are closed by the socket layer within socketProcess.
}

void socketWake()
{
    Server& s = server();
    const int fd = s.wakeFd;
    if (fd >= 0) {
        uint64_t one = 1;
        if (write(fd, &one, sizeof one) < 0)
            return;
    }
}
