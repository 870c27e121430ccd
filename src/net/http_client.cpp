// The HTTP download job: URL and proxy parsing, name lookup, connect, request, reply reading and status.
#include "net/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "net/net_wait_clock.h"
#include "runtime/errno_text.h"
#include "runtime/power_mgr.h"
#include "runtime/utils.h"

namespace {

const long kRecvChunk = 8192;
const long kGrowStep = 65536;
// This limits one wait, not the whole job: a server that keeps sending a little at a time can take
// longer in total.
const int kReplyWaitMs = 30000;
const long kMaxUrl = 8192;
const long kMaxScheme = 49;
const long kMaxHost = 4095;

#define HTTP_TRACE(level, ...) NET_TRACE(HttpDebugGroup, level, __VA_ARGS__)

}  // namespace

// The text goes to the trace in execute(), while the code becomes the job's result.
HC_Exception::HC_Exception(int code, const char* format, ...)
    : code_(code)
{
    va_list args;
    va_start(args, format);
    message_.vformat(format, args);
    va_end(args);
}

// The job starts running inside the constructor. A negative max_size becomes 0, and a null URL
// becomes an empty one.
HTTP_client::HTTP_client(const char* url, int max_size)
    : HXL_Thread("HTTP_cli")
    , fd_(-1)
    , data_(nullptr)
    , data_size_(0)
    , status_ {}
    , reason_ {}
    , error_(0)
    , result_(0)
    , recv_buf_(nullptr)
    , max_size_(max_size < 0 ? 0 : max_size)
    , active_(true)
    , job_error_(0)
    , job_result_(0)
{
    HTTP_TRACE(HXL_DL_INFO, "Entering constructor\n");
    url_ = KX::String(url ? url : "");
    // A bare space would end the target in the request line: "/a b" is sent as "/a%20b".
    url_.replace(" ", "%20");
    // This must stay last: execute() runs on the new thread and uses the fields set above.
    start();
    HTTP_TRACE(HXL_DL_INFO, "HTTP job started\n");
}

HTTP_client::~HTTP_client()
{
    HTTP_TRACE(HXL_DL_INFO, "Entering destructor\n");
    // The thread has to be gone before data_ is freed, because readReply and takeBody write to it
    // without the lock.
    stop_and_join();
    HTTP_TRACE(HXL_DL_INFO, "Job stopped\n");
    std::free(data_);
}

// Returns 1 while the job runs and leaves both outputs untouched; afterwards 0 for success or 2
// for failure. On success the buffer passes to the caller, who releases it with free().
int HTTP_client::getData(char** data, long* size)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (active_) {
        HTTP_TRACE(HXL_DL_INFO, "Job still active..\n");
        return 1;
    }
    if (error_ == 0) {
        *data = data_;
        *size = data_ ? data_size_ : 0;
        // The object gives up the buffer, so the destructor does not free it, and a second call
        // yields null and size 0.
        data_ = nullptr;
    } else {
        *data = nullptr;
        *size = 0;
    }
    HTTP_TRACE(HXL_DL_INFO, "getData: returned %ld bytes\n", *size);
    return error_;
}

// Reports the cancellation at once without waiting for the thread, which finishes later on its
// own. A job that has already ended keeps its result, and false is returned.
bool HTTP_client::cancel()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (!active_) {
        HTTP_TRACE(HXL_DL_ERROR, "Job not active; cancel request ignored\n");
        return false;
    }
    HTTP_TRACE(HXL_DL_INFO, "Requesting stop\n");
    active_ = false;
    error_ = 2;
    result_ = HC_CANCELLED;
    interruptWait();
    return true;
}

// The base wake runs before mutex_ is taken; the lock is needed only for the look at fd_.
void HTTP_client::wake()
{
    HXL_Thread::wake();
    HXL_Guard<HXL_Mutex> guard(mutex_);
    interruptWait();
}

// The caller must hold mutex_. The job closes fd_ and sets it to -1 under the same lock, so this
// cannot shut down a descriptor number that has since been reused.
void HTTP_client::interruptWait()
{
    // A wait for a silent server ends at once: the socket reads its end.
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

// Stays 0 while the job is running; a failed or cancelled job leaves one of the HC_ codes here.
int HTTP_client::result()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return result_;
}

// There are two ways to stop: cancel() clears active_, and the thread itself can be asked to stop.
bool HTTP_client::stopRequested() { return !active_ || stop_requested(); }

// Called between the steps of the job. It records the cancellation in job_error_ and job_result_
// and does not throw, so a caller must return on true, and doGet tests job_error_ after the steps
// that can end this way.
bool HTTP_client::checkPoint()
{
    if (!stopRequested())
        return false;
    job_error_ = 2;
    job_result_ = HC_CANCELLED;
    return true;
}

// The thread works on job_error_ and job_result_ and copies them to error_ and result_ under the
// lock at the end, so getData() and result() do not see a half-finished outcome.
void HTTP_client::execute()
{
    data_ = nullptr;
    data_size_ = 0;
    status_[0] = 0;
    reason_[0] = 0;
    job_error_ = 0;
    job_result_ = 0;
    try {
        doGet();
    } catch (const HC_Exception& e) {
        HTTP_TRACE(HXL_DL_ERROR, "%s\n", e.what());
        job_error_ = 2;
        job_result_ = e.code();
    } catch (const HXL_Out_Of_Memory&) {
        HTTP_TRACE(HXL_DL_ERROR, "%s\n", "out of memory");
        job_error_ = 2;
        job_result_ = HC_NO_MEMORY;
    }
    {
        // After a full read the socket is already closed; this catches the jobs that failed or
        // stopped earlier. Closing and resetting under one lock keeps interruptWait() off a dead
        // descriptor.
        HXL_Guard<HXL_Mutex> guard(mutex_);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    std::free(recv_buf_);
    recv_buf_ = nullptr;
    path_ = KX::String();
    request_ = KX::String();

    HXL_Guard<HXL_Mutex> guard(mutex_);
    // A cancelled job keeps the failure that cancel reported; its body is dropped.
    if (active_) {
        error_ = job_error_;
        result_ = job_result_;
    }
    // A failure may leave a partly filled buffer; it is freed here, as getData() hands out data
    // only when error_ is 0.
    if (!active_ || error_ != 0) {
        data_size_ = 0;
        std::free(data_);
        data_ = nullptr;
    }
    // From here on getData() returns the outcome instead of 1, so this comes after the results are
    // in place.
    active_ = false;
    HTTP_TRACE(HXL_DL_INFO, "Returning from execute()\n");
}

void HTTP_client::parseUrl(const char* url, KX::String& scheme, KX::String& host, int& port, KX::String& path)
{
    const char* text = url ? url : "";
    const char* rest = text;
    const char* sep = std::strstr(text, "://");
    if (sep) {
        scheme = KX::String::substr(text, 0, static_cast<int>(sep - text));
        rest = sep + 3;
    } else {
        HTTP_TRACE(HXL_DL_WARNING, "URL is not in format <scheme>://<host>/<path>.\nAssuming scheme = http.\n");
        scheme = KX::String("http");
    }
    // The search starts after "://", so the slashes of the separator are not taken for the start
    // of the path.
    const char* slash = std::strchr(rest, '/');
    KX::String host_port;
    if (slash) {
        host_port = KX::String::substr(rest, 0, static_cast<int>(slash - rest));
        path = KX::String(slash);
    } else {
        HTTP_TRACE(HXL_DL_WARNING, "no slash character after the host name.  Empty path.  Adding slash.\n");
        host_port = KX::String(rest);
        path = KX::String("/");
    }
    const char* hp = host_port.c_str();
    const char* colon = std::strchr(hp, ':');
    if (colon) {
        host = KX::String::substr(hp, 0, static_cast<int>(colon - hp));
        // The number is not checked here; doGet refuses one outside 0 to 65535.
        port = std::atoi(colon + 1);
    } else {
        host = host_port;
        port = 80;
    }
}

// Returns the index of the first body byte, or -1 without a blank line. Bare "\n" line ends are
// accepted too. In "A\r\n\r\nB" the first '\n' is at 2, followed by '\r' and '\n', so the result
// is 5, the index of B.
long HTTP_client::findBody(const char* reply, long length)
{
    // The bound keeps the look at i + 1 inside the reply; a length of 0 or 1 gives -1.
    for (long i = 0; i + 1 < length; ++i) {
        if (reply[i] != '\n')
            continue;
        if (reply[i + 1] == '\n')
            return i + 2;
        if (reply[i + 1] == '\r' && i + 2 < length && reply[i + 2] == '\n')
            return i + 3;
    }
    return -1;
}

// Returns the first IPv4 address found, in network byte order, ready for sin_addr. There is no
// socket to shut down during the lookup, so a stop takes effect only at the check that follows it
// in doGet.
unsigned HTTP_client::resolve(const KX::String& host)
{
    HTTP_TRACE(HXL_DL_INFO, "Resolving host...\n");
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (!host.empty() && ::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        sockaddr_in sin;
        std::memcpy(&sin, found->ai_addr, sizeof(sin));
        ::freeaddrinfo(found);
        return sin.sin_addr.s_addr;
    }
    throw HC_Exception(HC_BAD_REQUEST, "Unknown host %s", host.c_str());
}

// Ends in one of three ways: connected, with the socket back in blocking mode; an HC_Exception; or
// a plain return with job_error_ set after a stop. The caller must test job_error_ before it uses
// the socket.
void HTTP_client::connectTo(unsigned address, int port, const KX::String& host)
{
    KX::PowerMgr::instance()->OnNetworkActivity();
    {
        // cancel() and wake() read fd_ from other threads, so it is set under the lock.
        HXL_Guard<HXL_Mutex> guard(mutex_);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd_ < 0) {
        const int err = errno;
        throw HC_Exception(HC_CONNECTION, "socket err.%d(%s)", err, errno_text(err));
    }
    HTTP_TRACE(HXL_DL_INFO, "Trying to connect...\n");
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<std::uint16_t>(port));
    sin.sin_addr.s_addr = address;
    // The connect is waited for like the reply, so that a stop (which shuts the socket down) ends it.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        // errno is saved before other calls can change it. The stop is checked before the error is
        // judged, so that a connect broken off by the shutdown counts as cancelled and not as a
        // connection failure.
        int err = errno;
        if (checkPoint())
            return;
        if (err != EINPROGRESS)
            throw HC_Exception(
                err == ETIMEDOUT ? HC_TIMEOUT : HC_CONNECTION, "connect err.%d(%s)", err, errno_text(err));
        HTTP_TRACE(HXL_DL_INFO, "Connect in process...\n");
        // The socket turns writable when the connect is over, whether it succeeded or not;
        // SO_ERROR below tells which.
        const int ready = NetWaitClock::get()->wait_fd(fd_, POLLOUT, kReplyWaitMs);
        err = ready < 0 ? errno : 0;
        if (checkPoint())
            return;
        socklen_t len = sizeof(err);
        if (ready > 0 && ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        // No event within the limit is reported like the kernel's own timeout, as HC_TIMEOUT.
        if (ready == 0)
            err = ETIMEDOUT;
        if (err != 0)
            throw HC_Exception(
                err == ETIMEDOUT ? HC_TIMEOUT : HC_CONNECTION, "connect err.%d(%s)", err, errno_text(err));
    }
    // Blocking mode is restored below so that the send in doGet waits for buffer space and does
    // not fail with EAGAIN.
    HTTP_TRACE(HXL_DL_INFO, "Connected to %s:%d\n", host.c_str(), port);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

// Runs the whole download in order. Failures leave as exceptions for execute() to record, stops as
// plain returns, and takeBody() sets the outcome from the HTTP status.
void HTTP_client::doGet()
{
    recv_buf_ = static_cast<char*>(std::calloc(kRecvChunk + 1, 1));
    if (!recv_buf_)
        throw HC_Exception(HC_NO_MEMORY, "calloc");
    // The longest URL accepted is 8191 characters, counted after spaces have become "%20".
    if (static_cast<long>(url_.length()) >= kMaxUrl)
        throw HC_Exception(HC_BAD_REQUEST, "*** Request too large (>8192 bytes)");
    // Control characters would end the request line early and add header lines of their own.
    for (const char* c = url_.c_str(); *c; ++c) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there, fall
        // below 0x20 and be refused.
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            throw HC_Exception(HC_BAD_REQUEST, "bad character 0x%02x in URL", static_cast<unsigned char>(*c));
    }
    if (checkPoint())
        return;

    KX::String scheme, host;
    int port = 80;
    const KX::String proxy = getEnvString("http_proxy");
    // With a proxy, the connection goes to its host and port and the request line carries the
    // complete URL. The URL's own scheme is not checked on this path, so it need not be http.
    if (!proxy.empty()) {
        KX::String proxy_path;
        parseUrl(proxy.c_str(), scheme, host, port, proxy_path);
        HTTP_TRACE(HXL_DL_INFO, "Using proxy server at %s:%d\n", host.c_str(), port);
        path_ = url_;
    } else {
        parseUrl(url_.c_str(), scheme, host, port, path_);
        HTTP_TRACE(HXL_DL_INFO, "URL scheme = %s\n", scheme.c_str());
        HTTP_TRACE(HXL_DL_INFO, "URL host = %s\n", host.c_str());
        HTTP_TRACE(HXL_DL_INFO, "URL port = %d\n", port);
        HTTP_TRACE(HXL_DL_INFO, "URL path = %s\n", path_.c_str());
        if (static_cast<long>(scheme.length()) > kMaxScheme)
            throw HC_Exception(HC_BAD_REQUEST, "URL scheme too long");
        if (strcasecmp(scheme.c_str(), "http") != 0)
            throw HC_Exception(HC_BAD_REQUEST, "cannot operate on %s URLs without a proxy", scheme.c_str());
    }
    if (static_cast<long>(host.length()) > kMaxHost)
        throw HC_Exception(HC_BAD_REQUEST, "host name too long");
    // connectTo() narrows the port to 16 bits, where 65616 would silently become 80.
    if (port < 0 || port > 65535)
        throw HC_Exception(HC_BAD_REQUEST, "bad port %d", port);
    if (checkPoint())
        return;

    const unsigned address = resolve(host);
    if (checkPoint())
        return;

    connectTo(address, port, host);
    // After a stop connectTo() returns normally, but without a connection to send on.
    if (job_error_)
        return;

    // An HTTP/1.0 request without keep-alive has the server close the connection after the reply,
    // and readReply() takes that close as the end of the data.
    request_ = KX::String::format("GET %s HTTP/1.0\r\nHost: %s\r\n", path_.c_str(), host.c_str());
    request_ += "User-Agent: zazu/0.5\r\n";
    request_ += "Pragma: no-cache\r\n";
    // The second line end is the blank line that closes the request header.
    request_ += "Accept: */*\r\n\r\n";
    HTTP_TRACE(HXL_DL_VERBOSE2, "----- HTTP request follows -----\n");
    HTTP_TRACE(HXL_DL_VERBOSE2, "%s\n", request_.c_str());
    HTTP_TRACE(HXL_DL_VERBOSE2, "----- HTTP request end -----\n");
    // A stop may shut the socket down meanwhile: no SIGPIPE for the write that finds it so.
    const ssize_t written = ::send(fd_, request_.c_str(), request_.length(), MSG_NOSIGNAL);
    (void)written;
    if (checkPoint())
        return;

    const long total = readReply();
    if (job_error_)
        return;
    HTTP_TRACE(HXL_DL_INFO, "Total bytes: %ld\n", total);

    // Without a blank line the whole reply counts as header: status_ stays empty, takeBody() is
    // left with 0 bytes, and the job ends with HC_BAD_STATUS.
    const long body = findBody(data_, total);
    const long header_size = body < 0 ? total : body;
    if (body >= 0)
        parseStatus(header_size);
    HTTP_TRACE(HXL_DL_VERBOSE2, "Header size: %ld\n", header_size);
    HTTP_TRACE(HXL_DL_VERBOSE2, "----- HTTP reply header follows -----\n");
    // data_ has no terminating zero at this point, so the precision has to bound the output.
    HTTP_TRACE(HXL_DL_VERBOSE2, "%.*s", static_cast<int>(header_size), data_);
    HTTP_TRACE(HXL_DL_VERBOSE2, "----- HTTP reply header end -----\n");

    // A stop during the read can look like a normal end of the reply, since the shut-down socket
    // reads 0 bytes. This check tells the two apart before a cut body is accepted.
    if (checkPoint())
        return;
    takeBody(total, header_size);
}

// Reads the reply into data_ until the peer closes or the limit is reached; returns the byte count.
long HTTP_client::readReply()
{
    NetWaitClock* clock = NetWaitClock::get();
    HTTP_TRACE(HXL_DL_INFO, "select...\n");
    const int ready = clock->wait_fd(fd_, POLLIN, kReplyWaitMs);
    if (ready <= 0) {
        const int err = ready == 0 ? ETIMEDOUT : errno;
        throw HC_Exception(ready == 0 ? HC_TIMEOUT : HC_CONNECTION, "select err.%d(%s)", err, errno_text(err));
    }

    // The buffer belongs to data_ from the start, so execute() frees it if a later step throws.
    long alloc_size = kGrowStep;
    data_ = static_cast<char*>(std::malloc(alloc_size));
    if (!data_)
        throw HC_Exception(HC_NO_MEMORY, "malloc");
    long total = 0;
    ssize_t n = 0;
    int read_error = 0;
    bool first = true;
    for (;;) {
        // The first wait is the one above; every later read waits as long for its data.
        if (!first) {
            const int r = clock->wait_fd(fd_, POLLIN, kReplyWaitMs);
            if (r == 0)
                throw HC_Exception(HC_TIMEOUT, "read err.%d(%s)", ETIMEDOUT, errno_text(ETIMEDOUT));
            if (r < 0) {
                read_error = errno;
                n = -1;
                break;
            }
        }
        first = false;
        n = ::read(fd_, recv_buf_, kRecvChunk);
        if (n <= 0) {
            read_error = n < 0 ? errno : 0;
            break;
        }
        total += n;
        HTTP_TRACE(HXL_DL_VERBOSE2, "data_size: %ld, alloc_size: %ld, total_bytes: %ld\n", static_cast<long>(n),
            alloc_size, total);
        // One step is always enough, because a read adds at most 8192 bytes and a step adds 65536.
        // With 65000 bytes held, a full chunk makes 73192, and the buffer grows from 65536 to
        // 131072.
        if (total > alloc_size) {
            // The result goes to a separate pointer: if realloc fails, data_ still points to the
            // old block, which execute() can free.
            char* grown = static_cast<char*>(std::realloc(data_, alloc_size + kGrowStep));
            if (!grown)
                throw HC_Exception(HC_NO_MEMORY, "realloc");
            data_ = grown;
            alloc_size += kGrowStep;
        }
        // total already includes this chunk, so it belongs at total - n.
        std::memcpy(data_ + total - n, recv_buf_, static_cast<size_t>(n));
        // The extra 1024 bytes are an allowance for the header: with a max_size_ of 10000, reading
        // stops once 11024 bytes or more are in. The last chunk may overshoot, and takeBody() cuts
        // the body to size.
        if (total >= static_cast<long>(max_size_) + 1024)
            break;
    }
    {
        HXL_Guard<HXL_Mutex> guard(mutex_);
        ::close(fd_);
        fd_ = -1;
    }
    // read_error was saved in the loop, as the close above may change errno. After a stop the
    // failed read counts as a cancellation, and doGet sees it in job_error_, not in the 0
    // returned.
    if (n < 0) {
        if (checkPoint())
            return 0;
        throw HC_Exception(HC_CONNECTION, "read err.%d(%s)", read_error, errno_text(read_error));
    }
    return total;
}

// Splits the first line into status_ and reason_. For "HTTP/1.0 404 Not Found\r\n" the space is at
// 8, the code is taken from 9 to 11, and the reason runs from 13 to 21, without the '\r'.
void HTTP_client::parseStatus(long header_size)
{
    const char* line_end = static_cast<const char*>(std::memchr(data_, '\n', static_cast<size_t>(header_size)));
    const long line_length = line_end ? line_end - data_ : header_size;
    // Only the first line is searched, so a space in a later header line cannot be taken for this
    // one. Without a space both fields stay empty, as execute() set them.
    const char* space = static_cast<const char*>(std::memchr(data_, ' ', static_cast<size_t>(line_length)));
    if (!space)
        return;
    long at = space - data_ + 1;
    int k = 0;
    // At most three characters are taken, fewer if the line ends sooner.
    while (k < 3 && at < line_length)
        status_[k++] = data_[at++];
    status_[k] = 0;
    if (at < line_length && data_[at] != '\r')
        ++at;  // the space between status and reason
    long end = line_length;
    if (end > at && data_[end - 1] == '\r')
        --end;
    long length = end - at;
    if (length < 0)
        length = 0;
    // A long reason is cut to leave room for its terminating zero.
    if (length > static_cast<long>(sizeof(reason_)) - 1)
        length = sizeof(reason_) - 1;
    std::memcpy(reason_, data_ + at, static_cast<size_t>(length));
    reason_[length] = 0;
}

// Succeeds only for status "200" with at least one body byte to keep; everything else becomes a
// failure, including a 200 with an empty body. A body longer than max_size_ is cut, not refused.
void HTTP_client::takeBody(long total, long header_size)
{
    data_size_ = total - header_size;
    if (data_size_ > max_size_)
        data_size_ = max_size_;
    if (data_size_ > 0 && std::strcmp(status_, "200") == 0) {
        // The body moves to the front over the header. Source and target can overlap, hence
        // memmove, and it must happen before the block shrinks.
        std::memmove(data_, data_ + header_size, static_cast<size_t>(data_size_));
        char* shrunk = static_cast<char*>(std::realloc(data_, static_cast<size_t>(data_size_) + 1));
        if (!shrunk)
            throw HC_Exception(HC_NO_MEMORY, "realloc");
        data_ = shrunk;
        // The block has one byte more than data_size_ for this zero, so the body can be read as a
        // C string; the size given to the caller does not count it.
        data_[data_size_] = 0;
        HTTP_TRACE(HXL_DL_VERBOSE2, "Data size: %ld\n", data_size_);
        HTTP_TRACE(HXL_DL_VERBOSE2, "----- Downloaded data follows -----\n");
        HTTP_TRACE(HXL_DL_VERBOSE2, "%.*s\n", static_cast<int>(data_size_), data_);
        HTTP_TRACE(HXL_DL_VERBOSE2, "----- Downloaded data end -----\n");
        job_error_ = 0;
        return;
    }
    if (std::strcmp(status_, "401") == 0)
        job_result_ = HC_UNAUTHORIZED;
    else if (std::strcmp(status_, "403") == 0)
        job_result_ = HC_FORBIDDEN;
    else if (status_[0] == '5')
        job_result_ = HC_SERVER_ERROR;
    else
        job_result_ = HC_BAD_STATUS;
    // With this set, execute() frees the reply, so the body of an error page does not reach the
    // caller.
    job_error_ = 2;
    HTTP_TRACE(HXL_DL_ERROR, "HTTP status %s (%s)\n", status_, reason_);
}
