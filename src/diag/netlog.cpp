// The network log device, its accepting and reading thread and its sending thread.
#include "diag/netlog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hxl/hxl_format.h"

namespace {

NetLog_Debug_Device* the_device = nullptr;

void netlog_info(const char* text) { std::fprintf(stderr, "[NetLog] %s\n", text); }

void netlog_error(const char* text)
{
    const int error = errno;
    std::fprintf(stderr, "[NetLog] %s: Err(%s)\n", text, std::strerror(error));
}

template <class... Args> std::string text_of(const char* format, Args... args)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

}  // namespace

NetLog_Debug_Device* netlog_create_device(const char* name)
{
    the_device = name && std::strcmp(name, "netlog") == 0 ? new NetLog_Debug_Device : nullptr;
    return the_device;
}

NetLog_Debug_Device* netlog_device() { return the_device; }

int netlog_close_socket(int fd)
{
    int result;
    do {
        result = ::close(fd);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        netlog_info(text_of("sock %d closed", fd).c_str());
    else
        netlog_error(text_of("sock %d not closed", fd).c_str());
    return result;
}

NetLog_Debug_Device::NetLog_Debug_Device() = default;

NetLog_Debug_Device::~NetLog_Debug_Device()
{
    stop();
    if (the_device == this)
        the_device = nullptr;
}

void NetLog_Debug_Device::lock(int) { mutex_.lock(); }

void NetLog_Debug_Device::unlock() { mutex_.unlock(); }

void NetLog_Debug_Device::set_listen_address(const char* address, int port)
{
    address_ = address;
    port_ = port;
}

void NetLog_Debug_Device::vprintf(const char* format, va_list args)
{
    if (!enabled_)
        return;
    char buffer[1024];
    const unsigned n = hxl_vsnprintf(buffer, sizeof buffer, format, args);
    const unsigned length = n < sizeof buffer ? n : sizeof buffer - 1;
    for (unsigned i = 0; i < length; ++i) {
        if (buffer[i] != '\n') {
            current_ += buffer[i];
            continue;
        }
        current_ += "\r\n";
        queue_cond_.lock();
        queue_.push_back(current_);
        if (queue_.size() > queue_limit) {
            queue_.pop_front();
            if (client_)
                netlog_error("some data lost");
        }
        queue_cond_.broadcast();
        queue_cond_.unlock();
        current_.clear();
    }
}

void NetLog_Debug_Device::start()
{
    sender_.start();
    server_.start();
    started_ = true;
    netlog_info("started");
}

void NetLog_Debug_Device::stop()
{
    if (!started_)
        return;
    server_.stop_and_join();
    sender_.stop_and_join();
    started_ = false;
    netlog_info("stopped");
}

void NetLog_Debug_Device::set_client(int fd)
{
    queue_cond_.lock();
    client_ = fd;
    queue_cond_.broadcast();
    queue_cond_.unlock();
    if (fd)
        netlog_info(text_of("connected to sock %d", fd).c_str());
    else
        netlog_info("disconnected");
}

void NetLog_Debug_Device::drop_client(int fd)
{
    queue_cond_.lock();
    if (client_ == fd)
        client_ = 0;
    while (sending_fd_ == fd)
        queue_cond_.wait();
    queue_cond_.unlock();
    netlog_info("disconnected");
    netlog_close_socket(fd);
}

int NetLog_Debug_Device::client()
{
    queue_cond_.lock();
    const int fd = client_;
    queue_cond_.unlock();
    return fd;
}

void LogServer::execute()
{
    NetLog_Debug_Device* device = netlog_device();
    if (!device)
        return;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        netlog_error("socket");
        return;
    }
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const struct linger reset = {1, 0};
    ::setsockopt(listener, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    netlog_info(text_of("created sock %d", listener).c_str());
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(device->port_));
    if (::inet_pton(AF_INET, device->address_.c_str(), &local.sin_addr) != 1 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        netlog_error("bind");
        netlog_close_socket(listener);
        return;
    }
    if (::listen(listener, 1) != 0) {
        netlog_error("listen");
        netlog_close_socket(listener);
        return;
    }
    int tool = 0;
    for (;;) {
        if (stop_requested())
            break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listener, &set);
        FD_SET(wake_fd(), &set);
        int top = listener > wake_fd() ? listener : wake_fd();
        if (tool > 0 && tool < FD_SETSIZE) {
            FD_SET(tool, &set);
            top = tool > top ? tool : top;
        }
        if (::select(top + 1, &set, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            netlog_error("select");
            break;
        }
        if (FD_ISSET(wake_fd(), &set))
            continue;
        if (FD_ISSET(listener, &set)) {
            sockaddr_in peer {};
            socklen_t size = sizeof peer;
            const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
            if (fd < 0) {
                netlog_error("accept");
            } else if (tool > 0 || fd >= FD_SETSIZE) {
                // One tool at a time: a second one is turned away.
                ::close(fd);
            } else {
                char host[INET_ADDRSTRLEN] = "";
                ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
                std::fprintf(stderr, "[NetLog] connect from host %s, port %hd.\n", host,
                    static_cast<short>(ntohs(peer.sin_port)));
                tool = fd;
                device->set_client(fd);
            }
        }
        if (tool > 0 && FD_ISSET(tool, &set)) {
            char message[512];
            const ssize_t n = ::read(tool, message, sizeof message);
            if (n > 0) {
                message[n < static_cast<ssize_t>(sizeof message) ? n : sizeof message - 1] = '\0';
                std::fprintf(stderr, "[NetLog] got message: `%s'\n", message);
            } else if (n < 0) {
                netlog_error("read");
            }
            if (n <= 0 || message[0] == 3) {
                device->drop_client(tool);
                tool = 0;
            }
        }
    }
    netlog_close_socket(listener);
}

void LogSender::wake()
{
    if (NetLog_Debug_Device* device = netlog_device()) {
        device->queue_cond_.lock();
        device->queue_cond_.broadcast();
        device->queue_cond_.unlock();
    }
}

void LogSender::execute()
{
    NetLog_Debug_Device* device = netlog_device();
    if (!device)
        return;
    HXL_Condition& cond = device->queue_cond_;
    for (;;) {
        cond.lock();
        // Waits for a line to send (a tool connected) or the stop; nothing wakes an idle device.
        while (!stop_requested() && (device->queue_.empty() || !device->client_))
            cond.wait();
        const bool stopping = stop_requested();
        if (stopping)
            device->enabled_ = false;
        while (device->client_ && !device->queue_.empty()) {
            const std::string line = device->queue_.front();
            device->queue_.pop_front();
            const int fd = device->client_;
            device->sending_fd_ = fd;
            cond.unlock();
            const bool sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
            cond.lock();
            device->sending_fd_ = 0;
            cond.broadcast();
            if (!sent && device->client_ == fd) {
                netlog_error("send");
                // The server sees the closed connection and forgets the tool.
                ::shutdown(fd, SHUT_RDWR);
                device->client_ = 0;
            }
        }
        const int fd = device->client_;
        if (stopping)
            device->client_ = 0;
        cond.unlock();
        if (stopping) {
            // The server has ended: the tool's socket is the sender's to close.
            if (fd)
                netlog_close_socket(fd);
            return;
        }
    }
}
