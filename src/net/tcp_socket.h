// TCP_Socket: a non-blocking stream socket with connect and accept time-outs and blocking send and receive.
#pragma once

#include <cstdint>

#include "hxl/hxl_sync_objects.h"
#include "net/ip_utils.h"
#include "net/socket_error.h"

// One thread may send while another receives: receives hold the receive lock, sends the send lock, and
// open, listen and accept hold both (receive first). Failures throw Socket_Error.
class TCP_Socket {
public:
    // A socket bound to the port (0: any) and local address (null: the wildcard).
    TCP_Socket(std::uint16_t port, const IP_Address* local);
    // Adopts a connected descriptor (> 0), as accept returns it.
    explicit TCP_Socket(int fd);
    virtual ~TCP_Socket();
    TCP_Socket(const TCP_Socket&) = delete;
    TCP_Socket& operator=(const TCP_Socket&) = delete;

    // Connects within timeout_ms (-1: no limit); an IPv4 number goes out IPv4-mapped from an IPv6 socket.
    void open(std::uint32_t ipv4, std::uint16_t port, int timeout_ms);
    void open(const IP_Endpoint& destination, int timeout_ms);
    void listen();
    // A connected socket, or null when the time passes; built in placement storage when given, whose size
    // must be sizeof(TCP_Socket) (the caller then destroys it in place).
    TCP_Socket* accept(int timeout_ms, void* placement, unsigned placement_size);
    // Writes everything, waiting while the descriptor would block.
    void send(const void* data, unsigned length);
    // One write: the bytes written, 0 when it would block.
    unsigned _send(const void* data, unsigned length);
    // One read of at least one byte, waiting for data; throws ENOTCONN when the peer has closed.
    unsigned recv(void* buffer, unsigned length);
    void recv_all(void* buffer, unsigned length);
    void keepalive(bool on);
    void close();
    // Hands the descriptor out; the object then closes nothing.
    int release();

    int descriptor() const { return socket_; }
    const IP_Endpoint& local_endpoint() const { return local_; }
    const IP_Endpoint& peer_endpoint() const { return peer_; }

private:
    void set_nonblocking();
    void refresh_local();
    void refresh_peer();

    int socket_;
    int version_;
    HXL_Mutex recv_lock_;
    HXL_Mutex send_lock_;
    IP_Endpoint local_;
    IP_Endpoint peer_;
};
