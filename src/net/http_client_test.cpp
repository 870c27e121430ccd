// Tests of the HTTP client against a scripted server on loopback: request bytes, status table, failures,
// cancel, URL splitting, header end and the directory-listing parser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "net/net_test_peers.h"
#include "net/net_test_support.h"

namespace {

// Accepts one connection on 127.0.0.1, records the request up to its empty line, answers the canned
// reply (after a delay until released, when asked) and closes; with hold it keeps the connection open
// after the reply until released.
class Canned_Server {
public:
    explicit Canned_Server(std::string reply, int delay_ms = 0, bool hold = false)
        : reply_(std::move(reply))
        , delay_ms_(delay_ms)
        , hold_(hold)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        ::listen(listener_, 1);
        port_ = socket_port(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~Canned_Server()
    {
        release();
        thread_.join();
        ::close(listener_);
    }
    void release()
    {
        std::lock_guard<std::mutex> g(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    std::uint16_t port() const { return port_; }
    std::string request()
    {
        std::unique_lock<std::mutex> g(mutex_);
        cv_.wait_for(g, std::chrono::seconds(5), [this] { return done_; });
        return request_;
    }

private:
    void serve()
    {
        pollfd p {listener_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        std::string got;
        char buffer[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
            pollfd q {fd, POLLIN, 0};
            if (::poll(&q, 1, 5000) <= 0)
                break;
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        {
            std::unique_lock<std::mutex> g(mutex_);
            request_ = got;
            done_ = true;
            cv_.notify_all();
            if (delay_ms_)
                cv_.wait_for(g, std::chrono::milliseconds(delay_ms_), [this] { return released_; });
        }
        (void)!::write(fd, reply_.data(), reply_.size());
        if (hold_) {
            std::unique_lock<std::mutex> g(mutex_);
            cv_.wait_for(g, std::chrono::seconds(10), [this] { return released_; });
        }
        ::close(fd);
    }

    std::string reply_;
    int delay_ms_;
    bool hold_;
    int listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string request_;
    bool done_ = false;
    bool released_ = false;
};

struct Outcome {
    int error;
    int result;
    std::string body;
    long size;
};

// Polls the job to its end.
Outcome run_job(HTTP_client& client)
{
    char* data = nullptr;
    long size = -1;
    int r;
    for (int i = 0; (r = client.getData(&data, &size)) == 1 && i < 2000; ++i)
        ::usleep(5000);
    Outcome o {r, client.result(), data ? std::string(data, static_cast<size_t>(size)) : "", size};
    if (data) {
        EXPECT_EQ(data[size], 0) << "zero byte after the body";
    }
    std::free(data);
    return o;
}

Outcome fetch(const std::string& url, int limit = 1000)
{
    HTTP_client client(url.c_str(), limit);
    return run_job(client);
}

std::string url_of(const Canned_Server& s, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(s.port()) + path;
}

class Http_Test : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        ::unsetenv("http_proxy");
        trace_all("http_cli");
    }
};

TEST_F(Http_Test, RequestBytesCarryHostAloneAndSpacesAsPercent20)
{
    Canned_Server server("HTTP/1.0 200 OK\r\n\r\nbody");
    const Outcome o = fetch(url_of(server, "/ring tones/a b.wav"));
    EXPECT_EQ(server.request(),
        "GET /ring%20tones/a%20b.wav HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: zazu/0.5\r\n"
        "Pragma: no-cache\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.body, "body");
    EXPECT_TRUE(traced("Connected to 127.0.0.1:" + std::to_string(server.port())));
}

TEST_F(Http_Test, UrlWithoutSlashAfterHostAsksForRoot)
{
    Canned_Server server("HTTP/1.0 200 OK\r\n\r\nx");
    fetch("127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.request().substr(0, 20), "GET / HTTP/1.0\r\nHost");
    EXPECT_TRUE(traced("Assuming scheme = http."));
    EXPECT_TRUE(traced("no slash character after the host name.  Empty path.  Adding slash."));
}

TEST_F(Http_Test, ReplyTable)
{
    struct Case {
        const char* reply;
        int limit;
        int error;
        int result;
        const char* body;
        const char* line;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n0123456789", 4, 0, 0, "0123", nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 1000, 0, 0, "abc", nullptr},
        {"HTTP/1.0 200 OK\n\nbare", 1000, 0, 0, "bare", nullptr},
        {"HTTP/1.0 200 OK\r\n\r\n", 1000, 2, 7, "", "HTTP status 200 (OK)"},
        {"HTTP/1.0 404 Not Found\r\n\r\nnope", 1000, 2, 7, "", "HTTP status 404 (Not Found)"},
        {"HTTP/1.0 401 Unauthorized\r\n\r\n", 1000, 2, 5, "", "HTTP status 401 (Unauthorized)"},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", 1000, 2, 6, "", nullptr},
        {"HTTP/1.0 500 Internal Server Error\r\n\r\n", 1000, 2, 8, "", nullptr},
        {"HTTP/1.0 503 A reason far longer than thirty-one characters\r\n\r\n", 1000, 2, 8, "",
            "HTTP status 503 (A reason far longer than thirty)"},
        {"HTTP/1.0 200\r\n\r\n", 1000, 2, 7, "", "HTTP status 200 ()"},
        {"HTTP/1.0 200 OK\r\nno end of header", 1000, 2, 7, "", nullptr},
        {"garbage", 1000, 2, 7, "", "HTTP status  ()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Canned_Server server(c.reply);
        const Outcome o = fetch(url_of(server, "/f"), c.limit);
        EXPECT_EQ(o.error, c.error);
        if (c.error) {
            EXPECT_EQ(o.result, c.result);
        }
        EXPECT_EQ(o.body, c.body);
        if (c.line) {
            EXPECT_TRUE(traced(c.line)) << trace();
        }
    }
}

TEST_F(Http_Test, FailuresBeforeAnyReply)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(unused_port(SOCK_STREAM)) + "/x";
    const auto of_length = [&](size_t n) { return closed + std::string(n - closed.size(), 'a'); };

    struct Case {
        std::string url;
        int result;
        const char* line;
    } cases[] = {
        {closed, 2, "connect err.111(Connection refused)"},
        {"ftp://127.0.0.1/x.wav", 4, "cannot operate on ftp URLs without a proxy"},
        {"http:///x.wav", 4, "Unknown host "},
        {"http://127.0.0.1/" + std::string(8200, 'a'), 4, "*** Request too large (>8192 bytes)"},
        {of_length(8192), 4, "*** Request too large (>8192 bytes)"},
        {of_length(8191), 2, "connect err.111(Connection refused)"},  // the longest URL still sent
        {"http://127.0.0.1/a\r\nX-Injected: 1", 4, "bad character 0x0d in URL"},
        {"http://127.0.0.1:70000/x", 4, "bad port 70000"},
        {std::string(60, 's') + "://127.0.0.1/x", 4, "URL scheme too long"},
        {"http://" + std::string(4100, 'h') + "/x", 4, "host name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        const Outcome o = fetch(c.url);
        EXPECT_EQ(o.error, 2);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.size, 0);
        EXPECT_TRUE(traced(c.line)) << trace();
    }
}

TEST_F(Http_Test, SilentServerTimesOutWithCode3)
{
    Fast_Clock clock;  // waits pass after 20 ms
    Clock_Scope scope(&clock);
    Canned_Server server("", 0, true);
    const Outcome o = fetch(url_of(server, "/x"));
    EXPECT_EQ(o.error, 2);
    EXPECT_EQ(o.result, 3);
    ASSERT_FALSE(clock.waits().empty());
    EXPECT_EQ(clock.waits()[0], 30000);
    EXPECT_TRUE(traced("select err.110(Connection timed out)"));
}

TEST_F(Http_Test, ServerThatStopsMidReplyTimesOutToo)
{
    Fast_Clock clock(300);
    Clock_Scope scope(&clock);
    // Headers and part of the body come, then nothing more while the connection stays open.
    Canned_Server server("HTTP/1.0 200 OK\r\n\r\npart", 0, true);
    const Outcome o = fetch(url_of(server, "/x"));
    EXPECT_EQ(o.error, 2);
    EXPECT_EQ(o.result, 3);
    EXPECT_TRUE(traced("read err.110(Connection timed out)"));
}

TEST_F(Http_Test, CancelRunningAndEndedJobs)
{
    Canned_Server server("HTTP/1.0 200 OK\r\n\r\nlate body", 10000);
    {
        HTTP_client client(url_of(server, "/slow").c_str(), 100);
        server.request();  // the job now waits for the reply
        EXPECT_TRUE(client.cancel());
        char* data = reinterpret_cast<char*>(1);
        long size = 5;
        EXPECT_EQ(client.getData(&data, &size), 2);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(client.result(), 0);
        EXPECT_FALSE(client.cancel());
        server.release();
        // The thread finishes on its own and the body of the cancelled job is dropped.
    }
    EXPECT_TRUE(traced("Requesting stop"));
    EXPECT_TRUE(traced("Job not active; cancel request ignored"));

    Canned_Server done("HTTP/1.0 200 OK\r\n\r\nok");
    HTTP_client client(url_of(done, "/").c_str(), 100);
    const Outcome o = run_job(client);
    EXPECT_EQ(o.error, 0);
    EXPECT_FALSE(client.cancel());
    char* data = nullptr;
    long size = 0;
    EXPECT_EQ(client.getData(&data, &size), 0);  // still a success; the body was handed out before
    EXPECT_EQ(data, nullptr);
}

// A job waiting on a server that never answers (the 30 s reply wait) does not hold its owner: the
// destructor, with or without a cancel first, returns at once.
TEST_F(Http_Test, JobWaitingOnASilentServerEndsAtOnce)
{
    for (const bool cancel_first : {false, true}) {
        SCOPED_TRACE(cancel_first ? "cancelled" : "destroyed");
        Canned_Server server("", 0, true);
        auto client = std::make_unique<HTTP_client>(url_of(server, "/stall").c_str(), 100);
        server.request();  // the job now waits for the reply
        const auto start = std::chrono::steady_clock::now();
        if (cancel_first) {
            EXPECT_TRUE(client->cancel());
        }
        client.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        server.release();
    }
}

// A server whose accept queue is full drops the connection request: the connect is waited for like
// the reply (result 3 once its 30 s pass), and a stop ends the wait at once.
TEST_F(Http_Test, ConnectNeverAnsweredTimesOutAndEndsAtOnceOnStop)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    sin.sin_port = htons(socket_port(listener));
    const int first = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);  // fills the queue
    const std::string url = "http://127.0.0.1:" + std::to_string(socket_port(listener)) + "/x";
    auto client = std::make_unique<HTTP_client>(url.c_str(), 100);
    for (int i = 0; i < 500 && !traced("Connect in process..."); ++i)
        ::poll(nullptr, 0, 10);
    ASSERT_TRUE(traced("Connect in process..."));
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    {
        Fast_Clock clock(300);
        Clock_Scope scope(&clock);
        const Outcome o = fetch(url);
        EXPECT_EQ(o.error, 2);
        EXPECT_EQ(o.result, 3);
        EXPECT_TRUE(traced("connect err.110(Connection timed out)"));
    }
    ::close(first);
    ::close(listener);
}

TEST_F(Http_Test, ProxyGetsTheWholeUrlAsPath)
{
    Canned_Server proxy("HTTP/1.0 200 OK\r\n\r\nvia proxy");
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    ::setenv("http_proxy", proxy_url.c_str(), 1);
    const Outcome o = fetch("ftp://files.example/ring 1.wav");
    ::unsetenv("http_proxy");
    EXPECT_EQ(proxy.request(),
        "GET ftp://files.example/ring%201.wav HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: zazu/0.5\r\n"
        "Pragma: no-cache\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(o.body, "via proxy");
    EXPECT_TRUE(traced("Using proxy server at 127.0.0.1:" + std::to_string(proxy.port())));
}

TEST_F(Http_Test, ParseUrlTable)
{
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"http://host/a/b.wav", "http", "host", 80, "/a/b.wav"},
        {"HTTP://host:8080/x", "HTTP", "host", 8080, "/x"},
        {"host.example/x", "http", "host.example", 80, "/x"},
        {"http://host", "http", "host", 80, "/"},
        {"http://host:81", "http", "host", 81, "/"},
        {"http://:99/x", "http", "", 99, "/x"},
        {"", "http", "", 80, "/"},
    };
    for (const Case& c : cases) {
        KX::String scheme, host, path;
        int port = -1;
        HTTP_client::parseUrl(c.url, scheme, host, port, path);
        EXPECT_STREQ(scheme.c_str(), c.scheme) << c.url;
        EXPECT_STREQ(host.c_str(), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(path.c_str(), c.path) << c.url;
    }
}

TEST_F(Http_Test, FindBodyTable)
{
    struct Case {
        const char* reply;
        long body;
    } cases[] = {
        {"A\r\n\r\nB", 5},
        {"A\n\nB", 3},
        {"A\n\r\nB", 4},
        {"A\r\nB\r\n", -1},
        {"\n\n", 2},
        {"", -1},
        {"A\n\r", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTTP_client::findBody(c.reply, static_cast<long>(std::strlen(c.reply))), c.body) << c.reply;
}

TEST_F(Http_Test, DirectoryListingNames)
{
    char listing[] = "<A HREF=\"a.wav\">a.wav</A><br><a href=\"b.txt\">b.txt</a><br>"
                     "<a  href=\"c\"> C.WAV </a>\n"
                     "<a href=\"x\">x.wav</a> <a href=\"y\">y.wav</a>\n"
                     "<a href=\"d\">.wav</a>\n";
    const auto names = HTTP_client::parseDirectory(listing, "wav");
    ASSERT_NE(names, nullptr);
    std::vector<std::string> got;
    for (const KX::String& n : *names)
        got.emplace_back(n.c_str());
    EXPECT_EQ(got, (std::vector<std::string> {"a.wav", "C.WAV", "y.wav"}));

    char empty[] = "<html>nothing</html>";
    const auto none = HTTP_client::parseDirectory(empty, "wav");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(HTTP_client::parseDirectory(nullptr, "wav"), nullptr);

    char text[] = "<a href=\"a\">a.wav</a>";
    EXPECT_EQ(HTTP_client::parseDirectory(text, "\\(wav\\)"), nullptr);
    EXPECT_TRUE(traced("2 subexpr., had to be 1"));
    EXPECT_EQ(HTTP_client::parseDirectory(text, "\\("), nullptr);
    EXPECT_TRUE(traced("regcomp: error "));
}

// Lines that differ from the usual listing only where the reading could go wrong.
TEST_F(Http_Test, DirectoryListingLineEdges)
{
    struct Case {
        const char* line;
        const char* name;  // null: no name
    } cases[] = {
        {"<a href=\"q\">x\">y.wav</a>", "y.wav"},  // the last "\">" before the name
        {"<a href=\"q\">one.wav</a> tail.wav</a>", "one.wav</a> tail.wav"},  // the last "</A>"
        {"<a href=\"q\">b.wav</a> text </a>", "b.wav"},  // a later "</A>" without the extension
        {"<a\thref=\"q\">\t b.wav\t</a>", "b.wav"},  // tabs as blanks
        {"<ahref=\"q\">b.wav</a>", nullptr},  // no blank after "<A"
        {"<a href=\"q\">bwav</a>", nullptr},  // no "." before the extension
        {"<a href=\"q\">x.wav</b>", nullptr},  // no "</A>"
        {"<a href=\"\">x.wav</a>", "x.wav"},  // empty link
        {"junk <a href=\"1\">p.wav</a> <a href=\"2\">q.wav</a>", "q.wav"},
    };
    for (const Case& c : cases) {
        std::string text = c.line;
        const auto names = HTTP_client::parseDirectory(&text[0], "wav");
        ASSERT_NE(names, nullptr);
        if (c.name) {
            ASSERT_EQ(names->size(), 1u) << c.line;
            EXPECT_STREQ((*names)[0].c_str(), c.name) << c.line;
        } else {
            EXPECT_TRUE(names->empty()) << c.line;
        }
    }
}

// One long line (found by fuzzing: 4.7 s for 130 KB) is read in linear time; a quadratic reading
// of 600 KB would take minutes.
TEST_F(Http_Test, DirectoryListingOfOneLongLineIsFast)
{
    std::string line;
    for (int i = 0; i < 20000; ++i)
        line += "<a href=\"x\">\"> </A";
    line += "<a href=\"f\">f.wav</a>";
    const auto start = std::chrono::steady_clock::now();
    const auto names = HTTP_client::parseDirectory(&line[0], "wav");
    const auto spent = std::chrono::steady_clock::now() - start;
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->size(), 1u);
    EXPECT_LT(spent, std::chrono::seconds(5));
}

class Text_Out : public HttpCommandOutput {
public:
    void write(const char* text) override { text_ += text; }
    std::string text_;
};

class Fake_Audio : public HttpRingToneSink {
public:
    bool CheckFormat(const unsigned char* data, int size) override
    {
        checked = std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        return format_ok;
    }
    bool SetRingType(int ring, int type, const unsigned char*, int size) override
    {
        set = ring * 100 + type;
        set_size = size;
        return true;
    }
    bool format_ok = true;
    std::string checked;
    int set = -1;
    int set_size = 0;
};

TEST_F(Http_Test, CommandWorkers)
{
    Fast_Clock clock(5000);  // real replies within the waits; the 1000 ms polling pauses pass at once
    Clock_Scope scope(&clock);
    {
        Canned_Server server("HTTP/1.0 200 OK\r\n\r\n<a href=\"r\">r1.wav</a><br><a href=\"s\">s.wav</a>\n");
        Text_Out out;
        http_list_files(out, url_of(server, "/").c_str(), "wav");
        EXPECT_EQ(out.text_.substr(0, 33), "Waiting get_data() to complete..\n");
        EXPECT_NE(out.text_.find("\nr1.wav\ns.wav\n"), std::string::npos) << out.text_;
    }
    {
        Canned_Server server("HTTP/1.0 200 OK\r\n\r\n<a href=\"r\">r1.mp3</a>\n");
        Text_Out out;
        http_list_files(out, url_of(server, "/").c_str(), "wav");
        EXPECT_NE(out.text_.find("No wav files found\n"), std::string::npos) << out.text_;
    }
    {
        Canned_Server server("HTTP/1.0 404 Not Found\r\n\r\n");
        Text_Out out;
        http_list_files(out, url_of(server, "/").c_str(), "wav");
        EXPECT_NE(out.text_.find("get_data: error 7\n"), std::string::npos) << out.text_;
    }
    for (bool format_ok : {true, false}) {
        Canned_Server server("HTTP/1.0 200 OK\r\n\r\nRIFFdata");
        Text_Out out;
        Fake_Audio audio;
        audio.format_ok = format_ok;
        http_set_ring_tone(out, audio, url_of(server, "/t.wav").c_str());
        EXPECT_EQ(audio.checked, "RIFFdata");
        EXPECT_EQ(audio.set, format_ok ? 4 : -1);
        EXPECT_NE(out.text_.find(format_ok ? "SetRingType OK\n" : "SetRingType ERR\n"), std::string::npos);
    }
}

}  // namespace
