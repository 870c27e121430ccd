// The embedded web server over libmicrohttpd in external-select mode: requests handled one at a time.
#include "webserver/webs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hxl/hxl_accept_error.h"
#include "hxl/hxl_retry_backoff.h"
#include "hxl/loaded_library.h"
#include "webserver/webs_head_scan.h"
#include "webserver/webs_relay.h"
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
    bool closeAfter = false;  // the connection ends with the answer
    size_t received = 0;
    int code = 200;
    unsigned long id = 0;
    int mark = 0;  // the program's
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

// Connections held at once over all listeners; one address holds at most kPerAddress of them, and the
// last kReserved are kept for addresses that hold none, so that a few addresses cannot take them all.
constexpr unsigned kMaxConnections = 64;
constexpr unsigned kPerAddress = 8;
constexpr unsigned kReserved = 16;
// A connection's memory in the HTTP library holds a head (the relay hands on nothing after it before
// the library has taken it), a copy of its first Cookie field's value, a record of 64 bytes for each
// of its parts (fields, cookies, parts of its query) and the answer's head (a few hundred bytes; a
// few KB are left for it): every head the scan takes fits. The library clears a connection's memory
// whole after each request, so an open connection that served one holds all of it.
constexpr size_t kLibraryRecord = 64;
constexpr size_t kAnswerHead = 3 * 1024;
constexpr size_t kConnectionMemory = 2 * HeadScan::kLargestHead + HeadScan::kMostParts * kLibraryRecord + kAnswerHead;

// While accepting fails for want of descriptors or memory, the listening sockets rest for a pause that
// doubles from the first to the longest; the connections already taken are served meanwhile.
constexpr uint32_t kAcceptPauseMs = 10;
constexpr uint32_t kAcceptPauseMaxMs = 1000;

// The HTTP library's functions. The library and the TLS libraries it brings are loaded when the first
// connection comes, not with the program: a phone whose pages nobody opens never pays for their pages.
struct Http {
    decltype(&MHD_start_daemon) start_daemon = nullptr;
    decltype(&MHD_stop_daemon) stop_daemon = nullptr;
    decltype(&MHD_run) run = nullptr;
    decltype(&MHD_run_from_select) run_from_select = nullptr;
    decltype(&MHD_add_connection) add_connection = nullptr;
    decltype(&MHD_get_timeout) get_timeout = nullptr;
    decltype(&MHD_get_fdset2) get_fdset2 = nullptr;
    decltype(&MHD_get_connection_info) get_connection_info = nullptr;
    decltype(&MHD_lookup_connection_value) lookup_connection_value = nullptr;
    decltype(&MHD_get_connection_values) get_connection_values = nullptr;
    decltype(&MHD_create_response_from_buffer) create_response_from_buffer = nullptr;
    decltype(&MHD_add_response_header) add_response_header = nullptr;
    decltype(&MHD_queue_response) queue_response = nullptr;
    decltype(&MHD_destroy_response) destroy_response = nullptr;
    bool loaded = false;
    std::string error;  // why it is not
};

// The functions, all of them or none (the library or one of its functions missing); the library stays
// loaded. Called first on the web server's thread, before any daemon exists.
const Http& http()
{
    static const Http loaded = [] {
        Http h;
        LoadedLibrary library("libmicrohttpd.so.12");
        library.find("MHD_start_daemon", &h.start_daemon)
            .find("MHD_stop_daemon", &h.stop_daemon)
            .find("MHD_run", &h.run)
            .find("MHD_run_from_select", &h.run_from_select)
            .find("MHD_add_connection", &h.add_connection)
            .find("MHD_get_timeout", &h.get_timeout)
            .find("MHD_get_fdset2", &h.get_fdset2)
            .find("MHD_get_connection_info", &h.get_connection_info)
            .find("MHD_lookup_connection_value", &h.lookup_connection_value)
            .find("MHD_get_connection_values", &h.get_connection_values)
            .find("MHD_create_response_from_buffer", &h.create_response_from_buffer)
            .find("MHD_add_response_header", &h.add_response_header)
            .find("MHD_queue_response", &h.queue_response)
            .find("MHD_destroy_response", &h.destroy_response);
        h.loaded = library.usable();
        h.error = library.error();
        return h;
    }();
    return loaded;
}

std::atomic<int64_t (*)()> clockSource {nullptr};

int64_t monotonicMs()
{
    if (int64_t(*clock)() = clockSource.load())
        return clock();
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// An open connection: its peer's address, the moment it is closed unless its request moved on (0: none
// of ours; the idle time-out still holds), and the relay that hands the library what the client sends
// once its heads are read. It is kept until the library has closed its end and the client's
// connection is over.
struct Connection {
    MHD_Connection* connection;  // null until the library takes it, and after it closed it
    uint32_t address;
    int libraryFd;  // the library's end of the relay
    int64_t deadline;
    std::unique_ptr<Relay> relay;  // null once the client's connection is over
    unsigned requests = 0;  // requests the library has taken on it
    bool libraryClosed = false;
    bool lingering = false;  // its relay waits for the client to close after a refusal
};

struct Server {
    // Started when the first connection comes; it is handed each connection that is taken.
    MHD_Daemon* daemon = nullptr;
    // The first listens on the configured address; more may listen on the same port elsewhere.
    std::vector<int> listeners;
    int port = -1;
    unsigned idleTimeoutS = 30;
    unsigned long lastRequestId = 0;
    std::atomic<int> wakeFd {-1};
    std::string defaultDir = "kx7web";
    std::string ipaddr;
    std::string host = "localhost";
    std::string uploadUrl;
    WebsUploadSink uploadSink = nullptr;
    WebsUploadEnd uploadEnd = nullptr;
    WebsErrorHandler errorHandler = printServerError;
    WebsTraceHandler traceHandler = printServerTrace;
    std::vector<UrlHandler> handlers;
    size_t formLimit = 64 * 1024;
    size_t uploadLimit = 16 * 1024 * 1024;
    std::list<Connection> connections;
    unsigned headerMs = 10000;
    unsigned bodyBaseMs = 10000;
    size_t bodyBytesPerS = 16 * 1024;
    RetryBackoff acceptPause {kAcceptPauseMs, kAcceptPauseMaxMs};
    int64_t acceptAt = 0;  // while accepting fails: when the listening sockets are looked at again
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
    return http().lookup_connection_value(c, MHD_HEADER_KIND, name);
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

Connection* tracked(MHD_Connection* c)
{
    for (Connection& k : server().connections)
        if (k.connection == c)
            return &k;
    return nullptr;
}

void setDeadline(MHD_Connection* c, int64_t deadline)
{
    if (Connection* k = tracked(c))
        k->deadline = deadline;
}

void onCompleted(void*, MHD_Connection* connection, void** cls, MHD_RequestTerminationCode)
{
    Server& s = server();
    auto* wp = static_cast<websRec*>(*cls);
    if (wp && wp->upload && s.uploadEnd) {
        try {
            s.uploadEnd(wp);
        } catch (...) {
            websError(1, "upload end handler failed");
        }
    }
    delete wp;
    *cls = nullptr;
    // A connection kept open waits idle for its next request, whose headers then have their time.
    setDeadline(connection, monotonicMs() + int64_t(s.idleTimeoutS) * 1000 + s.headerMs);
}

// Whether a connection from the address is taken now.
bool admitted(uint32_t address)
{
    const Server& s = server();
    const unsigned total = unsigned(s.connections.size());
    const unsigned held = unsigned(std::count_if(
        s.connections.begin(), s.connections.end(), [address](const Connection& k) { return k.address == address; }));
    if (total < kMaxConnections && held < kPerAddress && (held == 0 || total < kMaxConnections - kReserved))
        return true;
    websTrace(2, "webs: connection refused: %u held, %u from the address\n", total, held);
    return false;
}

void onConnection(void*, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        if (Connection* k = tracked(connection)) {
            k->connection = nullptr;
            k->libraryClosed = true;
        }
        return;
    }
    const MHD_ConnectionInfo* f = http().get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    for (Connection& k : server().connections)
        if (f && !k.connection && !k.libraryClosed && k.libraryFd == f->connect_fd) {
            k.connection = connection;
            return;
        }
}

// Ends the connections whose request is late: the library finds them closed at its next run.
void closeLateConnections()
{
    const int64_t now = monotonicMs();
    for (Connection& k : server().connections) {
        if (k.deadline == 0 || now < k.deadline || !k.relay)
            continue;
        websTrace(2, "webs: connection closed: its request came too slowly\n");
        k.relay->cut();
        k.deadline = 0;
    }
}

// Milliseconds to the earliest deadline of a connection, -1 for none.
int deadlineTimeoutMs()
{
    int64_t first = 0;
    for (const Connection& k : server().connections)
        if (k.deadline != 0 && (first == 0 || k.deadline < first))
            first = k.deadline;
    if (first == 0)
        return -1;
    return int(std::clamp<int64_t>(first - monotonicMs(), 0, INT_MAX));
}

void mhdLog(void*, const char* format, va_list ap)
{
    std::string text = vformat(format, ap);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // The library's end of a relay is a local socket: the TCP options it tries on it do not apply.
    for (const char* moot : {"Setting TCP_NODELAY", "Setting TCP_CORK", "Failed to push the data"})
        if (text.starts_with(moot))
            return;
    server().traceHandler(2, text.data());
}

// A refusal the connection does not outlive: what follows on it is not read as another request.
MHD_Result refuse(MHD_Connection* c, unsigned code, const char* text)
{
    MHD_Response* r =
        http().create_response_from_buffer(std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_MUST_COPY);
    http().add_response_header(r, "Content-Type", "text/html");
    http().add_response_header(r, "Connection", "close");
    MHD_Result ok = http().queue_response(c, code, r);
    http().destroy_response(r);
    return ok;
}

// The request's framing headers, as many times as each came.
struct Framing {
    std::vector<std::string> contentLength;
    std::vector<std::string> transferEncoding;
    int hosts = 0;
    int spacedNames = 0;
};

MHD_Result addFraming(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* f = static_cast<Framing*>(cls);
    if (!key)
        return MHD_YES;
    // A name the library kept with white space in it had white space before its colon.
    if (std::strpbrk(key, " \t"))
        ++f->spacedNames;
    if (strcasecmp(key, "Content-Length") == 0)
        f->contentLength.emplace_back(value ? value : "");
    else if (strcasecmp(key, "Transfer-Encoding") == 0)
        f->transferEncoding.emplace_back(value ? value : "");
    else if (strcasecmp(key, "Host") == 0)
        ++f->hosts;
    return MHD_YES;
}

std::string trimmedLower(std::string s)
{
    const size_t first = s.find_first_not_of(" \t");
    const size_t last = s.find_last_not_of(" \t");
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The status that the request's framing is refused with, 0 when it is sound: a body whose length two
// headers tell, lengths that differ, a transfer coding in an HTTP/1.0 request, a field name with white
// space, an HTTP/1.1 request without exactly one Host (400), and a transfer coding other than chunked
// (501).
unsigned framingFault(MHD_Connection* c, const char* version)
{
    Framing f;
    http().get_connection_values(c, MHD_HEADER_KIND, addFraming, &f);
    const bool http11 = version && std::strcmp(version, "HTTP/1.1") == 0;
    if (f.spacedNames > 0 || (!f.transferEncoding.empty() && (!f.contentLength.empty() || !http11)))
        return 400;
    for (const std::string& length : f.contentLength)
        if (trimmedLower(length) != trimmedLower(f.contentLength.front()))
            return 400;
    if (f.hosts > 1 || (http11 && f.hosts == 0))
        return 400;
    if (f.transferEncoding.size() > 1 ||
        (f.transferEncoding.size() == 1 && trimmedLower(f.transferEncoding.front()) != "chunked"))
        return 501;
    return 0;
}

// The library has taken the connection's next head, its fields and cookies in its memory: the relay
// hands on what follows it.
void headTaken(MHD_Connection* c)
{
    if (Connection* k = tracked(c); k && k->relay)
        k->relay->taken(++k->requests);
}

// Why the request's head as it came on the connection is refused, null when it is sound: the library
// took no head the scan did not find whole and sound (a faulty one never reaches it). Once a head is
// not read on, the connection ends with the answer.
const char* headFault(MHD_Connection* c, websRec* wp)
{
    Connection* k = tracked(c);
    const bool sound = k && k->relay && k->relay->heads().head(k->requests) == HeadScan::Head::Sound;
    wp->closeAfter = !sound || k->relay->heads().endsAt(k->requests);
    return sound ? nullptr : "not read whole before the HTTP library took it";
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
        MHD_Response* r = http().create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        http().add_response_header(r, "Location", wp->redirect.c_str());
        MHD_Result ok = http().queue_response(wp->connection, 302, r);
        http().destroy_response(r);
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
    MHD_Response* r = http().create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    if (!typed)
        http().add_response_header(r, "Content-Type", "text/html");
    if (wp->closeAfter)
        http().add_response_header(r, "Connection", "close");
    for (const auto& h : headers)
        http().add_response_header(r, h.first.c_str(), h.second.c_str());
    for (const auto& h : wp->headers)
        http().add_response_header(r, h.first.c_str(), h.second.c_str());
    MHD_Result ok = http().queue_response(wp->connection, code, r);
    http().destroy_response(r);
    return ok;
}

void setStandardVars(websRec* wp)
{
    Server& s = server();
    const char* host = headerValue(wp->connection, "Host");
    wp->vars["HTTP_HOST"] = host ? host : s.host;
    wp->vars["REQUEST_METHOD"] = wp->method;
    wp->vars["QUERY_STRING"] = wp->query;
    const MHD_ConnectionInfo* info = http().get_connection_info(wp->connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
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

MHD_Result onRequest(void*, MHD_Connection* connection, const char* url, const char* method, const char* version,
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
        headTaken(connection);
        if (wp->uri.size() > kMaxUri) {
            websTrace(2, "webs: request target of %zu bytes refused\n", wp->uri.size());
            wp->answered = true;
            return refuse(connection, 414, "<html><body>Request target too long</body></html>\r\n");
        }
        if (const char* fault = headFault(connection, wp)) {
            websTrace(2, "webs: request head refused: %s\n", fault);
            wp->answered = true;
            return refuse(connection, 400, "<html><body>Bad request</body></html>\r\n");
        }
        if (const unsigned fault = framingFault(connection, version)) {
            websTrace(2, "webs: request framing refused with %u\n", fault);
            wp->answered = true;
            return refuse(connection, fault,
                fault == 501 ? "<html><body>Transfer coding not implemented</body></html>\r\n"
                             : "<html><body>Bad request</body></html>\r\n");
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
            return refuse(connection, 413, "<html><body>Request too large</body></html>\r\n");
        }
        // The headers are in; the body has its time, scaled to the length it announces.
        const size_t expected = length ? std::strtoull(length, nullptr, 10) : limit;
        setDeadline(
            connection, monotonicMs() + s.bodyBaseMs + int64_t(expected / std::max<size_t>(s.bodyBytesPerS, 1)) * 1000);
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
        return refuse(connection, 413, "<html><body>Request too large</body></html>\r\n");
    }
    if (!wp->upload && wp->method == "POST" && !wp->body.empty()) {
        if (!wp->query.empty())
            wp->query += '&';
        wp->query += wp->body;
    }
    setStandardVars(wp);
    websDecodeVars(wp->query, wp->vars);
    runHandlers(wp);
    // Sending the answer is left to the idle time-out.
    setDeadline(connection, 0);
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
// A listening socket on the address and port, set up as the HTTP library sets up its own; -1 when the
// port is taken.
int openListener(uint32_t bindAddress, int port, int* boundPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = bindAddress;
    socklen_t length = sizeof addr;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        close(fd);
        return -1;
    }
    *boundPort = ntohs(addr.sin_port);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    websTrace(0, "webs: Listening for HTTP requests at address %s\n", text);
    return fd;
}

// The daemon the connections are handed to; it listens on no socket of its own. The connection
// limits are the server's (admitted), checked before a connection reaches it.
MHD_Daemon* startDaemon()
{
    const Server& s = server();
    return http().start_daemon(MHD_USE_ERROR_LOG | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, onRequest, nullptr,
        MHD_OPTION_EXTERNAL_LOGGER, mhdLog, nullptr, MHD_OPTION_URI_LOG_CALLBACK, onUri, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, onCompleted, nullptr, MHD_OPTION_NOTIFY_CONNECTION, onConnection, nullptr,
        MHD_OPTION_CONNECTION_TIMEOUT, s.idleTimeoutS, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_END);
}

// Whether the library serves, its daemon started with the first connection. Without it the listening
// sockets are closed, so that no connection waits for an answer that cannot come.
bool daemonReady()
{
    Server& s = server();
    if (s.daemon)
        return true;
    if (!http().loaded)
        websError(1, "Couldn't load the HTTP library: %s", http().error.c_str());
    else if (!(s.daemon = startDaemon()))
        websError(1, "Couldn't serve the socket on port %d", s.port);
    if (s.daemon)
        return true;
    for (const int fd : s.listeners)
        close(fd);
    s.listeners.clear();
    return false;
}

// Takes a connection the server admits: its relay's other end goes to the library.
void take(int fd, const sockaddr_in& from)
{
    Server& s = server();
    const uint32_t address = ntohl(from.sin_addr.s_addr);
    if (!admitted(address) || !daemonReady()) {
        close(fd);
        return;
    }
    auto relay = std::make_unique<Relay>(fd);
    const int libraryFd = relay->open();
    if (libraryFd < 0) {
        websTrace(0, "webs: connection refused: no socket pair\n");
        return;
    }
    s.connections.push_back({nullptr, address, libraryFd, monotonicMs() + s.headerMs, std::move(relay)});
    // The library closes its end when it does not take it.
    if (http().add_connection(s.daemon, libraryFd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != MHD_YES) {
        websTrace(0, "webs: connection refused by the HTTP library\n");
        s.connections.pop_back();
    }
}

// The time left of the listening sockets' pause after a failed accept; -1 when they are not paused.
int acceptPauseMs()
{
    const Server& s = server();
    if (s.acceptAt == 0)
        return -1;
    const int64_t left = s.acceptAt - monotonicMs();
    return left > 0 ? int(std::min<int64_t>(left, INT_MAX)) : -1;
}

// Takes the connections waiting on the listening sockets, a few at a time, unless they are paused.
void acceptConnections()
{
    constexpr int kPerPass = 16;
    Server& s = server();
    if (acceptPauseMs() >= 0)
        return;
    for (size_t i = 0; i < s.listeners.size(); ++i)
        for (int n = 0; n < kPerPass && i < s.listeners.size(); ++n) {
            sockaddr_in from {};
            socklen_t length = sizeof from;
            const int fd =
                accept4(s.listeners[i], reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                s.acceptPause.Succeeded();
                s.acceptAt = 0;
                take(fd, from);
                continue;
            }
            const int e = errno;
            const AcceptFailure failure = classify_accept_failure(e);
            if (failure == AcceptFailure::kQueueEmpty)
                break;
            // A connection that failed before it was taken costs nothing more.
            if (failure == AcceptFailure::kConnectionLost)
                continue;
            // Out of descriptors or memory: every listening socket rests, its connections waiting in its
            // queue. Told once for each run of failures.
            if (s.acceptPause.failures() == 0) {
                const char* text = strerrordesc_np(e);
                websError(1,
                    "webs: accepting connections failed: %s (%d); tried again after %u ms, then at most "
                    "every %u ms, until it succeeds",
                    text ? text : "unknown", e, kAcceptPauseMs, kAcceptPauseMaxMs);
            }
            s.acceptAt = monotonicMs() + s.acceptPause.Failed(-1);
            return;
        }
}
}  // namespace

int websOpenServer(uint32_t bindAddress, int port, int retries)
{
    Server& s = server();
    websCloseServer();
    for (int p = port; p <= port + (port ? retries : 0); ++p) {
        int bound = p;
        const int fd = openListener(bindAddress, p, &bound);
        if (fd >= 0) {
            s.listeners.push_back(fd);
            s.port = bound;
            return s.port;
        }
    }
    websError(1, "Couldn't open a socket on ports %d - %d", port, port + retries);
    return -1;
}

int websAddListener(uint32_t bindAddress)
{
    Server& s = server();
    if (s.port < 0)
        return -1;
    int bound = s.port;
    const int fd = openListener(bindAddress, s.port, &bound);
    if (fd < 0) {
        websError(1, "Couldn't open a second socket on port %d", s.port);
        return -1;
    }
    s.listeners.push_back(fd);
    return 0;
}

void websSetIdleTimeout(unsigned seconds) { server().idleTimeoutS = seconds; }

void websSetClock(int64_t (*clock)()) { clockSource = clock; }

void websSetRequestDeadlines(unsigned headerMs, unsigned bodyBaseMs, size_t bodyBytesPerS)
{
    Server& s = server();
    s.headerMs = headerMs;
    s.bodyBaseMs = bodyBaseMs;
    s.bodyBytesPerS = bodyBytesPerS;
}

void websCloseServer()
{
    Server& s = server();
    if (s.daemon)
        http().stop_daemon(s.daemon);
    s.daemon = nullptr;
    s.connections.clear();
    for (const int fd : s.listeners)
        close(fd);
    s.listeners.clear();
    s.port = -1;
    s.handlers.clear();
    s.uploadUrl.clear();
    s.uploadSink = nullptr;
    s.uploadEnd = nullptr;
    s.acceptPause.Succeeded();
    s.acceptAt = 0;
}

int websGetPort() { return server().port; }

void websUrlHandlerDefine(const char* prefix, const char* webDir, int arg, WebsUrlHandler handler, int flags)
{
    server().handlers.push_back({prefix ? prefix : "", webDir ? webDir : "", arg, handler, flags});
}

void websSetUploadHandler(const char* url, WebsUploadSink sink, WebsUploadEnd end)
{
    server().uploadUrl = url ? url : "";
    server().uploadSink = sink;
    server().uploadEnd = end;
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
    size_t length = 0;
    return websGetVarBytes(wp, name, def, &length);
}

const char* websGetVarBytes(webs_t wp, const char* name, const char* def, size_t* length)
{
    auto it = wp->vars.find(name ? name : "");
    if (it == wp->vars.end()) {
        *length = def ? std::strlen(def) : 0;
        return def;
    }
    *length = it->second.size();
    return it->second.c_str();
}

const char* websGetQuery(webs_t wp) { return wp->query.c_str(); }
const char* websGetDir(webs_t) { return server().defaultDir.c_str(); }
const char* websGetMethod(webs_t wp) { return wp->method.c_str(); }

const char* websGetCookie(webs_t wp, const char* name)
{
    return http().lookup_connection_value(wp->connection, MHD_COOKIE_KIND, name);
}

int websGetSocket(webs_t wp)
{
    const Connection* k = tracked(wp->connection);
    return k && k->relay ? k->relay->client() : -1;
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

void websSetRequestMark(webs_t wp, int mark) { wp->mark = mark; }

int websGetRequestMark(webs_t wp) { return wp->mark; }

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
// The earliest time the library wants to run again: 0 when it holds work now, -1 when it waits only
// for sockets.
int libraryTimeoutMs()
{
    MHD_UNSIGNED_LONG_LONG t = 0;
    if (!server().daemon || http().get_timeout(server().daemon, &t) != MHD_YES)
        return -1;
    return t > INT_MAX ? INT_MAX : static_cast<int>(t);
}
}  // namespace

int socketReady(int) { return libraryTimeoutMs() == 0 || deadlineTimeoutMs() == 0 ? 1 : 0; }

int socketSelect(int, int timeoutMs)
{
    Server& s = server();
    std::vector<pollfd> fds;
    if (s.wakeFd >= 0)
        fds.push_back({s.wakeFd, POLLIN, 0});
    // Paused listening sockets are left out: their waiting connections would wake the loop at once.
    const int paused = acceptPauseMs();
    if (paused < 0)
        for (const int fd : s.listeners)
            fds.push_back({fd, POLLIN, 0});
    for (const Connection& k : s.connections)
        if (k.relay)
            k.relay->watch(fds);
    // The library's sockets as it wants them watched now, level-triggered: data left unread and a
    // peer's close are seen again at every pass.
    fd_set reads, writes, errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    MHD_socket highest = 0;
    if (s.daemon && http().get_fdset2(s.daemon, &reads, &writes, &errors, &highest, FD_SETSIZE) == MHD_YES)
        for (int fd = 0; fd <= highest; ++fd) {
            const short events = short((FD_ISSET(fd, &reads) ? POLLIN : 0) | (FD_ISSET(fd, &writes) ? POLLOUT : 0));
            if (events)
                fds.push_back({fd, events, 0});
        }
    // The library's own deadline (idle connections, work it holds), a request's and the end of the
    // listening sockets' pause wake the loop as a socket does.
    int library = libraryTimeoutMs();
    for (const int late : {deadlineTimeoutMs(), paused})
        if (late >= 0 && (library < 0 || late < library))
            library = late;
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

namespace {
// Runs the daemon on the readiness of its sockets now.
void runDaemon(MHD_Daemon* d)
{
    fd_set reads, writes, errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    MHD_socket highest = 0;
    if (!http().run_from_select || http().get_fdset2(d, &reads, &writes, &errors, &highest, FD_SETSIZE) != MHD_YES) {
        http().run(d);
        return;
    }
    std::vector<pollfd> fds;
    for (int fd = 0; fd <= highest; ++fd) {
        const short events = short((FD_ISSET(fd, &reads) ? POLLIN : 0) | (FD_ISSET(fd, &writes) ? POLLOUT : 0));
        if (events || FD_ISSET(fd, &errors))
            fds.push_back({fd, events, 0});
    }
    if (poll(fds.data(), nfds_t(fds.size()), 0) < 0)
        fds.clear();
    // The library takes a socket in the error set for a broken one: only what poll says broken is.
    const fd_set watchedErrors = errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    for (const pollfd& p : fds) {
        if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR)))
            FD_SET(p.fd, &reads);
        if ((p.events & POLLOUT) && (p.revents & (POLLOUT | POLLHUP | POLLERR)))
            FD_SET(p.fd, &writes);
        if (FD_ISSET(p.fd, &watchedErrors) && (p.revents & POLLERR))
            FD_SET(p.fd, &errors);
    }
    http().run_from_select(d, &reads, &writes, &errors);
}

// Moves what can move on every relay; a relay whose client's connection is over closes its sockets,
// and a connection is forgotten once the library closed its end too.
void moveRelays()
{
    for (Connection& k : server().connections)
        if (k.relay) {
            k.relay->move();
            if (k.relay->done())
                k.relay.reset();
            else if (k.relay->lingering() && !k.lingering) {
                // A client that does not close after its refusal is closed at the time its headers had.
                k.lingering = true;
                k.deadline = monotonicMs() + server().headerMs;
            }
        }
    std::erase_if(server().connections, [](const Connection& k) { return k.libraryClosed && !k.relay; });
}
}  // namespace

void socketProcess(int)
{
    acceptConnections();
    closeLateConnections();
    moveRelays();
    if (MHD_Daemon* d = server().daemon)
        runDaemon(d);
    // What the library answered goes out in the same turn.
    moveRelays();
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
