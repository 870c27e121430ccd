// The web server stand-in seen from a plain TCP client: variables, handler order, uploads, files, limits.
#include "webserver/webs.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "webserver/webs_test_client.h"
#include "webserver/webs_vars.h"

namespace {

// Filled by the handlers while a request is served and read by a test once the answer is in. calls
// and blocks add up over the requests of one test, while vars and query hold only what the last
// recorded request left.
struct Seen {
    std::vector<std::string> calls;  // "<handler> <url> <path>"
    std::map<std::string, std::string> vars;
    std::string query;
    std::vector<int> blocks;
    // Stays -1 until recordVars runs, which tells a handler that never ran from one that ran
    // before any block came.
    int blocksBeforeHandler = -1;
};
Seen seen;

int recordVars(webs_t wp, const char* handler, char* url, char* path)
{
    seen.calls.push_back(std::string(handler) + " " + url + " " + path);
    for (const char* name : {"a", "b", "c", "d", "sp"}) {
        size_t length = 0;
        // The default tells a missing variable from an empty one: for "a=1&b=&c" both b and c read
        // as "", and d reads as "DEF".
        const char* value = websGetVarBytes(wp, name, "DEF", &length);
        // Built from the length, not up to the first NUL, so that "ab%00cd" is recorded with all
        // its 5 bytes.
        seen.vars[name] = std::string(value, length);
    }
    seen.query = websGetQuery(wp);
    // A snapshot: if it equals the size of blocks after the exchange, no block reached the sink
    // once the handler had run.
    seen.blocksBeforeHandler = static_cast<int>(seen.blocks.size());
    return 1;
}

// Serves /kx7config and /kx7upload alike, so an upload is recorded as a "config" call too.
int configHandler(webs_t wp, char*, char*, int, char* url, char* path, char*)
{
    recordVars(wp, "config", url, path);
    websWrite(wp, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-Own: 1\r\n\r\n");
    // The text goes in as an argument because websWrite takes a format: in "100% done" itself, "%
    // d" would be read as a conversion.
    websWrite(wp, "%s", "100% done");
    websDone(wp, 200);
    return 1;
}

// Takes only the bare root and returns 0 for the rest, which leaves the request to other handlers.
// The url still carries its query, so "/?x=1" is not "/" and ends as a 404.
int homeHandler(webs_t wp, char*, char*, int, char* url, char*, char*)
{
    std::string u = url;
    if (!u.empty() && u != "/")
        return 0;
    seen.calls.push_back("home");
    websRedirect(wp, "kx7config?action=main");
    websDone(wp, 302);
    return 1;
}

int uploadSink(webs_t, const char*, int length)
{
    seen.blocks.push_back(length);
    return 0;
}

class Webs : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen = Seen();
        // The process id keeps test processes that run side by side from removing each other's
        // directory.
        dir_ = std::string(testing::TempDir()) + "webs_root_" + std::to_string(getpid());
        std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_ + "/sub && echo outside > " + dir_ + ".secret").c_str());
        std::ofstream(dir_ + "/sub/page.txt") << "file text";
        // The link's target is relative to sub: with a root of /tmp/webs_root_7 it is
        // ../../webs_root_7.secret, which leads to /tmp/webs_root_7.secret. That file exists, so a
        // 404 for the link comes from its leaving the root, not from a missing target.
        std::system(("ln -s ../../" + dir_.substr(dir_.rfind('/') + 1) + ".secret " + dir_ + "/sub/link.txt").c_str());
        websSetDefaultDir(dir_.c_str());
        // 1000 bytes for an ordinary body, 6000 for one that goes to an upload sink; the tests of
        // the limits send exactly these sizes and one byte more.
        websSetBodyLimits(1000, 6000);
        port_ = websOpenServer(htonl(INADDR_LOOPBACK), 0, 0);
        ASSERT_GT(port_, 0);
        websUrlHandlerDefine("", nullptr, 0, websSecurityHandler, WEBS_HANDLER_FIRST);
        websUrlHandlerDefine("/kx7config", nullptr, 0, configHandler, 0);
        websUrlHandlerDefine("/kx7upload", nullptr, 0, configHandler, 0);
        // Defined before the home handler, yet "/" must still reach homeHandler: the order of
        // definition alone does not decide who is asked first.
        websUrlHandlerDefine("", nullptr, 0, websDefaultHandler, WEBS_HANDLER_LAST);
        websUrlHandlerDefine("/", nullptr, 0, homeHandler, 0);
        websSetUploadHandler("/kx7upload", uploadSink);
        loop_ = new WebsLoop;
    }
    void TearDown() override
    {
        // The loop goes before the files it serves. If SetUp stopped at its assertion, TearDown
        // still runs and loop_ is null, which delete accepts.
        delete loop_;
        std::system(("rm -rf " + dir_ + " " + dir_ + ".secret").c_str());
    }
    std::string dir_;
    int port_ = -1;
    WebsLoop* loop_ = nullptr;
};

TEST(WebsVars, Decoding)
{
    std::map<std::string, std::string> vars;
    // The last of two equal names wins, "+" is a space while "%2b" is a plus, an escape short of a
    // digit stays as text, and neither "&&" nor "=v" makes an entry.
    websDecodeVars("a=1&b=&c&a=2&sp=x+y%20z%2b&&=v&bad=%4&nul=ab%00cd&hex=%41%6a", vars);
    EXPECT_EQ(vars["a"], "2");
    EXPECT_EQ(vars["b"], "");
    // Counted before vars["c"] is read, since operator[] would itself create the entry.
    EXPECT_EQ(vars.count("c"), 1u);
    EXPECT_EQ(vars["c"], "");
    EXPECT_EQ(vars["sp"], "x y z+");
    EXPECT_EQ(vars["bad"], "%4");
    EXPECT_EQ(vars["nul"], std::string("ab\0cd", 5));  // kept for the field's reader to refuse
    EXPECT_EQ(vars["hex"], "Aj");
    EXPECT_EQ(vars.count(""), 0u);
}

TEST_F(Webs, QueryVariablesAndOwnStatusLine)
{
    std::string answer = httpGet(port_, "/kx7config?a=1&b=&c");
    EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer;
    EXPECT_NE(answer.find("Content-Type: text/plain"), std::string::npos);
    EXPECT_NE(answer.find("X-Own: 1"), std::string::npos);
    EXPECT_EQ(httpBody(answer), "100% done");
    EXPECT_EQ(seen.vars["a"], "1");
    EXPECT_EQ(seen.vars["b"], "");
    EXPECT_EQ(seen.vars["c"], "");
    EXPECT_EQ(seen.vars["d"], "DEF");
    EXPECT_EQ(seen.query, "a=1&b=&c");
}

TEST_F(Webs, PostBodyJoinsTheQuery)
{
    httpPost(port_, "/kx7config?a=1", "b=2&sp=x+y");
    EXPECT_EQ(seen.query, "a=1&b=2&sp=x+y");
    EXPECT_EQ(seen.vars["b"], "2");
    EXPECT_EQ(seen.vars["sp"], "x y");
    // Without a query in the target the body stands alone, with no "&" before it.
    httpPost(port_, "/kx7config", "a=3");
    EXPECT_EQ(seen.query, "a=3");
    // A value is every byte that was sent: a NUL does not end it.
    httpPost(port_, "/kx7config", "a=ab%00cd&b=%00");
    EXPECT_EQ(seen.vars["a"], std::string("ab\0cd", 5));
    EXPECT_EQ(seen.vars["b"], std::string(1, '\0'));
}

TEST_F(Webs, UploadBodyGoesToTheSinkInBlocksBeforeTheHandler)
{
    // Over the 1000 bytes of an ordinary body but within the 6000 of an upload, so this passes
    // only if the upload limit is the one applied.
    std::string body(5000, 'u');
    httpPost(port_, "/kx7upload?a=1", body);
    ASSERT_EQ(seen.calls.size(), 1u);
    int total = 0;
    for (int b : seen.blocks) {
        EXPECT_LE(b, WEBS_UPLOAD_BLOCK);
        EXPECT_GT(b, 0);
        total += b;
    }
    EXPECT_EQ(total, 5000);
    EXPECT_EQ(seen.blocksBeforeHandler, static_cast<int>(seen.blocks.size()));
    // An upload body does not join the query, unlike a posted form.
    EXPECT_EQ(seen.query, "a=1");
}

TEST_F(Webs, OversizedBodiesAreRefused)
{
    EXPECT_EQ(httpPost(port_, "/kx7config", std::string(1001, 'x')).compare(0, 12, "HTTP/1.1 413"), 0);
    EXPECT_EQ(httpPost(port_, "/kx7upload", std::string(6001, 'x')).compare(0, 12, "HTTP/1.1 413"), 0);
    std::string chunked =
        "POST /kx7upload HTTP/1.1\r\nHost: p\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each chunk is 0x7d0 = 2000 bytes. No length is announced, so the excess shows only by adding
    // up: three chunks make exactly 6000, the fourth goes over.
    for (int i = 0; i < 4; ++i)
        chunked += "7d0\r\n" + std::string(2000, 'c') + "\r\n";
    chunked += "0\r\n\r\n";
    EXPECT_EQ(httpExchange(port_, chunked).compare(0, 12, "HTTP/1.1 413"), 0);
    EXPECT_TRUE(seen.calls.empty());
}

// A body of exactly the limit is taken, whether its length is announced or its chunks add up to it.
TEST_F(Webs, BodiesOfExactlyTheLimitAreTaken)
{
    // "a=" and 998 bytes make exactly 1000.
    EXPECT_EQ(httpPost(port_, "/kx7config", "a=" + std::string(998, 'x')).compare(0, 12, "HTTP/1.1 200"), 0);
    EXPECT_EQ(httpPost(port_, "/kx7upload", std::string(6000, 'x')).compare(0, 12, "HTTP/1.1 200"), 0);
    std::string chunked =
        "POST /kx7upload HTTP/1.1\r\nHost: p\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 3; ++i)
        chunked += "7d0\r\n" + std::string(2000, 'c') + "\r\n";
    chunked += "0\r\n\r\n";
    EXPECT_EQ(httpExchange(port_, chunked).compare(0, 12, "HTTP/1.1 200"), 0);
    EXPECT_EQ(seen.calls.size(), 3u);
}

TEST_F(Webs, HandlerOrderHomeRedirectAndFiles)
{
    // A null call means that no recording handler may have run. The configuration row shows that a
    // handler's prefix need not end at a whole path segment, and the "/sub/../sub" row that dots
    // are refused even where the path stays inside the root.
    struct {
        const char* target;
        const char* status;
        const char* call;
    } rows[] = {
        {"/", "HTTP/1.1 302", "home"},
        {"/kx7configuration?x", "HTTP/1.1 200", "config /kx7configuration?x /kx7configuration"},
        {"/?x=1", "HTTP/1.1 404", nullptr},
        {"/index.html", "HTTP/1.1 404", nullptr},
        {"/sub/page.txt", "HTTP/1.1 200", nullptr},
        {"/sub/../sub/page.txt", "HTTP/1.1 404", nullptr},
        {"/sub/%2e%2e/%2e%2e/etc/passwd", "HTTP/1.1 404", nullptr},
        {"/sub/link.txt", "HTTP/1.1 404", nullptr},
        {"/sub", "HTTP/1.1 404", nullptr},
    };
    for (const auto& row : rows) {
        seen.calls.clear();
        std::string answer = httpGet(port_, row.target);
        EXPECT_EQ(answer.compare(0, 12, row.status), 0) << row.target << "\n" << answer;
        if (row.call) {
            ASSERT_EQ(seen.calls.size(), 1u) << row.target;
            EXPECT_EQ(seen.calls[0], row.call);
        } else {
            EXPECT_TRUE(seen.calls.empty()) << row.target;
        }
    }
    // The redirect names no host: a Host header of the client never comes back in it.
    EXPECT_NE(httpGet(port_, "/").find("Location: /kx7config?action=main\r\n"), std::string::npos);
    const std::string evil = httpExchange(port_, "GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
    EXPECT_NE(evil.find("Location: /kx7config?action=main\r\n"), std::string::npos) << evil;
    EXPECT_EQ(evil.find("evil"), std::string::npos) << evil;
    EXPECT_EQ(httpBody(httpGet(port_, "/sub/page.txt")), "file text");
}

// The HTTP library is loaded when the first connection comes to any listening socket; both sockets are
// served from then on, and closing the server before then gives the port back.
TEST(WebsOpen, TheLibraryComesWithTheFirstConnection)
{
    // Each test case runs as a process of its own: nothing has loaded the library yet.
    ASSERT_EQ(dlopen("libmicrohttpd.so.12", RTLD_NOW | RTLD_NOLOAD), nullptr);
    const int unused = websOpenServer(htonl(INADDR_LOOPBACK), 0, 0);
    ASSERT_GT(unused, 0);
    websCloseServer();
    // The port just given back is asked for with no retries, so anything but that same port fails
    // the test.
    const int port = websOpenServer(htonl(INADDR_LOOPBACK), unused, 0);
    ASSERT_EQ(port, unused);
    const uint32_t second = INADDR_LOOPBACK + 1;
    ASSERT_EQ(websAddListener(htonl(second)), 0);
    // RTLD_NOLOAD only asks whether the library is already loaded, so the check does not load it.
    // Two open listeners must not have done so either.
    EXPECT_EQ(dlopen("libmicrohttpd.so.12", RTLD_NOW | RTLD_NOLOAD), nullptr);
    {
        WebsLoop loop;
        const std::string answer = httpGet(port, "/nothing");
        EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 404"), 0) << answer;
        EXPECT_NE(dlopen("libmicrohttpd.so.12", RTLD_NOW | RTLD_NOLOAD), nullptr);
        const int fd = httpConnect(port, 0, second);
        ASSERT_GE(fd, 0);
        httpSend(fd, "GET /nothing HTTP/1.1\r\nHost: phone\r\nConnection: close\r\n\r\n");
        const std::string other = httpReadAll(fd);
        close(fd);
        EXPECT_EQ(other.compare(0, 12, "HTTP/1.1 404"), 0) << other;
    }
}

TEST(WebsOpen, RetriesTheNextPortsWhenTaken)
{
    int blockers[3];
    int base = 0;
    // Three consecutive taken ports.
    for (int attempt = 0; attempt < 50 && !base; ++attempt) {
        // Steps of 7 keep the attempts apart: the first tries 20000 to 20002, the next 20007 to
        // 20009.
        int p = 20000 + attempt * 7;
        int n = 0;
        for (; n < 3; ++n) {
            blockers[n] = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(p + n));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(blockers[n], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(blockers[n], 1) != 0) {
                // The socket that failed is closed here, and those before it, 0 to n - 1, after
                // the loop. n reaches 3 only if all three ports were taken.
                close(blockers[n]);
                break;
            }
        }
        if (n == 3)
            base = p;
        else
            for (int k = 0; k < n; ++k)
                close(blockers[k]);
    }
    ASSERT_NE(base, 0);
    // base to base + 2 are held by the blockers, so the third retry gets base + 3.
    EXPECT_EQ(websOpenServer(htonl(INADDR_LOOPBACK), base, 5), base + 3);
    websCloseServer();
    // Two retries reach only base + 2, the last taken port, so none is left to open. The blockers
    // must stay open until this call is over.
    EXPECT_EQ(websOpenServer(htonl(INADDR_LOOPBACK), base, 2), -1);
    websCloseServer();
    for (int fd : blockers)
        close(fd);
}

}  // namespace
