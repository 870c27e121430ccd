// Fuzz target: raw bytes on a connection to the web server, as a browser's requests reach it: the
// server's request reader (request line, headers, cookies, body limits, uploads), the handlers in
// their order (the configuration pages, the template guard, the file handler and its checks) and
// the pages behind them. The server runs on its own thread on loopback with the phone's handlers, on
// a web folder holding the page templates, a file and a folder.
//
// Input: the bytes of one connection, or of several split at the line "~~next~~" (each answered
// before the next connection opens). "{session}" and "{token}" become the session cookie and form
// token of a login made just before the input; "{port}" the server's port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "fuzz_web_phone.h"
#include "web/user_mode.h"
#include "web/web_pages.h"
#include "web/webs_start.h"

namespace {

// Sends the bytes on a new connection, closes its sending side and reads the answer to its end.
std::string exchange(int port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (!fuzz::connect_to(fd, &to, sizeof to)) {
        ::close(fd);
        return answer;
    }
    // The server may answer and close before it has read everything.
    (void)fuzz::write_all(fd, bytes.data(), bytes.size());
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    // Every connection ends within the server's idle time; a server that stopped answering is reported.
    for (;;) {
        if (fuzz::poll_until(fd, POLLIN, 30000) <= 0) {
            std::fprintf(stderr, "the web server stopped answering\n");
            std::abort();
        }
        const ssize_t n = fuzz::retry_interrupted([&] { return ::recv(fd, buffer, sizeof buffer, 0); });
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

struct Server {
    int port = -1;
    std::thread loop;

    Server()
    {
        fuzz::start_support_library();
        std::signal(SIGPIPE, SIG_IGN);
        fuzz::start_web_phone();
        const std::string& folder = fuzz::private_folder("kx7-http-fuzz-");
        (void)::symlink(KX_SOURCE_DIR "/src/web/templates", (folder + "/template").c_str());
        ::mkdir((folder + "/sub").c_str(), 0700);
        for (const char* name : {"/page.txt", "/sub/inner.txt"}) {
            const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                (void)!::write(fd, "file text\n", 10);
                ::close(fd);
            }
        }
        WebServerSettings s;
        s.port = 0;
        s.retries = 0;
        s.webDirName = folder.c_str();
        s.formLimit = 4096;
        s.uploadLimit = 65536;
        s.idleTimeoutS = 5;
        setWebServerSettings(s);
        if (startWebServer(htonl(INADDR_LOOPBACK)) != 0) {
            std::fprintf(stderr, "the web server did not start\n");
            std::abort();
        }
        port = websGetPort();
        loop = std::thread([] {
            while (webServerStop == 0) {
                if (socketReady(-1) || socketSelect(-1, -1))
                    socketProcess(-1);
                emfSchedProcess();
            }
        });
    }

    ~Server()
    {
        stopWebServer();
        loop.join();
        websCloseServer();
        socketClose();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server server;
    const std::string input(reinterpret_cast<const char*>(data), size);
    webResetUserMode();
    resetLoginState();
    std::string session = "none", token = "none";
    if (input.find("{session}") != std::string::npos || input.find("{token}") != std::string::npos) {
        const std::string body = "form=Login&Save=Login&password=secret";
        exchange(server.port,
            "POST /kx7config HTTP/1.1\r\nHost: phone\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
        session = webUserMode()->sessionId().c_str();
        token = webUserMode()->token().c_str();
    }
    for (std::string bytes : fuzz::split_parts(input, 8)) {
        fuzz::replace_all(bytes, "{session}", session);
        fuzz::replace_all(bytes, "{token}", token);
        fuzz::replace_all(bytes, "{port}", std::to_string(server.port));
        exchange(server.port, bytes);
    }
    return 0;
}
