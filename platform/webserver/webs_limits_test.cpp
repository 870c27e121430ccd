// The web server's limits at their last allowed value and one past it: the request target's length,
// a form body and an upload body.
#include <gtest/gtest.h>

#include <string>

#include "webserver/webs.h"
#include "webserver/webs_test_client.h"

namespace {

std::string handled_query;

int answer(webs_t wp, char*, char*, int, char*, char*, char*)
{
    handled_query = websGetQuery(wp);
    websWrite(wp, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nok");
    websDone(wp, 200);
    return 1;
}

int take_upload(webs_t, const char*, int) { return 1; }

class WebsLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        handled_query.clear();
        websSetBodyLimits(1000, 6000);
        port_ = websOpenServer(htonl(INADDR_LOOPBACK), 0, 0);
        ASSERT_GT(port_, 0);
        websUrlHandlerDefine("/kx7config", nullptr, 0, answer, 0);
        websUrlHandlerDefine("/kx7upload", nullptr, 0, answer, 0);
        websSetUploadHandler("/kx7upload", take_upload);
        loop_ = new WebsLoop;
    }
    void TearDown() override { delete loop_; }
    static int status(const std::string& answer) { return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0; }

    int port_ = -1;
    WebsLoop* loop_ = nullptr;
};

// A request target of 8192 bytes is served; one byte more is answered 414 and reaches no handler.
TEST_F(WebsLimits, RequestTargetUpTo8192Bytes)
{
    const std::string start = "/kx7config?a=";
    for (const auto& [length, code] : {std::pair<size_t, int> {8192, 200}, {8193, 414}}) {
        handled_query.clear();
        const std::string target = start + std::string(length - start.size(), 'x');
        ASSERT_EQ(target.size(), length);
        const std::string a = httpGet(port_, target);
        EXPECT_EQ(status(a), code) << length << ": " << a.substr(0, 40);
        EXPECT_EQ(handled_query.size(), code == 200 ? length - std::string("/kx7config?").size() : 0u) << length;
    }
}

// A form body of exactly the form limit is taken, one byte more refused; uploads have their own limit.
TEST_F(WebsLimits, BodiesUpToTheirLimits)
{
    const struct {
        const char* path;
        size_t size;
        bool taken;
    } rows[] = {
        {"/kx7config", 1000, true},
        {"/kx7config", 1001, false},
        {"/kx7upload", 6000, true},
        {"/kx7upload", 6001, false},
    };
    for (const auto& row : rows) {
        handled_query.clear();
        const std::string a = httpPost(port_, row.path, "a=" + std::string(row.size - 2, 'b'));
        EXPECT_EQ(status(a) == 200, row.taken) << row.path << " " << row.size << ": " << a.substr(0, 40);
        if (row.taken && std::string(row.path) == "/kx7config") {
            EXPECT_EQ(handled_query.size(), row.size);
        }
    }
}

// A head of 32,768 bytes with 2,000 parts is served whether its parts are fields or cookies, in one
// write: the HTTP library has the room for it. One part more is answered 431, once, and the
// connection closes.
TEST_F(WebsLimits, HeadsOfTheLargestSizeWithTheMostParts)
{
    const size_t largest = 32 * 1024;
    const int most = 2000;
    // The request line's fields (Host, Connection) and the padded one are three parts, the Cookie field
    // and its first cookie two: the units make up the rest.
    const struct {
        const char* name;
        const char* padded;  // the field padded up to the size
        const char* unit;  // one part, after it
        int ownParts;
    } shapes[] = {
        {"tiny fields", "X: ", "\r\na:", 3},
        {"empty cookies", "Cookie: s=", ";", 4},
    };
    for (const auto& shape : shapes)
        for (const int parts : {most, most + 1}) {
            auto headOf = [&](size_t pad) {
                std::string units;
                for (int n = shape.ownParts; n < parts; ++n)
                    units += shape.unit;
                return "GET /kx7config HTTP/1.1\r\nHost: p\r\nConnection: close\r\n" + std::string(shape.padded) +
                    std::string(pad, 'c') + units + "\r\n\r\n";
            };
            const std::string head = headOf(largest - headOf(0).size());
            ASSERT_EQ(head.size(), largest);
            const std::string a = httpExchange(port_, head);
            const std::string what = std::string(shape.name) + ", " + std::to_string(parts) + " parts: ";
            EXPECT_EQ(status(a), parts == most ? 200 : 431) << what << a.substr(0, 200);
            EXPECT_EQ(a.find("HTTP/1.1", 1), std::string::npos) << what << a;
            if (parts > most) {
                EXPECT_EQ(a.find("\r\nConnection: close\r\n"), a.find("\r\n")) << what << a.substr(0, 200);
            }
        }
}

}  // namespace
