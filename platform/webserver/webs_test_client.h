// A plain TCP client and a server loop thread for the web server tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "webserver/webs.h"

// A TCP connection to port on the server address from the source address (host order; 0: any), with
// a receive time-out of 20 s so that a server that never answers fails the test instead of hanging it.
inline int httpConnect(int port, uint32_t source = 0, uint32_t server = INADDR_LOOPBACK)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (source) {
        sockaddr_in from {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(server);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the whole text; false when the connection broke.
inline bool httpSend(int fd, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the server closes (or the receive time-out).
inline std::string httpReadAll(int fd)
{
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    return answer;
}

// Sends the raw request to 127.0.0.1:port (from the source address when given) and reads the answer
// until the server closes.
inline std::string httpExchange(int port, const std::string& request, uint32_t source = 0)
{
    int fd = httpConnect(port, source);
    if (fd < 0)
        return "connect failed";
    httpSend(fd, request);
    std::string answer = httpReadAll(fd);
    close(fd);
    return answer;
}

inline std::string httpGet(int port, const std::string& target, const std::string& extra = "")
{
    return httpExchange(port, "GET " + target + " HTTP/1.1\r\nHost: phone\r\nConnection: close\r\n" + extra + "\r\n");
}

inline std::string httpPost(int port, const std::string& target, const std::string& body, const std::string& extra = "")
{
    return httpExchange(port,
        "POST " + target +
            " HTTP/1.1\r\nHost: phone\r\nConnection: close\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body);
}

// The body after the header block of an answer.
inline std::string httpBody(const std::string& answer)
{
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// User and system CPU time of a thread of this process, in clock ticks (-1 when unreadable).
inline long threadCpuTicks(pid_t tid)
{
    FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
    if (!f)
        return -1;
    char text[1024] = "";
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // Fields after the name in parentheses: state is the 3rd field, utime the 14th, stime the 15th.
    const char* p = std::strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return static_cast<long>(utime + stime);
}

// Runs socketSelect/socketProcess on its own thread until stopped.
class WebsLoop {
public:
    WebsLoop()
    {
        socketOpen();
        thread_ = std::thread([this] {
            tid_ = static_cast<pid_t>(syscall(SYS_gettid));
            while (!stop_) {
                if (socketReady(-1) || socketSelect(-1, 1000))
                    socketProcess(-1);
                emfSchedProcess();
                std::lock_guard<std::mutex> lock(mutex_);
                ++turns_;
                turned_.notify_all();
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

    // The loop thread's id, for its entries under /proc.
    pid_t tid() const { return tid_; }
    // Turns of the loop so far.
    unsigned turns()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return turns_;
    }
    // Waits until the loop has made `turns` turns in all, or for the time given; the turns made.
    unsigned waitTurns(unsigned turns, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        turned_.wait_for(lock, limit, [&] { return turns_ >= turns; });
        return turns_;
    }

private:
    std::mutex mutex_;
    std::condition_variable turned_;
    unsigned turns_ = 0;
    std::atomic<bool> stop_ {false};
    std::atomic<pid_t> tid_ {0};
    std::thread thread_;
};
