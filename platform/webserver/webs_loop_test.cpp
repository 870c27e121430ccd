// The web server's loop under hostile clients: over-long targets, idle half-sent requests, large
// uploads; the loop thread sleeps once the work is done.
#include "webserver/webs.h"

#include <gtest/gtest.h>

#include <chrono>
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
    void SetUp() override
    {
        upload = Upload();
        websSetBodyLimits(64 * 1024, kUploadLimit);
        websSetIdleTimeout(kIdleS);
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

TEST_F(WebsLoopTest, EachRequestHasItsOwnNumber)
{
    uploadOf(10);
    const unsigned long first = upload.request;
    uploadOf(10);
    EXPECT_GT(first, 0u);
    EXPECT_GT(upload.request, first);
}

}  // namespace
