// A plain TCP client and a server loop thread for the web server tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "webserver/webs.h"

// Sends the raw request to 127.0.0.1:port and reads the answer until the server closes.
inline std::string httpExchange(int port, const std::string& request)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "connect failed";
    }
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    close(fd);
    return answer;
}

inline std::string httpGet(int port, const std::string& target, const std::string& extra = "")
{
    return httpExchange(port, "GET " + target + " HTTP/1.1\r\nHost: phone\r\nConnection: close\r\n" + extra + "\r\n");
}

inline std::string httpPost(int port, const std::string& target, const std::string& body, const std::string& extra = "")
{
    return httpExchange(port, "POST " + target + " HTTP/1.1\r\nHost: phone\r\nConnection: close\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body);
}

// The body after the header block of an answer.
inline std::string httpBody(const std::string& answer)
{
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Runs socketSelect/socketProcess on its own thread until stopped.
class WebsLoop {
public:
    WebsLoop()
    {
        socketOpen();
        thread_ = std::thread([this] {
            while (!stop_) {
                if (socketReady(-1) || socketSelect(-1, 1000))
                    socketProcess(-1);
                emfSchedProcess();
            }
        });
    }
    ~WebsLoop()
    {
        stop_ = true;
        socketWake();
        thread_.join();
        websCloseServer();
        socketClose();
    }

private:
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};
