// The web server's places and deadlines: 64 connections, 8 from one address, the last 16 kept for
// addresses that hold none; on the server's own clock the header deadline, a kept-open connection's
// idle time, and a large answer read slowly that arrives whole.
#include "webserver/webs.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webserver/webs_test_client.h"

namespace {

std::atomic<int64_t> fakeNow {1000000};
int64_t serverClock() { return fakeNow.load(); }

constexpr size_t kLargeAnswer = 4 * 1024 * 1024;

int pageHandler(webs_t wp, char*, char*, int, char*, char*, char*)
{
    websWrite(wp, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    if (std::string(websGetVar(wp, "size", "")) == "large") {
        const std::string block(64 * 1024, 'L');
        for (size_t n = 0; n < kLargeAnswer; n += block.size())
            websWriteBlock(wp, block.data(), int(block.size()));
    } else {
        websWrite(wp, "page");
    }
    websDone(wp, 200);
    return 1;
}

// The server closed the connection (it reads as ended, or was reset).
bool ended(int fd)
{
    pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1)
        return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

class WebsPlaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeNow = 1000000;
        websSetClock(serverClock);
        websSetIdleTimeout(60);  // the library's own idle time-out, on the real clock, stays out of the way
        port_ = websOpenServer(htonl(INADDR_LOOPBACK), 0, 0);
        ASSERT_GT(port_, 0);
        websUrlHandlerDefine("/kx7config", nullptr, 0, pageHandler, 0);
        loop_ = std::make_unique<WebsLoop>();
    }
    void TearDown() override
    {
        for (int fd : open_)
            close(fd);
        loop_.reset();
        websSetClock(nullptr);
        websSetIdleTimeout(30);
    }
    int connectFrom(uint32_t source)
    {
        const int fd = httpConnect(port_, source);
        if (fd >= 0)
            open_.push_back(fd);
        return fd;
    }
    // A page from a connection of its own: once it is answered, the server has taken every connection
    // that came before it and closed every one that was late.
    std::string probe(uint32_t source = INADDR_LOOPBACK)
    {
        return httpExchange(port_, "GET /kx7config HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n", source);
    }
    void advance(int64_t ms)
    {
        fakeNow += ms;
        socketWake();
    }

    int port_ = -1;
    std::unique_ptr<WebsLoop> loop_;
    std::vector<int> open_;
};

// Six addresses ask for ten connections each and keep eight; that leaves the last 16 places, which
// twenty new addresses then ask two each of: the first sixteen get one, the rest none, and with every
// place taken even a new address is refused.
TEST_F(WebsPlaces, EightFromOneAddressAndTheLastSixteenForNewOnes)
{
    struct Asked {
        uint32_t address;
        int fd;
    };
    std::vector<Asked> asked;
    for (uint32_t a = 0x7F000002; a < 0x7F000002 + 6; ++a)
        for (int i = 0; i < 10; ++i)
            asked.push_back({a, connectFrom(a)});
    for (uint32_t a = 0x7F000010; a < 0x7F000010 + 20; ++a)
        for (int i = 0; i < 2; ++i)
            asked.push_back({a, connectFrom(a)});
    const int last = connectFrom(0x7F000040);
    // The last one is refused: by then the server has taken or refused all the others.
    pollfd p {last, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    EXPECT_TRUE(ended(last));
    std::map<uint32_t, int> kept;
    for (const Asked& k : asked) {
        ASSERT_GE(k.fd, 0);
        if (!ended(k.fd))
            ++kept[k.address];
    }
    for (uint32_t a = 0x7F000002; a < 0x7F000002 + 6; ++a)
        EXPECT_EQ(kept[a], 8) << std::hex << a;
    for (uint32_t a = 0x7F000010; a < 0x7F000010 + 20; ++a)
        EXPECT_EQ(kept[a], a < 0x7F000010 + 16 ? 1 : 0) << std::hex << a;
    // One place freed is taken by the next address that asks.
    close(asked.front().fd);
    open_.erase(std::find(open_.begin(), open_.end(), asked.front().fd));
    std::string answer;
    for (int i = 0; i < 200 && httpBody(answer) != "page"; ++i)
        answer = probe();
    EXPECT_EQ(httpBody(answer), "page") << answer;
}

// Deadlines on the server's clock: headers have 10 s; a connection kept open after its answer waits
// its idle time (30 s) and then its headers' 10 s; a large answer read slowly is never cut.
TEST_F(WebsPlaces, DeadlinesOnTheServersClock)
{
    loop_.reset();
    websSetIdleTimeout(30);
    port_ = websOpenServer(htonl(INADDR_LOOPBACK), 0, 0);
    ASSERT_GT(port_, 0);
    websUrlHandlerDefine("/kx7config", nullptr, 0, pageHandler, 0);
    loop_ = std::make_unique<WebsLoop>();

    const int slowHeaders = connectFrom(0x7F000002);
    ASSERT_TRUE(httpSend(slowHeaders, "GET /kx7config HTTP/1.1\r\nHost: p\r\n"));
    const int keptOpen = connectFrom(0x7F000003);
    const std::string keepAlive = "GET /kx7config HTTP/1.1\r\nHost: p\r\n\r\n";
    ASSERT_TRUE(httpSend(keptOpen, keepAlive));
    char buffer[4096];
    auto readAnswer = [&buffer](int fd) {
        std::string a;
        while (a.find("\r\n\r\npage") == std::string::npos) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            a.append(buffer, size_t(n));
        }
        return a;
    };
    ASSERT_NE(readAnswer(keptOpen).find("page"), std::string::npos);
    // A client with a small window: most of the answer stays with the server until it is read.
    const int large = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    open_.push_back(large);
    const int small = 4096;
    setsockopt(large, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval limit {20, 0};
    setsockopt(large, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(large, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(httpSend(large, "GET /kx7config?size=large HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n"));
    // The large answer has begun: the client takes a few bytes, then nothing for a while.
    ASSERT_GT(recv(large, buffer, 100, 0), 0);
    std::string received(buffer, 100);

    const struct {
        int64_t at;  // ms on the server's clock since the requests came
        bool headersOpen;
        bool keptOpen;
    } rows[] = {
        {9999, true, true},
        {10000, false, true},
        {39999, false, true},
        {40000, false, false},
    };
    int64_t elapsed = 0;
    for (const auto& row : rows) {
        advance(row.at - elapsed);
        elapsed = row.at;
        ASSERT_EQ(httpBody(probe()), "page") << row.at;
        EXPECT_EQ(!ended(slowHeaders), row.headersOpen) << row.at;
        EXPECT_EQ(!ended(keptOpen), row.keptOpen) << row.at;
        EXPECT_FALSE(ended(large)) << row.at;
    }
    // The large answer, read now, arrives whole.
    advance(60000);
    ASSERT_EQ(httpBody(probe()), "page");
    received += httpReadAll(large);
    EXPECT_EQ(httpBody(received).size(), kLargeAnswer) << received.substr(0, 200);
}

}  // namespace
