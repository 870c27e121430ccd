// The web server's loop under hostile clients: over-long targets, idle half-sent requests, large
// uploads; the loop thread sleeps once the work is done.
#include "webserver/webs.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webserver/webs_test_client.h"

namespace {

constexpr size_t kUploadLimit = 16 * 1024 * 1024;
constexpr unsigned kIdleS = 2;

struct Upload {
    unsigned long request = 0;
    size_t bytes = 0;
    int handled = 0;
};
Upload upload;

int pageHandler(webs_t wp, char*, char*, int, char*, char*, char*)
{
    websWrite(wp, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    websWrite(wp, "page %zu", upload.bytes);
    ++upload.handled;
    websDone(wp, 200);
    return 1;
}

int countingSink(webs_t wp, const char*, int length)
{
    upload.request = websGetRequestId(wp);
    upload.bytes += static_cast<size_t>(length);
    return 0;
}

class WebsLoopTest : public ::testing::Test {
protected:
    explicit WebsLoopTest(unsigned idleS = kIdleS)
        : idleS_(idleS)
    {
    }
    void SetUp() override
    {
        upload = Upload();
        websSetBodyLimits(64 * 1024, kUploadLimit);
        websSetIdleTimeout(idleS_);
        port_ = websOpenServer(htonl(INADDR_LOOPBACK), 0, 0);
        ASSERT_GT(port_, 0);
        websUrlHandlerDefine("/kx7config", nullptr, 0, pageHandler, 0);
        websUrlHandlerDefine("/kx7upload", nullptr, 0, pageHandler, 0);
        websSetUploadHandler("/kx7upload", countingSink);
        loop_ = new WebsLoop;
        for (int i = 0; i < 5000 && loop_->tid() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override
    {
        delete loop_;
        websSetIdleTimeout(30);
        websSetRequestDeadlines(10000, 10000, 16 * 1024);
    }
    // CPU ticks the loop thread spends over a second of wall time.
    long ticksOverASecond()
    {
        const long before = threadCpuTicks(loop_->tid());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return threadCpuTicks(loop_->tid()) - before;
    }
    std::string page(uint32_t source = 0)
    {
        return httpExchange(
            port_, "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n", source);
    }
    std::string uploadOf(size_t size)
    {
        const int fd = httpConnect(port_);
        httpSend(fd,
            "POST /kx7upload HTTP/1.1\r\nHost: p\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: " +
                std::to_string(size) + "\r\n\r\n");
        const std::string block(64 * 1024, 'u');
        for (size_t sent = 0; sent < size; sent += block.size())
            if (!httpSend(fd, block.substr(0, std::min(block.size(), size - sent))))
                break;
        std::string answer = httpReadAll(fd);
        close(fd);
        return answer;
    }

    int port_ = -1;
    const unsigned idleS_;
    WebsLoop* loop_ = nullptr;
};

bool refusedAsTooLong(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 414", 0) == 0 || answer.rfind("HTTP/1.1 400", 0) == 0;
}

TEST_F(WebsLoopTest, LongTargetIsRefusedAndTheLoopGoesBackToSleep)
{
    const std::string answer = httpGet(port_, "/kx7config?" + std::string(30000, 'a'));
    EXPECT_TRUE(refusedAsTooLong(answer)) << answer.substr(0, 200);
    EXPECT_EQ(upload.handled, 0);
    // A thread that kept spinning would spend about 100 ticks of a second; a sleeping one none.
    EXPECT_LE(ticksOverASecond(), 5);
    EXPECT_EQ(httpBody(page()), "page 0");
}

TEST_F(WebsLoopTest, HostileConnectionsDoNotTakeThePagesDown)
{
    std::vector<int> longOnes, idleOnes;
    for (int i = 0; i < 40; ++i) {
        const int fd = httpConnect(port_);
        ASSERT_GE(fd, 0);
        httpSend(fd, "GET /kx7config?" + std::string(30000, 'a') + " HTTP/1.1\r\nHost: p\r\n\r\n");
        longOnes.push_back(fd);
    }
    for (int i = 0; i < 40; ++i) {
        const int fd = httpConnect(port_);
        ASSERT_GE(fd, 0);
        httpSend(fd, "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\n");
        idleOnes.push_back(fd);
    }
    // Another address is served at once; the flooding one is served again within the idle time-out.
    EXPECT_EQ(httpBody(page(0x7F000002)), "page 0");
    std::string again;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3 * kIdleS + 2);
    while (httpBody(again = page()) != "page 0" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(httpBody(again), "page 0") << again;
    // Every long target got its refusal or was closed; every idle one was closed by the server.
    for (int fd : longOnes) {
        const std::string a = httpReadAll(fd);
        EXPECT_TRUE(a.empty() || refusedAsTooLong(a)) << a.substr(0, 100);
        close(fd);
    }
    for (int fd : idleOnes) {
        char c;
        EXPECT_LE(recv(fd, &c, 1, 0), 0);
        close(fd);
    }
    EXPECT_EQ(upload.handled, 2);
    EXPECT_LE(ticksOverASecond(), 5);
}

TEST_F(WebsLoopTest, UploadsUpToTheLimitComplete)
{
    for (size_t size : {size_t(1024 * 1024), kUploadLimit}) {
        upload = Upload();
        const std::string answer = uploadOf(size);
        EXPECT_EQ(httpBody(answer), "page " + std::to_string(size)) << answer.substr(0, 200);
        EXPECT_EQ(upload.bytes, size);
    }
    // One byte more is refused on its header alone.
    upload = Upload();
    EXPECT_EQ(httpExchange(port_,
                  "POST /kx7upload HTTP/1.1\r\nHost: p\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(kUploadLimit + 1) + "\r\n\r\n")
                  .rfind("HTTP/1.1 413", 0),
        0u);
    EXPECT_EQ(upload.handled, 0);
}

// Requests whose framing two parties could read differently are refused, and nothing behind them on
// the connection is taken as a request of its own.
TEST_F(WebsLoopTest, AmbiguousFramingIsRefused)
{
    const std::string smuggled = "GET /kx7config?action=Reboot HTTP/1.1\r\nHost: p\r\n\r\n";
    const struct {
        std::string head;
        const char* status;
    } rows[] = {
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
            "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 400"},
        {"GET /kx7config?action=main HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nHost: q\r\n\r\n", "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501"},
        // White space between a field name and its colon, a folded line (RFC 9112 5.1, 5.2), each
        // beside the other framing header.
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nTransfer-Encoding : chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
            "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nTransfer-Encoding\t: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
            "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length : 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length: 5\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n",
            "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nTransfer-Encoding:\r\n\tchunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
            "HTTP/1.1 400"},
        // Any folded line, a bare CR.
        {"GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nX-A: 1\r\n 2\r\n\r\n", "HTTP/1.1 400"},
        {"GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nX-A: 1\r2\r\n\r\n", "HTTP/1.1 400"},
        // A transfer coding in an HTTP/1.0 request (6.1).
        {"POST /kx7config HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400"},
        // NUL or DEL in a field value, an empty length.
        {"GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nX-A: a" + std::string(1, '\0') + "b\r\n\r\n",
            "HTTP/1.1 400"},
        {"GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nX-A: a\x7f\r\n\r\n", "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length:\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.head);
        const std::string answer = httpExchange(port_, r.head + smuggled);
        EXPECT_EQ(answer.rfind(r.status, 0), 0u) << answer.substr(0, 200);
        // One answer only, and the connection closed after it.
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    }
    EXPECT_EQ(upload.handled, 0);
    // Sound framings are served: a length repeated with the same value, a length between tabs (OWS),
    // chunked alone (the connection then ends with its answer, whatever follows), HTTP/1.0 without Host.
    const std::string sound[] = {
        "POST /kx7config HTTP/1.1\r\nHost: p\r\nConnection: close\r\nContent-Length: 4\r\nContent-Length: 4\r\n\r\n"
        "a=bc",
        "POST /kx7config HTTP/1.1\r\nHost: p\r\nConnection: close\r\nContent-Length:\t4\t\r\n\r\na=bc",
        "POST /kx7config HTTP/1.1\r\nHost: p\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\na=bc\r\n0\r\n\r\n" + smuggled,
        "GET /kx7config?action=main HTTP/1.0\r\n\r\n",
    };
    for (const std::string& request : sound) {
        const std::string answer = httpExchange(port_, request);
        EXPECT_EQ(answer.rfind("HTTP/1.", 0), 0u) << answer;
        EXPECT_EQ(httpBody(answer), "page 0") << request;
    }
    EXPECT_EQ(upload.handled, 4);
    // On a connection kept open each request in turn is read, past a body: a POST and two GETs sent at
    // once get three answers; a faulty head behind them gets its refusal and nothing after it is read.
    const std::string get = "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\n\r\n";
    const std::string answers = httpExchange(port_,
        "POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length: 4\r\n\r\na=bc" + get + get +
            "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nX-A : 1\r\n\r\n" + smuggled);
    size_t served = 0;
    for (size_t at = 0; (at = answers.find("page 0", at)) != std::string::npos; ++at)
        ++served;
    EXPECT_EQ(served, 3u) << answers;
    EXPECT_NE(answers.find("HTTP/1.1 400"), std::string::npos) << answers;
    EXPECT_EQ(upload.handled, 7);
    // A client that closed its sending side after its request (its FIN counts as no byte of it).
    const int fd = httpConnect(port_);
    httpSend(fd, "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n");
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(httpBody(httpReadAll(fd)), "page 0");
    close(fd);
}

// The loop whose idle connections stay for a minute: what the clients hold, they hold for the test.
class WebsLoopHoldTest : public WebsLoopTest {
protected:
    static constexpr unsigned kHoldS = 60;
    WebsLoopHoldTest()
        : WebsLoopTest(kHoldS)
    {
    }
};

// 64 connections from 4 addresses that send their headers a byte at a time: each address holds at
// most 8 of them, the rest are refused, and another address is served while they are held. A
// request whose headers or body come too slowly is closed at its deadline.
TEST_F(WebsLoopHoldTest, SlowClientsLeaveRoomForOthers)
{
    std::vector<std::pair<uint32_t, int>> slow;
    for (uint32_t a = 0; a < 4; ++a)
        for (int i = 0; i < 16; ++i) {
            const int fd = httpConnect(port_, 0x7F000002 + a);
            ASSERT_GE(fd, 0);
            httpSend(fd, "G");
            slow.emplace_back(0x7F000002 + a, fd);
        }
    // Served well inside the time the slow ones are held (a loop that waited for them would answer
    // only after it closed them).
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(httpBody(page()), "page 0");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kHoldS / 4));
    // The refused ones were closed at once; the kept ones are still open.
    int kept[4] = {};
    for (auto& [address, fd] : slow) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 0)
            ++kept[address - 0x7F000002];
    }
    for (int k : kept)
        EXPECT_EQ(k, 8);
    for (auto& [address, fd] : slow)
        close(fd);

    websSetRequestDeadlines(1500, 1500, 1024 * 1024);
    // Headers that never end, and a body that never ends after a request on the same connection that
    // was on time, each sent a byte every 300 ms: the idle time-out never comes, the deadlines do.
    const int headers = httpConnect(port_);
    httpSend(headers, "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\n");
    const int body = httpConnect(port_);
    httpSend(body, "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\n\r\n");
    char answer[4096];
    EXPECT_GT(recv(body, answer, sizeof answer, 0), 0);
    httpSend(body, "POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length: 1000\r\n\r\na=b");
    bool open[2] = {true, true};
    const int fds[2] = {headers, body};
    for (int turn = 0; turn < 100 && (open[0] || open[1]); ++turn) {
        for (int i = 0; i < 2; ++i) {
            if (!open[i])
                continue;
            pollfd p {fds[i], POLLIN, 0};
            if (poll(&p, 1, 0) == 1 && recv(fds[i], answer, sizeof answer, MSG_DONTWAIT) == 0)
                open[i] = false;
            else
                httpSend(fds[i], i == 0 ? "X" : "b");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_FALSE(open[0]) << "headers";
    EXPECT_FALSE(open[1]) << "body";
    close(headers);
    close(body);
    EXPECT_EQ(upload.handled, 2);
}

// A refused head is answered as soon as the requests before it are, long before the idle time-out or
// a deadline could end the connection; the connection then ends, what the client still sends unread.
TEST_F(WebsLoopHoldTest, RefusalsComeAtOnceAfterTheAnswersBeforeThem)
{
    const std::string get = "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\n\r\n";
    const std::string faulty = "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nX-A : 1\r\n\r\n";
    const std::string large =
        "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nX-A: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
    const struct {
        std::string requests;
        std::vector<std::string> statuses;
    } rows[] = {
        {faulty + get, {"HTTP/1.1 400"}},
        {get + get + faulty + get, {"HTTP/1.1 200", "HTTP/1.1 200", "HTTP/1.1 400"}},
        {large + get, {"HTTP/1.1 431"}},
        {get + large + get, {"HTTP/1.1 200", "HTTP/1.1 431"}},
        // Much more behind the refused head, still coming when the refusal is sent.
        {large + std::string(4 * 1024 * 1024, 'j'), {"HTTP/1.1 431"}},
        {faulty + std::string(4 * 1024 * 1024, 'j'), {"HTTP/1.1 400"}},
    };
    for (const auto& row : rows) {
        const auto start = std::chrono::steady_clock::now();
        const std::string answers = httpExchange(port_, row.requests);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        std::vector<std::string> statuses;
        for (size_t at = 0; (at = answers.find("HTTP/1.1 ", at)) != std::string::npos; at += 9)
            statuses.push_back(answers.substr(at, 12));
        EXPECT_EQ(statuses, row.statuses) << answers.substr(0, 300);
    }
}

// Takes every descriptor the process may still open, below a lowered limit; gives them and the limit
// back when released.
class DescriptorShortage {
public:
    DescriptorShortage()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &low);
        int fd;
        while ((fd = eventfd(0, EFD_CLOEXEC)) >= 0)
            held_.push_back(fd);
        error_ = errno;
    }
    ~DescriptorShortage() { release(); }
    void release()
    {
        for (const int fd : held_)
            close(fd);
        held_.clear();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    int error() const { return error_; }

private:
    rlimit saved_ {};
    std::vector<int> held_;
    int error_ = 0;
};

// What the server reports through its error handler.
struct Reported {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> errors;
};
Reported reported;

void keepError(int, char* message)
{
    std::lock_guard<std::mutex> lock(reported.mutex);
    reported.errors.emplace_back(message);
    reported.changed.notify_all();
}

size_t errorsWithin(size_t n, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(reported.mutex);
    reported.changed.wait_for(lock, limit, [&] { return reported.errors.size() >= n; });
    return reported.errors.size();
}

// The answer to a request on a connection kept open, read up to its body.
std::string pageKeptOpen(int fd)
{
    httpSend(fd, "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\n\r\n");
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while (answer.find("page 0") == std::string::npos && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    return answer;
}

// Out of descriptors, the loop leaves its listening socket alone for a pause that doubles up to a
// second, instead of waking at once for the connection it cannot take; a connection taken before is
// served meanwhile. Once descriptors are free, the waiting client is served within the longest pause,
// and the next shortage starts again at the shortest, told again. (The connection taken before is
// held open through the shortage: closing it would give its descriptors back to the server.)
TEST_F(WebsLoopHoldTest, OutOfDescriptorsTheListenerRestsAndWaitingClientsAreServedAfter)
{
    errorSetHandler(keepError);
    // The library is loaded and its daemon started by a first page, before any shortage.
    EXPECT_EQ(httpBody(page()), "page 0");
    const std::string get = "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\n";
    for (size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Taken before the shortage: a connection kept open, and a client that connects during it.
        const int taken = httpConnect(port_);
        ASSERT_GE(taken, 0);
        ASSERT_NE(pageKeptOpen(taken).find("page 0"), std::string::npos);
        const int waiting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(waiting, 0);
        const timeval limit {20, 0};
        setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

        DescriptorShortage shortage;
        ASSERT_EQ(shortage.error(), EMFILE);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_TRUE(httpSend(waiting, get + "Connection: close\r\n\r\n"));
        // One line when the failures start.
        ASSERT_EQ(errorsWithin(run, std::chrono::seconds(10)), run);
        EXPECT_NE(reported.errors.back().find("accepting connections failed"), std::string::npos)
            << reported.errors.back();
        const unsigned from = loop_->turns();
        // The connection already taken is answered while the listener rests.
        EXPECT_NE(pageKeptOpen(taken).find("page 0"), std::string::npos);
        if (run == 1) {
            // Pauses of 10, 20, 40 ... 1000 ms: a dozen turns in 2.5 s; a loop that woke for the waiting
            // connection each time would make these 40 at once.
            EXPECT_LT(loop_->waitTurns(from + 40, std::chrono::milliseconds(2500)) - from, 40u);
        }
        const auto freed = std::chrono::steady_clock::now();
        shortage.release();
        EXPECT_EQ(httpBody(httpReadAll(waiting)), "page 0");
        const auto served = std::chrono::steady_clock::now() - freed;
        // Within the longest pause (and the time a loaded machine takes to answer); the next shortage
        // starts at the shortest again.
        EXPECT_LT(served, std::chrono::milliseconds(run == 1 ? 2000 : 700));
        close(waiting);
        close(taken);
    }
    EXPECT_EQ(errorsWithin(3, std::chrono::milliseconds(0)), 2u);
    errorSetHandler(nullptr);
}

TEST_F(WebsLoopTest, EachRequestHasItsOwnNumber)
{
    uploadOf(10);
    const unsigned long first = upload.request;
    uploadOf(10);
    EXPECT_GT(first, 0u);
    EXPECT_GT(upload.request, first);
}

}  // namespace
