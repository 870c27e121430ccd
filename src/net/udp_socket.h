// UDP_Socket: a bound datagram socket with sends, a readiness wait and receives that log their failures.
#pragma once

#include <cstdint>

#include "net/ip_utils.h"
#include "net/socket_error.h"

// Owns one bound datagram descriptor; one thread uses an object at a time. Only the constructors
// throw (Socket_Error); the other operations log failures and return.
class UDP_Socket {
public:
    UDP_Socket(bool broadcast, std::uint16_t port, const IP_Address* local);
    // Adopts an open descriptor.
    explicit UDP_Socket(int fd);
    ~UDP_Socket();
    UDP_Socket(const UDP_Socket&) = delete;
    UDP_Socket& operator=(const UDP_Socket&) = delete;

    int ioctl(int request, void* arg);
    void setrbuf_size(unsigned size);
    // An IPv4 number (host order) is sent as ::ffff:a.b.c.d from an IPv6 socket.
    void sendto(std::uint32_t ipv4, std::uint16_t port, const void* data, unsigned length);
    void sendto(const IP_Endpoint& destination, const void* data, unsigned length);
    void broadcast(std::uint16_t port, const void* data, unsigned length);
    // True when a datagram can be read; timeout in ms, -1 waits without limit.
    bool wait_readable(int timeout_ms);
    // Bytes received (0 on failure); the sender when asked for.
    unsigned recv_from(IP_Endpoint* sender, void* buffer, unsigned length);
    unsigned recv_from(std::uint32_t* sender_ipv4, std::uint16_t* sender_port, void* buffer, unsigned length);

    int descriptor() const { return socket_; }
    int version() const { return version_; }

private:
    int socket_;
    int version_;
    bool broadcast_;
};
