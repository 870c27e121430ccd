// Requests at the server's port however TCP cuts them: heads written in small pieces, pipelined ones,
// pieces a few microseconds apart, heads up to the largest one taken; every one is answered.
#include "webserver/webs.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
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

// The answers are the pages of the requests before the last, then one 431 for it.
void expectRefusedAfter(const std::string& answers, int pages, const std::string& what)
{
    size_t at = 0;
    for (int n = 0; n < pages; ++n)
        at = answers.find("\r\n\r\npage " + std::to_string(n), at);
    ASSERT_NE(at, std::string::npos) << what << ": " << answers.substr(0, 300);
    const size_t refusal = answers.find("HTTP/1.1 ", at);
    ASSERT_NE(refusal, std::string::npos) << what << ": " << answers.substr(0, 300);
    EXPECT_EQ(answers.compare(refusal, 12, "HTTP/1.1 431"), 0) << what << ": " << answers.substr(refusal, 300);
    EXPECT_EQ(answers.find("Connection: close\r\n", refusal), answers.find("\r\n", refusal) + 2)
        << what << ": " << answers.substr(refusal, 300);
    EXPECT_EQ(answers.find("HTTP/1.1 ", refusal + 1), std::string::npos) << what << ": " << answers;
    EXPECT_EQ(answers.find("HTTP/1.1 431"), refusal) << what << ": " << answers;
}

// A head is served with at most 2,000 parts (fields, cookies of its first Cookie field as split at
// ';' and ',' outside quoted values, parts of its query) whatever their kind, its size up to the
// largest; one part more is answered 431, once, also after a request served on the connection. In one
// write, in pieces and two on one connection, the second a form with a body.
TEST_F(WebsPieces, HeadsOfManySmallFieldsAndCookies)
{
    const size_t largest = 32 * 1024;
    const int most = 2000;
    const struct Shape {
        const char* name;
        const char* open;  // before the padding, which fills the head up to its size
        const char* close;  // after it
        const char* unit;  // one part, repeated
        const char* end;  // after the units
        int parts;  // of the open, close and end
        bool query;  // the units go at the end of the request target
    } shapes[] = {
        {"tiny fields", "X:", "\r\n", "a:\r\n", "", 1, false},
        {"empty cookies", "Cookie: s=", "", ";", "\r\n", 2, false},
        {"cookies cut by commas", "Cookie: s=", "", ",", "\r\n", 2, false},
        {"one-letter cookies", "Cookie: s=", "", ";a", "\r\n", 2, false},
        {"browser-like cookies", "Cookie: s=", "", "; c=v", "\r\n", 2, false},
        {"quoted separators", "Cookie: s=", "", "; q=\"a;b,c\"", "\r\n", 2, false},
        {"a lower-case Cookie field", "cookie: s=", "", ";", "\r\n", 2, false},
        {"Cookie fields", "Cookie: s=", "\r\n", "Cookie:;\r\n", "", 2, false},
        {"cookie fields", "Cookie: s=", "\r\n", "cookie: t=;\r\n", "", 2, false},
        {"query parts", "X:", "\r\n", "&q", "", 1, true},
        {"all kinds", "Cookie: s=", ";a;b,c\r\nY: 1\r\n", "&q", "", 6, true},
    };
    // A request of the parts with the shape, its head padded up to the size (0: none), the body after
    // it. The query's n, Host and Connection are parts too, and Content-Length when there is a body.
    auto requestOf = [](const Shape& shape, int parts, size_t size, int n, bool last, const std::string& body = "") {
        const std::string framing = body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
        const int units = parts - shape.parts - 3 - (body.empty() ? 0 : 1);
        std::string repeated;
        for (int u = 0; u < units; ++u)
            repeated += shape.unit;
        auto head = [&](size_t pad) {
            return (body.empty() ? "GET" : "POST") + std::string(" /kx7config?n=") + std::to_string(n) +
                (shape.query ? repeated : "") + " HTTP/1.1\r\nHost: phone\r\n" + framing + shape.open +
                std::string(pad, 'c') + shape.close + (shape.query ? "" : repeated) + shape.end +
                "Connection: " + (last ? "close" : "keep-alive") + "\r\n\r\n";
        };
        const size_t bare = head(0).size();
        return head(size > bare ? size - bare : 0) + body;
    };
    const std::string form = "m=1";
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        for (const size_t size : {size_t(0), largest}) {
            const std::string what = std::to_string(size) + " bytes";
            const std::string one = requestOf(shape, most, size, 0, true);
            if (size) {
                ASSERT_EQ(one.size(), size);
            }
            expectPages(sendInPieces(one, one.size()), 1, what + ", one write");
            expectRefusedAfter(sendInPieces(requestOf(shape, most + 1, size, 0, true), one.size()), 0, what);
            if (HasFatalFailure())
                return;
        }
        const std::string one = requestOf(shape, most, largest, 0, true);
        expectPages(sendInPieces(one, 1000), 1, "1000-byte pieces");
        const std::string two =
            requestOf(shape, most, largest, 0, false) + requestOf(shape, most, largest, 1, true, form);
        ASSERT_EQ(two.size(), 2 * largest + form.size());
        expectPages(sendInPieces(two, two.size()), 2, "two on one connection");
        const std::string behind =
            requestOf(shape, most, largest, 0, false) + requestOf(shape, most + 1, largest, 1, true, form);
        expectRefusedAfter(sendInPieces(behind, behind.size()), 1, "one part more behind a request");
        if (HasFatalFailure())
            return;
    }
}

// Heads as browsers send them up to the largest are served: twenty fields and a Cookie field of
// cookies of twenty bytes, or tens of long fields. One byte more is answered 431, once.
TEST_F(WebsPieces, HeadsAsBrowsersSendThemUpToTheLargest)
{
    const size_t largest = 32 * 1024;
    const std::string browser = "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
                                "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                                "Accept-Language: en-GB,en;q=0.7,de;q=0.3\r\n"
                                "Accept-Encoding: gzip, deflate\r\n"
                                "Referer: http://phone/kx7config?action=main\r\n"
                                "DNT: 1\r\n"
                                "Sec-GPC: 1\r\n"
                                "Upgrade-Insecure-Requests: 1\r\n"
                                "Sec-Fetch-Dest: document\r\n"
                                "Sec-Fetch-Mode: navigate\r\n"
                                "Sec-Fetch-Site: same-origin\r\n"
                                "Sec-Fetch-User: ?1\r\n"
                                "Priority: u=0, i\r\n"
                                "Pragma: no-cache\r\n"
                                "Cache-Control: no-cache\r\n"
                                "If-None-Match: \"5f3c-61a2b0c4\"\r\n"
                                "If-Modified-Since: Thu, 24 Dec 2026 10:00:00 GMT\r\n"
                                "X-Requested-With: XMLHttpRequest\r\n";
    // The nth request, its head of the size: the cookies (each "k0001=" and its value, twenty bytes
    // with "; ") fill it in the first shape, forty fields of equal length in the second.
    auto cookiesOf = [&](size_t size, int n, bool last) {
        const size_t bare = get(n, last, browser + "Cookie: \r\n").size();
        std::string cookies = "k0001=v1a2b3c4d5e6";
        for (int c = 2; bare + cookies.size() + 20 <= size; ++c) {
            char name[16];
            std::snprintf(name, sizeof name, "k%04d=", c % 10000);
            cookies += "; " + std::string(name) + "v1a2b3c4d5e6";
        }
        return get(n, last, browser + "Cookie: " + cookies + std::string(size - bare - cookies.size(), 'x') + "\r\n");
    };
    auto fieldsOf = [](size_t size, int n, bool last) {
        const size_t count = 40;
        std::string fields;
        for (size_t f = 0; f < count; ++f)
            fields += "X-Field-" + std::to_string(100 + f) + ": \r\n";
        const size_t room = size - get(n, last, fields).size();
        fields.clear();
        for (size_t f = 0; f < count; ++f)
            fields += "X-Field-" + std::to_string(100 + f) + ": " +
                std::string(room / count + (f < room % count ? 1 : 0), 'v') + "\r\n";
        return get(n, last, fields);
    };
    using HeadOf = std::function<std::string(size_t, int, bool)>;
    for (const auto& [name, headOf] :
        {std::pair {"a browser with cookies", HeadOf(cookiesOf)}, std::pair {"forty fields", HeadOf(fieldsOf)}}) {
        SCOPED_TRACE(name);
        const std::string head = headOf(largest, 0, true);
        ASSERT_EQ(head.size(), largest);
        expectPages(sendInPieces(head, head.size()), 1, "one write");
        expectPages(sendInPieces(head, 1000), 1, "1000-byte pieces");
        const std::string two = headOf(largest, 0, false) + headOf(largest, 1, true);
        ASSERT_EQ(two.size(), 2 * largest);
        expectPages(sendInPieces(two, two.size()), 2, "two on one connection");
        const std::string over = headOf(largest + 1, 0, true);
        ASSERT_EQ(over.size(), largest + 1);
        expectRefusedAfter(sendInPieces(over, over.size()), 0, "one byte more");
        const std::string behind = headOf(largest, 0, false) + headOf(largest + 1, 1, true);
        expectRefusedAfter(sendInPieces(behind, behind.size()), 1, "one byte more behind a request");
    }
}

}  // namespace
