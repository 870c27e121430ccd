// A test's own UDP socket on loopback's network that sends datagrams to the phone and reads its answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sipkit/e2e/peers.h"

namespace kx7_e2e {

// Bound to an address of 127.0.0.0/8 and a port (any when 0); sends to the phone on 127.0.0.1.
class Datagrams {
public:
    explicit Datagrams(uint32_t address = INADDR_LOOPBACK, unsigned short port = 0)
        : fd_(e2e::boundUdpSocket(address, port, &port_))
    {
    }
    explicit Datagrams(const std::string& address, unsigned short port = 0)
        : Datagrams(host_order(address), port)
    {
    }
    ~Datagrams()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Datagrams(const Datagrams&) = delete;
    Datagrams& operator=(const Datagrams&) = delete;
    bool bound() const { return fd_ >= 0; }
    unsigned short port() const { return port_; }
    void send(const std::string& text, unsigned short to) const
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram whose first line starts with start (others skipped), "" after ms.
    std::string next(const std::string& start, int ms) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) != 1)
                return {};
            char buffer[8192];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            std::string got(buffer, static_cast<size_t>(n));
            if (got.rfind(start, 0) == 0)
                return got;
            if (skipped_.size() < 4096)
                skipped_ += got.substr(0, got.find("\r\n")) + "\n";
        }
    }
    // The first lines of the datagrams next() skipped (the first 4 kB of them), for a failure's message.
    const std::string& skipped() const { return skipped_; }

private:
    static uint32_t host_order(const std::string& address)
    {
        in_addr a {};
        inet_pton(AF_INET, address.c_str(), &a);
        return ntohl(a.s_addr);
    }
    unsigned short port_ = 0;  // set by the socket's bind, before fd_
    int fd_;
    mutable std::string skipped_;
};

}  // namespace kx7_e2e
