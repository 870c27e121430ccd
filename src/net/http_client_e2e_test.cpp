// The HTTP client against python's http.server on loopback, directly and through a proxy.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "net/http_client.h"
#include "net/net_test_peers.h"
#include "net/net_test_support.h"

namespace {

const char* const python = "/usr/bin/python3";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int error;
    int result;
    std::string body;
};

Outcome fetch(const std::string& url, int limit = 0x20000)
{
    HTTP_client client(url.c_str(), limit);
    char* data = nullptr;
    long size = 0;
    int r;
    for (int i = 0; (r = client.getData(&data, &size)) == 1 && i < 2000; ++i)
        ::usleep(5000);
    Outcome o {r, client.result(), data ? std::string(data, static_cast<size_t>(size)) : ""};
    std::free(data);
    return o;
}

// A folder of its own with two sound files and a text file, served by http.server; a proxy beside it.
class Http_E2E : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        ::unsetenv("http_proxy");
        char tmpl[] = "/tmp/kx_http_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        wav_.assign("RIFF\0\0\0\0WAVEfmt ", 16);
        for (int i = 0; i < 70000; ++i)
            wav_ += static_cast<char>(i * 7);
        std::ofstream(dir_ + "/ring one.wav", std::ios::binary) << wav_;
        std::ofstream(dir_ + "/two.WAV") << "second";
        std::ofstream(dir_ + "/notes.txt") << "text";
        server_ = std::make_unique<Test_Peer>(
            std::vector<std::string> {python, source_path("src/net/http_test_peer.py"), "server", dir_});
        proxy_ = std::make_unique<Test_Peer>(
            std::vector<std::string> {python, source_path("src/net/http_test_peer.py"), "proxy", dir_ + ".log"});
        ASSERT_TRUE(server_->started() && proxy_->started());
        base_ = "http://127.0.0.1:" + server_->first_line();
    }
    void TearDown() override
    {
        ::unsetenv("http_proxy");
        proxy_.reset();
        server_.reset();
        run_command("rm -rf " + dir_ + " " + dir_ + ".log");
        Net_Test::TearDown();
    }
    void use_proxy() { ::setenv("http_proxy", ("http://127.0.0.1:" + proxy_->first_line()).c_str(), 1); }
    std::string proxy_log() { return read_file(dir_ + ".log"); }

    std::string dir_;
    std::string wav_;
    std::string base_;
    std::unique_ptr<Test_Peer> server_;
    std::unique_ptr<Test_Peer> proxy_;
};

// The link texts of a listing that end in the extension, sorted.
std::vector<std::string> listed(std::string html, const char* extension)
{
    const auto names = HTTP_client::parseDirectory(html.data(), extension);
    std::vector<std::string> got;
    for (const KX::String& n : *names)
        got.emplace_back(n.c_str());
    std::sort(got.begin(), got.end());
    return got;
}

// The big file arrives whole and the listing names the files of each extension.
void expect_file_and_listing(const std::string& base, const std::string& wav)
{
    const Outcome file = fetch(base + "/ring one.wav");
    EXPECT_EQ(file.error, 0) << file.result;
    EXPECT_EQ(file.body, wav);
    const Outcome listing = fetch(base + "/");
    ASSERT_EQ(listing.error, 0);
    EXPECT_EQ(listed(listing.body, "wav"), (std::vector<std::string> {"ring one.wav", "two.WAV"}));
    EXPECT_EQ(listed(listing.body, "txt"), (std::vector<std::string> {"notes.txt"}));
}

TEST_F(Http_E2E, FileAndListingDirectly) { expect_file_and_listing(base_, wav_); }

TEST_F(Http_E2E, FileAndListingThroughProxy)
{
    use_proxy();
    expect_file_and_listing(base_, wav_);
    const std::string log = proxy_log();
    EXPECT_NE(log.find("GET " + base_ +
                  "/ring%20one.wav HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                  "User-Agent: zazu/0.5\r\nPragma: no-cache\r\nAccept: */*\r\n\r\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("GET " + base_ + "/ HTTP/1.0\r\n"), std::string::npos) << log;
}

TEST_F(Http_E2E, ResultCodesDirectAndThroughProxy)
{
    struct Case {
        const char* path;
        int result;
    } cases[] = {
        {"/status/401", 5},
        {"/status/403", 6},
        {"/missing.wav", 7},
        {"/status/500", 8},
        {"/status/503", 8},
    };
    for (bool proxied : {false, true}) {
        if (proxied)
            use_proxy();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (proxied ? " via proxy" : ""));
            const Outcome o = fetch(base_ + c.path);
            EXPECT_EQ(o.error, 2);
            EXPECT_EQ(o.result, c.result);
            EXPECT_EQ(o.body, "");
        }
    }
    // Through the proxy an ftp URL is the proxy's to refuse (502 here); without it the client refuses it.
    const Outcome ftp = fetch("ftp://127.0.0.1/ring.wav");
    EXPECT_EQ(ftp.result, 8);
    EXPECT_NE(proxy_log().find("GET ftp://127.0.0.1/ring.wav HTTP/1.0\r\n"), std::string::npos);
    ::unsetenv("http_proxy");
    EXPECT_EQ(fetch("ftp://127.0.0.1/ring.wav").result, 4);
}

TEST_F(Http_E2E, RefusedDirectAndProxy)
{
    // The server and the proxy stopped: nothing listens on their ports any more.
    const std::string url = base_ + "/ring one.wav";
    const std::string proxy_port = proxy_->first_line();
    server_.reset();
    proxy_.reset();
    EXPECT_EQ(fetch(url).result, 2);
    ::setenv("http_proxy", ("http://127.0.0.1:" + proxy_port).c_str(), 1);
    EXPECT_EQ(fetch(url).result, 2);
}

}  // namespace
