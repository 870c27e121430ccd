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

}  // namespace
