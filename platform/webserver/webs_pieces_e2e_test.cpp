// Requests at the server's port however TCP cuts them: heads written in small pieces, pipelined ones,
// pieces a few microseconds apart, heads up to the largest one taken; every one is answered.
#include "webserver/webs.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "webserver/webs_test_client.h"

namespace {

int pageHandler(webs_t wp, char*, char*, int, char*, char*, char*)
{
    websWrite(wp, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    websWrite(wp, "page %s", websGetVar(wp, "n", "-"));
    websDone(wp, 200);
    return 1;
}

class WebsPieces : public ::testing::Test {
protected:
    void SetUp() override
    {
        websSetBodyLimits(64 * 1024, 64 * 1024);
        port_ = websOpenServer(htonl(INADDR_LOOPBACK), 0, 0);
        ASSERT_GT(port_, 0);
        websUrlHandlerDefine("/kx7config", nullptr, 0, pageHandler, 0);
        loop_ = new WebsLoop;
    }
    void TearDown() override { delete loop_; }

    // Writes the text in pieces of the size, each pushed out at once (no Nagle), with the pause
    // between pieces, and reads the answers until the server closes.
    std::string sendInPieces(const std::string& text, size_t piece, std::chrono::microseconds pause = {})
    {
        const int fd = httpConnect(port_);
        if (fd < 0)
            return "connect failed";
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (size_t at = 0; at < text.size(); at += piece) {
            if (at > 0 && pause.count() > 0)
                std::this_thread::sleep_for(pause);
            if (!httpSend(fd, text.substr(at, piece)))
                break;
        }
        std::string answer = httpReadAll(fd);
        close(fd);
        return answer;
    }

    int port_ = -1;
    WebsLoop* loop_ = nullptr;
};

// A GET as a browser sends it; the last of a pipelined row closes the connection.
std::string get(int n, bool last = true, const std::string& extra = "")
{
    return "GET /kx7config?n=" + std::to_string(n) +
        " HTTP/1.1\r\nHost: phone\r\nUser-Agent: pieces\r\nAccept: text/html\r\n" + extra +
        (last ? "Connection: close\r\n" : "") + "\r\n";
}

// Each answer in turn is a 200 with its request's page, and there are no others.
void expectPages(const std::string& answers, int count, const std::string& what)
{
    size_t at = 0;
    for (int n = 0; n < count; ++n) {
        const size_t status = answers.find("HTTP/1.1 ", at);
        ASSERT_NE(status, std::string::npos) << what << ", answer " << n << ": " << answers.substr(0, 300);
        ASSERT_EQ(answers.compare(status, 12, "HTTP/1.1 200"), 0) << what << ": " << answers.substr(status, 300);
        const std::string page = "\r\n\r\npage " + std::to_string(n);
        at = answers.find(page, status);
        ASSERT_NE(at, std::string::npos) << what << ": " << answers.substr(status, 300);
        at += page.size();
    }
    EXPECT_EQ(answers.find("HTTP/1.1 ", at), std::string::npos) << what << ": " << answers;
}

TEST_F(WebsPieces, HeadsCutIntoPiecesAreAllServed)
{
    const struct {
        size_t piece;
        int requests;  // pipelined on one connection
        int repetitions;
    } rows[] = {
        {1, 1, 40},
        {2, 1, 100},
        {16, 1, 200},
        {64, 1, 200},
        {1, 4, 25},
        {7, 4, 50},
    };
    for (const auto& row : rows)
        for (int r = 0; r < row.repetitions; ++r) {
            std::string requests;
            for (int n = 0; n < row.requests; ++n)
                requests += get(n, n == row.requests - 1);
            const std::string what = std::to_string(row.piece) + "-byte pieces, " + std::to_string(row.requests) +
                " request(s), repetition " + std::to_string(r);
            expectPages(sendInPieces(requests, row.piece), row.requests, what);
            if (HasFatalFailure())
                return;
        }
}

// Two segments from 0 to 200 microseconds apart, cut at every point of the head in turn.
TEST_F(WebsPieces, TwoSegmentsCloseTogetherAreServed)
{
    const std::string request = get(0);
    for (int r = 0; r < 2000; ++r) {
        const size_t cut = 1 + size_t(r) % (request.size() - 1);
        const std::string first = request.substr(0, cut);
        const int fd = httpConnect(port_);
        ASSERT_GE(fd, 0);
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ASSERT_TRUE(httpSend(fd, first));
        std::this_thread::sleep_for(std::chrono::microseconds(r % 201));
        ASSERT_TRUE(httpSend(fd, request.substr(cut)));
        const std::string answer = httpReadAll(fd);
        close(fd);
        expectPages(answer, 1, "cut at " + std::to_string(cut));
        if (HasFatalFailure())
            return;
    }
}

// Heads up to the largest one are served in one write or in pieces, a long Cookie among them; a head
// one byte longer is answered 431 after the answers to the requests before it.
TEST_F(WebsPieces, HeadsUpToTheLargest)
{
    const size_t largest = 32 * 1024;
    const struct {
        size_t head;  // bytes
        size_t piece;  // 0: one write
        const char* field;
        int repetitions;
    } rows[] = {
        {16 * 1024, 0, "X-Pad", 20},
        {24 * 1024, 0, "X-Pad", 20},
        {31 * 1024, 0, "X-Pad", 20},
        {largest, 0, "X-Pad", 5},
        {largest, 1000, "X-Pad", 5},
        {16000 + 150, 0, "Cookie", 20},
        {largest, 0, "Cookie", 5},
    };
    // The head with the field's value filled up to the size.
    auto headOf = [](size_t size, const std::string& field) {
        const std::string bare = get(0, true, field + ": s=\r\n");
        return get(0, true, field + ": s=" + std::string(size - bare.size(), 'c') + "\r\n");
    };
    for (const auto& row : rows) {
        const std::string head = headOf(row.head, row.field);
        ASSERT_EQ(head.size(), row.head);
        for (int r = 0; r < row.repetitions; ++r) {
            expectPages(sendInPieces(head, row.piece ? row.piece : head.size()), 1,
                std::to_string(row.head) + "-byte " + row.field + " head, repetition " + std::to_string(r));
            if (HasFatalFailure())
                return;
        }
    }
    for (const char* field : {"X-Pad", "Cookie"})
        for (const size_t piece : {size_t(0), size_t(1000)}) {
            SCOPED_TRACE(std::string(field) + " in pieces of " + std::to_string(piece));
            const std::string over = headOf(largest + 1, field);
            const std::string answer = sendInPieces(over, piece ? piece : over.size());
            EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 200);
            EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
            const std::string behind = sendInPieces(get(0, false) + over + get(1), piece ? piece : over.size());
            EXPECT_EQ(behind.rfind("HTTP/1.1 200", 0), 0u) << behind.substr(0, 200);
            const size_t second = behind.find("HTTP/1.1", 1);
            ASSERT_NE(second, std::string::npos) << behind;
            EXPECT_EQ(behind.compare(second, 12, "HTTP/1.1 431"), 0) << behind;
            EXPECT_EQ(behind.find("HTTP/1.1", second + 1), std::string::npos) << behind;
        }
}

// Heads of every shape up to the largest are served: as many tiny fields as fit, cookies of a byte or
// two each in one Cookie field, and Cookie fields one after the other. In one write, in pieces and
// two on one connection, the second a form with a body. One byte more is answered 431, once.
TEST_F(WebsPieces, HeadsOfManySmallFieldsAndCookies)
{
    const size_t largest = 32 * 1024;
    const struct {
        const char* name;
        const char* open;  // before the padding, which fills the head up to its size
        const char* close;  // after it
        const char* unit;  // repeated as often as fits
        const char* end;  // after the units
    } shapes[] = {
        {"tiny fields", "X:", "\r\n", "a:\r\n", ""},
        {"empty cookies", "Cookie: s=", "", ";", "\r\n"},
        {"one-letter cookies", "Cookie: s=", "", ";a", "\r\n"},
        {"browser-like cookies", "Cookie: s=", "", "; c=v", "\r\n"},
        {"Cookie fields", "Cookie: s=", "\r\n", "Cookie:;\r\n", ""},
        {"cookie fields", "Cookie: s=", "\r\n", "cookie: t=\r\n", ""},
    };
    // A request of the head's size with the shape, the body after its head.
    auto requestOf = [](size_t size, const auto& shape, int n, bool last, const std::string& body = "") {
        const std::string start = body.empty() ? "GET /kx7config?n=" + std::to_string(n) : "POST /kx7config";
        const std::string framing = body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
        auto head = [&](size_t units, size_t pad) {
            std::string fields = shape.open + std::string(pad, 'c') + shape.close;
            for (size_t u = 0; u < units; ++u)
                fields += shape.unit;
            return start + " HTTP/1.1\r\nHost: phone\r\n" + framing + fields + shape.end +
                (last ? "Connection: close\r\n" : "") + "\r\n";
        };
        const size_t bare = head(0, 0).size();
        const size_t units = (size - bare) / std::strlen(shape.unit);
        return head(units, size - bare - units * std::strlen(shape.unit)) + body;
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string one = requestOf(largest, shape, 0, true);
        ASSERT_EQ(one.size(), largest);
        expectPages(sendInPieces(one, one.size()), 1, "one write");
        expectPages(sendInPieces(one, 1000), 1, "1000-byte pieces");
        const std::string form = "n=1";
        const std::string two = requestOf(largest, shape, 0, false) + requestOf(largest, shape, 1, true, form);
        ASSERT_EQ(two.size(), 2 * largest + form.size());
        expectPages(sendInPieces(two, two.size()), 2, "two on one connection");
        const std::string over = requestOf(largest + 1, shape, 0, true);
        ASSERT_EQ(over.size(), largest + 1);
        const std::string answer = sendInPieces(over, over.size());
        EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 200);
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
